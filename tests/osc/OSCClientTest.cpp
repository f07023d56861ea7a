#include "OSCServerFixture.h"
#include "osc/OSCClient.h"
#include "osc/OSCMonitor.h"

#include <cstring>

using namespace taviro;
using namespace taviro::test;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes oscsendBytes(const std::vector<std::string>& message)
{
    const std::string path = tempPath("message.osc");
    std::vector<std::string> argv = {"oscsend", "file://" + path};
    argv.insert(argv.end(), message.begin(), message.end());
    EXPECT_EQ(runTool(argv), 0);
    return readFileBytes(path);
}

// The datagram the client sends: the message alone in a bundle.
Bytes bundled(const Bytes& message, bool immediately = false)
{
    const std::string header("#bundle\0", 8);
    Bytes b(header.begin(), header.end());
    for (int i = 0; i < 7; ++i)
        b.push_back(0);
    b.push_back(immediately ? 1 : 0);
    const auto n = static_cast<uint32_t>(message.size());
    b.insert(b.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    b.insert(b.end(), message.begin(), message.end());
    return b;
}

class OSCClientTest : public OSCServerTest {
protected:
    void SetUp() override
    {
        OSCServerTest::SetUp();
        writeConfigInt("OSC.client", 1);
    }
    OSCClient* makeClient()
    {
        OSCClient* c = OSCClient::getInstance();
        EXPECT_TRUE(c->isEnabled());
        return c;
    }
    int addTarget(OSCClient* c, const std::string& name, const UdpSocket& s)
    {
        int id = -1;
        EXPECT_TRUE(c->addServer(name, "127.0.0.1", s.port(), id, nullptr));
        return id;
    }
    template <class T>
    void change(Modlet* m, int id, T value)
    {
        Parameter* p = m->getParameter(id);
        m->setParameter(p, value);
        m->fireParameterUpdate(p, true);
    }
};

}  // namespace

TEST_F(OSCClientTest, ParameterChangesGoToEveryExportedServerInBundlesOfTheirOwn)
{
    OSCClient* client = makeClient();
    UdpSocket a, b;
    const int ia = addTarget(client, "A", a);
    const int ib = addTarget(client, "B", b);
    ModletGroup* synth = addGroup(root, "Synth");
    auto* filter = add<ParameterModule>(synth, "Filter [1]");
    auto* quiet = add<ParameterModule>(synth, "Quiet");
    filter->getParameter(0)->setName("Cut off/Freq");
    ASSERT_TRUE(client->addExport(filter->uniqueName(), ia));
    ASSERT_TRUE(client->addExport(filter->uniqueName(), ib));
    EXPECT_FALSE(client->addExport(filter->uniqueName(), ib));
    EXPECT_FALSE(client->addExport(filter->uniqueName(), 99));

    // Not exported: nothing goes out, so the first datagram is the next one.
    change(quiet, 0, 12.0);
    change(filter, 0, 440.25);
    const Bytes expected = bundled(oscsendBytes({"/Synth/Filter__1_/Cut_off_Freq", "f", "440.25"}));
    EXPECT_EQ(a.receive(), expected);
    EXPECT_EQ(b.receive(), expected);

    // A choice parameter: the value, then its text.
    change(filter, 1, 2);
    EXPECT_EQ(a.receive(), bundled(oscsendBytes({"/Synth/Filter__1_/Wave", "f", "2"})));
    EXPECT_EQ(a.receive(), bundled(oscsendBytes({"/Synth/Filter__1_/Wave_str", "s", "Square"})));

    // A decibel-curve gain of 0 is sent as -9999; a text parameter as text.
    change(filter, 2, 0.0);
    EXPECT_EQ(a.receive(), bundled(oscsendBytes({"/Synth/Filter__1_/Volume", "f", "-9999"})));
    client->setNormalizeParameterValues(true);
    change(filter, 4, std::string("abc"));
    EXPECT_EQ(a.receive(), bundled(oscsendBytes({"/Synth/Filter__1_/Label", "s", "abc"})));
    change(filter, 0, 50.0);
    EXPECT_EQ(a.receive(), bundled(oscsendBytes({"/Synth/Filter__1_/Cut_off_Freq", "f", "0.5"})));
    client->setNormalizeParameterValues(false);
    change(filter, 5, true);
    EXPECT_EQ(a.receive(), bundled(oscsendBytes({"/Synth/Filter__1_/On", "i", "1"})));

    // Renamed modules and parameters send to their new addresses.
    filter->applyDisplayName("Lowpass");
    filter->getParameter(0)->setName("Cutoff");
    change(filter, 0, 1.0);
    EXPECT_EQ(a.receive(), bundled(oscsendBytes({"/Synth/Lowpass/Cutoff", "f", "1"})));
    (void)b.receive();
    (void)b.receive();
    (void)b.receive();
}

