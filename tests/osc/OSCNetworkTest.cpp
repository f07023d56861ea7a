// The server and client on the loopback address with real peers from
// liblo-tools: oscsend drives parameters and module methods, oscdump
// receives what the client sends. Every wait is bounded.
#include "OSCServerFixture.h"
#include "osc/OSCClient.h"
#include "osc/OSCReceiver.h"
#include "osc/modules/OSCExtractor.h"
#include "osc/modules/OSCExtractor2.h"
#include "osc/modules/OSCMIDI.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

using namespace taviro;
using namespace taviro::test;

namespace {

// Marks the point where every earlier datagram has been handled: the
// receive thread handles datagrams in order.
struct Barrier : OSCCallback {
    void handleOSCMessage(const std::string&, const std::vector<OSCArgument>& args) override
    {
        if (!args.empty() && args[0].type == OSCArgument::integer)
            reached.store(args[0].intValue);
    }
    std::atomic<int> reached{0};
};

class OSCNetworkTest : public OSCServerTest {
protected:
    void SetUp() override
    {
        OSCServerTest::SetUp();
        ASSERT_TRUE(waitFor([this] { return server->isReceiving(); }));
        ASSERT_TRUE(server->addAddressListener("test/barrier", &barrier));
    }
    void TearDown() override
    {
        server->removeAddressListener("test/barrier", &barrier);
        OSCServerTest::TearDown();
    }
    // oscsend to the server, bounded in time.
    void oscsend(std::vector<std::string> message)
    {
        // Taking the server lock orders this thread's earlier reads before
        // the receive thread's next writes (the datagram's own path through
        // the kernel is invisible to ThreadSanitizer).
        server->poolLevels();
        std::vector<std::string> argv = {"oscsend", "127.0.0.1", std::to_string(server->port())};
        argv.insert(argv.end(), message.begin(), message.end());
        ASSERT_EQ(runTool(argv), 0) << message[0];
    }
    void sync()
    {
        const int n = ++barriers;
        oscsend({"/test/barrier", "i", std::to_string(n)});
        ASSERT_TRUE(waitFor([&] { return barrier.reached.load() == n; }));
    }
    // As sync, from a socket of the test, resending until the barrier came.
    void quickSync(UdpSocket& from)
    {
        server->poolLevels();
        const int n = ++barriers;
        const std::vector<unsigned char> b = oscMessage("/test/barrier", {OSCClientArgument::fromInt(n)});
        ASSERT_TRUE(waitFor([&] {
            from.sendTo(server->port(), b.data(), b.size());
            return barrier.reached.load() >= n;
        }));
    }
    Barrier barrier;
    int barriers = 0;
};

}  // namespace

TEST_F(OSCNetworkTest, OscsendSetsParametersAndCallsModuleMethods)
{
    auto* a = add<ParameterModule>(root, "Osc A");
    auto* b = add<ParameterModule>(root, "Osc B");
    auto* filter = add<ParameterModule>(root, "Filter");
    oscsend({"/Osc_A/Level", "f", "12.5"});
    oscsend({"/Filter/Wave", "s", "Saw"});
    oscsend({"/Filter/Volume", "i", "6"});
    oscsend({"/Filter/Boost", "f", "-6"});
    oscsend({"/Osc_*/On", "i", "1"});
    oscsend({"/{Osc_B,Filter}/Level", "f", "3"});
    oscsend({"/Osc_[A-B]/Label", "s", "hey there"});
    oscsend({"/Filter/Level", "d", "77"});  // a double is no value here
    oscsend({"/Osc_B/name_set", "s", "Renamed"});
    sync();
    EXPECT_EQ(a->number(0), 12.5);
    EXPECT_EQ(b->number(0), 3.0);
    EXPECT_EQ(filter->number(0), 3.0);
    EXPECT_EQ(filter->number(1), 1.0);
    EXPECT_NEAR(filter->number(2), std::pow(10.0, 0.3), 1e-6);
    EXPECT_NEAR(filter->number(3), std::pow(10.0, -0.3), 1e-6);
    EXPECT_EQ(a->number(5), 1.0);
    EXPECT_EQ(b->number(5), 1.0);
    EXPECT_EQ(filter->number(5), 0.0);
    std::string label;
    b->getParameter(4)->getValue(label);
    EXPECT_EQ(label, "hey there");
    filter->getParameter(4)->getValue(label);
    EXPECT_EQ(label, "none");
    bool renamed = false;
    for (const ModletEventChunk& e : context.events())
        renamed = renamed || (e.id == ModletEvent::displayNameChanged && std::string(e.moduleName) == b->uniqueName() &&
                              std::string(e.payload.text) == "Renamed");
    EXPECT_TRUE(renamed);
}

