// The ReWire manager, device factory and device module against a stand-in
// mixer library of our own: binding and version checks, the device list,
// idle driving, shutdown, the per-device settings, and the module's
// exchange (MIDI to and from the buses, transport arithmetic, audio).
#include "settings/ConfigStore.h"
#include "core/Sync.h"
#include "devices/rewire/ReWireDevice.h"
#include "devices/rewire/ReWireDeviceFactory.h"
#include "devices/DeviceLayoutAccess.h"
#include "persistence/LayoutServices.h"
#include "devices/rewire/ReWireManager.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>

namespace taviro {
namespace {

using test::LogCapture;
using test::TestContext;

// The stand-in's controls, reached through the same loaded library.
struct StandIn {
    // Opening the same path as the manager yields the same loaded library, so values set through
    // these pointers are the ones the manager's calls meet. If loading fails, the handle and every
    // pointer stay null, which SetUp checks through reset.
    explicit StandIn(const std::string& path) : handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        bind(reset, "StandInReset");
        bind(setResult, "StandInSetResult");
        bind(setCloseRefusals, "StandInSetCloseRefusals");
        bind(addDevice, "StandInAddDevice");
        bind(setBus, "StandInSetBus");
        bind(setServedMask, "StandInSetServedMask");
        bind(setLaunched, "StandInSetLaunched");
        bind(script, "StandInScript");
        bind(count, "StandInCount");
        bind(lastInput, "StandInLastInput");
        bind(lastEvents, "StandInLastEvents");
        bind(lastOutputCapacity, "StandInLastOutputCapacity");
        bind(audioInfo, "StandInAudioInfo");
        bind(openRecord, "StandInOpenRecord");
        // The version is a variable in the library and not a function, so a test can overwrite it
        // before the manager reads it.
        version = handle ? static_cast<uint32_t*>(::dlsym(handle, "RWBundleVersion")) : nullptr;
    }
    ~StandIn()
    {
        // This drops one reference only; the library stays loaded for as long as someone else
        // holds it open.
        if (handle)
            ::dlclose(handle);
    }
    // The function type is deduced from the field that receives the pointer. Nothing checks it
    // against the library, so a changed signature there has to be changed in the field as well.
    template <class F>
    void bind(F& f, const char* name)
    {
        f = handle ? reinterpret_cast<F>(::dlsym(handle, name)) : nullptr;
    }
    // The events of the latest drive are copied out, so a test can go on using them whatever the
    // library does with its buffer in a later drive.
    std::vector<ReWireEvent> events()
    {
        int32_t n = 0;
        const ReWireEvent* e = lastEvents(&n);
        return std::vector<ReWireEvent>(e, e + n);
    }
    void* handle;
    void (*reset)();
    void (*setResult)(int32_t, int32_t);
    void (*setCloseRefusals)(int32_t);
    int32_t (*addDevice)(const char*, int32_t, int32_t);
    void (*setBus)(int32_t, int32_t, const char*, int32_t);
    void (*setServedMask)(int32_t, uint32_t);
    void (*setLaunched)(int32_t, int32_t);
    void (*script)(const ReWireEvent*, int32_t);
    int32_t (*count)(int32_t);
    const ReWireDriveInput* (*lastInput)();
    const ReWireEvent* (*lastEvents)(int32_t*);
    int32_t (*lastOutputCapacity)();
    const uint32_t* (*audioInfo)();
    const uint32_t* (*openRecord)();
    uint32_t* version;
};

enum Counter { opens = 0, mixerCloses = 1, idles = 2, drives = 3, deviceCloses = 4, launches = 5, quits = 6 };
enum Result { openResult = 0, countResult = 1, infoResult = 2, idleResult = 3, driveResult = 4, closeResult = 5,
              openDeviceResult = 6, launchResult = 7 };

// The presenter is a bare function pointer and cannot carry a list along, hence the static one.
// SetUp empties it, so a test sees only its own messages.
std::vector<std::string>& shownMessages()
{
    static std::vector<std::string> m;
    return m;
}

void capture(const std::string& text, int) { shownMessages().push_back(text); }

// For MIDI, value1 holds the sample offset within the block, while the status byte is split into
// kind (upper half) and channel (lower half): 0x92 becomes kind 0x90 and channel 2.
ReWireEvent midiEvent(uint16_t bus, uint16_t channel, uint16_t kind, uint16_t d1, uint16_t d2, int32_t offset)
{
    ReWireEvent e;
    e.type = ReWireEventType::midi;
    e.value1 = offset;
    e.bus = bus;
    e.channel = channel;
    e.kind = kind;
    e.data1 = d1;
    e.data2 = d2;
    return e;
}

// The meaning of the values depends on the type. A loop request, for example, carries its start in
// v1, its end in v2 and the on flag in bus.
ReWireEvent event(uint16_t type, int32_t v1 = 0, int32_t v2 = 0, uint16_t bus = 0)
{
    ReWireEvent e;
    e.type = type;
    e.value1 = v1;
    e.value2 = v2;
    e.bus = bus;
    return e;
}

MIDIEvent midi(uint8_t status, uint8_t d1, uint8_t d2, int32_t offset = 0)
{
    MIDIEvent e;
    e.status = status;
    e.data1 = d1;
    e.data2 = d2;
    e.sampleOffset = offset;
    return e;
}

// A transport a module can follow.
class TestSource : public SyncSource {
public:
    // The name is all this source supplies; the test writes position, tempo and loop straight into
    // its SyncInfo.
    std::string getSyncSourceName() const override { return "test source"; }
};

class ReWireTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A manager left from earlier is removed and the singletons are rearmed, so that init()
        // can create a new one in this test.
        ReWireManager::destroyInstance();
        singletons::rearmAll();
        // mkdtemp() writes the final name into its argument, so this must be a writable array and
        // not a string literal.
        char pattern[] = "/tmp/modlet-rewire-XXXXXX";
        folder = ::mkdtemp(pattern);
        // With a copy in a fresh folder, each test has its own library file and does not depend on
        // what another test loaded.
        std::filesystem::copy_file(REWIRE_STANDIN, folder + "/ReWire.bundle");
        // The first folder does not exist, so every ordinary start also shows that the search
        // moves on to the next one.
        ReWireManager::setSearchFolders({folder + "/nothing-here", folder});
        // Without a pause, the repeated close attempts at shutdown do not slow the tests down.
        ReWireManager::setClosePauseMilliseconds(0);
        standIn = std::make_unique<StandIn>(folder + "/ReWire.bundle");
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // pointers without checking them.
        ASSERT_NE(standIn->reset, nullptr);
        standIn->reset();
        shownMessages().clear();
        services::setMessagePresenter(&capture);
    }
    void TearDown() override
    {
        modules.clear();
        ReWireManager::destroyInstance();
        singletons::rearmAll();
        ReWireLibrary::instance().releaseBundle();
        ReWireManager::setSearchFolders({});
        ReWireManager::setClosePauseMilliseconds(100);
        services::setMessagePresenter(nullptr);
        standIn.reset();
        std::filesystem::remove_all(folder);
        // These keys are removed here even if a test stopped early. The keys of single devices are
        // not covered; tests that write them remove them themselves.
        for (const char* k : {"ReWireMixer.enabled", "Plugin.ReWireMixerVSTOverride"})
            removeConfigKey(k);
    }
    // Returns null when init() decides against making a manager, and a manager with a closed mixer
    // when opening fails.
    ReWireManager* start()
    {
        bool pluginMode = false;
        ReWireManager::init(pluginMode, &idle);
        return ReWireManager::peekInstance();
    }
    // The mixer with the usual two devices: our own and a synthesizer.
    ReWireManager* startWithSynth(int32_t channels = 8, int32_t events = 16)
    {
        // The order fixes the indices: our own device is entry 0 and the synthesizer entry 1,
        // which is where the tests look for it.
        standIn->addDevice("Taviro Modlet Device", 4, 0);
        synth = standIn->addDevice("Synth", channels, events);
        return start();
    }
    // The fixture owns the module; the returned pointer is good until modules is cleared. The
    // result of init() is not looked at, so a module whose device could not be opened is returned
    // too. Null means that the factory refused.
    ReWireDevice* makeModule(const std::string& name = "Synth")
    {
        ReWireDeviceFactory factory;
        Modlet* m = factory.create(&context, name);
        if (!m)
            return nullptr;
        modules.emplace_back(m);
        m->init(&context, context.dsp.get());
        return static_cast<ReWireDevice*>(m);
    }

    std::string folder;
    std::unique_ptr<StandIn> standIn;
    GuiIdleGenerator idle{15};
    // Modules made here run at 44100 Hz with blocks of 64 frames, the number that comes back in
    // the drive checks.
    TestContext context{44100, 64};
    std::vector<std::unique_ptr<Modlet>> modules;
    int32_t synth = 0;
};

