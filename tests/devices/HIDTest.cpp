// The HID device manager over an in-memory HID system, and the HID-to-MIDI
// module that turns its axes and buttons into parameters and MIDI.
#include "devices/hid/HIDManager.h"
#include "devices/hid/THIDToMIDI.h"
#include "platform/hid/HIDSystem.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <deque>

namespace taviro {
namespace {

using test::LogCapture;
using test::TestContext;

// Runs a HID manager and the module that listens to it against devices kept in memory. The fake
// devices hold element descriptions and a queue of value reports, and the fake system that lists
// them takes the place of the real one for the length of a test. Most tests add their devices,
// create a module, pick a device by its place in the choice parameter, queue reports and run one
// block, which polls the manager and pulls the MIDI. The manager is a singleton, so the fixture
// destroys it before and after each of its tests. The last test does without the fakes and loads
// the evdev library itself.
class MemoryHIDDevice : public HIDSystemDevice {
public:
    MemoryHIDDevice(std::string product, uint32_t page, uint32_t usage) : product_(std::move(product)), page_(page), usage_(usage) {}
    // An empty product name counts as a failed query and leaves out untouched. The manager then
    // has to name the device by its usage, as the unnamed device of the element test shows.
    bool product(std::string& out) override
    {
        if (product_.empty())
            return false;
        out = product_;
        return true;
    }
    uint32_t primaryUsagePage() override { return page_; }
    uint32_t primaryUsage() override { return usage_; }
    std::vector<HIDElementDescription> elements() override { return elements_; }
    // The assignment is also the result, so opening succeeds and leaves a flag that a test can
    // read.
    bool open() override { return opened = true; }
    void close() override { opened = false; }
    // Takes reports from the front in the order they were queued. Whatever exceeds the capacity
    // stays queued for the next call.
    size_t readValues(HIDValueReport* out, size_t capacity) override
    {
        size_t n = 0;
        while (n < capacity && !pending.empty()) {
            out[n++] = pending.front();
            pending.pop_front();
        }
        return n;
    }
    // An element of the generic desktop page (axes) or the button page.
    uint32_t addElement(int32_t type, uint32_t usagePage, uint32_t usage, int64_t min, int64_t max, bool relative = false)
    {
        HIDElementDescription e;
        // Cookies count from 1 in the order of adding and are unique within one device only. On
        // the game pad the axes get 1 to 4, the buttons 5 to 16, the vendor element 17 and the
        // output element 18; the tests use these numbers directly.
        e.cookie = static_cast<uint32_t>(elements_.size() + 1);
        e.type = type;
        e.usagePage = usagePage;
        e.usage = usage;
        e.logicalMin = min;
        e.logicalMax = max;
        e.isRelative = relative;
        elements_.push_back(e);
        return e.cookie;
    }
    // Neither the cookie nor the range is checked, so that a test can send a value above
    // logicalMax or one for an element that does not exist.
    void value(uint32_t cookie, int64_t v) { pending.push_back({cookie, v}); }
    std::deque<HIDValueReport> pending;
    bool opened = false;

private:
    std::string product_;
    uint32_t page_, usage_;
    std::vector<HIDElementDescription> elements_;
};

// The list is live: counting and fetching read the devices vector at the moment of the call. The
// page and usage passed to buildDeviceList are ignored, so nothing is filtered.
class MemoryHIDSystem : public HIDSystem {
public:
    bool buildDeviceList(uint32_t, uint32_t) override
    {
        built = true;
        ++builds;
        return !failBuild;
    }
    bool haveDeviceList() override { return built; }
    uint32_t countDevices() override { return static_cast<uint32_t>(devices.size()); }
    // An index past the end gives a null pointer. Otherwise the caller shares ownership with the
    // vector, so a device fetched here survives its removal from the list.
    std::shared_ptr<HIDSystemDevice> device(uint32_t i) override { return i < devices.size() ? devices[i] : nullptr; }
    void releaseDeviceList() override { built = false; }
    std::string usageName(uint32_t page, uint32_t usage) override
    {
        if (page == 1 && usage == 5)
            return "Game Pad";
        // Six usages give the letters X, Y, Z twice. 0x32 is 'X' + 2, Z-Axis; 0x35 is 'X' + 5 % 3,
        // again Z, but with the ending -Rotation.
        if (page == 1 && usage >= 0x30 && usage <= 0x35)
            return std::string(1, static_cast<char>('X' + (usage - 0x30) % 3)) + (usage >= 0x33 ? "-Rotation" : "-Axis");
        if (page == 9)
            return "Button " + std::to_string(usage);
        if (page == 0xFF00)
            return "Page FF00 Usage";
        // Other usages have no name, among them usage 4 of page 1, so the devices that use it are
        // given a product name.
        return {};
    }
    std::vector<std::shared_ptr<MemoryHIDDevice>> devices;
    bool built = false;
    bool failBuild = false;
    int builds = 0;
};

class HIDTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        THIDManager::destroyInstance();
        singletons::rearmAll();
        auto s = std::make_unique<MemoryHIDSystem>();
        // The raw pointer must be taken before ownership moves on in the next line. Use it only
        // until TearDown replaces the system.
        system = s.get();
        setHIDSystem(std::move(s));
    }
    void TearDown() override
    {
        // The modules go first, while the manager and the devices they may point to still exist.
        // The HID system is replaced last, after its user, the manager, is gone.
        modules.clear();
        THIDManager::destroyInstance();
        singletons::rearmAll();
        setHIDSystem(nullptr);
    }
    // A game pad: two sticks (four axes), 12 buttons, a vendor element and
    // an output element.
    std::shared_ptr<MemoryHIDDevice> gamePad(const std::string& name = "Pad")
    {
        auto d = std::make_shared<MemoryHIDDevice>(name, 1, 5);
        // The last usage is 0x35, not 0x33, so the names become X-Axis, Y-Axis, Z-Axis and
        // Z-Rotation.
        for (uint32_t u : {0x30u, 0x31u, 0x32u, 0x35u})
            d->addElement(HIDElementType::axis, 1, u, 0, 255);
        for (uint32_t b = 1; b <= 12; ++b)
            d->addElement(HIDElementType::button, 9, b, 0, 1);
        // This element and the output element below are there to be left out: the manager is
        // expected to count 16 elements, the 4 axes and 12 buttons.
        d->addElement(HIDElementType::misc, 0xFF00, 1, 0, 1);
        d->addElement(HIDElementType::output, 8, 1, 0, 1);
        system->devices.push_back(d);
        return d;
    }
    // Add the devices to the system before calling this. The test without devices finds the
    // message about the empty list right after the constructor, before init.
    THIDToMIDI* makeModule(TestContext& context)
    {
        auto* m = new THIDToMIDI();
        modules.emplace_back(m);
        m->init(&context, context.dsp.get());
        m->start();
        return m;
    }
    // Choice 0 is None and choice n is entry n - 1 of the manager's devices. Storing the value and
    // announcing it are two calls, and a choice made on a running module needs both.
    void choose(THIDToMIDI* m, int choice)
    {
        Parameter* p = m->getParameter(0);
        m->setParameter(p, choice);
        m->fireParameterUpdate(p, true);
    }
    std::vector<MIDIEvent> block(TestContext& context, THIDToMIDI* m)
    {
        // Polling comes before the pull, so that the reports a test has queued are in this block's
        // output and not in a later one.
        THIDManager::getInstance()->poll();
        std::vector<MIDIEvent> out = context.pullMIDI(m, 0);
        context.advance();
        return out;
    }
    MemoryHIDSystem* system = nullptr;
    TestContext context;  // outlives the modules
    // Declared after the context because members are destroyed in reverse order.
    std::vector<std::unique_ptr<Modlet>> modules;
};