TEST_F(OSCClientTest, ModuleMessagesAndMIDIUseTheirOwnAddresses)
{
    OSCClient* client = makeClient();
    UdpSocket a;
    const int id = addTarget(client, "A", a);
    auto* m = add<ParameterModule>(root, "Keys");
    ASSERT_TRUE(client->addExport(m->uniqueName(), id));
    const OSCClientArgument midi[] = {OSCClientArgument::fromInt(144), OSCClientArgument::fromInt(60),
                                      OSCClientArgument::fromInt(100)};
    client->sendMIDI(m->uniqueName(), "MIDI", midi);
    EXPECT_EQ(a.receive(), bundled(oscsendBytes({"/Keys/MIDI", "iii", "144", "60", "100"})));
    client->send(m->uniqueName(), "/free/form", midi);
    EXPECT_EQ(a.receive(), bundled(oscsendBytes({"/free/form", "iii", "144", "60", "100"})));
    EXPECT_EQ(OSCClient::moduleAddress(m, "x y"), "/Keys/x_y");
    EXPECT_EQ(OSCClient::moduleAddress(nullptr, "MIDI"), "/MIDI");
}

TEST_F(OSCClientTest, SentMessagesReachTheMonitorOncePerServer)
{
    OSCClient* client = makeClient();
    UdpSocket a, b;
    const int ia = addTarget(client, "Desk", a);
    const int ib = addTarget(client, "Tablet", b);
    auto* m = add<ParameterModule>(root, "M");
    ASSERT_TRUE(client->addExport(m->uniqueName(), ia));
    ASSERT_TRUE(client->addExport(m->uniqueName(), ib));
    OSCMonitor* monitor = OSCMonitor::getInstance();
    monitor->setEnabled(true);
    change(m, 1, 1);
    for (int i = 0; i < 2; ++i) {
        ASSERT_FALSE(a.receive().empty());
        ASSERT_FALSE(b.receive().empty());
    }
    ASSERT_TRUE(waitFor([&] { return monitor->pendingCount(OSCMonitorPane::outgoing) == 4; }));
    struct View : OSCMonitorView {
        std::string text;
        void clearPane(OSCMonitorPane) override {}
        void appendToPane(OSCMonitorPane pane, const std::string& t) override
        {
            if (pane == OSCMonitorPane::outgoing)
                text += t;
        }
        void setMonitoringShown(bool) override {}
    } view;
    monitor->addWindow(&view);
    monitor->onGuiIdle(0);
    monitor->removeWindow(&view);
    EXPECT_EQ(view.text, "Desk : /M/Wave 1.000000\nDesk : /M/Wave_str Saw\nTablet : /M/Wave 1.000000\n"
                         "Tablet : /M/Wave_str Saw\n");
}

TEST_F(OSCClientTest, AMessageTooBigForAPacketIsDroppedAndLogged)
{
    OSCClient* client = makeClient();
    UdpSocket a;
    const int id = addTarget(client, "A", a);
    auto* m = add<ParameterModule>(root, "M");
    ASSERT_TRUE(client->addExport(m->uniqueName(), id));
    LogCapture log;
    change(m, 4, std::string(2000, 'x'));
    change(m, 5, true);
    EXPECT_EQ(a.receive(), bundled(oscsendBytes({"/M/On", "i", "1"})));
    EXPECT_EQ(client->droppedMessages(), 1u);
    EXPECT_TRUE(log.contains("does not fit in a packet; dropped"));
}

TEST_F(OSCClientTest, AlternateTimestampsSayImmediately)
{
    writeConfigInt("OSC.alternateTimestamps", 1);
    OSCClient* client = makeClient();
    UdpSocket a;
    const int id = addTarget(client, "A", a);
    auto* m = add<ParameterModule>(root, "M");
    ASSERT_TRUE(client->addExport(m->uniqueName(), id));
    change(m, 5, true);
    EXPECT_EQ(a.receive(), bundled(oscsendBytes({"/M/On", "i", "1"}), true));
}