TEST_F(ReWireTest, InPluginModeNothingIsLookedUpUnlessTheOverrideEndsThatMode)
{
    // init() takes the mode by reference and may change it. Without the override it stays true and
    // no manager is made, and the zero count shows that the library was not opened either.
    bool pluginMode = true;
    ReWireManager::init(pluginMode, &idle);
    EXPECT_TRUE(pluginMode);
    EXPECT_FALSE(ReWireManager::exists());
    EXPECT_EQ(standIn->count(opens), 0);

    writeConfigInt("Plugin.ReWireMixerVSTOverride", 1);
    // The override ends plugin mode, but this second key still switches the mixer off, so the mode
    // changes and yet no manager appears.
    writeConfigInt("ReWireMixer.enabled", 0);
    LogCapture log;
    ReWireManager::init(pluginMode, &idle);
    EXPECT_FALSE(pluginMode);
    EXPECT_TRUE(log.contains("ReWireMixerVSTOverride is enabled"));
    EXPECT_FALSE(ReWireManager::exists());
    EXPECT_EQ(standIn->count(opens), 0);
}

TEST_F(ReWireTest, OnlyVersionOneEightOrLaterOfVersionOneIsBound)
{
    struct Case {
        uint32_t version;
        bool bound;
    };
    // The top byte is the major version and the next digit the minor one: 0x01700000 is 1.7 and
    // too old, 0x01800000 is 1.8 and the lowest accepted, 0x01F00000 still belongs to version one,
    // and 0x02800000 is refused for its major version although its minor one is 8.
    for (const Case& c : {Case{0x01700000u, false}, Case{0x01800000u, true}, Case{0x01F00000u, true},
                          Case{0x02800000u, false}}) {
        *standIn->version = c.version;
        LogCapture log;
        ReWireManager* m = start();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->mixerOpen, c.bound) << std::hex << c.version;
        EXPECT_EQ(log.contains("ReWire shared component update required"), !c.bound) << std::hex << c.version;
        ReWireManager::destroyInstance();
        singletons::rearmAll();
        ReWireLibrary::instance().releaseBundle();
    }
    EXPECT_TRUE(shownMessages().empty());
}

