// The MIDI driver: the receive parser and its rings, the registry's device
// numbers and virtual ports, and the notifications of endpoints that come,
// go and are renamed.
#include "DeviceTestSupport.h"

#include <gtest/gtest.h>

namespace taviro {
namespace {

using test::DeviceContext;
using test::LogCapture;

using Bytes = std::vector<uint8_t>;

// Compares just the three message bytes. The time that a ring entry also carries is left out, so
// that the expected lists need not name one.
struct Entry {
    uint8_t status, data1, data2;
    bool operator==(const Entry& o) const { return status == o.status && data1 == o.data1 && data2 == o.data2; }
};

// GoogleTest prints a failed comparison through this operator. The casts to int matter: a uint8_t
// would go to the stream as a character, not a number. The stream is set back to decimal for
// whatever is printed next.
std::ostream& operator<<(std::ostream& os, const Entry& e)
{
    return os << std::hex << int(e.status) << " " << int(e.data1) << " " << int(e.data2) << std::dec;
}

// Reads until readEntry reports nothing left, so it consumes: a second call for the same reader
// gives an empty list unless something was fed in between.
std::vector<Entry> drain(MIDIDriver& d, int reader)
{
    std::vector<Entry> out;
    MIDIInputRingEntry e;
    while (d.readEntry(reader, e))
        out.push_back({e.status, e.data1, e.data2});
    return out;
}

// Hands over a buffer of 65536 bytes and cuts it to the count the driver returns, so an empty
// result means that no system exclusive bytes were waiting for this reader.
Bytes takeSysex(MIDIDriver& d, int reader)
{
    Bytes out(65536);
    out.resize(d.takeSysex(reader, out.data(), out.size()));
    return out;
}

// Delivers the bytes as one packet. The packet points into the caller's vector, which has to live
// until handlePacket returns. The default time is not zero because zero makes the driver stamp
// entries with the host time instead.
void feed(MIDIDriver& d, const Bytes& bytes, uint64_t timeNs = 5)
{
    MIDIPacket p;
    p.timeNs = timeNs;
    p.data = bytes.data();
    p.length = static_cast<uint32_t>(bytes.size());
    d.handlePacket(p);
}

class MIDIDriverTest : public test::DeviceTest {};

// One row of the parser table: packets fed in order, and what has to be readable once the last one
// is in. The text in what is added to the failure messages.
struct ParseCase {
    const char* what;
    std::vector<Bytes> packets;
    std::vector<Entry> entries;
    Bytes sysex;
    uint64_t droppedBytes;
};

class MIDIParseTest : public MIDIDriverTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(MIDIParseTest, PacketsBecomeRingEntriesAndSystemExclusiveBytes)
{
    const ParseCase& c = GetParam();
    MIDIDriver driver(true);
    // The reader has to be open before the first packet, since the driver stores nothing while it
    // has no reader.
    const int reader = driver.openReader();
    ASSERT_GE(reader, 0);
    for (const Bytes& p : c.packets)
        feed(driver, p);
    EXPECT_EQ(drain(driver, reader), c.entries) << c.what;
    EXPECT_EQ(takeSysex(driver, reader), c.sysex) << c.what;
    EXPECT_EQ(driver.droppedDataBytes(), c.droppedBytes) << c.what;
    // Holds for each row because none of them ends inside an open message: it is closed by 0xF7 or
    // cut off by a status byte.
    EXPECT_FALSE(driver.isInSysex()) << c.what;
}

// Data bytes a message lacks are expected as zero, so 0xC0 0x05 reads back as C0 05 00. In the
// running status row 0x41 0x7F has no status of its own and takes over 0x90. A real-time byte
// inside a message comes out ahead of it, as the outer message is not complete yet. An
// unterminated system exclusive keeps its bytes without an added 0xF7. Bytes that belong to no
// message are counted: two for 0x40 0x7F alone, one for the 0x06 after the complete F3 05, one for
// a stray 0xF7.
INSTANTIATE_TEST_SUITE_P(
    Bytes, MIDIParseTest,
    ::testing::Values(
        ParseCase{"two messages in one packet", {{0x90, 0x40, 0x7F, 0x80, 0x40, 0x00}},
                  {{0x90, 0x40, 0x7F}, {0x80, 0x40, 0x00}}, {}, 0},
        ParseCase{"a real-time byte alone", {{0xF8}}, {{0xF8, 0, 0}}, {}, 0},
        ParseCase{"running status", {{0x90, 0x40, 0x7F, 0x41, 0x7F}}, {{0x90, 0x40, 0x7F}, {0x90, 0x41, 0x7F}}, {}, 0},
        ParseCase{"a real-time byte inside a message", {{0x90, 0x40, 0xF8, 0x7F}},
                  {{0xF8, 0, 0}, {0x90, 0x40, 0x7F}}, {}, 0},
        ParseCase{"a message after system exclusive", {{0xF0, 0x01, 0x02, 0xF7, 0x90, 0x40, 0x7F}},
                  {{0x90, 0x40, 0x7F}}, {0xF0, 0x01, 0x02, 0xF7}, 0},
        ParseCase{"system exclusive over three packets", {{0xF0, 0x01, 0x02}, {0x03, 0x04}, {0x05, 0xF7, 0xC0, 0x05}},
                  {{0xC0, 0x05, 0}}, {0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7}, 0},
        ParseCase{"a status byte ends an unterminated message", {{0xF0, 0x01, 0x02, 0x90, 0x40, 0x7F}},
                  {{0x90, 0x40, 0x7F}}, {0xF0, 0x01, 0x02}, 0},
        ParseCase{"data without a status", {{0x40, 0x7F}}, {}, {}, 2},
        ParseCase{"bytes past a complete system common message", {{0xF3, 0x05, 0x06}}, {{0xF3, 0x05, 0}}, {}, 1},
        ParseCase{"a stray end of exclusive", {{0xF7, 0x90, 0x3C, 0x40}}, {{0x90, 0x3C, 0x40}}, {}, 1}));

TEST_F(MIDIDriverTest, EntriesCarryThePacketTimeOrTheHostTimeWhenItIsZero)
{
    MIDIDriver driver(true);
    const int reader = driver.openReader();
    feed(driver, {0x90, 0x40, 0x7F, 0x80, 0x40, 0x00}, 777);
    // Set after the first feed, so the two entries of that packet must still read 777. Just the
    // packet with time zero may pick up 4242.
    test::fakeNow().store(4242);
    feed(driver, {0xF8}, 0);
    MIDIInputRingEntry e;
    ASSERT_TRUE(driver.readEntry(reader, e));
    EXPECT_EQ(e.timeNs, 777u);
    ASSERT_TRUE(driver.readEntry(reader, e));
    EXPECT_EQ(e.timeNs, 777u);
    ASSERT_TRUE(driver.readEntry(reader, e));
    EXPECT_EQ(e.timeNs, 4242u);
}

// The parser has to keep its state even while nobody listens. The first packet ends inside a
// system exclusive message; if that were forgotten, the 0x02 of the next packet would count as
// data without a status.
TEST_F(MIDIDriverTest, NothingIsStoredWithoutAReaderYetSystemExclusiveIsFollowed)
{
    MIDIDriver driver(true);
    feed(driver, {0x90, 0x40, 0x7F, 0xF0, 0x01});
    // Stays false after a packet was handled: a driver becomes active through its readers, not
    // through traffic.
    EXPECT_FALSE(driver.isActive());
    EXPECT_TRUE(driver.isInSysex());
    const int reader = driver.openReader();
    feed(driver, {0x02, 0xF7, 0x80, 0x40, 0x00});
    EXPECT_FALSE(driver.isInSysex());
    // The note message fed before the reader opened must not show up here; the list starts with
    // what came after.
    EXPECT_EQ(drain(driver, reader), (std::vector<Entry>{{0x80, 0x40, 0x00}}));
    // What arrived before the reader opened is not its.
    EXPECT_EQ(takeSysex(driver, reader), (Bytes{0x02, 0xF7}));
}

TEST_F(MIDIDriverTest, TheRingWrapsAndAFloodIsDroppedAndCountedNotOverrun)
{
    MIDIDriver driver(true);
    const int reader = driver.openReader();
    // The counts in this test need ringSize - 1 to lie between 4000 and 5000: these 4000 messages
    // must all fit, and the 5000 further down must not leave room to spare. The mask keeps the
    // data byte below 0x80, where it would be taken for a status byte.
    for (int i = 0; i < 4000; ++i)
        feed(driver, {0xB0, 7, static_cast<uint8_t>(i & 0x7F)});
    EXPECT_EQ(drain(driver, reader).size(), 4000u);
    // The ring is empty again but its positions stand at 4000, so these 200 run over the end of
    // the storage when ringSize is below 4200. The loop after the drain checks that order and
    // content survive that.
    for (int i = 0; i < 200; ++i)
        feed(driver, {0xB0, 7, static_cast<uint8_t>(i & 0x7F)});
    const std::vector<Entry> wrapped = drain(driver, reader);
    ASSERT_EQ(wrapped.size(), 200u);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(wrapped[static_cast<size_t>(i)].data2, i & 0x7F);

    for (int i = 0; i < 5000; ++i)
        feed(driver, {0x90, static_cast<uint8_t>(i % 128), 1});
    // At most ringSize - 1 unread entries fit. The messages beyond that are refused and counted,
    // and the unread ones are not overwritten.
    EXPECT_EQ(drain(driver, reader).size(), MIDIDriver::ringSize - 1);
    EXPECT_EQ(driver.droppedMessages(), 5000u - (MIDIDriver::ringSize - 1));
}

TEST_F(MIDIDriverTest, SystemExclusiveThatDoesNotFitIsDroppedWholeAndLoggedOnce)
{
    MIDIDriver driver(true);
    const int reader = driver.openReader();
    // 70000 bytes do not fit even with nothing waiting, so the message is lost as a whole rather
    // than cut short.
    Bytes big(70000, 0x11);
    big.front() = 0xF0;
    big.back() = 0xF7;
    LogCapture log;
    feed(driver, big);
    feed(driver, big);
    // Two messages were dropped but one line is logged, while the byte counter takes in both: 2 *
    // 70000 = 140000.
    EXPECT_EQ(log.count("Major error not enough space in sysex temporary buffer!"), 1u);
    EXPECT_EQ(driver.droppedSysexBytes(), 140000u);
    // 40000 bytes fit once but not twice, as 80000 is more than there is room for. The second copy
    // is therefore dropped whole while the first is unread, and the reader gets exactly one copy,
    // not one and a fragment.
    Bytes part(40000, 0x22);
    part.front() = 0xF0;
    part.back() = 0xF7;
    feed(driver, part);
    feed(driver, part);  // the first is still unread
    const Bytes got = takeSysex(driver, reader);
    EXPECT_EQ(got, part);
    // Reading the first message freed its space, so the same size is accepted again. The earlier
    // drops leave nothing behind in the parser.
    feed(driver, part);
    EXPECT_EQ(takeSysex(driver, reader), part);
}

// Each reader has a read position of its own. Draining a takes nothing away from b, and the same
// holds for system exclusive bytes.
TEST_F(MIDIDriverTest, EveryReaderOfASharedPortGetsEveryMessageOnce)
{
    MIDIDriver driver(true);
    const int a = driver.openReader();
    const int b = driver.openReader();
    feed(driver, {0x90, 60, 100, 0x80, 60, 0});
    feed(driver, {0xF0, 0x7E, 0xF7});
    const std::vector<Entry> both{{0x90, 60, 100}, {0x80, 60, 0}};
    EXPECT_EQ(drain(driver, a), both);
    EXPECT_EQ(drain(driver, a), std::vector<Entry>{});
    EXPECT_EQ(drain(driver, b), both);
    EXPECT_EQ(takeSysex(driver, a), (Bytes{0xF0, 0x7E, 0xF7}));
    EXPECT_EQ(takeSysex(driver, b), (Bytes{0xF0, 0x7E, 0xF7}));

    // A reader that falls behind holds the writer back only while it is open.
    for (uint32_t i = 0; i < MIDIDriver::ringSize; ++i) {
        // Reader b was drained above and reads nothing during this loop, while a keeps up. After
        // ringSize - 1 messages b has no room left, so the last of the ringSize messages at the
        // latest is dropped, although a has space.
        feed(driver, {0xF8});
        drain(driver, a);
    }
    EXPECT_GT(driver.droppedMessages(), 0u);
    driver.closeReader(b);
    const uint64_t dropped = driver.droppedMessages();
    // With b closed, just a's position limits the writer, and a is up to date. The message gets
    // through and the counter stands still.
    feed(driver, {0xFA});
    EXPECT_EQ(driver.droppedMessages(), dropped);
    EXPECT_EQ(drain(driver, a), (std::vector<Entry>{{0xFA, 0, 0}}));
}

// Numbers are given out in a fixed order. With 3 destinations, 2 sources and 4 virtual ports each
// way, 0 to 2 are destinations, 3 and 4 sources, 5 to 8 our virtual destinations and 9 to 12 our
// virtual sources, 13 in all.
TEST_F(MIDIDriverTest, SetupNumbersDestinationsSourcesAndOurVirtualPorts)
{
    wantVirtualPorts(4);
    const MIDIObjectRef device = midi->addDevice("Box", "Maker", "X1");
    const MIDIObjectRef entity = midi->firstEntity(device);
    for (const char* name : {"D0", "D1", "D2"})
        midi->addDestination(entity, name);
    midi->addSource(entity, "S0");
    midi->addSource(entity, "S1");
    const int32_t before = MIDIDriver::registry().nextDeviceNumber;
    ASSERT_TRUE(MIDIDriver::setup());
    MIDIRegistry& reg = MIDIDriver::registry();
    EXPECT_EQ(reg.nextDeviceNumber, before + 13);
    ASSERT_EQ(reg.endpointInfos.size(), 13u);
    // The full name is made of the endpoint's name, the maker and the model, parted by single
    // spaces.
    const std::vector<std::string> names{"D0 Maker X1", "D1 Maker X1", "D2 Maker X1", "S0 Maker X1", "S1 Maker X1"};
    for (int32_t n = 0; n < 5; ++n) {
        const MIDIEndpointInfo& info = *reg.endpointInfos.at(n);
        EXPECT_EQ(info.interfaceName, "CoreMIDI");
        EXPECT_EQ(info.name, names[static_cast<size_t>(n)]);
        // Direction is seen from our side: a destination of the system is something we send to,
        // hence an output, and a source is an input.
        EXPECT_EQ(info.isOutput, n < 3 ? 1 : 0);
        EXPECT_EQ(info.isInput, n < 3 ? 0 : 1);
    }
    for (int32_t i = 0; i < 4; ++i) {
        const MIDIEndpointInfo& dest = *reg.endpointInfos.at(5 + i);
        const MIDIEndpointInfo& src = *reg.endpointInfos.at(9 + i);
        EXPECT_EQ(dest.interfaceName, "virtual");
        // For our own ports the direction turns round: other programs send to our virtual
        // destination, so it is an input for us, and our virtual source is an output.
        EXPECT_EQ(dest.isInput, 1);
        EXPECT_EQ(src.isOutput, 1);
        EXPECT_EQ(dest.name, midiVirtualPortSettings().destinationNames[static_cast<size_t>(i)]);
        int32_t uid = 0;
        ASSERT_TRUE(midi->getIntegerProperty(reg.virtualEndpoints.at(5 + i), MIDIProperty::uniqueID, uid));
        // Unique IDs run on from one base, destinations first. With 4 ports the destinations take
        // base + 0 to base + 3 and the sources base + 4 to base + 7.
        EXPECT_EQ(uid, 0x4D444C56 + i);
        ASSERT_TRUE(midi->getIntegerProperty(reg.virtualEndpoints.at(9 + i), MIDIProperty::uniqueID, uid));
        EXPECT_EQ(uid, 0x4D444C56 + 4 + i);
        EXPECT_NE(MIDIDriver::virtualDriver(5 + i), nullptr);
    }
    // The two spaces before the number are part of the name, and the comparison is exact.
    EXPECT_EQ(reg.endpointInfos.at(5)->name, "Modlet VST  1");
    // The registry object itself outlives teardown, so the reference taken above may still be
    // read; its endpoint list is emptied and the backend's ports are closed.
    MIDIDriver::teardown();
    EXPECT_TRUE(reg.endpointInfos.empty());
    EXPECT_EQ(midi->portCount(), 0u);
}

TEST_F(MIDIDriverTest, AUniqueIdCollisionMovesThatPortAndEveryLaterOne32Higher)
{
    wantVirtualPorts(2);
    // Has to come before setup, which assigns the IDs. Two ports each way want the offsets 0, 1, 2
    // and 3. Offset 1 is taken, so that port goes to 1 + 32 = 33, and the shift stays in force for
    // the rest: 34 and 35.
    midi->reserveUniqueId(0x4D444C56 + 1);
    ASSERT_TRUE(MIDIDriver::setup());
    MIDIRegistry& reg = MIDIDriver::registry();
    std::vector<int32_t> ids;
    // The expected list depends on this loop running in order of device number, destinations
    // before sources.
    for (const auto& [n, ref] : reg.virtualEndpoints) {
        int32_t uid = 0;
        midi->getIntegerProperty(ref, MIDIProperty::uniqueID, uid);
        ids.push_back(uid - 0x4D444C56);
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 33, 34, 35}));
    MIDIDriver::teardown();
}

