// Everything at once, for ThreadSanitizer: the receive thread handling a
// stream of datagrams (values, patterns, listener messages, malformed
// ones), an audio thread sending parameter, module and MIDI messages
// through the client and pulling an extractor, the send thread, and the GUI
// thread registering and removing modules, listeners and exports, renaming
// modules and parameters and changing servers. Labelled "tsan".
#include "OSCServerFixture.h"
#include "osc/OSCReceiver.h"
#include "osc/OSCClient.h"
#include "osc/OSCMonitor.h"
#include "osc/modules/OSCExtractor.h"

#include <atomic>
#include <thread>

using namespace taviro;
using namespace taviro::test;

namespace {

// Remembers the last integer sent to the address it listens at. `reached` is atomic because the
// receive thread stores it while the test thread polls it; a message without arguments, or whose
// first is no integer, leaves it as it was.
struct Barrier : OSCCallback {
    void handleOSCMessage(const std::string&, const std::vector<OSCArgument>& args) override
    {
        if (!args.empty() && args[0].type == OSCArgument::integer)
            reached.store(args[0].intValue);
    }
    std::atomic<int> reached{0};
};

struct Quiet : OSCMonitorView {
    void clearPane(OSCMonitorPane) override {}
    void appendToPane(OSCMonitorPane, const std::string& text) override { characters += text.size(); }
    void setMonitoringShown(bool) override {}
    size_t characters = 0;
};

}  // namespace