TEST_F(ReWireTest, OpenFailuresAreLoggedAndOnlyRefusalsAreShown)
{
    // Result 7 leaves the mixer closed without the error line, while 42 is both logged and shown.
    standIn->setResult(openResult, 7);
    LogCapture log;
    EXPECT_FALSE(start()->mixerOpen);
    EXPECT_FALSE(log.contains("Unable to open ReWire subsystem"));
    ReWireManager::destroyInstance();
    singletons::rearmAll();

    standIn->setResult(openResult, 42);
    EXPECT_FALSE(start()->mixerOpen);
    EXPECT_TRUE(log.contains("Unable to open ReWire subsystem, error: 42"));
    // The list is compared as a whole: exactly one message, so the earlier result 7 showed none.
    EXPECT_EQ(shownMessages(), std::vector<std::string>{"Unable to open ReWire subsystem, error: 42"});
    EXPECT_FALSE(ReWireLibrary::instance().hasBundle());
}

TEST_F(ReWireTest, AMissingOrBrokenBundleIsReportedWithoutAMessage)
{
    ReWireManager::setSearchFolders({folder + "/nothing-here"});
    LogCapture log;
    start();
    EXPECT_TRUE(log.contains("ReWire not installed"));
    ReWireManager::destroyInstance();
    singletons::rearmAll();

    const std::string broken = folder + "/broken";
    std::filesystem::create_directories(broken);
    // A text file under a bundle name is found but cannot be loaded.
    std::ofstream(broken + "/ReWire Testing.bundle") << "not a library";
    // The intact bundle lies in the second folder, yet error 9 is reported: the search settles on
    // the first bundle it finds and does not try a later one.
    ReWireManager::setSearchFolders({broken, folder});
    start();
    EXPECT_TRUE(log.contains("Unable to open ReWire subsystem, error: 9"));
    EXPECT_TRUE(shownMessages().empty());
}

TEST_F(ReWireTest, TheDevicesAreListedAndOurOwnIsOfferedNowhere)
{
    LogCapture log;
    ReWireManager* m = startWithSynth(8, 5);
    ASSERT_TRUE(m->mixerOpen);
    ASSERT_EQ(m->entries.size(), 2u);
    // Our own device keeps its place in the entries and is merely not listed, so entry indices go
    // on matching the library's device numbers.
    EXPECT_FALSE(m->entries[0]->listed);
    EXPECT_TRUE(m->entries[1]->listed);
    EXPECT_TRUE(m->entries[1]->free);
    EXPECT_EQ(m->info(1)->channelCount(), 8u);
    EXPECT_EQ(m->info(1)->channelName(2), "ChC");
    // What the devices window lists.
    const std::vector<ReWireManager::ListedDevice> listed = m->listedDevices();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Synth");
    EXPECT_EQ(listed[0].channelCount, 8u);
    const uint32_t* record = standIn->openRecord();
    EXPECT_EQ(std::vector<uint32_t>(record, record + 4), (std::vector<uint32_t>{16, 12, 44100, 256}));
    for (const char* line : {"ReWireManager::init() in", "ReWireManager Starting ReWire!", "Enumeration ReWire Devices:",
                             "Name:Taviro Modlet Device", "Name:Synth", "Channels:8", "ReWireManager::init() out"})
        EXPECT_TRUE(log.contains(line)) << line;
    ReWireDeviceFactory factory;
    std::vector<ModletTypeInfo> list;
    factory.getList(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].typeId, "Synth");
    EXPECT_EQ(list[0].categoryPath, "ReWire Devices\tSynth");
    // Hiding it from the list is not enough; asking for it by name must fail as well.
    EXPECT_EQ(factory.create(&context, "Taviro Modlet Device"), nullptr);

    // A changed rate and block size are passed on to the open mixer: 48000 and 128 arrive in the
    // second and third fields.
    m->setAudioInfo(48000, 128);
    const uint32_t* info = standIn->audioInfo();
    EXPECT_EQ(std::vector<uint32_t>(info, info + 3), (std::vector<uint32_t>{12, 48000, 128}));
}