TEST_F(MIDIDriverTest, NoClientMeansAnEmptyRegistryAndAnUnreachableEndpointIsNonWorking)
{
    midi->setClientCreationFails(true);
    LogCapture log;
    // A failed setup must leave nothing half registered, and it can be called again: the second
    // call below succeeds in the same process.
    EXPECT_FALSE(MIDIDriver::setup());
    EXPECT_TRUE(log.contains("unable to create MIDIClient!!!"));
    EXPECT_TRUE(MIDIDriver::registry().endpointInfos.empty());
    midi->setClientCreationFails(false);
    midi->addBrokenSource();
    ASSERT_TRUE(MIDIDriver::setup());
    EXPECT_TRUE(log.contains("Detected non-working MIDI Source"));
    // An endpoint that cannot be reached still takes a device number, here 0, and is kept in the
    // registry with a placeholder name and working set to false.
    const MIDIEndpointInfo* info = MIDIDriver::endpointInfo(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, "Non working");
    EXPECT_FALSE(info->working);
    MIDIDriver::teardown();
}

TEST_F(MIDIDriverTest, TheDisplayNameReplacesTheFullNameWhenConfigured)
{
    const MIDIObjectRef device = midi->addDevice("Box", "Maker", "");
    const MIDIObjectRef source = midi->addSource(midi->firstEntity(device), "Port 1");
    midi->setDisplayName(source, "Box Port 1");
    std::string name;
    MIDIDriver::getEndpointName(source, name);
    // The model is empty, and so neither it nor a trailing space is added.
    EXPECT_EQ(name, "Port 1 Maker");
    // The setting is read when a name is asked for, so it takes effect for a source that was
    // already named once.
    writeConfigInt("MIDI.useDisplayName", 1);
    MIDIDriver::getEndpointName(source, name);
    EXPECT_EQ(name, "Box Port 1");
    removeConfigKey("MIDI.useDisplayName");
}