TEST_F(HIDTest, NoDeviceIsAnEmptyListAndTheModuleOffersOnlyNone)
{
    LogCapture log;
    // makeModule is not used here, because init is expected to return false and the module is not
    // started.
    auto* m = new THIDToMIDI();
    modules.emplace_back(m);
    EXPECT_TRUE(log.contains("No HID Devices found"));
    EXPECT_FALSE(m->init(&context, context.dsp.get()));
    EXPECT_TRUE(log.contains("THIDToMIDI::init() HID failure, returning false!"));
    EXPECT_EQ(m->getParameter(0)->getChoices(), std::vector<std::string>{"None"});
    EXPECT_FALSE(THIDManager::getInstance()->hasDevices);
}

TEST_F(HIDTest, ElementsAreNumberedPerKindAndUnusableOnesAreLeftOut)
{
    gamePad();
    auto unnamed = std::make_shared<MemoryHIDDevice>("", 1, 5);
    system->devices.push_back(unnamed);
    LogCapture log;
    THIDManager* manager = THIDManager::getInstance();
    ASSERT_TRUE(manager->init());
    manager->start();
    ASSERT_EQ(manager->devices.size(), 2u);
    THIDDevice* pad = manager->devices[0];
    EXPECT_EQ(pad->name, "Pad");
    EXPECT_EQ(pad->kind, 2);
    EXPECT_EQ(pad->axisCount, 4u);
    EXPECT_EQ(pad->buttonCount, 12u);
    EXPECT_EQ(pad->getElementCount(), 16u);
    // The map is keyed by cookie, while the index counts from 0 for axes and buttons separately.
    // Cookie 4 is the fourth axis, index 3; cookie 16 is the twelfth button, index 11.
    EXPECT_EQ(pad->elements.at(4).index, 3u);
    EXPECT_EQ(pad->elements.at(4).kind, 0);
    EXPECT_EQ(pad->elements.at(16).index, 11u);
    EXPECT_EQ(pad->elements.at(16).name, "Button 12");
    EXPECT_EQ(pad->elements.count(17), 0u);
    EXPECT_EQ(manager->devices[1]->name, "Game Pad");
    EXPECT_TRUE(log.contains("Page FF00 Usage will not be used until further notice!"));
    EXPECT_TRUE(log.contains("unmanaged type: 129"));
    EXPECT_TRUE(log.contains("Found 2 HID devices"));
    EXPECT_TRUE(system->devices[0]->opened);
}