TEST_F(OSCServerTest, ReceiveSendRegistrationRenamesAndAudioSendersRunTogether)
{
    writeConfigInt("OSC.client", 1);
    OSCClient* client = OSCClient::getInstance();
    UdpSocket sink;
    int target = 0;
    ASSERT_TRUE(client->addServer("sink", "127.0.0.1", sink.port(), target, nullptr));
    // The stream below sends its datagrams without waiting for an answer, so the server has to be
    // receiving before it starts.
    ASSERT_TRUE(waitFor([&] { return server->isReceiving(); }));
    OSCMonitor* monitor = OSCMonitor::getInstance();
    monitor->setEnabled(true);
    Quiet view;
    monitor->addWindow(&view);

    ModletGroup* g = addGroup(root, "G");
    auto* received = add<ParameterModule>(g, "A");  // written by the receive thread only
    auto* sent = add<ParameterModule>(g, "B");      // read by the audio thread only
    ASSERT_TRUE(client->addExport(sent->uniqueName(), target));
    auto* extractor = add<OSCExtractor>(g, "E", 2u, 0);
    // Setting the parameter does not move the listener by itself. The command applies the address,
    // and running it here has the extractor listening at ts/x before the other threads start.
    extractor->setParameter(extractor->getParameter(0), std::string("ts/x"));
    extractor->executeCommand("OSCE_setAddress", "");
    Barrier barrier;
    ASSERT_TRUE(server->addAddressListener("ts/barrier", &barrier));

    // Ends the audio loop, which has no count of its own.
    std::atomic<bool> stop{false};
    const int port = server->port();
    std::thread network([&] {
        UdpSocket out;
        // Sent in turn by i % 7, so 3000 sends make 428 full rounds and 4 more. C and D exist for
        // part of the time, so these patterns match a changing set of modules. The last entry is
        // three bytes long, while OSC pads its strings to multiples of four.
        const std::vector<std::vector<unsigned char>> stream = {
            oscMessage("/G/A/Level", {OSCClientArgument::fromFloat(3.0f)}),
            oscMessage("/G/{A,C,D}/Level", {OSCClientArgument::fromFloat(4.0f)}),
            oscMessage("/G/A/Wave", {OSCClientArgument::fromText("Saw")}),
            oscMessage("/ts/x", {OSCClientArgument::fromFloat(1.0f), OSCClientArgument::fromInt(2)}),
            oscMessage("/G/{C,D}/On", {OSCClientArgument::fromInt(1)}),
            oscMessage("/nowhere", {OSCClientArgument::fromInt(1)}),
            {'/', 'x', 0},
        };
        for (int i = 0; i < 3000 && !stop.load(); ++i) {
            const auto& d = stream[static_cast<size_t>(i) % stream.size()];
            out.sendTo(port, d.data(), d.size());
            if (i % 64 == 0)
                std::this_thread::yield();
        }
    });
    std::thread audio([&] {
        // Both pointers are taken once and stay valid: B is renamed during the run but not
        // removed.
        Parameter* level = sent->getParameter(0);
        Parameter* wave = sent->getParameter(1);
        const OSCClientArgument midi[] = {OSCClientArgument::fromInt(144), OSCClientArgument::fromInt(60),
                                          OSCClientArgument::fromInt(100)};
        TestContext audioContext;
        while (!stop.load()) {
            client->parameterChanged(level);
            client->parameterChanged(wave);
            client->sendMIDI(sent->uniqueName(), "MIDI", midi);
            client->send(sent->uniqueName(), "/free", midi);
            extractor->process();
            std::this_thread::yield();
        }
    });

    // The GUI thread: registration, listeners, renames, exports, servers.
    Barrier extra;
    for (int round = 0; round < 60; ++round) {
        auto* c = add<ParameterModule>(g, round % 2 ? "C" : "D");
        server->addAddressListener("ts/extra/" + std::to_string(round % 3), &extra);
        // Odd rounds remove the address after their own. Round 1 adds 1 and removes 2, which is
        // not registered yet; round 3 adds 0 a second time and removes 1. Duplicate and missing
        // registrations are thus both exercised.
        if (round % 2)
            server->removeAddressListener("ts/extra/" + std::to_string((round + 1) % 3), &extra);
        sent->applyDisplayName(round % 2 ? "B" : "B renamed");
        sent->getParameter(0)->setName(round % 2 ? "Level" : "Level 2");
        // Between these two calls B has no export while the audio thread goes on sending for it.
        client->removeExport(sent->uniqueName(), target);
        client->addExport(sent->uniqueName(), target);
        client->changeServer(target, "sink", "127.0.0.1", sink.port(), nullptr);
        monitor->onGuiIdle(0);
        // Unregistered first, as the edit commands do, so that no handler
        // can reach the module while it is destroyed.
        ParameterPool::getInstance()->unregisterSource(c);
        delete g->removeModlet(c->uniqueName(), false, false);
    }
    // The rounds leave addresses registered, and `extra` is a local that must not be reachable
    // once the test returns.
    for (int k = 0; k < 3; ++k)
        server->removeAddressListener("ts/extra/" + std::to_string(k), &extra);
    // The sender ends by its own count, so it can be joined first. The audio thread must see
    // `stop` before its join, or the join would wait forever.
    network.join();
    stop.store(true);
    audio.join();

    UdpSocket last;
    const std::vector<unsigned char> done = oscMessage("/ts/barrier", {OSCClientArgument::fromInt(1)});
    // UDP may drop a datagram, for instance while the receive buffer is full, so the final message
    // is repeated until the listener has seen it.
    ASSERT_TRUE(waitFor([&] {
        last.sendTo(port, done.data(), done.size());
        return barrier.reached.load() == 1;
    }));
    const OSCServer::PoolLevels levels = server->poolLevels();
    // Full pools show that the packets, items and nodes taken during the run came back, also those
    // used for malformed datagrams and for addresses nobody has.
    EXPECT_EQ(levels.packets, OSCReceiver::packetCount);
    EXPECT_EQ(levels.items, OSCReceiver::itemCount);
    EXPECT_EQ(levels.nodes, static_cast<size_t>(OSCReceiver::nodeCount));
    EXPECT_GT(client->sentPackets(), 0u);
    // The stream sets Wave by the text "Saw", which reads back as the number 1.
    EXPECT_EQ(received->number(1), 1.0);
    // The view is a local too and has to leave the monitor before it is destroyed.
    monitor->removeWindow(&view);
    server->removeAddressListener("ts/barrier", &barrier);
}
