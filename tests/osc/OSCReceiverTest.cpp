// The receive path fed directly with well-formed and malformed datagrams:
// pools come back whole after every datagram and the next one is handled.
#include "OSCTestSupport.h"
#include "osc/OSCReceiver.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace taviro;
using namespace taviro::test;

namespace {

using Bytes = std::vector<unsigned char>;

struct Fixture {
    OSCReceiver receiver;
    OSCContainer root;
    std::vector<std::string> seen;
    std::vector<std::string> unmatched;

    static void onMessage(const char* address, void* context, int32_t length, const void* bytes, uint64_t,
                          const OSCReturnAddress*)
    {
        auto* f = static_cast<Fixture*>(context);
        std::vector<OSCArgument> args;
        parseOSCArguments(length, bytes, args);
        std::string line = address;
        for (const OSCArgument& a : args)
            appendOSCArgumentText(line, a);
        f->seen.push_back(line);
    }

    Fixture()
    {
        OSCContainer* a = OSCContainer::createChild("a", &root);
        OSCContainer::addMethod("x", a, &onMessage, this);
        OSCContainer::addMethod("y", a, &onMessage, this);
        receiver.setUnmatchedHandler([this](const char* address, int32_t, const char*, const OSCReturnAddress*) {
            unmatched.push_back(address);
        });
    }

    void feed(const Bytes& bytes)
    {
        OSCPacketBuffer* p = receiver.takePacket();
        ASSERT_NE(p, nullptr);
        // As the receive thread hands it over: the datagram's whole length,
        // the bytes as far as the buffer holds them.
        p->length = static_cast<int32_t>(bytes.size());
        std::memcpy(p->data, bytes.data(), std::min<size_t>(bytes.size(), oscMaxDatagramBytes));
        receiver.handlePacket(p, &root);
    }

    void expectPoolsWhole()
    {
        EXPECT_EQ(receiver.freePackets(), OSCReceiver::packetCount);
        EXPECT_EQ(receiver.freeItems(), OSCReceiver::itemCount);
        EXPECT_EQ(receiver.freeNodes(), static_cast<size_t>(OSCReceiver::nodeCount));
    }
};

Bytes word(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

Bytes bundleOf(const std::vector<Bytes>& elements)
{
    const std::string header("#bundle\0\0\0\0\0\0\0\0\1", 16);
    Bytes b(header.begin(), header.end());
    for (const Bytes& e : elements) {
        const Bytes size = word(static_cast<uint32_t>(e.size()));
        b.insert(b.end(), size.begin(), size.end());
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

}  // namespace

TEST(OSCReceiver, MalformedDatagramsLeaveThePoolsWholeAndTheNextOneIsHandled)
{
    Fixture f;
    const Bytes good = oscMessage("/a/x", {OSCClientArgument::fromInt(1)});
    Bytes withSizeTooBig = bundleOf({good});
    withSizeTooBig[19] = 0xF0;
    Bytes lowBits = bundleOf({good});
    lowBits[19] = 0x0D;
    const Bytes shortBundle = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0};
    const Bytes noNul = {'/', 'a', '/', 'x'};
    const Bytes zeroSizeElement = bundleOf({Bytes{}});
    const Bytes shortNested = bundleOf({Bytes{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0}});
    Bytes huge(12000, 0);
    std::memcpy(huge.data(), good.data(), good.size());
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"5 bytes", Bytes{'/', 'a', 0, 0, 0}},
        {"length not a multiple of 4", Bytes{'/', 'a', '/', 'x', 0, 0, 0, 0, ',', 'i', 0, 0, 0, 0, 0, 1, 9}},
        {"element size past the end", withSizeTooBig},
        {"element size with low bits", lowBits},
        {"bundle shorter than 16 bytes", shortBundle},
        {"address without NUL", noNul},
        {"empty element", zeroSizeElement},
        {"nested bundle header in 12 bytes", shortNested},
        {"untyped message", Bytes{'/', 'a', '/', 'x', 0, 0, 0, 0, 0, 0, 0, 5}},
        {"12000 bytes", huge},
    };
    for (const auto& [what, bytes] : cases) {
        for (int repeat = 0; repeat < 150; ++repeat)
            f.feed(bytes);
        f.expectPoolsWhole();
        f.seen.clear();
        f.feed(good);
        EXPECT_EQ(f.seen, (std::vector<std::string>{"/a/x 1"})) << what;
    }
}

TEST(OSCReceiver, UntypedAndPaddedDatagramsStillReachTheirMethod)
{
    Fixture f;
    f.feed(Bytes{'/', 'a', '/', 'x', 0, 0, 0, 0, 0, 0, 0, 5});
    Bytes huge(12000, 0);
    const Bytes good = oscMessage("/a/y", {OSCClientArgument::fromInt(3)});
    std::memcpy(huge.data(), good.data(), good.size());
    f.feed(huge);
    // The message and zero padding, decoded as typed data up to its type tags.
    EXPECT_EQ(f.seen, (std::vector<std::string>{"/a/x 5", "/a/y 3"}));
}