TEST_F(OSCNetworkTest, MalformedDatagramsFromABoundedSenderCrashNothingAndLeakNothing)
{
    auto* m = add<ParameterModule>(root, "M");
    UdpSocket sender;
    std::vector<std::vector<unsigned char>> bad;
    bad.push_back({'/', 'M', 0});
    bad.push_back(std::vector<unsigned char>(12000, 0));
    {
        std::vector<unsigned char> big(12000, 0);
        const auto good = oscMessage("/M/Level", {OSCClientArgument::fromFloat(9.0f)});
        std::memcpy(big.data(), good.data(), good.size());
        bad.push_back(big);
    }
    const std::string nested =
        std::string("#bundle\0\0\0\0\0\0\0\0\1", 16) + std::string("\0\0\0\x0C", 4) + std::string("#bundle\0\0\0\0\0", 12);
    bad.emplace_back(nested.begin(), nested.end());
    const std::string badSize = std::string("#bundle\0\0\0\0\0\0\0\0\1", 16) + std::string("\x7F\xFF\xFF\xFC", 4);
    bad.emplace_back(badSize.begin(), badSize.end());
    const std::string untyped("/M/On\0\0\0\0\0\0\1", 12);
    bad.emplace_back(untyped.begin(), untyped.end());
    const std::string noPadding("/M/Level", 8);
    bad.emplace_back(noPadding.begin(), noPadding.end());
    // A round at a time, so that the socket's receive buffer never
    // overflows (the kernel would drop datagrams, this test's included).
    for (int round = 0; round < 40; ++round) {
        for (const auto& d : bad)
            ASSERT_TRUE(sender.sendTo(server->port(), d.data(), d.size()));
        quickSync(sender);
    }
    const OSCServer::PoolLevels levels = server->poolLevels();
    EXPECT_EQ(levels.packets, OSCReceiver::packetCount);
    EXPECT_EQ(levels.items, OSCReceiver::itemCount);
    EXPECT_EQ(levels.nodes, static_cast<size_t>(OSCReceiver::nodeCount));
    EXPECT_EQ(m->number(0), 9.0);  // the message of the 12000-byte datagram
    EXPECT_EQ(m->number(5), 1.0);  // the untyped message
    oscsend({"/M/Level", "f", "4"});
    sync();
    EXPECT_EQ(m->number(0), 4.0);
}

TEST_F(OSCNetworkTest, OscdumpReceivesClientMessagesInBundlesTimedZero)
{
    writeConfigInt("OSC.client", 1);
    OSCClient* client = OSCClient::getInstance();
    const int port = freeUdpPort();
    int id = 0;
    ASSERT_TRUE(client->addServer("dump", "127.0.0.1", port, id, nullptr));
    ModletGroup* synth = addGroup(root, "Synth");
    auto* filter = add<ParameterModule>(synth, "Filter [1]");
    filter->getParameter(0)->setName("Cut off/Freq");
    ASSERT_TRUE(client->addExport(filter->uniqueName(), id));
    const std::string out = tempPath("dump.txt");
    const int pid = startTool({"oscdump", "-L", std::to_string(port)}, out);
    ASSERT_GT(pid, 0);
    Parameter* level = filter->getParameter(0);
    // oscdump binds its port some time after it starts: repeat a probe.
    const bool ready = waitFor(
        [&] {
            filter->setParameter(level, 1.0);
            filter->fireParameterUpdate(level, true);
            return readFileText(out).find("/Cut_off_Freq f 1.000000") != std::string::npos;
        },
        10000);
    ASSERT_TRUE(ready);
    filter->setParameter(level, 440.25);
    filter->fireParameterUpdate(level, true);
    Parameter* wave = filter->getParameter(1);
    filter->setParameter(wave, 2);
    filter->fireParameterUpdate(wave, true);
    ASSERT_TRUE(waitFor([&] { return readFileText(out).find("/Wave_str s \"Square\"") != std::string::npos; }));
    stopTool(pid);
    const std::string text = readFileText(out);
    EXPECT_NE(text.find("00000000.00000000 /Synth/Filter__1_/Cut_off_Freq f 440.250000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("00000000.00000000 /Synth/Filter__1_/Wave f 2.000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("00000000.00000000 /Synth/Filter__1_/Wave_str s \"Square\"\n"), std::string::npos) << text;
}

TEST_F(OSCNetworkTest, OscdumpSeesAlternateTimestampsAsImmediate)
{
    writeConfigInt("OSC.client", 1);
    writeConfigInt("OSC.alternateTimestamps", 1);
    OSCClient* client = OSCClient::getInstance();
    const int port = freeUdpPort();
    int id = 0;
    ASSERT_TRUE(client->addServer("dump", "127.0.0.1", port, id, nullptr));
    auto* m = add<ParameterModule>(root, "M");
    ASSERT_TRUE(client->addExport(m->uniqueName(), id));
    const std::string out = tempPath("dump.txt");
    const int pid = startTool({"oscdump", "-L", std::to_string(port)}, out);
    ASSERT_GT(pid, 0);
    Parameter* on = m->getParameter(5);
    const bool ready = waitFor(
        [&] {
            m->setParameter(on, true);
            m->fireParameterUpdate(on, true);
            return readFileText(out).find(" /M/On i 1") != std::string::npos;
        },
        10000);
    stopTool(pid);
    ASSERT_TRUE(ready);
    // liblo shows "immediately" as the time it handled the bundle.
    const std::string text = readFileText(out);
    EXPECT_EQ(text.find("00000000.00000000"), std::string::npos) << text;
}

TEST_F(OSCNetworkTest, APortTakenByAnotherProgramLeavesTheServerOnWithoutAThread)
{
    UdpSocket holder;
    writeConfigInt("OSC.serverPortPlugin", holder.port());
    LogCapture log;
    server->restartReceiveThread();
    const std::string expected = "unable to bind OSCServer port: " + std::to_string(holder.port()) + " with error ";
    ASSERT_TRUE(waitFor([&] { return log.contains(expected); }));
    EXPECT_TRUE(server->isRunning());
    EXPECT_FALSE(server->isReceiving());

    // Any address may be asked for; one that is not an address is refused.
    writeConfigString("OSC.serverAddress", "999.0.0.1");
    writeConfigInt("OSC.serverPortPlugin", freeUdpPort());
    server->restartReceiveThread();
    ASSERT_TRUE(waitFor([&] { return log.contains("(address 999.0.0.1)"); }));
    writeConfigString("OSC.serverAddress", "0.0.0.0");
    server->restartReceiveThread();
    ASSERT_TRUE(waitFor([&] { return server->isReceiving(); }));
    EXPECT_EQ(server->bindAddress(), "0.0.0.0");
    sync();
}

TEST_F(OSCNetworkTest, StoppingAnIdleServerWakesAndEndsItsThread)
{
    LogCapture log;
    server->stop();
    EXPECT_FALSE(server->isRunning());
    const std::vector<std::string> lines = log.lines();
    auto at = [&](const std::string& text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos)
                return static_cast<long>(i);
        return -1L;
    };
    ASSERT_GE(at("OSCThread::die() in"), 0);
    EXPECT_GT(at("OSCServer exited"), at("OSCThread::die() in"));
    EXPECT_GT(at("OSCThread::die() out"), at("OSCThread::die() in"));
    server->start();
    ASSERT_TRUE(waitFor([&] { return server->isReceiving(); }));
    ASSERT_TRUE(server->addAddressListener("test/barrier", &barrier));
    sync();
}