// Starts each test with one source already numbered 0, one virtual port each way and one
// registered instance, whose context collects the events the tests look at.
class MIDINotificationTest : public MIDIDriverTest {
protected:
    void SetUp() override
    {
        MIDIDriverTest::SetUp();
        wantVirtualPorts(1);
        device = midi->addDevice("Pad", "", "");
        entity = midi->firstEntity(device);
        source = midi->addSource(entity, "Pad In");
        // The source has to exist before this call. It gets its number here and raises no event
        // later, so the tests see just the changes they make themselves.
        manager().enumerateDevices();
        manager().addInstance(&context);
    }
    void TearDown() override
    {
        // The context was registered by its address, so it is taken out before the base fixture is
        // torn down and before the member itself is destroyed.
        manager().removeInstance(&context);
        MIDIDriverTest::TearDown();
    }
    // Returns the device events since the last clearEvents, older ones included, so the indexes in
    // a test go on counting over several dispatches. The range check needs the device event IDs to
    // be adjacent, with appeared first and renamed last.
    std::vector<ModletEventChunk> deviceEvents()
    {
        std::vector<ModletEventChunk> out;
        for (const ModletEventChunk& e : context.events())
            if (e.id >= ModletEvent::midiDeviceAppeared && e.id <= ModletEvent::midiDeviceRenamed)
                out.push_back(e);
        return out;
    }
    DeviceContext context;
    MIDIObjectRef device = 0, entity = 0, source = 0;
};