TEST_F(HIDTest, TheReportShowsTheFixedMappingAndNoneClearsIt)
{
    auto pad = gamePad();
    THIDToMIDI* m = makeModule(context);
    EXPECT_EQ(m->getParameter(0)->getChoices(), (std::vector<std::string>{"None", "Pad"}));
    choose(m, 1);
    ASSERT_EQ(m->currentDevice(), THIDManager::getInstance()->devices[0]);
    const std::string report = m->getParameter(2)->getText();
    // A row holds the cookie in four hexadecimal digits, the padded element name and what the
    // element sends.
    EXPECT_NE(report.find("0001 X-Axis           Pitch Bend(abs)\n"), std::string::npos) << report;
    EXPECT_NE(report.find("0002 Y-Axis           CC: 1(abs)\n"), std::string::npos) << report;
    EXPECT_NE(report.find("0005 Button 1         NOTE:C0\n"), std::string::npos) << report;
    Parameter* bend = m->getParameter(1);
    // Without pitch bend the first axis is a controller like the others. Controller numbers follow
    // the axis index, so it gets CC 0, and the second axis has CC 1 in both cases.
    m->setParameter(bend, false);
    m->fireParameterUpdate(bend, true);
    EXPECT_NE(m->getParameter(2)->getText().find("0001 X-Axis           CC: 0(abs)\n"), std::string::npos);
    choose(m, 0);
    EXPECT_EQ(m->currentDevice(), nullptr);
    EXPECT_EQ(m->getParameter(2)->getText(), "no info yet, device not chosen");
}

TEST_F(HIDTest, ParametersTakeTheElementNamesAtTheNextNonGuiIdle)
{
    gamePad();
    THIDToMIDI* m = makeModule(context);
    // Axis n is parameter 2 + n and button n is parameter 18 + n, so 19 + 511 is button 512.
    EXPECT_EQ(m->getParameter(3)->getName(), "Axis1");
    EXPECT_EQ(m->getParameter(19 + 511)->getName(), "Button512");
    choose(m, 1);
    // The names are taken over in this call, so the checks must come after it.
    context.nonGuiIdle.generateIdle();
    EXPECT_EQ(m->getParameter(3)->getName(), "X-Axis");
    EXPECT_EQ(m->getParameter(6)->getName(), "Z-Rotation");
    // The pad has 4 axes and 12 buttons; slots beyond them keep their general names, here and for
    // Button13.
    EXPECT_EQ(m->getParameter(7)->getName(), "Axis5");
    EXPECT_EQ(m->getParameter(19)->getName(), "Button 1");
    EXPECT_EQ(m->getParameter(31)->getName(), "Button13");
}