TEST_F(ReWireTest, AFailedEnumerationClosesTheMixer)
{
    standIn->addDevice("Synth", 2, 0);
    // For this call 0 means failure, so the first device already ends the enumeration.
    standIn->setResult(infoResult, 0);
    LogCapture log;
    ReWireManager* m = start();
    EXPECT_FALSE(m->mixerOpen);
    // The manager itself remains, but with no entries and its mixer closed, so callers have to
    // expect a manager without devices.
    EXPECT_TRUE(m->entries.empty());
    for (const char* line : {"Failed to get information about ReWire device!", "mixerStartup error! closing",
                             "ReWireManager MixerStartup failed!"})
        EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_EQ(standIn->count(mixerCloses), 1);
    EXPECT_TRUE(m->listedDevices().empty()) << "a closed mixer lists nothing";
    m->closeMixer();  // closed: nothing happens
    // The count is still 1, so closing twice does not reach the library twice.
    EXPECT_EQ(standIn->count(mixerCloses), 1);
}

TEST_F(ReWireTest, TheDeviceSettingsGiveThePortsWithOutOfRangeValuesCorrected)
{
    startWithSynth(8, 4);
    struct Case {
        int audio, midi, launch;  // -99: key absent
        uint32_t outputs, ports;
        bool autoLaunch;
    };
    // Audio counts from 1 to the device's 8 channels are kept (5 stays 5); 0, -3 and 9 become 8.
    // MIDI counts up to 256 are kept, while 300 and -1 give 0 and a missing key gives 2. Launching
    // needs the value 1 or a missing key; 2 counts as off.
    for (const Case& c : {Case{-99, -99, -99, 8, 2, true}, Case{0, 300, 2, 8, 0, false}, Case{-3, 256, 1, 8, 256, true},
                          Case{5, -1, 0, 5, 0, false}, Case{9, 0, 1, 8, 0, true}}) {
        auto put = [](const std::string& key, int v) {
            if (v == -99)
                removeConfigKey(key);
            else
                writeConfigInt(key, v);
        };
        put("ReWireDevices.Synth.AudioChannels", c.audio);
        put("ReWireDevices.Synth.MIDIChannels", c.midi);
        put("ReWireDevices.Synth.AutoLaunch", c.launch);
        ReWireDeviceFactory factory;
        // The module is freed at the end of each pass. Otherwise the device would still be held
        // and the next create() would return null.
        std::unique_ptr<Modlet> m(factory.create(&context, "Synth"));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->portCounts().sampleOut, c.outputs) << c.audio;
        EXPECT_EQ(m->portCounts().midiIn, c.ports) << c.midi;
        EXPECT_EQ(m->portCounts().midiOut, c.ports) << c.midi;
        EXPECT_EQ(static_cast<ReWireDevice*>(m.get())->autoLaunch(), c.autoLaunch) << c.launch;
        EXPECT_EQ(m->getFlags(), 3u);
        // init() has not run, so the parameter still shows its placeholder instead of the bus
        // list.
        EXPECT_EQ(m->getParameter(0)->getText(), "No ReWire info from device yet!");
    }
    // TearDown does not know these keys, and left behind they would change the ports in later
    // tests.
    for (const char* k : {"AudioChannels", "MIDIChannels", "AutoLaunch"})
        removeConfigKey(std::string("ReWireDevices.Synth.") + k);
}

TEST_F(ReWireTest, ALayoutGivesADeviceModuleItsSavedPortsBeforeInitialisation)
{
    startWithSynth(8, 4);
    DeviceAccess& devices = deviceLayoutAccess();
    ReWireDeviceFactory factory;
    std::unique_ptr<Modlet> m(factory.create(&context, "Synth"));
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(devices.isReWireDevice(m.get()));
    EXPECT_FALSE(devices.isMIDIDevice(m.get()));
    // The ports are set between creation and init(), which then builds the connections from them:
    // 3 audio and 2 MIDI outputs make 5 outputs, and the 2 MIDI inputs are the only inputs.
    devices.setReWirePorts(m.get(), 3, 2, 2);
    EXPECT_EQ(m->portCounts().sampleOut, 3u);
    EXPECT_EQ(m->portCounts().midiIn, 2u);
    EXPECT_EQ(m->portCounts().midiOut, 2u);
    ASSERT_TRUE(m->init(&context, context.dsp.get()));
    EXPECT_EQ(m->outputCount(), 5u);
    EXPECT_EQ(m->inputCount(), 2u);
    m.reset();  // the device is held by one module at a time
    std::unique_ptr<Modlet> wide(factory.create(&context, "Synth"));
    ASSERT_NE(wide, nullptr);
    // Saved counts are cut to 256 and not to the device's 8 channels. This differs from the
    // settings, where a MIDI count of 300 falls to 0.
    devices.setReWirePorts(wide.get(), 1000, 300, 300);
    EXPECT_EQ(wide->portCounts().sampleOut, 256u);
    EXPECT_EQ(wide->portCounts().midiIn, 256u);
}