TEST_F(MIDINotificationTest, ArrivalsRemovalsAndRenamesReachTheFirstInstanceOnTheMainThread)
{
    // Read before the change, since this is the number the next endpoint to arrive will be given.
    const int32_t next = MIDIDriver::registry().nextDeviceNumber;
    const MIDIObjectRef dest = midi->addDestination(entity, "Pad Out", 0, true);
    EXPECT_TRUE(deviceEvents().empty());  // nothing happens until the main thread collects it
    manager().dispatchMIDINotifications();
    std::vector<ModletEventChunk> events = deviceEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, ModletEvent::midiDeviceAppeared);
    EXPECT_EQ(events[0].payload.named.index, next);
    ASSERT_NE(MIDIDriver::endpointInfo(next), nullptr);
    EXPECT_EQ(MIDIDriver::endpointInfo(next)->isOutput, 1);

    // Both changes wait for a single dispatch and must be reported in the order they happened:
    // rename first, then removal.
    midi->renameObject(dest, "Pad Out 2");
    midi->removeEndpoint(source, false);  // its unique ID is gone: found by name
    manager().dispatchMIDINotifications();
    events = deviceEvents();
    // One arrival from the first dispatch plus the two changes since then.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].id, ModletEvent::midiDeviceRenamed);
    // A rename keeps the device number; just the name changes.
    EXPECT_EQ(events[1].payload.named.index, next);
    EXPECT_STREQ(events[1].payload.named.name, "Pad Out 2");
    EXPECT_EQ(events[2].id, ModletEvent::midiDeviceVanished);
    EXPECT_EQ(events[2].payload.named.index, 0);
    EXPECT_EQ(MIDIDriver::endpointInfo(0), nullptr);
}