TEST_F(HIDTest, AxesBecomeControllersOrPitchBendAndButtonsBecomeNotes)
{
    auto pad = gamePad();
    THIDToMIDI* m = makeModule(context);
    choose(m, 1);
    pad->value(1, 255);   // first axis: pitch bend
    pad->value(2, 128);   // second axis: CC 1
    pad->value(5, 1);     // button 1 pressed
    pad->value(5, 0);     // and released
    pad->value(2, 300);   // beyond the range: dropped
    pad->value(99, 1);    // not an element
    const std::vector<MIDIEvent> out = block(context, m);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].status, 0xE0);
    // Full deflection is the highest 14-bit value, 16383, sent as two 7-bit halves of 127.
    EXPECT_EQ(out[0].data1, 0x7F);
    EXPECT_EQ(out[0].data2, 0x7F);
    EXPECT_EQ(out[1].status, 0xB0);
    EXPECT_EQ(out[1].data1, 1);
    EXPECT_EQ(out[1].data2, 63);  // trunc(128 / 255 x 127)
    EXPECT_EQ(out[2].status, 0x90);
    EXPECT_EQ(out[2].data2, 127);
    EXPECT_EQ(out[3].status, 0x80);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i].sampleOffset, static_cast<int32_t>(i));
    double v = 0.0;
    // Parameter 4 is the second axis. It still shows 128 / 255, so the dropped 300 did not reach
    // it either.
    m->getParameter(4)->getValue(v);
    EXPECT_NEAR(v, 128.0 / 255.0, 1e-6);
    m->getParameter(19)->getValue(v);
    EXPECT_EQ(v, 0.0);
}

TEST_F(HIDTest, RelativeAxesClampAndSendOnlyChanges)
{
    auto pad = std::make_shared<MemoryHIDDevice>("Knobs", 1, 4);
    // A misc element of page 1 serves as an axis, unlike the vendor element of the game pad, which
    // is misc too.
    const uint32_t first = pad->addElement(HIDElementType::misc, 1, 0x30, -127, 127, true);
    const uint32_t second = pad->addElement(HIDElementType::misc, 1, 0x31, -127, 127, true);
    system->devices.push_back(pad);
    THIDToMIDI* m = makeModule(context);
    choose(m, 1);
    pad->value(second, 5);
    pad->value(second, -10);
    pad->value(second, -1);
    pad->value(first, 1);
    const std::vector<MIDIEvent> out = block(context, m);
    ASSERT_EQ(out.size(), 3u);
    // The changes add up from 0 and the sum is kept from going below it: 0 + 5 = 5, then 5 - 10
    // gives 0, then 0 - 1 stays 0 and sends nothing.
    EXPECT_EQ(out[0].data2, 5);
    EXPECT_EQ(out[1].data2, 0);
    EXPECT_EQ(out[1].sampleOffset, 1);
    EXPECT_EQ(out[2].status, 0xE0);
    // 8192 is the middle of the 14-bit range, with 0 in the low half and 64 in the high one.
    EXPECT_EQ(out[2].data1 | (out[2].data2 << 7), 8192);
    EXPECT_EQ(out[2].sampleOffset, 3);  // the silent event kept its place
}

TEST_F(HIDTest, CentredAxesMapTheirWholeRange)
{
    auto stick = std::make_shared<MemoryHIDDevice>("Stick", 1, 4);
    stick->addElement(HIDElementType::axis, 1, 0x30, -32768, 32767);
    // The second axis is the one tested, since the first sends pitch bend unless that is turned
    // off.
    const uint32_t y = stick->addElement(HIDElementType::axis, 1, 0x31, -32768, 32767);
    system->devices.push_back(stick);
    THIDToMIDI* m = makeModule(context);
    choose(m, 1);
    for (int64_t v : {-32768, 0, 32767})
        stick->value(y, v);
    const std::vector<MIDIEvent> out = block(context, m);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].data2, 0);
    // The value is placed within the range and cut, not rounded: (0 + 32768) / 65535 x 127 is
    // 63.5, which gives 63.
    EXPECT_EQ(out[1].data2, 63);
    EXPECT_EQ(out[2].data2, 127);
}

TEST_F(HIDTest, ButtonsAsTriggersSendOnlyNoteOnsAndKeepTheirParameter)
{
    auto pad = gamePad();
    THIDToMIDI* m = makeModule(context);
    Parameter* triggers = m->getParameter(10000);
    m->setParameter(triggers, true);
    m->fireParameterUpdate(triggers, true);
    choose(m, 1);
    // Cookie 6 is the second button, hence note 1 and parameter 20 below.
    pad->value(6, 1);
    pad->value(6, 0);
    const std::vector<MIDIEvent> out = block(context, m);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status, 0x90);
    EXPECT_EQ(out[0].data1, 1);
    double v = 0.0;
    m->getParameter(20)->getValue(v);
    // The release changes nothing here: it sends no note off and the parameter stays at 1.
    EXPECT_EQ(v, 1.0);
}