TEST_F(ReWireTest, ADeviceIsHeldByOneModuleAndItsHandleOutlivesIt)
{
    ReWireManager* m = startWithSynth();
    ReWireDevice* first = makeModule();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->isOpen());
    const uint64_t handle = first->handle();
    EXPECT_EQ(m->entries[1]->owner, first);
    ReWireDeviceFactory factory;
    // While the first module lives, the entry has an owner and the factory gives null for the same
    // device.
    EXPECT_EQ(factory.create(&context, "Synth"), nullptr);
    modules.clear();
    EXPECT_TRUE(m->entries[1]->free);
    // Only the ownership ends with the module. The manager keeps the handle, so a later module
    // takes it over instead of opening the device again.
    EXPECT_EQ(m->entries[1]->handle, handle);

    // The open handle is kept alive with silence while nobody holds it.
    const int32_t before = standIn->count(drives);
    m->onGuiIdle(66.0);
    EXPECT_EQ(standIn->count(drives), before + 1);
    // With no module to ask, the tick uses 256 frames, stopped, at 120000, which is 120 beats per
    // minute in thousandths. The output capacity of 16 is the event count the synthesizer was
    // added with.
    EXPECT_EQ(standIn->lastInput()->frames, 256u);
    EXPECT_EQ(standIn->lastInput()->playMode, 0u);
    EXPECT_EQ(standIn->lastInput()->tempo, 120000u);
    EXPECT_EQ(standIn->lastInput()->eventCapacity, 2u);
    EXPECT_EQ(standIn->lastOutputCapacity(), 16);

    ReWireDevice* second = makeModule();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->handle(), handle);
    EXPECT_TRUE(second->isOpen());

    // A stopped module is driven by the idle tick at its block size.
    m->onGuiIdle(66.0);
    // The frame count is now the context's 64 instead of 256, which tells the module's own drive
    // from the silent one.
    EXPECT_EQ(standIn->lastInput()->frames, 64u);
    modules.clear();
    const int32_t closes = standIn->count(deviceCloses);
    ReWireManager::destroyInstance();
    // Two modules used the device, but there was one handle, so it is closed once, by the manager.
    EXPECT_EQ(standIn->count(deviceCloses), closes + 1);
    EXPECT_EQ(standIn->count(mixerCloses), 1);
}

TEST_F(ReWireTest, TheIdleTickStopsAtAnIdleFailure)
{
    ReWireManager* m = startWithSynth();
    makeModule();
    // Clearing the modules leaves an open handle behind that the tick would normally drive, so an
    // unchanged drive count shows that the tick ended early.
    modules.clear();
    standIn->setResult(idleResult, 5);
    LogCapture log;
    const int32_t before = standIn->count(drives);
    m->onGuiIdle(66.0);
    EXPECT_TRUE(log.contains("RWMIdle:5"));
    EXPECT_EQ(standIn->count(drives), before);
}

TEST_F(ReWireTest, WithoutEventsNoEventBufferExistsForTheSilentDrive)
{
    // The third number is the device's event count. At 0 no buffer is offered, where the
    // synthesizer with 16 gets one of that size.
    standIn->addDevice("Quiet", 2, 0);
    ReWireManager* m = start();
    makeModule("Quiet");
    modules.clear();
    m->onGuiIdle(66.0);
    EXPECT_EQ(standIn->lastOutputCapacity(), 0);
}

TEST_F(ReWireTest, MIDIGoesToTheBusesAndComesBackOnThePortsOfTheirBuses)
{
    standIn->addDevice("Synth", 2, 16);
    // The bus numbers have gaps on purpose: ports take the named buses in order, so inputs 1, 2
    // and 3 belong to buses 0, 5 and 7. The last value is a channel mask: 0x3 names two channels,
    // 0x0 none.
    standIn->setBus(0, 0, "Main", 0x3);
    standIn->setBus(0, 5, "", 0x1);
    standIn->setBus(0, 7, "Third", 0x0);
    writeConfigInt("ReWireDevices.Synth.MIDIChannels", 3);
    start();
    ReWireDevice* d = makeModule();
    // The setting was read when the module was created, so the key can go before the first
    // assertion that might end the test.
    removeConfigKey("ReWireDevices.Synth.MIDIChannels");
    ASSERT_NE(d, nullptr);
    const std::string info = d->getParameter(0)->getText();
    EXPECT_EQ(info, "----MIDI In:1 (ReWire Bus 0 Main)----\nchn: 1 Part 1\nchn: 2 Part 2\n"
                    "----MIDI In:2 (ReWire Bus 5)----\nchn: 1 Part 1\n"
                    "----MIDI In:3 (ReWire Bus 7 Third)----\n");

    // Six events go in over the three inputs. 0xF0 and 0xF8 are system messages without a channel
    // and are left out, so four reach the device, in port order.
    d->midiInput(0) = {midi(0x90, 60, 0, 1), midi(0xF0, 0, 0, 2), midi(0xB3, 7, 100, 3), midi(0xF8, 0, 0, 4)};
    d->midiInput(1) = {midi(0x91, 62, 90, 5)};
    d->midiInput(2) = {midi(0xE0, 0, 64, 6)};
    std::vector<ReWireEvent> back{midiEvent(5, 2, 0x90, 40, 50, -3), midiEvent(9, 0, 0xB0, 1, 2, 10),
                                  midiEvent(7, 0, 0x80, 3, 0, 11), midiEvent(0, 1, 0xF0, 0, 0, 12)};
    // The script has to be set before the drive that returns it, and the vector stays alive until
    // that drive is over.
    standIn->script(back.data(), static_cast<int32_t>(back.size()));
    d->driveDevice(64);
    const std::vector<ReWireEvent> sent = standIn->events();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].kind, 0x80);  // a note-on of velocity 0
    EXPECT_EQ(sent[0].bus, 0);
    EXPECT_EQ(sent[0].value1, 1);
    EXPECT_EQ(sent[1].kind, 0xB0);
    EXPECT_EQ(sent[1].channel, 3);
    EXPECT_EQ(sent[2].bus, 5);
    EXPECT_EQ(sent[2].data2, 90);
    EXPECT_EQ(sent[3].bus, 7);

    ASSERT_EQ(d->midiOutput(1).size(), 1u);
    EXPECT_EQ(d->midiOutput(1)[0].status, 0x92);
    // The offset of -3 lies before the block and is raised to 0.
    EXPECT_EQ(d->midiOutput(1)[0].sampleOffset, 0);
    ASSERT_EQ(d->midiOutput(0).size(), 2u);
    EXPECT_EQ(d->midiOutput(0)[0].status, 0xB0);  // a bus without a port: the first output
    // The returned 0xF0 event is not dropped; it arrives on its bus's output with status 0x00.
    EXPECT_EQ(d->midiOutput(0)[1].status, 0x00);
    EXPECT_EQ(d->midiOutput(2).size(), 1u);
}