TEST_F(OSCClientTest, TheServerListIsReadUpToItsFirstBadRecordAndWrittenBack)
{
    writeConfigString("OSC.servers", "2;A;127.0.0.1;9000;7;B;not a host;9001;9;C;localhost;9002;3;D;127.0.0.1;-1;"
                                     "5;E;127.0.0.1;9003;");
    OSCClient* client = makeClient();
    std::vector<int> ids;
    client->getServerIds(ids);
    EXPECT_EQ(ids, (std::vector<int>{2, 9}));
    std::string name, address;
    int port = 0;
    ASSERT_TRUE(client->getServer(9, name, address, port));
    EXPECT_EQ(name + " " + address + " " + std::to_string(port), "C localhost 9002");

    int id = 0;
    EXPECT_FALSE(client->addServer("semi;colon", "127.0.0.1", 9000, id, nullptr));
    EXPECT_FALSE(client->addServer("Z", "127.0.0.1;1", 9000, id, nullptr));
    EXPECT_FALSE(client->addServer("Z", "127.0.0.1", 0, id, nullptr));
    EXPECT_FALSE(client->addServer("Z", "127.0.0.1", 65536, id, nullptr));
    ASSERT_TRUE(client->addServer("Z", "127.0.0.1", 9100, id, nullptr));
    EXPECT_EQ(id, 10);
    ASSERT_TRUE(client->removeServer(10, nullptr));
    ASSERT_TRUE(client->addServer("Y", "127.0.0.1", 9101, id, nullptr));
    EXPECT_EQ(id, 11);
    ASSERT_TRUE(client->changeServer(11, "Y2", "127.0.0.1", 9102, nullptr));
    std::string stored;
    readConfigString("OSC.servers", stored);
    EXPECT_EQ(stored, "2;A;127.0.0.1;9000;9;C;localhost;9002;11;Y2;127.0.0.1;9102;");
}

TEST_F(OSCClientTest, ExportsGoWithTheirServerAndWithTheirModule)
{
    OSCClient* client = makeClient();
    UdpSocket a, b;
    const int ia = addTarget(client, "A", a);
    const int ib = addTarget(client, "B", b);
    ModletGroup* g = addGroup(root, "G");
    auto* m = add<ParameterModule>(g, "M");
    auto* n = add<ParameterModule>(g, "N");
    ASSERT_TRUE(client->addExport(m->uniqueName(), ia));
    ASSERT_TRUE(client->addExport(m->uniqueName(), ib));
    ASSERT_TRUE(client->addExport(n->uniqueName(), ia));
    std::vector<std::string> exported;
    client->getExports(exported, ia);
    EXPECT_EQ(exported.size(), 2u);
    ASSERT_TRUE(client->removeServer(ib, nullptr));
    EXPECT_FALSE(client->isExported(m->uniqueName(), ib));
    EXPECT_TRUE(client->isExported(m->uniqueName(), ia));

    const std::string name = m->uniqueName();
    delete g->removeModlet(name, false, false);
    EXPECT_FALSE(client->isExported(name, ia));
    EXPECT_TRUE(client->isExported(n->uniqueName(), ia));
}

TEST_F(OSCClientTest, SwitchingOffReturnsOnlyOnceTheSendThreadHasEnded)
{
    OSCClient* client = makeClient();
    UdpSocket a;
    const int id = addTarget(client, "A", a);
    auto* m = add<ParameterModule>(root, "M");
    ASSERT_TRUE(client->addExport(m->uniqueName(), id));
    for (int i = 0; i < 200; ++i)
        change(m, 0, static_cast<double>(i % 100));
    LogCapture log;
    client->setEnabled(false);
    EXPECT_TRUE(log.contains("OSCClientThread exited"));
    EXPECT_FALSE(client->isEnabled());
    const uint64_t sent = client->sentPackets();
    change(m, 0, 77.0);
    EXPECT_EQ(client->sentPackets(), sent);

    client->setEnabled(true);
    change(m, 5, true);
    // Datagrams of the first run may still be waiting in the socket.
    const Bytes expected = bundled(oscsendBytes({"/M/On", "i", "1"}));
    bool seen = false;
    for (int i = 0; i < 300 && !seen; ++i) {
        const Bytes got = a.receive();
        ASSERT_FALSE(got.empty());
        seen = got == expected;
    }
    EXPECT_TRUE(seen);
}