namespace {

// Counts the messages that reach its address.
struct Counter : OSCCallback {
    void handleOSCMessage(const std::string&, const std::vector<OSCArgument>&) override { count.fetch_add(1); }
    std::atomic<int> count{0};
};

std::vector<unsigned char> bundleOf(const std::vector<std::vector<unsigned char>>& elements)
{
    const std::string header("#bundle\0\0\0\0\0\0\0\0\1", 16);
    std::vector<unsigned char> b(header.begin(), header.end());
    for (const auto& e : elements) {
        const uint32_t n = static_cast<uint32_t>(e.size());
        const unsigned char size[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        b.insert(b.end(), size, size + 4);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

}  // namespace

// Datagrams from peers, past the 10,000 bytes a receive buffer once held:
// taken whole up to the largest UDP payload, or refused whole with a line;
// bundles of any number of elements run whole.
TEST_F(OSCNetworkTest, DatagramsFromPeersAreTakenWholeOrRefusedWholeWithALine)
{
    auto* m = add<ParameterModule>(root, "M");
    Counter counter;
    ASSERT_TRUE(server->addAddressListener("test/count", &counter));
    LogCapture log;
    // oscsend's messages to "/M/Label" with one text: 12 bytes of address,
    // 4 of type tags, the text padded to whole words.
    for (const size_t bytes : {size_t{10000}, size_t{10004}, size_t{60000}}) {
        SCOPED_TRACE(bytes);
        std::string text(bytes - 17, 'x');
        text.back() = static_cast<char>('a' + bytes % 26);
        oscsend({"/M/Label", "s", text});
        sync();
        std::string label;
        m->getParameter(4)->getValue(label);
        EXPECT_TRUE(label == text) << label.size() << " of " << text.size() << " characters";
    }
    // Lengths no OSC datagram has: refused, nothing of them applied.
    UdpSocket sender;
    for (const size_t bytes : {size_t{9999}, size_t{10001}}) {
        SCOPED_TRACE(bytes);
        std::vector<unsigned char> d = oscMessage("/M/Level", {OSCClientArgument::fromFloat(7.0f)});
        d.resize(bytes, 0);
        ASSERT_TRUE(sender.sendTo(server->port(), d.data(), d.size()));
        quickSync(sender);
        EXPECT_EQ(m->number(0), 0.0);
        EXPECT_EQ(log.count("OSC datagram of " + std::to_string(bytes) + " bytes from 127.0.0.1 refused whole: "), 1u);
    }
    for (const int n : {199, 200, 1000}) {
        SCOPED_TRACE(n);
        counter.count.store(0);
        std::vector<std::vector<unsigned char>> elements(static_cast<size_t>(n), oscMessage("/test/count", {}));
        const std::vector<unsigned char> b = bundleOf(elements);
        ASSERT_TRUE(sender.sendTo(server->port(), b.data(), b.size()));
        quickSync(sender);
        EXPECT_EQ(counter.count.load(), n);
    }
    // 60 kB in one bundle: the first message and the last both apply.
    const std::string filler(60000, 'f');
    const std::vector<unsigned char> b = bundleOf({oscMessage("/M/Level", {OSCClientArgument::fromFloat(1.5f)}),
                                                   oscTextMessage("/M/Label", filler),
                                                   oscMessage("/M/On", {OSCClientArgument::fromInt(1)})});
    ASSERT_GT(b.size(), 60000u);
    ASSERT_TRUE(sender.sendTo(server->port(), b.data(), b.size()));
    quickSync(sender);
    EXPECT_EQ(m->number(0), 1.5);
    EXPECT_EQ(m->number(5), 1.0);
    server->removeAddressListener("test/count", &counter);
}

// What a peer sends that is not applied is told, one line for each drop
// naming the address and the count: a message with no value for its
// parameter (oscsend without arguments, an element without type tags), a
// damaged element beside siblings that run, and the messages of one bundle
// past what an extractor queues for its next blocks.
TEST_F(OSCNetworkTest, DroppedMessagesAreToldWithTheirAddressAndCount)
{
    auto* m = add<ParameterModule>(root, "M");
    auto* extractor = add<OSCExtractor>(root, "E", 1u, 0);
    Parameter* listen = extractor->getParameter(0);
    extractor->setParameter(listen, std::string("flood"));
    extractor->executeCommand("OSCE_setAddress", "");
    ASSERT_EQ(extractor->listenAddress(), "flood");
    LogCapture log;
    const std::string from = "OSC datagram from 127.0.0.1: ";

    oscsend({"/M/Level"});
    sync();
    EXPECT_EQ(log.count(from + "1 message to /M/Level dropped: it carries no value for the parameter"), 1u);

    UdpSocket sender;
    const std::string noTypeTags("/M/Level\0\0\0\0", 12);
    const std::string floatWithoutBytes("/M/Level\0\0\0\0,f\0\0", 16);
    const std::vector<unsigned char> b =
        bundleOf({oscMessage("/M/On", {OSCClientArgument::fromInt(1)}), {noTypeTags.begin(), noTypeTags.end()},
                  {floatWithoutBytes.begin(), floatWithoutBytes.end()},
                  oscMessage("/M/Level", {OSCClientArgument::fromFloat(6.0f)})});
    ASSERT_TRUE(sender.sendTo(server->port(), b.data(), b.size()));
    quickSync(sender);
    EXPECT_EQ(m->number(5), 1.0);
    EXPECT_EQ(m->number(0), 6.0);
    EXPECT_EQ(log.count(from + "1 message to /M/Level dropped: it carries no value for the parameter"), 1u);
    EXPECT_EQ(log.count(from + "1 message to /M/Level dropped: it has no type tags and carries no value"), 1u);
    EXPECT_EQ(log.count(from + "1 message to /M/Level dropped: its type tags promise an argument it lacks"), 1u);

    // 3,000 messages in one bundle: the extractor queues 2,048 of them.
    std::vector<std::vector<unsigned char>> flood;
    for (int i = 0; i < 3000; ++i)
        flood.push_back(oscMessage("/flood", {OSCClientArgument::fromInt(i)}));
    const std::vector<unsigned char> big = bundleOf(flood);
    ASSERT_TRUE(sender.sendTo(server->port(), big.data(), big.size()));
    quickSync(sender);
    EXPECT_EQ(extractor->droppedRecords(), 952u);
    EXPECT_EQ(log.count(from + "952 messages to /flood dropped: the extractor's queue already holds 2048 messages"),
              1u);
    EXPECT_EQ(log.count("/flood dropped"), 1u);

    // The same for a MIDI module's queue, and a MIDI message of the wrong
    // size beside them.
    auto* keys = add<OSCMIDI>(root, "K");
    // Before the module processes, its MIDI has nowhere to go.
    const std::vector<unsigned char> early = oscMessage(
        "/K/MIDI", {OSCClientArgument::fromInt(144), OSCClientArgument::fromInt(60), OSCClientArgument::fromInt(1)});
    ASSERT_TRUE(sender.sendTo(server->port(), early.data(), early.size()));
    quickSync(sender);
    EXPECT_EQ(log.count(from + "1 message to /K/MIDI dropped: the module is not processing"), 1u);
    keys->start();
    std::vector<std::vector<unsigned char>> notes;
    auto note = [](int n) {
        return oscMessage("/K/MIDI", {OSCClientArgument::fromInt(144), OSCClientArgument::fromInt(n % 128),
                                      OSCClientArgument::fromInt(1)});
    };
    for (int i = 0; i < 1100; ++i)
        notes.push_back(note(i));
    notes.push_back(oscMessage("/K/MIDI", {OSCClientArgument::fromInt(144), OSCClientArgument::fromInt(60)}));
    const std::vector<unsigned char> chord = bundleOf(notes);
    ASSERT_TRUE(sender.sendTo(server->port(), chord.data(), chord.size()));
    quickSync(sender);
    EXPECT_EQ(keys->droppedEvents(), 76u);
    EXPECT_EQ(log.count(from + "76 messages to /K/MIDI dropped: the module's queue already holds 1024 MIDI events"),
              1u);
    EXPECT_EQ(log.count(from + "1 message to /K/MIDI dropped: it carries neither 3 nor 4 arguments"), 1u);

    // Handed to the server longer than UDP carries: refused with its own
    // length and the reason.
    std::vector<char> huge(70000, 0);
    const std::vector<unsigned char> level = oscMessage("/M/Level", {OSCClientArgument::fromFloat(9.0f)});
    std::memcpy(huge.data(), level.data(), level.size());
    EXPECT_TRUE(server->handleDatagram(huge.data(), static_cast<int32_t>(huge.size()), nullptr));
    EXPECT_EQ(log.count("OSC datagram of 70000 bytes refused whole: it is longer than the largest UDP datagram"), 1u);
    EXPECT_EQ(m->number(0), 6.0);
}

// A message without type tags none of whose words reads as a value (an
// int of 2,000,000 is no value the heuristics take) reaches no module
// method and is told, alone and inside a bundle beside a message that
// runs.
TEST_F(OSCNetworkTest, AnUntypedMessageWithoutAValueIsToldAloneAndInsideABundle)
{
    Counter counter;
    ASSERT_TRUE(server->addAddressListener("test/count", &counter));
    LogCapture log;
    UdpSocket sender;
    const std::string unreadable("/test/count\0\0\x1E\x84\x80", 16);
    const std::vector<unsigned char> alone(unreadable.begin(), unreadable.end());
    const std::vector<unsigned char> b = bundleOf({alone, oscMessage("/test/count", {OSCClientArgument::fromInt(1)})});
    const std::string line = "OSC datagram from 127.0.0.1: 1 message to /test/count dropped: it has no type tags";
    ASSERT_TRUE(sender.sendTo(server->port(), alone.data(), alone.size()));
    quickSync(sender);
    EXPECT_EQ(counter.count.load(), 0);
    EXPECT_EQ(log.count(line), 1u);
    ASSERT_TRUE(sender.sendTo(server->port(), b.data(), b.size()));
    quickSync(sender);
    EXPECT_EQ(counter.count.load(), 1);
    EXPECT_EQ(log.count(line), 2u);
    server->removeAddressListener("test/count", &counter);
}

namespace {

// Keeps what reaches its address: how many messages, and the last one's
// arguments.
struct Recorder : OSCCallback {
    void handleOSCMessage(const std::string&, const std::vector<OSCArgument>& args) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        last = args;
        count.fetch_add(1);
    }
    std::vector<OSCArgument> arguments()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return last;
    }
    std::mutex mutex;
    std::vector<OSCArgument> last;
    std::atomic<int> count{0};
};

// A message without type tags: the address, padded, then the words as
// they are.
std::vector<unsigned char> untypedMessage(const std::string& address, const std::string& words)
{
    std::string m = address;
    m.push_back('\0');
    while (m.size() % 4 != 0)
        m.push_back('\0');
    m += words;
    return {m.begin(), m.end()};
}

}  // namespace

// Peers that send no type tags: the bare address, or one word after it that
// the value heuristics read as a float, an int, a zero or a text; and bytes
// that begin with two commas (no type-tag string: an untyped message whose
// first text begins with a comma is written so), read by the heuristics
// too. Sent alone and inside a bundle to parameters of every kind, to a
// listener, to an extractor's address and to module methods, each is
// either applied or dropped with a line naming its address, never neither;
// what is applied is not told.
TEST_F(OSCNetworkTest, EveryMessageWithoutTypeTagsIsAppliedOrToldNamingItsAddress)
{
    auto* m = add<ParameterModule>(root, "M");
    Recorder recorder;
    ASSERT_TRUE(server->addAddressListener("test/heard", &recorder));
    auto* extractor = add<OSCExtractor>(root, "E", 1u, 0);
    extractor->setParameter(extractor->getParameter(0), std::string("test/extract"));
    extractor->executeCommand("OSCE_setAddress", "");
    ASSERT_EQ(extractor->listenAddress(), "test/extract");
    UdpSocket sender;

    const std::string bare;
    const std::string float12_5("\x41\x48\0\0", 4);
    const std::string int5("\0\0\0\5", 4);
    const std::string zero("\0\0\0\0", 4);
    const std::string saw("Saw\0", 4);
    const std::string abc("abc\0", 4);
    // Two commas, then a float (the first word reads as the text ",f", which
    // the float after it replaces), or the text ",Saw".
    const std::string commasFloat(",,f\0\x41\x48\0\0", 8);
    const std::string commasText(",,Saw\0\0\0", 8);
    enum class Expect { told, number, text, heard, renamed, extracted, addressSet };
    struct Case {
        const char* address;
        const std::string& words;
        std::optional<OSCClientArgument> start;  // set by a typed message first
        Expect expect;
        double number = 0.0;  // the parameter's value, or the int or float heard
        const char* text = "";
    };
    const std::vector<Case> cases = {
        {"/M/Level", bare, {}, Expect::told},
        {"/M/Level", float12_5, {}, Expect::number, 12.5},
        {"/M/Level", int5, {}, Expect::number, 5.0},
        {"/M/Level", zero, OSCClientArgument::fromFloat(7.0f), Expect::number, 0.0},
        {"/M/Level", saw, {}, Expect::told},
        {"/M/Wave", bare, {}, Expect::told},
        {"/M/Wave", float12_5, {}, Expect::told},
        {"/M/Wave", int5, {}, Expect::told},
        {"/M/Wave", zero, OSCClientArgument::fromInt(2), Expect::number, 0.0},
        {"/M/Wave", saw, OSCClientArgument::fromInt(0), Expect::number, 1.0},
        {"/M/Wave", abc, {}, Expect::told},
        {"/M/Volume", bare, {}, Expect::told},
        {"/M/Volume", float12_5, {}, Expect::told},  // above the curve's +10 dB
        {"/M/Volume", int5, {}, Expect::number, std::pow(10.0, 0.25)},
        {"/M/Volume", zero, OSCClientArgument::fromInt(-6), Expect::number, 1.0},
        {"/M/Volume", saw, {}, Expect::told},
        {"/M/Label", bare, {}, Expect::told},
        {"/M/Label", float12_5, {}, Expect::told},
        {"/M/Label", int5, {}, Expect::told},
        {"/M/Label", zero, {}, Expect::told},
        {"/M/Label", saw, {}, Expect::text, 0.0, "Saw"},
        {"/M/On", bare, {}, Expect::told},
        {"/M/On", float12_5, {}, Expect::told},
        {"/M/On", int5, {}, Expect::told},
        {"/M/On", zero, OSCClientArgument::fromInt(1), Expect::number, 0.0},
        {"/M/On", saw, {}, Expect::told},
        {"/test/heard", bare, {}, Expect::heard},
        {"/test/heard", float12_5, {}, Expect::heard, 12.5},
        {"/test/heard", int5, {}, Expect::heard, 5.0},
        {"/test/heard", zero, {}, Expect::heard, 0.0},
        {"/test/heard", saw, {}, Expect::heard, 0.0, "Saw"},
        {"/M/name_set", bare, {}, Expect::told},
        {"/M/name_set", float12_5, {}, Expect::told},
        {"/M/name_set", int5, {}, Expect::told},
        {"/M/name_set", zero, {}, Expect::told},
        {"/M/name_set", saw, {}, Expect::renamed, 0.0, "Saw"},
        {"/test/extract", bare, {}, Expect::told},
        {"/test/extract", float12_5, {}, Expect::extracted, 12.5},
        {"/test/extract", int5, {}, Expect::extracted, 5.0},
        {"/test/extract", zero, {}, Expect::extracted, 0.0},
        {"/test/extract", saw, {}, Expect::told},  // a text that is no number
        {"/E/address_set", bare, {}, Expect::told},
        {"/E/address_set", float12_5, {}, Expect::told},
        {"/E/address_set", int5, {}, Expect::told},
        {"/E/address_set", zero, {}, Expect::told},
        {"/E/address_set", saw, {}, Expect::addressSet, 0.0, "Saw"},
        {"/M/Level", commasFloat, {}, Expect::number, 12.5},
        {"/M/Level", commasText, {}, Expect::told},
        {"/M/Wave", commasFloat, {}, Expect::told},
        {"/M/Wave", commasText, {}, Expect::told},
        {"/M/Label", commasFloat, {}, Expect::told},
        {"/M/Label", commasText, {}, Expect::text, 0.0, ",Saw"},
        {"/M/On", commasFloat, {}, Expect::told},
        {"/test/heard", commasFloat, {}, Expect::heard, 12.5},
        {"/test/heard", commasText, {}, Expect::heard, 0.0, ",Saw"},
        {"/M/name_set", commasFloat, {}, Expect::told},
        {"/M/name_set", commasText, {}, Expect::renamed, 0.0, ",Saw"},
        {"/test/extract", commasFloat, {}, Expect::extracted, 12.5},
        {"/test/extract", commasText, {}, Expect::told},
        {"/E/address_set", commasFloat, {}, Expect::told},
        {"/E/address_set", commasText, {}, Expect::addressSet, 0.0, ",Saw"},
    };
    auto renames = [&](const std::string& to) {
        size_t n = 0;
        for (const ModletEventChunk& e : context.events())
            n += e.id == ModletEvent::displayNameChanged && std::string(e.payload.text) == to;
        return n;
    };
    auto isFloat = [&](const std::string& words) { return &words == &float12_5 || &words == &commasFloat; };
    for (const Case& c : cases) {
        for (const bool inBundle : {false, true}) {
            SCOPED_TRACE(std::string(c.address) + " " + testing::PrintToString(c.words) +
                         (inBundle ? " inside a bundle" : " alone"));
            if (c.start) {
                const std::vector<unsigned char> start = oscMessage(c.address, {*c.start});
                ASSERT_TRUE(sender.sendTo(server->port(), start.data(), start.size()));
            }
            quickSync(sender);
            const int heardBefore = recorder.count.load();
            const size_t renamesBefore = renames(c.text);
            // Records left from before go out with this block.
            context.pullSample(extractor, 1);
            context.advance();
            extractor->setParameter(extractor->getParameter(0), std::string("test/extract"));
            LogCapture log;
            std::vector<unsigned char> d = untypedMessage(c.address, c.words);
            if (inBundle)
                d = bundleOf({d});
            ASSERT_TRUE(sender.sendTo(server->port(), d.data(), d.size()));
            quickSync(sender);
            size_t lines = 0;
            for (const std::string& line : log.lines())
                lines += line.rfind("E:", 0) == 0 && line.find(c.address) != std::string::npos;
            const std::string method = std::string(c.address).substr(3);
            const int id = method == "Level" ? 0 : method == "Wave" ? 1 : method == "Volume" ? 2 : method == "Label" ? 4 : 5;
            switch (c.expect) {
            case Expect::told: {
                EXPECT_EQ(lines, 1u) << "no line names the address of a message that did nothing";
                EXPECT_EQ(recorder.count.load(), heardBefore);
                EXPECT_EQ(renames(c.text), renamesBefore);
                EXPECT_EQ(context.pullSample(extractor, 1)[0], 0.0f) << "the extractor released a record";
                context.advance();
                std::string address;
                extractor->getParameter(0)->getValue(address);
                EXPECT_EQ(address, "test/extract");
                break;
            }
            case Expect::number:
                EXPECT_NEAR(m->number(id), c.number, 1e-6);
                EXPECT_EQ(lines, 0u);
                break;
            case Expect::text: {
                std::string text;
                m->getParameter(id)->getValue(text);
                EXPECT_EQ(text, c.text);
                EXPECT_EQ(lines, 0u);
                break;
            }
            case Expect::heard: {
                ASSERT_EQ(recorder.count.load(), heardBefore + 1);
                const std::vector<OSCArgument> args = recorder.arguments();
                EXPECT_EQ(lines, 0u);
                if (c.words.empty()) {
                    EXPECT_TRUE(args.empty());
                    break;
                }
                ASSERT_EQ(args.size(), 1u);
                if (*c.text) {
                    EXPECT_EQ(args[0].type, OSCArgument::string);
                    EXPECT_EQ(args[0].stringValue, c.text);
                } else if (isFloat(c.words)) {
                    EXPECT_EQ(args[0].type, OSCArgument::floating);
                    EXPECT_EQ(args[0].floatValue, 12.5f);
                } else {
                    EXPECT_EQ(args[0].type, OSCArgument::integer);
                    EXPECT_EQ(args[0].intValue, static_cast<int>(c.number));
                }
                break;
            }
            case Expect::renamed:
                EXPECT_EQ(renames(c.text), renamesBefore + 1);
                EXPECT_EQ(lines, 0u);
                break;
            case Expect::extracted: {
                const float* trigger = context.pullSample(extractor, 1);
                EXPECT_EQ(trigger[0], 1.0f) << "no record released";
                EXPECT_EQ(trigger[1], 0.0f);
                EXPECT_EQ(extractor->sampleOutput(0)[0], static_cast<float>(c.number));
                context.advance();
                EXPECT_EQ(lines, 0u);
                break;
            }
            case Expect::addressSet: {
                std::string address;
                extractor->getParameter(0)->getValue(address);
                EXPECT_EQ(address, c.text);
                EXPECT_EQ(lines, 0u);
                break;
            }
            }
        }
    }
    server->removeAddressListener("test/heard", &recorder);
}


// One rule for every address that takes numbers, a parameter's and an
// extractor's alike, when a message has no type tags (its words' kinds are
// the value heuristics' guess): the same shape gets the same answer at a
// number parameter, at an OSC Extractor and at an OSC Extractor 2 whose
// value is "As is": its number applied (a text that is a number is one),
// or, for what carries no number, nothing done and one line naming the
// address. Before, the extractors took a bare address and a text word as a
// message of zeros, without a line. An Extractor 2 whose value reads a
// list takes the text, and tells a number alone that it cannot read.
TEST_F(OSCNetworkTest, AMessageWithoutTypeTagsGetsTheSameAnswerAtAParameterAndAtTheExtractors)
{
    auto* m = add<ParameterModule>(root, "M");
    auto listen = [](OSCExtractorBase* e, const char* address) {
        e->setParameter(e->getParameter(0), std::string(address));
        e->executeCommand("OSCE_setAddress", "");
        EXPECT_EQ(e->listenAddress(), address);
    };
    auto* extractor = add<OSCExtractor>(root, "E", 1u, 0);
    listen(extractor, "test/extract");
    auto* asIs = add<OSCExtractor2>(root, "E2", 1u, 0);
    listen(asIs, "test/asis");
    auto* list = add<OSCExtractor2>(root, "L2", 1u, 0);
    listen(list, "test/list");
    list->setParameter(list->getParameter(2), 3.0);  // "Index from string list"
    list->fireParameterUpdate(list->getParameter(2), true);
    list->setParameter(list->getParameter(3), std::string("Sine;Saw"));
    list->fireParameterUpdate(list->getParameter(3), true);
    UdpSocket sender;

    struct Shape {
        const char* what;
        std::string words;
        std::optional<double> applied;  // none: refused and told
        std::optional<double> listIndex = std::nullopt;
    };
    using namespace std::string_literals;
    const Shape shapes[] = {
        {"a bare address", "", {}},
        {"a text word", "Saw\0"s, {}, 1.0},
        {"another text word", "abc\0"s, {}, -1.0},
        {"a float", "\x41\x48\0\0"s, 12.5},
        {"an int", "\0\0\0\5"s, 5.0},
        {"a zero word", "\0\0\0\0"s, 0.0},
        {"a text that is a number", "42.5\0\0\0\0"s, 42.5, -1.0},
        {"a short text that is a number", "5\0\0\0"s, 5.0, -1.0},
        {"a text that is a number beyond a float's range", "1e39\0\0\0\0"s, {}, -1.0},
        {"a text that is a negative number beyond a float's range", "-1e39\0\0\0"s, {}, -1.0},
        {"a word that reads as nothing", "\0\x1E\x84\x80"s, {}},
        {"an int, then a text", "\0\0\0\7abcd\0\0\0\0"s, 7.0},
        {"two commas, then a float", ",,f\0\x41\x48\0\0"s, 12.5},
        {"two commas and a text", ",,Saw\0\0\0"s, {}, -1.0},
    };
    struct Receiver {
        const char* address;
        OSCExtractorBase* extractor;  // null: the parameter
    };
    const Receiver receivers[] = {{"/M/Level", nullptr},
                                  {"/test/extract", extractor},
                                  {"/test/asis", asIs},
                                  {"/test/list", list}};
    for (const Shape& shape : shapes) {
        for (const Receiver& r : receivers) {
            const bool isList = r.extractor == list;
            if (isList && !shape.listIndex && shape.applied)
                continue;  // a number alone: below
            SCOPED_TRACE(std::string(shape.what) + " to " + r.address);
            const std::vector<unsigned char> start = oscMessage("/M/Level", {OSCClientArgument::fromFloat(77.0f)});
            ASSERT_TRUE(sender.sendTo(server->port(), start.data(), start.size()));
            quickSync(sender);
            for (OSCExtractorBase* e : std::initializer_list<OSCExtractorBase*>{extractor, asIs, list}) {
                context.pullSample(e, 1);  // what is left from before goes out
                context.advance();
            }
            LogCapture log;
            const std::vector<unsigned char> d = untypedMessage(r.address, shape.words);
            ASSERT_TRUE(sender.sendTo(server->port(), d.data(), d.size()));
            quickSync(sender);
            size_t lines = 0;
            for (const std::string& line : log.lines())
                lines += line.rfind("E:", 0) == 0 && line.find(r.address) != std::string::npos;
            const std::optional<double> want = isList ? shape.listIndex : shape.applied;
            if (!r.extractor) {
                EXPECT_EQ(m->number(0), want ? *want : 77.0);
            } else {
                const float* trigger = context.pullSample(r.extractor, 1);
                EXPECT_EQ(trigger[0], want ? 1.0f : 0.0f) << (want ? "no record released" : "a record released");
                if (want) {
                    EXPECT_EQ(r.extractor->sampleOutput(0)[0], static_cast<float>(*want));
                }
                context.advance();
            }
            EXPECT_EQ(lines, want ? 0u : 1u) << testing::PrintToString(log.lines());
        }
    }

    // A number where the list waits for a text: told, not taken as zero.
    LogCapture log;
    const std::vector<unsigned char> d = untypedMessage("/test/list", "\0\0\0\5"s);
    ASSERT_TRUE(sender.sendTo(server->port(), d.data(), d.size()));
    quickSync(sender);
    EXPECT_EQ(context.pullSample(list, 1)[0], 0.0f);
    context.advance();
    EXPECT_EQ(log.count("1 message to /test/list dropped: it has no type tags and no word of it is a value"), 1u)
        << testing::PrintToString(log.lines());
}