TEST_F(ReWireTest, APortWithoutABusAndABusPastTheOutputsFallBackOrAreDropped)
{
    standIn->addDevice("Synth", 2, 16);
    standIn->setBus(0, 0, "Main", 0x1);
    standIn->setBus(0, 4, "Two", 0x1);
    writeConfigInt("ReWireDevices.Synth.MIDIChannels", 1);
    start();
    ReWireDevice* d = makeModule();
    removeConfigKey("ReWireDevices.Synth.MIDIChannels");
    d->midiInput(0) = {midi(0x90, 60, 100)};
    // The device knows bus 4, so this is not the case of an unknown bus, which would go to the
    // first output. Its port lies past the single output and the event is dropped.
    std::vector<ReWireEvent> back{midiEvent(4, 0, 0x90, 1, 1, 0)};
    standIn->script(back.data(), 1);
    d->driveDevice(64);
    EXPECT_TRUE(d->midiOutput(0).empty());  // bus 4 is the second port, which this module lacks
}

// The tests below drive the module directly, one exchange at a time, and compare what the device
// was told with what the module's transport became.
class ReWireTransportTest : public ReWireTest {
protected:
    void SetUp() override
    {
        ReWireTest::SetUp();
        startWithSynth(2, 16);
        d = makeModule();
        ASSERT_NE(d, nullptr);
    }
    // 441 frames at 44.1 kHz and 120 beats per minute: 307.2 ticks.
    void exchange(std::vector<ReWireEvent> back = {})
    {
        // With nothing scripted, the device has no requests and the exchange only moves the
        // transport.
        if (!back.empty())
            standIn->script(back.data(), static_cast<int32_t>(back.size()));
        d->driveDevice(441);
    }
    // Owned by the modules list of the base fixture.
    ReWireDevice* d = nullptr;
};

TEST_F(ReWireTransportTest, TheOwnTransportAdvancesWhilePlayingAndFollowsTheDevicesRequests)
{
    // A quarter note is 15360 ticks, so the initial loop ends after 64 of them: 64 * 15360 =
    // 983040.
    EXPECT_EQ(d->transport().loopEnd, 983040);
    exchange();
    // Play mode 0 is stopped, 1 is playing on, and 2 is playing after a jump.
    EXPECT_EQ(standIn->lastInput()->playMode, 0u);
    EXPECT_EQ(d->transport().position, 0.0);
    d->start();
    exchange();
    EXPECT_EQ(standIn->lastInput()->playMode, 1u);
    // 441 frames last 0.01 s, which is 0.02 beats at 120 per minute, and 0.02 * 15360 = 307.2.
    EXPECT_NEAR(d->transport().position, 307.2, 1e-9);
    // A signature request packs the numerator into the low byte and the denominator into the next
    // one.
    exchange({event(ReWireEventType::tempo, 60000), event(ReWireEventType::signature, 3 | (8 << 8))});
    // The device gets whole ticks, while the module keeps the fraction, so rounding does not add
    // up over many exchanges.
    EXPECT_EQ(standIn->lastInput()->position, 307);
    EXPECT_NEAR(d->transport().position, 614.4, 1e-9);  // the new tempo counts from the next exchange
    EXPECT_EQ(d->transport().tempo, 60000u);
    EXPECT_EQ(d->transport().numerator, 3);
    EXPECT_EQ(d->transport().denominator, 8);
    exchange();
    // At 60 beats per minute an exchange is worth 153.6 ticks: 614.4 + 153.6 = 768.
    EXPECT_NEAR(d->transport().position, 768.0, 1e-9);
    EXPECT_EQ(standIn->lastInput()->tempo, 60000u);
}