// Being told of an endpoint twice must not number it twice. A virtual port of ours is passed over,
// and a source that is in the registry already gives a log line but no event.
TEST_F(MIDINotificationTest, OurOwnPortsAndEndpointsAlreadyKnownChangeNothing)
{
    LogCapture log;
    midi->announceAdded(MIDIDriver::registry().virtualEndpoints.begin()->second);
    midi->announceAdded(source);
    manager().dispatchMIDINotifications();
    EXPECT_TRUE(deviceEvents().empty());
    EXPECT_TRUE(log.contains("Pad In (2) already there!?!"));
}

TEST_F(MIDINotificationTest, ADeviceGoingOfflineRemovesItsEndpointsAndComingBackAddsThemAnew)
{
    const MIDIObjectRef out = midi->addDestination(entity, "Pad Out", 0, true);
    manager().dispatchMIDINotifications();
    context.clearEvents();
    (void)out;
    midi->setOffline(device, true);
    manager().dispatchMIDINotifications();
    std::vector<ModletEventChunk> events = deviceEvents();
    // The offline notice concerns the device, yet each endpoint below it is reported: the source
    // from SetUp and the destination added here.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, ModletEvent::midiDeviceVanished);
    EXPECT_EQ(events[1].id, ModletEvent::midiDeviceVanished);
    context.clearEvents();
    // Old numbers are not handed out again. The two endpoints come back as next and next + 1, so a
    // number held from before cannot come to mean another endpoint.
    const int32_t next = MIDIDriver::registry().nextDeviceNumber;
    midi->setOffline(device, false);
    manager().dispatchMIDINotifications();
    events = deviceEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, ModletEvent::midiDeviceAppeared);
    EXPECT_EQ(events[0].payload.named.index, next);
    EXPECT_EQ(events[1].payload.named.index, next + 1);
}