// A message of exactly `bytes` bytes (a multiple of 4, at least 16) whose
// one text argument fills it.
Bytes messageOf(size_t bytes, std::string& text)
{
    text.assign(bytes - 13, 't');
    text.front() = '<';
    text.back() = '>';
    return oscTextMessage("/a/x", text);
}

// Every datagram up to the largest UDP payload is taken whole; one that
// is not a whole number of words, or longer, is refused whole and said.
TEST(OSCReceiver, DatagramsAreTakenWholeOrRefusedWholeWithALine)
{
    struct Case {
        size_t bytes;
        bool taken;
    };
    const Case cases[] = {
        {9996, true},  {9999, false},  {10000, true},  {10001, false}, {10004, true},
        {60000, true}, {65504, true},  {65507, false}, {65508, false}, {70000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Fixture f;
        std::string text;
        Bytes datagram = messageOf(c.bytes & ~size_t{3}, text);
        datagram.resize(c.bytes, 0);
        LogCapture log;
        f.feed(datagram);
        if (c.taken) {
            EXPECT_EQ(f.seen, (std::vector<std::string>{"/a/x " + text}));
            EXPECT_FALSE(log.contains("refused"));
        } else {
            EXPECT_TRUE(f.seen.empty());
            EXPECT_EQ(log.count("OSC datagram of " + std::to_string(c.bytes) + " bytes refused whole: "), 1u);
        }
        f.expectPoolsWhole();
        f.feed(oscMessage("/a/y", {OSCClientArgument::fromInt(7)}));
        EXPECT_EQ(f.seen.back(), "/a/y 7");
    }
}

TEST(OSCReceiver, BundleElementsRunInOrderWithNestedBundlesAfterTheirSiblings)
{
    Fixture f;
    const Bytes m1 = oscMessage("/a/x", {OSCClientArgument::fromInt(1)});
    const Bytes m2 = oscMessage("/a/x", {OSCClientArgument::fromInt(2)});
    const Bytes m3 = oscMessage("/a/y", {OSCClientArgument::fromInt(3)});
    const Bytes m4 = oscMessage("/nowhere", {OSCClientArgument::fromInt(4)});
    f.feed(bundleOf({bundleOf({m2, m3}), m1, m4}));
    EXPECT_EQ(f.seen, (std::vector<std::string>{"/a/x 1", "/a/x 2", "/a/y 3"}));
    EXPECT_EQ(f.unmatched, (std::vector<std::string>{"/nowhere"}));
    f.expectPoolsWhole();
}

// However many elements a bundle has, up to what a datagram can hold, it
// runs whole and in order.
TEST(OSCReceiver, BundlesRunWholeWhateverTheirNumberOfElements)
{
    // The shortest message, "/a/x" and no arguments, takes 12 bytes and its
    // size; the last one, with an integer, 16 and its size.
    const size_t most = (oscMaxDatagramBytes - 16 - 20) / 16 + 1;
    for (const size_t n : {size_t{199}, size_t{200}, size_t{1000}, most}) {
        SCOPED_TRACE(n);
        Fixture f;
        std::vector<Bytes> elements;
        for (size_t i = 0; i < n; ++i)
            elements.push_back(i + 1 == n ? oscMessage("/a/y", {OSCClientArgument::fromInt(static_cast<int32_t>(i))})
                                          : oscMessage("/a/x", {}));
        const Bytes bundle = bundleOf(elements);
        ASSERT_LE(bundle.size(), static_cast<size_t>(oscMaxDatagramBytes));
        f.feed(bundle);
        ASSERT_EQ(f.seen.size(), n);
        EXPECT_EQ(f.seen.front(), "/a/x");
        EXPECT_EQ(f.seen.back(), "/a/y " + std::to_string(n - 1));
        EXPECT_EQ(f.receiver.droppedElements(), 0u);
        f.expectPoolsWhole();
    }
    // The most elements of all: empty ones (each one item, and dropped as
    // a message without an address), the last a message.
    Fixture f;
    std::vector<Bytes> empty((oscMaxDatagramBytes - 16 - 16) / 4, Bytes{});
    empty.push_back(oscMessage("/a/y", {}));
    f.feed(bundleOf(empty));
    EXPECT_EQ(f.seen, (std::vector<std::string>{"/a/y"}));
    EXPECT_EQ(f.receiver.droppedElements(), 0u);
    f.expectPoolsWhole();
}

// A bundle of 60 kB whose first and last messages set values: both run.
TEST(OSCReceiver, ABundleOfSixtyKilobytesRunsFromItsFirstMessageToItsLast)
{
    Fixture f;
    std::string text;
    const Bytes bundle = bundleOf({oscMessage("/a/x", {OSCClientArgument::fromInt(1)}), messageOf(59900, text),
                                   oscMessage("/a/y", {OSCClientArgument::fromInt(2)})});
    ASSERT_GT(bundle.size(), 59900u);
    f.feed(bundle);
    EXPECT_EQ(f.seen, (std::vector<std::string>{"/a/x 1", "/a/x " + text, "/a/y 2"}));
    f.expectPoolsWhole();
}

TEST(OSCReceiver, DeeplyNestedBundlesEndWithoutExhaustingAnything)
{
    Fixture f;
    Bytes inner = oscMessage("/a/x", {OSCClientArgument::fromInt(1)});
    for (int depth = 0; depth < 400; ++depth)
        inner = bundleOf({inner});
    f.feed(inner);
    EXPECT_EQ(f.seen, (std::vector<std::string>{"/a/x 1"}));
    f.expectPoolsWhole();
}

// A damaged element inside a well-formed bundle is skipped, whole, while
// its siblings run, and the datagram says so in one line naming the
// address and the count; a size that cuts the bundle short drops its
// rest, also with a line.
TEST(OSCReceiver, DamagedBundleElementsAreSkippedWithOneLineEach)
{
    auto raw = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const Bytes before = oscMessage("/a/y", {OSCClientArgument::fromInt(1)});
    const Bytes after = oscMessage("/a/y", {OSCClientArgument::fromInt(2)});
    struct Case {
        const char* what;
        Bytes element;
        const char* line;
    };
    const std::string missing = "1 message to /a/x dropped: its type tags promise an argument it lacks";
    const Case cases[] = {
        {"an int without its bytes", raw(std::string("/a/x\0\0\0\0,i\0\0", 12)), missing.c_str()},
        {"a float without its bytes", raw(std::string("/a/x\0\0\0\0,f\0\0", 12)), missing.c_str()},
        {"two ints with one present", raw(std::string("/a/x\0\0\0\0,ii\0\0\0\0\7", 16)), missing.c_str()},
        {"a string without its end", raw(std::string("/a/x\0\0\0\0,s\0\0abcd", 16)), missing.c_str()},
        {"a blob of negative size", raw(std::string("/a/x\0\0\0\0,b\0\0\xFF\xFF\xFF\xF0", 16)),
         "1 message to /a/x dropped: its type tags promise a blob of negative size"},
        {"an address without its end", raw(std::string("/a/x", 4)),
         "1 message dropped: its address is not ended and padded inside it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        LogCapture log;
        f.feed(bundleOf({before, c.element, after}));
        EXPECT_EQ(f.seen, (std::vector<std::string>{"/a/y 1", "/a/y 2"}));
        EXPECT_EQ(log.count("OSC datagram: "), 1u);
        EXPECT_EQ(log.count(c.line), 1u) << (log.lines().empty() ? "" : log.lines().back());
        f.expectPoolsWhole();
    }
    // A size past the end, or negative, ends the bundle there: what came
    // before it ran, its rest is dropped with the byte count.
    for (const uint32_t size : {0x100u, 0xFFFFFFF8u}) {
        SCOPED_TRACE(size);
        Fixture f;
        LogCapture log;
        Bytes b = bundleOf({before, after});
        const Bytes w = word(size);
        b.insert(b.end(), w.begin(), w.end());
        b.insert(b.end(), before.begin(), before.end());
        f.feed(b);
        EXPECT_EQ(f.seen, (std::vector<std::string>{"/a/y 1", "/a/y 2"}));
        const std::string why = size == 0x100u ? "an element's size runs past the end of its bundle"
                                               : "an element's size is negative";
        EXPECT_EQ(log.count("OSC datagram: the rest of 1 bundle dropped (" + std::to_string(4 + before.size()) +
                            " bytes): " + why),
                  1u);
        f.expectPoolsWhole();
    }
    // Many drops in one datagram make one line with their count.
    Fixture f;
    LogCapture log;
    f.feed(bundleOf(std::vector<Bytes>(500, cases[0].element)));
    EXPECT_TRUE(f.seen.empty());
    EXPECT_EQ(log.count("OSC datagram: "), 1u);
    EXPECT_EQ(log.count("500 messages to /a/x dropped: its type tags promise an argument it lacks"), 1u);
}

// A handler's drop is told with its datagram's line; once the datagram is
// handled, a drop on the same thread outside any datagram (a handler
// called directly) is logged at once, not kept for a report that is over.
TEST(OSCReceiver, ADropOutsideADatagramIsLoggedAtOnceAfterOneWasHandled)
{
    Fixture f;
    OSCContainer::addMethod(
        "z", OSCContainer::findChild(&f.root, "a"),
        [](const char* address, void*, int32_t, const void*, uint64_t, const OSCReturnAddress*) {
            reportOSCDrop(address, "the test refused it");
        },
        nullptr);
    LogCapture log;
    f.feed(oscMessage("/a/z", {OSCClientArgument::fromInt(1)}));
    EXPECT_EQ(log.count("1 message to /a/z dropped: the test refused it"), 1u);
    reportOSCDrop("/b", "no datagram");
    EXPECT_EQ(log.count("OSC message to /b dropped: no datagram"), 1u);
}