TEST_F(ReWireTransportTest, AStopRequestGoesBackToTheExchangesRoundedStartAndMarksARepositioning)
{
    d->start();
    exchange();
    exchange({event(ReWireEventType::stop)});
    EXPECT_FALSE(d->transport().playing);
    // The exchange started at 307.2, of which the device was told 307. The stop returns to that
    // told value and discards the advance.
    EXPECT_EQ(d->transport().position, 307.0);
    EXPECT_TRUE(d->transport().repositioned);
    exchange({event(ReWireEventType::reposition, 5000)});
    // A stopped transport does not advance, so the requested position is reached exactly.
    EXPECT_EQ(d->transport().position, 5000.0);
    exchange({event(ReWireEventType::play)});
    exchange();
    EXPECT_EQ(standIn->lastInput()->playMode, 2u);  // the play request repositioned
    exchange();
    // The mark is used up by one playing exchange; without a new jump the mode drops back to 1.
    EXPECT_EQ(standIn->lastInput()->playMode, 1u);
}

TEST_F(ReWireTransportTest, AfterTheModuleStopsTheNextPlayingExchangeReportsARepositioning)
{
    d->start();
    exchange();
    d->stop();
    EXPECT_FALSE(d->isRunning());
    // No exchange() comes between, so stop() itself tells the device that playing has ended.
    EXPECT_EQ(standIn->lastInput()->playMode, 0u);
    d->start();
    exchange();
    EXPECT_EQ(standIn->lastInput()->playMode, 2u);
}

TEST_F(ReWireTransportTest, LoopsWrapAndAWrapWinsOverARequestedPosition)
{
    d->start();
    // This refers to the module's live transport, so the values written here take effect in the
    // next exchange and t shows its results.
    ReWireDevice::Transport& t = d->transportForTests();
    t.loopOn = true;
    t.loopStart = 0;
    t.loopEnd = 1000;
    t.position = 900;
    exchange({event(ReWireEventType::reposition, 5000)});
    // 900 + 307.2 = 1207.2 passes the end at 1000, and the excess of 207.2 is cut to whole ticks
    // after the loop start. The requested 5000 is ignored.
    EXPECT_EQ(d->transport().position, 207.0);
    EXPECT_TRUE(d->transport().repositioned);

    // With the end before the start, only positions between them wrap.
    t.loopStart = 983040;
    t.loopEnd = 0;
    t.position = 100;
    exchange();
    // 100 + 307.2 = 407.2 lies past the end at 0 and before the start, so it wraps to 983040 +
    // 407.
    EXPECT_EQ(d->transport().position, 983447.0);
    t.position = 983100;
    exchange();
    // This position is already past the loop start, so it moves on plainly by 307.2 and keeps its
    // fraction.
    EXPECT_NEAR(d->transport().position, 983407.2, 1e-6);
    exchange({event(ReWireEventType::loop, 10, 20, 1)});
    EXPECT_EQ(d->transport().loopStart, 10);
    EXPECT_EQ(d->transport().loopEnd, 20);
    EXPECT_TRUE(d->transport().loopOn);
}

TEST_F(ReWireTransportTest, AFollowedTransportIsPassedOnWithItsTempoOrTheDefault)
{
    TestSource source;
    source.getInfo().ppqPos = 2.0;
    // A tempo of 0 stands for a source that reports none; the device is then told the default of
    // 120000.
    source.getInfo().tempo = 0.0;
    source.getInfo().playing = 1;
    source.getInfo().cycleStartPos = 1.0;
    source.getInfo().cycleEndPos = 3.0;
    source.getInfo().cycleActive = 1;
    // The module needs the source, a place among its listeners and its SyncInfo before the
    // exchange can follow it.
    d->setSyncSource(&source);
    source.addListener(d);
    d->setSyncInfo(&source.getInfo());
    LogCapture log;
    exchange();
    const ReWireDriveInput& in = *standIn->lastInput();
    // Positions are converted from quarter notes to ticks: 2.0 * 15360 = 30720, and the loop from
    // 1.0 to 3.0 becomes 15360 to 46080.
    EXPECT_EQ(in.position, 30720);
    EXPECT_EQ(in.tempo, 120000u);
    EXPECT_EQ(in.loopStart, 15360);
    EXPECT_EQ(in.loopEnd, 46080);
    EXPECT_EQ(in.loopOn, 1u);
    // The first exchange under a new source counts as a jump; the next one, with nothing changed,
    // reports plain playing.
    EXPECT_EQ(in.playMode, 2u);
    EXPECT_TRUE(log.contains("Now slaved"));
    exchange();
    EXPECT_EQ(standIn->lastInput()->playMode, 1u);
    // The source is a local variable and the module lives until TearDown, so the ties are cut
    // before the source goes out of scope.
    d->setSyncSource(nullptr);
    source.removeListener(d);
    d->setSyncInfo(nullptr);
}

TEST_F(ReWireTransportTest, ThePublishedTransportIsTheOwnOne)
{
    d->start();
    d->transportForTests().position = 15360.0 * 5;
    d->transportForTests().numerator = 3;
    d->updateListeners();
    const SyncInfo& s = d->getInfo();
    EXPECT_DOUBLE_EQ(s.ppqPos, 5.0);
    EXPECT_DOUBLE_EQ(s.tempo, 120.0);
    // With three quarters to the bar, position 5.0 lies in the second bar, which begins at 3.0.
    EXPECT_DOUBLE_EQ(s.barStartPos, 3.0);
    EXPECT_EQ(s.playing, 1);
    EXPECT_EQ(s.timeSigNumerator, 3);
}