TEST_F(HIDTest, EventsBeyondTheBlockAreDroppedEachWithALine)
{
    auto pad = gamePad();
    THIDToMIDI* m = makeModule(context);
    choose(m, 1);
    // The first report is a release of a button that was not pressed, and it counts as an event
    // too: 64 sent and 6 dropped make 70.
    for (int i = 0; i < 70; ++i)
        pad->value(5, i % 2);
    LogCapture log;
    EXPECT_EQ(block(context, m).size(), 64u);
    EXPECT_EQ(log.count("THIDToMIDI::process() too many events!!!"), 6u);
    // The surplus is lost, not carried over to the next block.
    EXPECT_TRUE(block(context, m).empty());
}

TEST_F(HIDTest, ButtonsPast127AreReportedAsWrapAndSendNothing)
{
    auto keys = std::make_shared<MemoryHIDDevice>("Many", 1, 4);
    // The note number is the button index, so button 131 would need note 130, while MIDI ends at
    // 127.
    for (uint32_t b = 1; b <= 131; ++b)
        keys->addElement(HIDElementType::button, 9, b, 0, 1);
    system->devices.push_back(keys);
    THIDToMIDI* m = makeModule(context);
    choose(m, 1);
    EXPECT_NE(m->getParameter(2)->getText().find("0083 Button 131       NOTE:WRAP\n"), std::string::npos);
    keys->value(131, 1);
    EXPECT_TRUE(block(context, m).empty());
}

TEST_F(HIDTest, ASavedMouseThatIsNoLongerThereFallsBackToTheFirstMouse)
{
    gamePad();
    system->devices.push_back(std::make_shared<MemoryHIDDevice>("Trackball", 1, 2));
    auto* m = new THIDToMIDI();
    modules.emplace_back(m);
    // The saved type and choice are set before init, as when a layout is loaded. Choice 5 does not
    // exist, since the list ends at 2.
    m->setCustomData("deviceType", "Mouse");
    m->setParameter(m->getParameter(0), 5);
    LogCapture log;
    m->init(&context, context.dsp.get());
    EXPECT_TRUE(log.contains("This device is no longer there"));
    EXPECT_TRUE(log.contains("Found an equivalent device"));
    ASSERT_NE(m->currentDevice(), nullptr);
    EXPECT_EQ(m->currentDevice()->name, "Trackball");
    int32_t choice = 0;
    m->getParameter(0)->getValue(choice);
    EXPECT_EQ(choice, 2);
}

TEST_F(HIDTest, AfterAWakeTheModuleMovesToTheRebuiltListBeforeTheOldDevicesGo)
{
    gamePad();
    THIDToMIDI* m = makeModule(context);
    choose(m, 1);
    THIDManager* manager = THIDManager::getInstance();
    THIDDevice* before = manager->devices[0];
    // The caller now owns the old devices and must close and delete them. They are deleted only
    // after notifyListeners, because until then the module still points to one of them.
    std::vector<THIDDevice*> old = manager->takeDevices();
    for (THIDDevice* d : old)
        d->close();
    manager->reinitialise();
    manager->notifyListeners();
    // Comparing addresses proves something only because the old device is still allocated;
    // otherwise a new one could have been placed at the same address.
    EXPECT_NE(m->currentDevice(), before);
    EXPECT_EQ(m->currentDevice(), manager->devices[0]);
    for (THIDDevice* d : old)
        delete d;
    m->preSave();
    EXPECT_FALSE(m->hasCustomData("deviceType"));
}

}  // namespace
// libevdev is opened when devices are first listed or named; every function
// the evdev system calls is found in it, and it names the codes a device
// reports (pages 1 = generic desktop with relative axes from 0x200, 9 =
// buttons), and a folder without devices lists none.
TEST(EvdevHIDSystem, TheLibraryOpensWithEveryFunctionAndNamesCodes)
{
    LogCapture log;
    EXPECT_TRUE(loadEvdevLibrary());
    // The temporary folder stands in for the system's device folder, so the input devices of the
    // machine do not affect the count.
    std::unique_ptr<HIDSystem> system = makeEvdevHIDSystem(::testing::TempDir());
    EXPECT_EQ(system->usageName(9, 0x110), "BTN_LEFT");
    // Relative axis codes are shifted by 0x200, so REL_X, code 0, does not collide with the usages
    // of absolute axes such as 0x30.
    EXPECT_EQ(system->usageName(1, 0x200), "REL_X");
    EXPECT_EQ(system->usageName(1, 0x30), "X-Axis");
    EXPECT_TRUE(system->buildDeviceList(0, 0));
    EXPECT_EQ(system->countDevices(), 0u);
    EXPECT_EQ(log.count("is missing from"), 0u);
}

}  // namespace taviro
