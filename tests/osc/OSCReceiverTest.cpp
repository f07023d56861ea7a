// The receive path fed directly with well-formed and malformed datagrams:
// pools come back whole after every datagram and the next one is handled.
#include "OSCTestSupport.h"
#include "osc/OSCReceiver.h"

#include <gtest/gtest.h>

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
        p->length = static_cast<int32_t>(std::min<size_t>(bytes.size(), oscReceiveBufferBytes));
        std::memcpy(p->data, bytes.data(), static_cast<size_t>(p->length));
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

TEST(OSCReceiver, UntypedAndTruncatedDatagramsStillReachTheirMethod)
{
    Fixture f;
    f.feed(Bytes{'/', 'a', '/', 'x', 0, 0, 0, 0, 0, 0, 0, 5});
    Bytes huge(12000, 0);
    const Bytes good = oscMessage("/a/y", {OSCClientArgument::fromInt(3)});
    std::memcpy(huge.data(), good.data(), good.size());
    f.feed(huge);
    // The first 10000 bytes: the message and zero padding, decoded as typed
    // data up to its type tags.
    EXPECT_EQ(f.seen, (std::vector<std::string>{"/a/x 5", "/a/y 3"}));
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

TEST(OSCReceiver, ABundleOfMoreElementsThanItemsHandlesWhatFitsAndDropsTheRest)
{
    Fixture f;
    std::vector<Bytes> elements;
    for (int i = 0; i < 250; ++i)
        elements.push_back(oscMessage("/a/x", {OSCClientArgument::fromInt(i)}));
    f.feed(bundleOf(elements));
    ASSERT_EQ(f.seen.size(), 199u);
    EXPECT_EQ(f.seen.front(), "/a/x 0");
    EXPECT_EQ(f.seen.back(), "/a/x 198");
    EXPECT_EQ(f.receiver.droppedElements(), 51u);
    f.expectPoolsWhole();
    f.seen.clear();
    f.feed(oscMessage("/a/y", {OSCClientArgument::fromInt(7)}));
    EXPECT_EQ(f.seen, (std::vector<std::string>{"/a/y 7"}));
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