TEST_F(ReWireTest, ServedChannelsAreCopiedAndAChannelNoLongerServedIsZeroedOnce)
{
    startWithSynth(2, 4);
    ReWireDevice* d = makeModule();
    ASSERT_NE(d, nullptr);
    // Connecting the first output is what requests its channel: bit 0 of the mask reaches the
    // device in the next drive.
    d->channelConnectionOperation(1, 0, 0);
    d->start();
    d->process();
    EXPECT_EQ(standIn->lastInput()->requestedChannels[0], 1u);
    const float* out = d->sampleOutput(0);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[63], 1.063f);
    standIn->setServedMask(synth, 0);
    d->process();
    EXPECT_FLOAT_EQ(out[63], 0.0f);
    // A value planted in the zeroed buffer survives the next block, so zeroing happens once, when
    // the channel stops being served, and not in every block.
    d->sampleOutput(0)[5] = 0.5f;
    d->process();
    EXPECT_FLOAT_EQ(out[5], 0.5f);  // left alone once zeroed
}

TEST_F(ReWireTest, AFailedExchangeBypassesTheModule)
{
    startWithSynth();
    ReWireDevice* d = makeModule();
    // For a drive, too, 0 is the failing result, hence the "Error:0" in the log.
    standIn->setResult(driveResult, 0);
    LogCapture log;
    d->driveDevice(64);
    EXPECT_EQ(d->getProcessingMode(), ProcessingMode::bypass);
    EXPECT_TRUE(log.contains("Synth ReWire Error:0"));
    EXPECT_GE(context.countEvents(ModletEvent::redrawCanvas), 1u);
    // Bypass does not keep stop() from making its own last exchange, whose failure is logged under
    // a separate text.
    d->stop();
    EXPECT_TRUE(log.contains("Synth stop ReWire Error:0"));
}

TEST_F(ReWireTest, TheApplicationIsLaunchedWithTheModuleAndQuitWithIt)
{
    startWithSynth();
    LogCapture log;
    ReWireDevice* d = makeModule();
    // No key is set, so launching is on by default and happens during init().
    EXPECT_TRUE(d->autoLaunch());
    EXPECT_EQ(standIn->count(launches), 1);
    EXPECT_TRUE(log.contains("Synth panel OK1"));
    modules.clear();
    EXPECT_EQ(standIn->count(quits), 1);
    EXPECT_TRUE(log.contains("Synth Close Panel on dtor success"));

    // The device is free again after the first module, so a second one can try, this time with a
    // launch that fails.
    standIn->setResult(launchResult, 4);
    makeModule();
    EXPECT_TRUE(log.contains("Synth panel BAD1"));
}

TEST_F(ReWireTest, ADeviceThatCannotBeOpenedIsReportedAndStaysSilent)
{
    startWithSynth();
    standIn->setResult(openDeviceResult, 3);
    ReWireDevice* d = makeModule();
    // A failed opening still yields a module, so a layout can keep it; callers have to ask
    // isOpen().
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->isOpen());
    bool reported = false;
    // The error goes out as an event through the context. Wrapping the text in a string compares
    // its characters and not two addresses.
    for (const ModletEventChunk& e : context.events())
        reported |= e.id == ModletEvent::showError && std::string(e.payload.text) == "Failed to start Synth error:3";
    EXPECT_TRUE(reported);
    const int32_t before = standIn->count(drives);
    d->updateListeners();
    // With no open device, updating the listeners must not lead to a drive.
    EXPECT_EQ(standIn->count(drives), before);
}

TEST_F(ReWireTest, ShutdownWaitsForConnectedApplicationsButEnds)
{
    startWithSynth();
    // Two refusals are waited out: the log counts 2, the mixer is closed once, and the user sees
    // nothing.
    standIn->setCloseRefusals(2);
    LogCapture log;
    ReWireManager::destroyInstance();
    EXPECT_TRUE(log.contains("ReWire MixerClosing done2"));
    EXPECT_EQ(standIn->count(mixerCloses), 1);
    EXPECT_TRUE(shownMessages().empty());
    // Without rearming, the second start in this test could not create a new manager.
    singletons::rearmAll();

    // More refusals than the manager will wait for: it shows the message and then closes
    // regardless, so shutdown cannot hang. The close count rises by one per shutdown and not per
    // refusal, which makes 2 in the end.
    standIn->setCloseRefusals(1000);
    startWithSynth();
    ReWireManager::destroyInstance();
    EXPECT_TRUE(log.contains("closing it anyway"));
    EXPECT_FALSE(shownMessages().empty());
    EXPECT_EQ(shownMessages().front(), "Modlet cannot shutdown. Please quit any connected applications.");
    EXPECT_EQ(standIn->count(mixerCloses), 2);
}

}  // namespace
}  // namespace taviro