TEST_F(MIDINotificationTest, WithoutAnInstanceTheDeviceListsFollowDirectly)
{
    manager().removeInstance(&context);
    const int32_t next = MIDIDriver::registry().nextDeviceNumber;
    midi->addSource(entity, "Pad In 2", 0, true);
    // With no instance to receive an event, the dispatch itself brings the manager's device list
    // up to date, and the new record can be looked up at once.
    manager().dispatchMIDINotifications();
    MIDIDeviceRecord* r = manager().getMIDIDevice(next);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name, "Pad In 2");
    // Restores what SetUp left, as TearDown removes this instance again.
    manager().addInstance(&context);
}

// The library is opened only when a sequencer is looked for; every function
// the back end calls must be found in it, sequencer or not.
TEST(AlsaSequencer, TheLibraryOpensWithEveryFunctionTheBackEndCalls)
{
    test::LogCapture log;
    EXPECT_TRUE(loadAlsaLibrary());
    // A second call must report success as well, so callers need not remember whether the library
    // is open.
    EXPECT_TRUE(loadAlsaLibrary());
    EXPECT_EQ(log.count("is missing from"), 0u);
}

TEST(AlsaSequencer, OpensAClientWithOurPortsWhereTheSequencerExists)
{
    // Gives null where there is no sequencer. That is a property of the machine and not a failure,
    // so the test is skipped.
    std::unique_ptr<MIDIBackend> alsa = openAlsaMIDIBackend();
    if (!alsa)
        GTEST_SKIP() << "no ALSA sequencer on this machine";
    ASSERT_TRUE(alsa->createClient("Modlet test", nullptr, nullptr));
    const MIDIObjectRef dest = alsa->createVirtualDestination("Modlet test in", nullptr, nullptr);
    const MIDIObjectRef src = alsa->createVirtualSource("Modlet test out");
    EXPECT_NE(dest, 0u);
    EXPECT_NE(src, 0u);
    EXPECT_TRUE(alsa->setIntegerProperty(src, MIDIProperty::uniqueID, 0x4D444C56));
    // Refused because src holds this ID already. Such a refusal is what setup depends on to notice
    // a collision and move on to other IDs.
    EXPECT_FALSE(alsa->setIntegerProperty(dest, MIDIProperty::uniqueID, 0x4D444C56));
    std::string name;
    EXPECT_TRUE(alsa->getStringProperty(src, MIDIProperty::name, name));
    EXPECT_EQ(name, "Modlet test out");
    const uint8_t note[3] = {0x90, 60, 100};
    MIDIPacket p;
    p.data = note;
    p.length = 3;
    // Sends a note out through our own source. No result is looked at; the call just has to cope
    // with a real client and port.
    alsa->received(src, p);
    alsa->disposeClient();
}

}  // namespace
}  // namespace taviro

namespace taviro {
namespace {

// A read callback that stays inside its delivery a while, as a receive
// thread preempted there would.
struct SlowReader {
    // ref is the SlowReader that was passed when the port was created. inside is true for the 50
    // ms of the callback and is cleared before the delivery is counted, so whoever sees inside
    // false after a disposal knows that the slow part is over.
    static void read(const MIDIPacket*, size_t, void* ref)
    {
        auto* self = static_cast<SlowReader*>(ref);
        self->inside.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        self->inside.store(false);
        self->deliveries.fetch_add(1);
    }
    // Atomic because the receive thread writes both while the test thread reads them.
    std::atomic<bool> inside{false};
    std::atomic<int> deliveries{0};
};

// The parameter picks the kind of object: true for one of our virtual destinations, false for an
// input port connected to a source.
class MIDIBackendDisposalTest : public test::DeviceTest, public ::testing::WithParamInterface<bool> {};

}  // namespace

// An input port (or one of our virtual destinations) disposed while a
// delivery to it runs returns once the delivery is over, so the driver its
// callback writes into may go at once; nothing reaches it after. Disposed
// as the other kind of object, it stays.
TEST_P(MIDIBackendDisposalTest, ReturnsOnlyOnceTheDeliveryInFlightIsOver)
{
    const bool virtualDestination = GetParam();
    ASSERT_TRUE(midi->createClient("Disposal", nullptr, nullptr));
    const MIDIObjectRef source = midi->addSource(midi->firstEntity(midi->addDevice("Keys")), "Keys out");
    SlowReader reader;
    MIDIObjectRef own = 0;
    if (virtualDestination) {
        own = midi->createVirtualDestination("Ours", &SlowReader::read, &reader);
    } else {
        own = midi->createInputPort("In", &SlowReader::read, &reader);
        ASSERT_TRUE(midi->connectSource(own, source));
    }
    ASSERT_NE(own, 0u);
    // Disposed as the other kind (a port as an endpoint, an endpoint as a
    // port), it stays.
    if (virtualDestination) {
        midi->disposePort(own);
        midi->sendToVirtualDestination(own, {0xF8});
    } else {
        midi->disposeEndpoint(own);
        midi->deliverFromSource(source, {0xF8});
    }
    // The wrong kind of disposal had no effect, so the byte arrived. It was delivered on this
    // thread, which is why the count can be read straight away.
    ASSERT_EQ(reader.deliveries.load(), 1);
    // The second delivery runs on a thread of its own, so that the disposal below can happen while
    // the callback is still busy.
    std::thread receive([&] {
        if (virtualDestination)
            midi->sendToVirtualDestination(own, {0x90, 60, 100});
        else
            midi->deliverFromSource(source, {0x90, 60, 100});
    });
    // Without this wait the disposal could come before the delivery, and nothing would be in
    // flight for it to wait for.
    while (!reader.inside.load())
        std::this_thread::yield();
    if (virtualDestination)
        midi->disposeEndpoint(own);
    else
        midi->disposePort(own);
    // The callback sleeps for 50 ms, so a disposal that did not wait would normally return with
    // inside still true.
    EXPECT_FALSE(reader.inside.load()) << "disposed while its callback ran";
    // Joined before the count is read and before reader goes out of scope; destroying a thread
    // that is still joinable would end the program.
    receive.join();
    EXPECT_EQ(reader.deliveries.load(), 2);
    // Gone: what comes later reaches nothing.
    midi->deliverFromSource(source, {0x80, 60, 0});
    // Both routes are tried for either kind, and the count has to stay at 2: one delivery before
    // the disposal and one during it.
    midi->sendToVirtualDestination(own, {0x80, 60, 0});
    EXPECT_EQ(reader.deliveries.load(), 2);
    midi->disposeClient();
}

INSTANTIATE_TEST_SUITE_P(MIDIBackend, MIDIBackendDisposalTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // These names replace the plain index in the test's name. GoogleTest
                             // accepts just letters, digits and underscores here.
                             return info.param ? "OurVirtualDestination" : "AnInputPort";
                         });

}  // namespace taviro
