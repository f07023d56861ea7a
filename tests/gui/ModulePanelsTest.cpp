// The modules' own panels and the module monitor on a real (virtual)
// display: every type with a panel of its own opens it, the monitor's and
// the level meter's rows follow the ports and what the audio thread
// publishes for known signals (cube-root meter scale, texts, clip and MIDI
// channel lights), and the wave view panels show their module's sound and
// edit its parameters.
#include "GuiTestSupport.h"
#include "ModuleTestSupport.h"
#include "SweptTypes.h"

#include "base/TextUtils.h"
#include "core/Modlet.h"
#include "core/ModletGroup.h"
#include "gui/GenericPanel.h"
#include "gui/ModuleWindow.h"
#include "gui/curves/GraphEditors.h"
#include "gui/dialogs/FileDialogs.h"
#include "gui/panels/audiofile/AudioFileStreamerGUI.h"
#include "gui/panels/mixing/MatrixMixerGUI.h"
#include "gui/panels/timing/MatrixSequencerGUI.h"
#include "gui/panels/control/BoxRow.h"
#include "gui/panels/control/CommentGUI.h"
#include "gui/panels/control/ControlPanels.h"
#include "gui/panels/timing/TimingPanels.h"
#include "gui/panels/timing/VariablesMultiGUI.h"
#include "modules/timing/GateTriggerSequencer.h"
#include "modules/timing/MatrixSequencer.h"
#include "gui/panels/midiconvert/MIDIPanels.h"
#include "gui/panels/midifilter/MIDIGraphGUI.h"
#include "gui/timeline/WaveViewContained.h"
#include "modules/buffers/BasicAudioBuffer2.h"
#include "modules/mixing/WaveViewer.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/controls/PeakBlocks.h"
#include "gui/controls/PeakMeter.h"
#include "gui/panels/MeterRow.h"
#include "gui/panels/MonitorGUI.h"
#include "gui/panels/mixing/AudioLevelMeterGUI.h"
#include "settings/ConfigStore.h"

#include <wx/sizer.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <typeinfo>
#include <limits>

namespace taviro::test {
namespace {

// Drives the panels with hand-made wx events and hand-called idle ticks, then reads back
// parameters, labels and composed pictures. Monitored, LevelMeterPanel and Opened each hold a
// harness and one module, open its window on construction and take it down on destruction, so a
// test body only acts and checks. For meters the order is feed, render, then onGuiIdle: the tick
// shows what the rendered blocks published, and its argument is the elapsed time in milliseconds,
// so decay is tested without waiting. Controls changed from code stay silent in wx, so the tests
// send the matching event themselves. The environment is registered during static initialisation,
// before the tests run, and googletest owns and deletes it.
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Two audio inputs, one audio output (the first input passed through), one
// MIDI input.
class Ports : public Modlet {
public:
    // These counts decide which rows the monitor builds: two audio inputs and one MIDI input on
    // one side, one audio output on the other. The assigned name is what the monitor shows as its
    // title.
    Ports()
    {
        setTypeId("com.taviro.test.Ports");
        assignName("Ports");
        PortCounts c;
        c.sampleIn = 2;
        c.sampleOut = 1;
        c.midiIn = 1;
        setPortCounts(c);
    }
    // Only input 0 is copied, so whatever is fed to input 1 can show up in an input row but never
    // in the output row.
    void process() override
    {
        const uint32_t n = getDSPInfo()->blockSize;
        for (uint32_t i = 0; i < n; ++i)
            sampleOutput(0)[i] = sampleInput(0)[i];
    }
};

// Collects one label per column, in sizer order. The loop stops at the first StaticText of a
// column, so further texts below it are ignored, and items that are not sizers, such as spacers,
// are skipped.
std::vector<std::string> labelsOf(wxSizer* row)
{
    std::vector<std::string> labels;
    for (wxSizerItem* column : row->GetChildren())
        if (wxSizer* s = column->GetSizer())
            for (wxSizerItem* item : s->GetChildren())
                if (auto* t = dynamic_cast<StaticText*>(item->GetWindow())) {
                    labels.push_back(t->GetLabel().utf8_string());
                    break;
                }
    return labels;
}

// Searches wx's global list of top-level windows. wx deletes such windows late, so one that is
// already closing can still be listed and has to be left out. The module pointer is only compared,
// never followed, so null or a module whose monitor has gone gives nullptr.
MonitorGUI* findMonitor(Modlet* m)
{
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* monitor = dynamic_cast<MonitorGUI*>(w); monitor && monitor->module() == m && !monitor->closing())
            return monitor;
    return nullptr;
}

// The lit share of a composed meter picture: its rows that differ from the
// unlit picture, over its height.
int unlitRowsFor(PeakMeter* meter)
{
    // The picture is composed first so that its size is up to date. The result is a number of rows
    // that peakMeterRows works out from the meter's present level, not a ratio and not a count of
    // pixels: at level 0.5 and height 100 it is about 21, because the cube root of 0.5 is 0.794.
    meter->compose();
    const wxImage& image = meter->composed();
    return peakMeterRows(meter->level, 0.0f, false, image.GetWidth(), image.GetHeight()).unlit;
}

// Opens a monitor on a fresh Ports module. The harness is a member, so it outlives the destructor
// body and the window is taken down while the harness still exists.
struct Monitored {
    Harness h;
    Ports* module = nullptr;
    MonitorGUI* window = nullptr;
    // The window is looked up by its module after the factory call. If none opened, the pointer
    // stays null, which is why each test asserts it before use.
    Monitored()
    {
        module = h.add<Ports>();
        moduleWindowFactory().openMonitor(module);
        window = findMonitor(module);
        settle(3);
    }
    // A test may have closed the window already, which leaves the window pointer dangling. The
    // lookup through the window list decides whether there is still something to destroy.
    ~Monitored()
    {
        if (findMonitor(module))
            window->Destroy();
        settle(2);
    }
};

TEST(ModuleMonitor, OpensFromTheFactoryWithARowPerPortAndSwitchesMonitoringOnWhileItLives)
{
    Monitored o;
    ASSERT_NE(o.window, nullptr);
    // Opening the monitor is what turns metering on; nothing in the test does so directly.
    EXPECT_TRUE(o.module->isMetering());
    EXPECT_EQ(o.window->GetTitle(), "Ports");
    EXPECT_EQ(labelsOf(o.window->inputsRow()), (std::vector<std::string>{"Chn 1", "Chn 2", "MIDI 1"}));
    EXPECT_EQ(labelsOf(o.window->outputsRow()), (std::vector<std::string>{"Chn 1"}));
    EXPECT_EQ(o.window->midiRows(true).size(), 1u);
    EXPECT_TRUE(o.window->midiRows(false).empty());
    EXPECT_GE(o.window->GetPosition().y, 50);
    // A second monitor of a monitored module is refused.
    EXPECT_EQ(openModuleMonitor(o.module, nullptr), nullptr);
    screenshot(o.window, "module_monitor");

    // The close button shuts it and monitoring stops, so it can open again.
    o.window->closeButton()->ProcessWindowEvent(*std::make_unique<wxCommandEvent>(wxEVT_MENU, MonitorGUI::closeId));
    settle(3);
    // Metering has to end with the window, as a module that still counted as monitored would be
    // refused a new monitor.
    EXPECT_FALSE(o.module->isMetering());
    EXPECT_EQ(findMonitor(o.module), nullptr);
}

TEST(ModuleMonitor, NextWindowOpensFurtherRightAndDownAndModulesWithoutPortsGetNone)
{
    Harness h;
    Ports* a = h.add<Ports>();
    Ports* b = h.add<Ports>();
    MonitorGUI* first = openModuleMonitor(a, nullptr);
    MonitorGUI* second = openModuleMonitor(b, nullptr);
    ASSERT_TRUE(first && second);
    settle(3);
    // Windows cascade: each monitor opens 25 pixels right of and below the one before, so the
    // second does not cover the first.
    EXPECT_EQ(second->GetPosition(), first->GetPosition() + wxPoint(25, 25));
    // There is no Monitored fixture here to do the cleanup, so both windows are destroyed by hand
    // while their modules still exist.
    first->Destroy();
    second->Destroy();
    settle(2);

    // Sets no port counts at all, so there is no row a monitor could show.
    class NoPorts : public Modlet {
    public:
        void process() override {}
    };
    NoPorts* none = h.add<NoPorts>();
    EXPECT_EQ(openModuleMonitor(none, nullptr), nullptr);
    // A refused monitor must not leave metering on, since no window exists whose closing would
    // turn it off again.
    EXPECT_FALSE(none->isMetering());
}

TEST(ModuleMonitor, AudioRowsFollowTheSignalAndMIDILightsTheChannelsOfTheEvents)
{
    Monitored o;
    ASSERT_NE(o.window, nullptr);
    MeterRow& in1 = *o.window->audioRows(true)[0];
    MeterRow& in2 = *o.window->audioRows(true)[1];
    MeterRow& out1 = *o.window->audioRows(false)[0];

    // Nothing pulled yet: the silent rows keep their first texts.
    o.window->onGuiIdle(16.0);
    // The first texts differ on purpose: "-" means no sample value has been seen, while "-oo" is
    // the hold of silence.
    EXPECT_EQ(in1.valueText()->GetLabel(), "-");
    EXPECT_EQ(in1.dbText()->GetLabel(), "-oo");

    o.h.feedConstant(o.module, 0, 0.5f);
    // The row keeps the sample of largest magnitude together with its sign: of 0.25 and -1.5 it
    // shows "-1.500". The magnitude is above 1, so this input also lights its clip light.
    o.h.feed(o.module, 1, {0.25f, -1.5f});
    o.h.render(o.module, o.h.block());
    o.window->onGuiIdle(16.0);
    EXPECT_FLOAT_EQ(in1.meter()->level, 0.5f);
    // 20 * log10(0.5) is -6.02, shown with one decimal.
    EXPECT_EQ(in1.dbText()->GetLabel(), "-6.0");
    EXPECT_EQ(in1.valueText()->GetLabel(), "0.500");
    EXPECT_EQ(out1.valueText()->GetLabel(), "0.500");
    EXPECT_EQ(in2.valueText()->GetLabel(), "-1.500");
    EXPECT_FALSE(in1.clipLight()->isLit());
    EXPECT_TRUE(in2.clipLight()->isLit());
    // The meter lights the cube root of the level.
    const int height = in1.meter()->composed().GetHeight();
    ASSERT_GT(height, 0);
    // The cube root of 0.5 is 0.794, so about a fifth of the rows stay dark. One row of tolerance
    // covers the rounding to whole rows.
    EXPECT_NEAR(unlitRowsFor(in1.meter()), height * (1.0 - std::cbrt(0.5)), 1.0);

    // The clip light counts down only over ticks with new records.
    for (int i = 0; i < 10; ++i)
        o.window->onGuiIdle(100.0);
    EXPECT_TRUE(in2.clipLight()->isLit());
    // Each round renders a block first, so its 100 ms count against the light. Five rounds, 500
    // ms, are enough to put it out.
    for (int i = 0; i < 5; ++i) {
        o.h.render(o.module, o.h.block());
        o.window->onGuiIdle(100.0);
    }
    EXPECT_FALSE(in2.clipLight()->isLit());

    // A note on channel 10 and a clock message light lights 10 and 1.
    const std::vector<MIDIEvent> events{{0x99, 60, 100}, {0xF8}};
    // Marks the activity directly, without rendering a block; the row picks it up on the next idle
    // tick.
    markMIDIChannelsUsed(o.module->midiInputActivity()[0], events);
    o.window->onGuiIdle(16.0);
    const MIDIActivityRow& midi = o.window->midiRows(true)[0];
    // All sixteen lights are checked, so a light that comes on by mistake fails the test as well
    // as one that is missing. The message adds 1 to name the channel as users count it.
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(midi.lights[c]->isLit(), c == 0 || c == 9) << c + 1;
    // One long tick must end the flash just as many short ones would, because the time passed in
    // is what counts, not the number of ticks.
    o.window->onGuiIdle(490.0);
    EXPECT_FALSE(midi.lights[9]->isLit());
    screenshot(o.window, "module_monitor_signal");
}

// A host that stops sending blocks (as Qtractor does when its transport
// stops) leaves no reading standing: a row keeps it over a pause of a few
// blocks, then falls as silence would make it fall.
TEST(ModuleMonitor, RowsFallAsUnderSilenceOnceNoRecordsCome)
{
    Monitored o;
    ASSERT_NE(o.window, nullptr);
    MeterRow& in1 = *o.window->audioRows(true)[0];
    MeterRow& in2 = *o.window->audioRows(true)[1];
    o.h.feedConstant(o.module, 0, 0.5f);
    o.h.feed(o.module, 1, {0.25f, -1.5f});
    o.h.render(o.module, o.h.block());
    o.window->onGuiIdle(16.0);
    ASSERT_FLOAT_EQ(in1.meter()->level, 0.5f);
    ASSERT_TRUE(in2.clipLight()->isLit());

    // Ticks without a record, each the time since the one before.
    struct Step {
        double ms;
        // The upper bound comes first in the table below. Where both bounds are equal the level
        // has to match exactly; otherwise they leave room for rounding in the decay.
        float levelAtMost, levelAtLeast;
        const char* hold;
        bool clipLit;
    };
    // The level halves every 100 ms after a pause of 250 ms. At 400 ms in total, 150 ms are past
    // the pause: 0.5 * 2^-1.5 = 0.177. At 950 ms it is 700 ms: 0.5 / 128 = 0.0039. At 1050 ms the
    // second is over, and the level drops to exactly 0 instead of decaying further.
    const Step steps[] = {
        {200.0, 0.5f, 0.5f, "-6.0", true},    // a pause between blocks: kept
        {200.0, 0.19f, 0.16f, "-6.0", true},  // 150 ms past the pause: halved 1.5 times
        {550.0, 0.004f, 0.0035f, "-6.0", true},  // the hold lasts its second
        {100.0, 0.0f, 0.0f, "-oo", false},    // then everything is at rest
        {100.0, 0.0f, 0.0f, "-oo", false},
    };
    double at = 0.0;
    for (const Step& s : steps) {
        // State carries over from step to step, so the order of the table matters; the running sum
        // in at only serves the failure message.
        o.window->onGuiIdle(s.ms);
        at += s.ms;
        SCOPED_TRACE(std::to_string(at) + " ms without a record");
        EXPECT_LE(in1.meter()->level, s.levelAtMost);
        EXPECT_GE(in1.meter()->level, s.levelAtLeast);
        EXPECT_EQ(in1.dbText()->GetLabel(), s.hold);
        EXPECT_EQ(in2.clipLight()->isLit(), s.clipLit);
    }
    // The text is "0.000" and not the initial "-", since the row has had a reading and has now
    // fallen to silence.
    EXPECT_EQ(in1.valueText()->GetLabel(), "0.000");
    EXPECT_EQ(unlitRowsFor(in1.meter()), in1.meter()->composed().GetHeight()) << "the meter is dark";
    screenshot(o.window, "module_monitor_fallen");

    // The next block shows again as it comes.
    o.h.render(o.module, o.h.block());
    o.window->onGuiIdle(16.0);
    EXPECT_NEAR(in1.meter()->level, 0.5f, 0.01f);
    EXPECT_EQ(in1.dbText()->GetLabel(), "-6.0");
}

TEST(ModuleMonitor, ClosesWhenItsModuleLeavesTheGroupButNotForAnotherModule)
{
    Monitored o;
    ASSERT_NE(o.window, nullptr);
    Ports* other = o.h.add<Ports>();
    // removeModlet hands the module back and the caller deletes it. Removing a different module is
    // the control case: the monitor hears about removals but must react only to its own module.
    delete o.h.root.removeModlet(other->uniqueName(), true, false);
    settle(2);
    EXPECT_EQ(findMonitor(o.module), o.window);

    ASSERT_EQ(o.h.root.removeModlet(o.module->uniqueName(), true, false), o.module);
    // The window is flagged as closing at once, inside the removal, although the window itself
    // goes only later. Metering is already off at this point too.
    EXPECT_TRUE(o.window->closing());
    EXPECT_FALSE(o.module->isMetering());
    settle(3);
    EXPECT_EQ(findMonitor(o.module), nullptr);
    // The module is deleted only after settling, when the monitor that refers to it has gone from
    // the window list.
    delete o.module;
    // The fixture's destructor searches by this pointer, so a null keeps it from looking for a
    // deleted module.
    o.module = nullptr;
}

TEST(MeterRowTexts, HoldInDecibelsAndSampleValues)
{
    EXPECT_EQ(holdText(1.0f), "+0.0");
    EXPECT_EQ(holdText(0.5f), "-6.0");
    // One millionth is -120 dB, which is below what the text shows as a number, so it reads the
    // same as true silence.
    EXPECT_EQ(holdText(0.000001f), "-oo");
    EXPECT_EQ(holdText(0.0f), "-oo");
    // The second argument is the number of decimals; the monitor's rows show three and the level
    // meter panel's four.
    EXPECT_EQ(sampleText(0.5f, 4), "0.5000");
    EXPECT_EQ(sampleText(-0.25f, 3), "-0.250");
    // The extreme float values stand for infinity and are written as text. The two trailing blanks
    // are part of the expected result.
    EXPECT_EQ(sampleText(std::numeric_limits<float>::lowest(), 3), "-oo  ");
    EXPECT_EQ(sampleText(std::numeric_limits<float>::max(), 3), "+oo  ");
}

// Opens the level meter through the factory and its own openGUI. The temporary folder is declared
// first, so it is destroyed last, after the harness and the module that may use it.
struct LevelMeterPanel {
    TempDir folder;
    Harness h;
    Modlet* module = nullptr;
    GUIContainer* window = nullptr;
    AudioLevelMeterGUI* panel = nullptr;
    // The base directory is set before the module is made, so the module finds the temporary
    // folder from the start. googletest's ASSERT macros cannot be used in a constructor; a failed
    // cast therefore leaves panel null and each test asserts it.
    LevelMeterPanel()
    {
        writeConfigString("Application.baseDir", folder.path);
        module = h.adopt(Factory::getInstance()->newInstance(&h.context, "com.taviro.AudioLevelMeter", ""));
        EXPECT_TRUE(module->openGUI(nullptr));
        window = dynamic_cast<GUIContainer*>(module->getGUI());
        panel = window ? dynamic_cast<AudioLevelMeterGUI*>(window->panel()) : nullptr;
        settle(3);
    }
    // The GUI is closed and settled while the module still exists, and the configuration key,
    // which is shared by the whole process, is removed so that the next test does not see this
    // folder.
    ~LevelMeterPanel()
    {
        module->closeGUI();
        settle(2);
        removeConfigKey("Application.baseDir");
    }
};

TEST(LevelMeterPanel, ShowsAColumnPerChannelAndFollowsTheMeasuredSignal)
{
    LevelMeterPanel o;
    ASSERT_NE(o.panel, nullptr);
    ASSERT_EQ(o.panel->rows().size(), 2u);
    MeterRow& left = *o.panel->rows()[0];
    MeterRow& right = *o.panel->rows()[1];
    EXPECT_EQ(left.label()->GetLabel(), "Channel 1");
    EXPECT_EQ(right.label()->GetLabel(), "Channel 2");

    // Not processed: the display stays as it was.
    o.window->onGuiIdle(17.0);
    EXPECT_EQ(left.valueText()->GetLabel(), "-");
    EXPECT_EQ(left.dbText()->GetLabel(), "-oo");

    // The peak of 0.1, 0.5 and -0.2 is 0.5, from the middle sample, so neither the first nor the
    // last sample can pass for it.
    o.h.feed(o.module, 0, {0.1f, 0.5f, -0.2f}, 0.0f);
    o.h.feed(o.module, 1, {-1.25f}, 0.0f);
    o.h.render(o.module, o.h.block());
    o.window->onGuiIdle(17.0);
    EXPECT_EQ(left.dbText()->GetLabel(), "-6.0");
    EXPECT_EQ(left.valueText()->GetLabel(), "0.5000");
    EXPECT_FLOAT_EQ(left.meter()->level, 0.5f);
    const int height = left.meter()->composed().GetHeight();
    ASSERT_GT(height, 0);
    EXPECT_NEAR(unlitRowsFor(left.meter()), height * (1.0 - std::cbrt(0.5)), 1.0);
    EXPECT_EQ(right.valueText()->GetLabel(), "-1.2500");
    EXPECT_TRUE(right.clipLight()->isLit());
    EXPECT_FALSE(left.clipLight()->isLit());
    screenshot(o.window, "level_meter_panel");

    // Six blocks with 100 ms each give the clip light 600 ms of ticks with records, and the value
    // text follows the now silent input down to zero.
    for (int i = 0; i < 6; ++i) {
        o.h.render(o.module, o.h.block());
        o.window->onGuiIdle(100.0);
    }
    EXPECT_FALSE(right.clipLight()->isLit());
    EXPECT_EQ(right.valueText()->GetLabel(), "0.0000");

    // Blocks stop coming: the held peak goes after its second.
    o.h.feedConstant(o.module, 0, 0.5f);
    o.h.render(o.module, o.h.block());
    o.window->onGuiIdle(17.0);
    ASSERT_EQ(left.dbText()->GetLabel(), "-6.0");
    // Eleven ticks of 100 ms make 1100 ms without a block, just past the second for which the peak
    // is held, so both the text and the level must be at rest.
    for (int i = 0; i < 11; ++i)
        o.window->onGuiIdle(100.0);
    EXPECT_EQ(left.dbText()->GetLabel(), "-oo");
    EXPECT_EQ(left.meter()->level, 0.0f);
}

// The same fixture for any module type and the panel class expected for it. The panel stays null
// if the window holds another class, which lets opensAs turn a mismatch into a plain false.
template <class Panel>
struct Opened {
    TempDir folder;
    Harness h;
    Modlet* module = nullptr;
    GUIContainer* window = nullptr;
    Panel* panel = nullptr;
    // Works in the order the rest relies on: base directory, module, window, panel. The harness
    // takes over the module through adopt, so the destructor only closes the GUI and does not
    // delete the module.
    explicit Opened(const std::string& type)
    {
        writeConfigString("Application.baseDir", folder.path);
        module = h.adopt(Factory::getInstance()->newInstance(&h.context, type, ""));
        EXPECT_TRUE(module->openGUI(nullptr));
        window = dynamic_cast<GUIContainer*>(module->getGUI());
        panel = window ? dynamic_cast<Panel*>(window->panel()) : nullptr;
        settle(3);
    }
    ~Opened()
    {
        module->closeGUI();
        settle(2);
        removeConfigKey("Application.baseDir");
    }
    Parameter* parameter(int id) { return module->getParameter(id); }
};

// Opens and closes a complete window for one type. The cast also accepts classes derived from
// Panel, so this proves the kind of panel, not the exact class.
template <class Panel>
bool opensAs(const std::string& type)
{
    Opened<Panel> o(type);
    return o.panel != nullptr;
}

TEST(ModulePanelSweep, EveryTypeWithAPanelOfItsOwnOpensThatPanelNeverTheGenericOne)
{
    // The panel class is a template argument and must be known at compile time, so the table pairs
    // each type id with its own instance of opensAs as a function pointer.
    const std::pair<const char*, bool (*)(const std::string&)> named[] = {
        {"com.taviro.AudioLevelMeter", &opensAs<AudioLevelMeterGUI>},
        {"com.taviro.WaveViewer_1", &opensAs<WaveViewContained>},
        {"com.taviro.BasicWaveViewer_10", &opensAs<WaveViewContained>},
        {"com.taviro.BasicAudioBuffer2_2", &opensAs<WaveViewContained>},
        {"com.taviro.BasicAudioBuffer2Ex_1", &opensAs<WaveViewContained>},
        {"com.taviro.MIDINoteOnToValueList", &opensAs<MIDINoteOnToValueListGUI>},
        {"com.taviro.MIDIMonitor2", &opensAs<MIDIMonitorGUI>},
        {"com.taviro.LookupTable", &opensAs<GraphGUI>},
        {"com.taviro.MIDICCValueRemapper", &opensAs<MIDIGraphGUI>},
        {"com.taviro.Comment", &opensAs<CommentGUI>},
        {"com.taviro.SampleMap", &opensAs<MapGUI>},
        {"com.taviro.MIDIMap", &opensAs<MapGUI>},
        {"com.taviro.LFSR", &opensAs<LFSRGUI>},
        {"com.taviro.MatrixSequencer_4", &opensAs<MatrixSequencerGUI>},
        {"com.taviro.MIDIMatrixSequencer_8", &opensAs<MatrixSequencerGUI>},
        {"com.taviro.MatrixMixer_4", &opensAs<MatrixMixerGUI>},
        {"com.taviro.VariablesMulti_8", &opensAs<VariablesMultiGUI>},
        {"com.taviro.VariablesMulti2_96", &opensAs<VariablesMultiGUI>},
        {"com.taviro.MatrixMixerS_16", &opensAs<MatrixMixerGUI>},
        {"com.taviro.GateTriggerSequencer_32", &opensAs<GateTriggerSeqGUI>},
        {"com.taviro.MIDINoteVelocityRemapper", &opensAs<MIDIGraphGUI>},
        {"com.taviro.MIDINoteOffVelocityRemapper", &opensAs<MIDIGraphGUI>},
        {"com.taviro.AudioFileInput_1", &opensAs<AudioFileStreamerGUI>},
        {"com.taviro.AudioFileInput_64", &opensAs<AudioFileStreamerGUI>},
    };
    for (const auto& [type, opens] : named) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(hasModulePanel(type));
        EXPECT_TRUE(opens(type));
    }
    size_t own = 0;
    TempDir folder;
    // Has to be written here, after the loop: every Opened fixture above removed the key again in
    // its destructor.
    writeConfigString("Application.baseDir", folder.path);
    Harness h;
    for (const std::string& type : sweptTypes()) {
        if (!hasModulePanel(type))
            continue;
        SCOPED_TRACE(type);
        ++own;
        // The harness keeps every module of the sweep until the end of the test; only their
        // windows are closed along the way.
        Modlet* m = h.adopt(Factory::getInstance()->newInstance(&h.context, type, ""));
        ASSERT_TRUE(m->openGUI(nullptr));
        auto* window = dynamic_cast<GUIContainer*>(m->getGUI());
        ASSERT_NE(window, nullptr);
        ContainedGUI* panel = window->panel();
        ASSERT_NE(panel, nullptr);
        // typeid on the dereferenced pointer gives the object's real class, and the comparison is
        // exact, so only the generic panel itself fails.
        EXPECT_NE(typeid(*panel), typeid(GUIGeneric));
        m->closeGUI();
    }
    settle(2);
    removeConfigKey("Application.baseDir");
    // Guards against an empty sweep: if the list of types were empty or hasModulePanel answered
    // false throughout, the loop above would check nothing and still pass.
    EXPECT_GE(own, 30u);
}

TEST(WaveViewPanel, TheWaveViewerShowsItsRingsAndTakesOnlySizesInsideTheUserRange)
{
    Opened<WaveViewContained> o("com.taviro.WaveViewer_2");
    ASSERT_NE(o.panel, nullptr);
    auto* viewer = static_cast<WaveViewer*>(o.module);
    TLLayerWave* layer = o.panel->view()->waveLayer();
    // The viewer's panel has fewer controls than the buffer's; the accessors answer nullptr for a
    // control that is not there.
    EXPECT_EQ(o.panel->choice(), nullptr);
    EXPECT_EQ(o.panel->checkBox(1), nullptr);
    ASSERT_NE(o.panel->valueBox(), nullptr);
    EXPECT_GE(o.panel->view()->GetSize().x, 500);

    // A known signal through the viewer fills its rings; the view follows
    // on the module's idle ticks.
    o.h.feedConstant(o.module, 0, 0.5f);
    o.h.feedConstant(o.module, 1, -0.25f);
    o.h.render(o.module, 44100 / 4);
    // The non-GUI tick comes before the GUI ticks, the same order the buffer test below uses, so
    // the view has something to fetch when its turn comes.
    viewer->onNonGuiIdle();
    for (int i = 0; i < 4; ++i) {
        viewer->onGuiIdle(60.0);
        settle(1);
    }
    ASSERT_TRUE(layer->hasData());
    EXPECT_EQ(layer->channelCount(), 2u);
    const PeaksModel* left = layer->peaksModel(0);
    ASSERT_NE(left, nullptr);
    ASSERT_GT(left->blockCount, 0u);
    // Peaks are stored with full scale at 128: 0.5 * 128 = 64, and -0.25 * 128 = -32 for the
    // second channel, so the sign survives.
    EXPECT_EQ(left->peaks.front(), 64) << "0.5 is byte 64";
    EXPECT_EQ(layer->peaksModel(1)->peaks.front(), -32);
    screenshot(o.window, "wave_viewer_panel");

    Parameter* size = o.parameter(WaveViewer::sizeId);
    std::string before = size->getText();
    double old = 0.0;
    size->getValue(old);
    // ChangeValue sends no event in wx, so nothing is taken over until the Enter event below
    // arrives.
    o.panel->valueBox()->ChangeValue("1e9");
    wxCommandEvent enter(wxEVT_TEXT_ENTER, o.panel->valueBox()->GetId());
    enter.SetEventObject(o.panel->valueBox());
    o.panel->valueBox()->ProcessWindowEvent(enter);
    double now = 0.0;
    size->getValue(now);
    EXPECT_EQ(now, old) << "above the user maximum";
    // A refused entry must not stay in the box, or the panel would show a size the module does not
    // have.
    EXPECT_NE(o.panel->valueBox()->GetValue(), "1e9");

    o.panel->valueBox()->ChangeValue("250");
    // The same event object is used again; it carries no text, so the new size can only come from
    // the box itself.
    o.panel->valueBox()->ProcessWindowEvent(enter);
    size->getValue(now);
    EXPECT_DOUBLE_EQ(now, 250.0);
}

TEST(WaveViewPanel, TheBufferPanelEditsItsParametersAndADraggedRegionBecomesInAndOutPoint)
{
    Opened<WaveViewContained> o("com.taviro.BasicAudioBuffer2_1");
    ASSERT_NE(o.panel, nullptr);
    ASSERT_TRUE(o.panel->choice() && o.panel->checkBox(0) && o.panel->checkBox(1) && o.panel->commandButton());
    EXPECT_NE(o.panel->fileSelector(), nullptr);
    auto boolOf = [&](int id) {
        bool v = false;
        o.parameter(id)->getValue(v);
        return v;
    };
    auto intOf = [&](int id) {
        int32_t v = 0;
        o.parameter(id)->getValue(v);
        return v;
    };

    const bool firstBefore = boolOf(BasicAudioBuffer2::monoFilesId);
    CheckBox* second = o.panel->checkBox(1);
    // Set to the opposite of the parameter, so an event that were ignored would leave the two
    // different and be noticed.
    second->SetValue(!boolOf(BasicAudioBuffer2::immediateClearId));
    wxCommandEvent check(wxEVT_CHECKBOX, second->GetId());
    check.SetEventObject(second);
    // wx puts the new state of a check box into the event's integer; a hand-made event has to do
    // the same for handlers that read it there.
    check.SetInt(second->GetValue());
    second->ProcessWindowEvent(check);
    EXPECT_EQ(boolOf(BasicAudioBuffer2::immediateClearId), second->GetValue());
    // The neighbouring parameter is read as well, to show that the second box is not wired to the
    // first one's parameter.
    EXPECT_EQ(boolOf(BasicAudioBuffer2::monoFilesId), firstBefore);

    Choice* choice = o.panel->choice();
    ASSERT_GT(choice->GetCount(), 1u);
    choice->SetSelection(1);
    wxCommandEvent chosen(wxEVT_CHOICE, choice->GetId());
    chosen.SetEventObject(choice);
    choice->ProcessWindowEvent(chosen);
    // The position in the list is the parameter's value, so the second entry gives 1.
    EXPECT_EQ(intOf(BasicAudioBuffer2::interpolationId), 1);

    // The memory is made on the idle thread's tick and announced on the GUI
    // thread's.
    auto* buffer = static_cast<BasicAudioBuffer2*>(o.module);
    buffer->onNonGuiIdle();
    for (int i = 0; i < 3; ++i)
        buffer->onGuiIdle(60.0);
    // The view's region, as the layer reports it while dragging.
    const int length = static_cast<int>(static_cast<BasicAudioBuffer2*>(o.module)->length());
    // The out point used next is 2000, which only makes sense while the buffer is longer than
    // that.
    ASSERT_GT(length, 2000);
    o.panel->waveViewRegionChanged(o.panel->view(), 100, 2000);
    EXPECT_EQ(intOf(BasicAudioBuffer2::inPointId), 100);
    EXPECT_EQ(intOf(BasicAudioBuffer2::outPointId), 2000);

    // Points set elsewhere move the view's region.
    o.module->setParameter(o.parameter(BasicAudioBuffer2::outPointId), length / 2);
    // The notification is delivered by hand here; it is what tells the panel to read the parameter
    // again and move the region.
    o.panel->parametersChanged({BasicAudioBuffer2::outPointId});
    const PeaksModel* shown = o.panel->view()->waveLayer()->peaksModel(0);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(intOf(BasicAudioBuffer2::outPointId), length / 2);
    // There is one peak per 32 samples and the rest is counted apart, so the two together must
    // give the full length: 1000 samples would be 31 blocks and a remainder of 8.
    EXPECT_EQ(shown->remainder + shown->blockCount * 32, static_cast<uint32_t>(length));
    ASSERT_TRUE(o.panel->view()->waveLayer()->hasData());
    // The region's end is a fraction of the whole length, not a sample position, so half the
    // length gives 0.5.
    EXPECT_NEAR(o.panel->view()->waveLayer()->regionEnd(), 0.5, 0.01);
    screenshot(o.window, "audio_buffer_panel");
}

TEST(MIDIGraphFill, RampsOfTheSettingsDialog)
{
    // The fill returns pairs of point and value. A point without a pair gives -1, which no MIDI
    // value can be, so "not filled" is distinct from "filled with 0".
    auto valueAt = [](const MIDIGraphFill& f, int i) {
        for (const auto& [point, v] : midiGraphFillValues(f))
            if (point == i)
                return v;
        return -1;
    };
    // The fields are start point, start value, end point, end value and curve, with curve 0 being
    // a straight line.
    const MIDIGraphFill identity{0, 0, 127, 127, 0};
    for (int i : {0, 1, 63, 64, 126, 127})
        EXPECT_EQ(valueAt(identity, i), i);
    const MIDIGraphFill exponential{0, 0, 127, 127, 1};
    // Over the same ends a straight line would give 64 here. Curve 1 stays low and climbs late,
    // while curve 2 below already reaches 37 at the first point.
    EXPECT_EQ(valueAt(exponential, 64), 11);
    EXPECT_EQ(valueAt(exponential, 126), 122);
    const MIDIGraphFill logarithmic{0, 0, 127, 127, 2};
    EXPECT_EQ(valueAt(logarithmic, 1), 37);
    const MIDIGraphFill falling{10, 100, 20, 0, 0};
    // Halfway from point 10 to point 20 the value has lost half of its 100.
    EXPECT_EQ(valueAt(falling, 15), 50);
    // One point: it takes the end value.
    const auto single = midiGraphFillValues({40, 5, 40, 90, 0});
    EXPECT_EQ(single.back(), (std::pair<int, int>{40, 90}));
    for (int f : {1, 2})
        EXPECT_EQ(midiGraphFillValues({0, 60, 127, 60, f}).size(), 2u) << "equal values leave the points between";
    // The status text is cut to 30 characters, however long the value's text is.
    EXPECT_EQ(midiGraphStatus("Point", 100, std::string(40, 'x')).size(), 30u);
}

// Adds what the mouse tests need: reading a point's value, finding its column on the canvas and
// sending mouse events to it. Point i of the graph is parameter i of the module.
struct GraphPanel : Opened<MIDIGraphGUI> {
    GraphPanel() : Opened<MIDIGraphGUI>("com.taviro.MIDINoteVelocityRemapper") {}
    int value(int i)
    {
        int32_t v = 0;
        parameter(i)->getValue(v);
        return v;
    }
    // Aims at the middle of the column, so that cutting to whole pixels cannot land in a
    // neighbour: with a margin of 30 and columns 2 wide, point 10 gives 51. The margin and width
    // come from the canvas, so it has to have been painted before.
    int xOf(int i) const
    {
        const MIDIGraphCanvas* c = panel->canvas();
        return static_cast<int>(c->leftMargin() + (i + 0.5) * c->columnWidth());
    }
    // The button state is set apart from the event type, because a move means dragging or merely
    // hovering depending on it.
    void send(wxEventType type, int x, int y, bool down)
    {
        MIDIGraphCanvas* c = panel->canvas();
        wxMouseEvent e(type);
        e.m_x = x;
        e.m_y = y;
        e.m_leftDown = down;
        e.SetEventObject(c);
        c->ProcessWindowEvent(e);
    }
};

TEST(MIDIGraphPanel, ADragSetsThePointsUnderItAndFillsTheColumnsItJumpedOver)
{
    GraphPanel o;
    ASSERT_NE(o.panel, nullptr);
    MIDIGraphCanvas* c = o.panel->canvas();
    // Margins and column width are known only after a paint, and every coordinate below is built
    // on them.
    c->Update();
    settle(3);
    ASSERT_GT(c->leftMargin(), 0) << "painted once";
    ASSERT_GE(c->columnWidth(), 1.0);
    const int top = 20, bottom = c->graphBottom();
    // Turns a value back into a pixel row. The extra half aims at the middle of the value's band,
    // so cutting to whole pixels misses by at most one value.
    const int y20 = top + static_cast<int>((1.0 - 20.5 / 127.0) * c->graphHeight());
    const int y40 = top + static_cast<int>((1.0 - 40.5 / 127.0) * c->graphHeight());
    o.send(wxEVT_LEFT_DOWN, o.xOf(10), y20, true);
    o.send(wxEVT_MOTION, o.xOf(10), y20, true);
    o.send(wxEVT_MOTION, o.xOf(14), y40, true);
    const int v10 = o.value(10), v14 = o.value(14);
    EXPECT_NEAR(v10, 20, 1);
    EXPECT_NEAR(v14, 40, 1);
    // Columns that were jumped over get a whole-number step: from 20 to 40 over 4 columns it is 5,
    // giving 25, 30 and 35. Any remainder of the division falls on the last column.
    const int step = (v14 - v10) / 4;
    for (int i = 11; i <= 13; ++i)
        EXPECT_EQ(o.value(i), v10 + (i - 10) * step) << i;
    // Back to the left, from the new end.
    o.send(wxEVT_MOTION, o.xOf(6), y20, true);
    const int v6 = o.value(6);
    // The stroke back covers eight columns: from 20 up to 40 the step is 20 / 8 = 2, so point 13
    // becomes 34. This also overwrites what the first stroke had filled in.
    const int back = (v14 - v6) / 8;
    for (int i = 7; i <= 13; ++i)
        EXPECT_EQ(o.value(i), v6 + (i - 6) * back) << i;
    // Beyond the plot the value stops at its ends.
    o.send(wxEVT_MOTION, o.xOf(30), top - 15, true);
    EXPECT_EQ(o.value(30), 127);
    o.send(wxEVT_MOTION, o.xOf(31), bottom + 30, true);
    EXPECT_EQ(o.value(31), 0);
    o.send(wxEVT_LEFT_UP, o.xOf(31), bottom + 30, false);
    EXPECT_FALSE(c->HasCapture());
    // After the release a move without the button only tells the status line.
    o.send(wxEVT_MOTION, o.xOf(50), top + 5, false);
    // Each point starts out with its own number as its value, so 50 shows that the hover changed
    // nothing.
    EXPECT_EQ(o.value(50), 50);
    EXPECT_TRUE(o.window->GetStatusBar()->GetStatusText(0).StartsWith("Point 50: "));
    o.window->onGuiIdle(100.0);
    // Point 30 was dragged to 127, the top value, and so sits on the plot's first row.
    EXPECT_FLOAT_EQ(c->pointRow(30), 20.0f);
    screenshot(o.window, "midi_graph_panel");

    // A plot narrower than the point count, or with no width at all.
    c->SetSize(wxSize(c->leftMargin() + 30 + 100, 208));
    // Fewer pixels than points makes columns narrower than one pixel; a position inside the plot
    // must still find a point.
    EXPECT_LT(c->graphWidth(), MIDIGraphCanvas::pointCount);
    EXPECT_GE(c->indexAt(c->leftMargin() + 50), 0);
    c->SetSize(wxSize(c->leftMargin() + 10, 208));
    EXPECT_EQ(c->indexAt(c->leftMargin() + 1), -1);
    // No expectation follows: with no plot width a complete press, move and release just has to
    // run through.
    o.send(wxEVT_LEFT_DOWN, 5, 50, true);
    o.send(wxEVT_MOTION, 6, 50, true);
    o.send(wxEVT_LEFT_UP, 6, 50, false);
}

TEST(MIDIGraphPanel, TheSettingsDialogFillsTheChosenRangeOnOKAndNothingOnCancel)
{
    GraphPanel o;
    ASSERT_NE(o.panel, nullptr);
    // Static, so that the hook's lambda can read it without a capture and each double click below
    // can be answered differently.
    static bool accept = true;
    setModalHookForTests([](ModalDialog* d) {
        auto* dialog = dynamic_cast<MIDIGraphParamsDialog*>(d);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(d->GetTitle(), "Graph Settings");
        EXPECT_EQ(dialog->choice(0)->GetCount(), 128u);
        // The start point is deliberately the higher one: 20 with value 100, then 10 with value 0.
        // The dialog has to put the points in order.
        dialog->choice(0)->SetSelection(20);
        dialog->choice(1)->SetSelection(100);
        dialog->choice(2)->SetSelection(10);
        dialog->choice(3)->SetSelection(0);
        // Command 5100 accepts the dialog and 5101 cancels it.
        wxCommandEvent button(wxEVT_MENU, accept ? 5100 : 5101);
        d->ProcessWindowEvent(button);
    });
    // Cancel goes first, while point 15 still has its initial value, so any fill that slipped
    // through would show.
    accept = false;
    o.send(wxEVT_LEFT_DCLICK, 40, 40, false);
    EXPECT_EQ(o.value(15), 15);
    accept = true;
    o.send(wxEVT_LEFT_DCLICK, 40, 40, false);
    // The hook is global and has to be taken out before another test opens a dialog.
    setModalHookForTests(nullptr);
    // The points were put in order but the values stayed where they were: point 10 takes 100,
    // point 20 takes 0, and point 15 lies halfway at 50. Point 21 is outside the range and keeps
    // its own value.
    EXPECT_EQ(o.value(10), 100) << "the lower point takes the start value";
    EXPECT_EQ(o.value(20), 0);
    EXPECT_EQ(o.value(15), 50);
    EXPECT_EQ(o.value(21), 21);
}

TEST(CommentPanel, EveryEditReachesTheCommentAndEnterSplitsTheLineAtTheCaret)
{
    Opened<CommentGUI> o("com.taviro.Comment");
    ASSERT_NE(o.panel, nullptr);
    TextBox* box = o.panel->commentBox();
    EXPECT_TRUE(box->IsMultiLine());
    EXPECT_TRUE(box->GetValue().empty());
    Parameter* comment = o.parameter(0);
    auto send = [&](wxEventType type) {
        wxCommandEvent e(type, box->GetId());
        e.SetEventObject(box);
        box->ProcessWindowEvent(e);
    };
    // ChangeValue is silent in wx, so the text event is sent separately, as typing would cause it.
    box->ChangeValue("kick bass");
    send(wxEVT_TEXT);
    EXPECT_EQ(comment->getText(), "kick bass");
    box->SetInsertionPoint(4);
    send(wxEVT_TEXT_ENTER);
    // The caret stood before the blank, so the blank moves to the start of the new line rather
    // than being dropped.
    EXPECT_EQ(box->GetValue(), "kick\n bass");
    EXPECT_EQ(comment->getText(), "kick\n bass");

    // Changed elsewhere: the box shows it and keeps the caret.
    box->SetInsertionPoint(2);
    // Sets the parameter past the panel, then tells the panel about it, as a change from outside
    // would.
    comment->setValue(std::string("snare and hats"));
    o.panel->parametersChanged({0});
    EXPECT_EQ(box->GetValue(), "snare and hats");
    EXPECT_EQ(box->GetInsertionPoint(), 2);
    send(EVT_TEXTBOX_FOCUS_LOST);
    // Leaving the box must not bring back the text from before the outside change.
    EXPECT_EQ(comment->getText(), "snare and hats");
    screenshot(o.window, "comment_panel");
}

TEST(CommentPanel, ALeftPressOnALinkOpensTheCharactersFromItsStartThroughItsEnd)
{
    // The end position is included: 4 through 16 are 13 characters. An end past the text is cut,
    // and a start past it gives an empty string.
    EXPECT_EQ(linkPiece("see https://x.org now", 4, 16), "https://x.org");
    EXPECT_EQ(linkPiece("abcdefgh", 4, 9), "efgh") << "cut at the end of the text";
    EXPECT_EQ(linkPiece("abc", 5, 9), "");

    // The address reaches xdg-open as one argument; a stand-in records it.
    TempDir bin;
    const std::string record = bin.path + "/opened.txt";
    {
        // The inner block closes the script before it is run. It writes only its first argument,
        // so an address split into several arguments would be recorded incomplete.
        std::ofstream script(bin.path + "/xdg-open");
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record << "'\n";
    }
    std::filesystem::permissions(bin.path + "/xdg-open", std::filesystem::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.path + ":" + oldPath).c_str(), 1);

    Opened<CommentGUI> o("com.taviro.Comment");
    ASSERT_NE(o.panel, nullptr);
    TextBox* box = o.panel->commentBox();
    // The first link covers positions 3 to 27 and the second 31 to 48; the presses below use these
    // numbers.
    box->ChangeValue("go https://example.org/a?b=1 ; file:///etc/passwd");
    // A link event in wx wraps the mouse event that caused it, and the panel has to look at that
    // inner event to tell a press from a move or a release.
    auto press = [&](wxEventType mouseType, long start, long end) {
        wxMouseEvent m(mouseType);
        wxTextUrlEvent e(box->GetId(), m, start, end);
        e.SetEventObject(box);
        box->ProcessWindowEvent(e);
    };
    press(wxEVT_MOTION, 3, 27);
    press(wxEVT_LEFT_UP, 3, 27);
    settle(5);
    EXPECT_FALSE(std::filesystem::exists(record)) << "only a left press opens";
    press(wxEVT_LEFT_DOWN, 31, 48);
    settle(5);
    EXPECT_FALSE(std::filesystem::exists(record)) << "only http, https and mailto";
    press(wxEVT_LEFT_DOWN, 3, 27);
    // The program runs as a separate process, so its record may take a while to appear; the loop
    // waits for at most 200 rounds.
    for (int i = 0; i < 200 && !std::filesystem::exists(record); ++i)
        settle(1);
    setenv("PATH", oldPath.c_str(), 1);
    std::ifstream opened(record);
    std::string url;
    std::getline(opened, url);
    EXPECT_EQ(url, "https://example.org/a?b=1");
}

// Sends a press and a release at one spot, straight to the window, so neither the real pointer nor
// the focus matters. The default height lies within the row of boxes.
void clickAt(wxWindow* w, int x, int y = 10)
{
    for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
        wxMouseEvent e(type);
        e.m_x = x;
        e.m_y = y;
        e.m_leftDown = type == wxEVT_LEFT_DOWN;
        e.SetEventObject(w);
        w->ProcessWindowEvent(e);
    }
}

// SetSelection alone sends no event, so the choice event is added to make the panel react as to a
// user.
void choose(Choice* c, int index)
{
    c->SetSelection(index);
    wxCommandEvent e(wxEVT_CHOICE, c->GetId());
    e.SetEventObject(c);
    c->ProcessWindowEvent(e);
}

TEST(BoxRowPanels, BoxesUnderTheClickToggleTheirTapsAndTheListsSetLengthAndDirection)
{
    struct Hit {
        int x, count, box;
    };
    // Boxes are 19 pixels apart starting at 5. Position 612 gives 607 / 19 = 31, the last of 32,
    // while 613 gives 32 and misses. Positions just left of the first box still count as box 0,
    // and a shorter row ends earlier: 100 would be box 5 of 4.
    const Hit hits[] = {{4, 32, 0}, {-3, 32, 0}, {24, 32, 1}, {612, 32, 31}, {613, 32, -1},
                        {640, 32, -1}, {641, 32, -1}, {100, 4, -1}, {80, 4, 3}};
    for (const Hit& h : hits)
        EXPECT_EQ(boxAtPixel(h.x, h.count), h.box) << h.x;

    Opened<LFSRGUI> o("com.taviro.LFSR");
    ASSERT_NE(o.panel, nullptr);
    auto tap = [&](int i) {
        bool v = false;
        o.parameter(i)->getValue(v);
        return v;
    };
    // The list counts from 0 and the length from 1, so entry 7 means 8. Parameters 0 to 31 are the
    // taps, 32 is the length and 33 the direction.
    choose(o.panel->lengthChoice(), 7);
    int32_t length = 0;
    o.parameter(32)->getValue(length);
    EXPECT_EQ(length, 8);
    const bool before = tap(20);
    clickAt(o.panel->canvas(), 5 + 19 * 20 + 3);
    EXPECT_EQ(tap(20), !before) << "a tap past the length still toggles";
    // Beyond the last box, so this click has no tap to toggle.
    clickAt(o.panel->canvas(), 700);
    choose(o.panel->directionChoice(), 1);
    int32_t direction = 0;
    o.parameter(33)->getValue(direction);
    EXPECT_EQ(direction, 1);
    clickAt(o.panel->canvas(), 5 + 19 * 2 + 3);
    // Boxes within the length are outlines (white inside), the rest black.
    o.window->Update();
    const wxImage image = screenshot(o.window, "lfsr_panel");
    // The picture covers the whole window, so canvas positions have to be shifted by where the
    // canvas lies in it.
    const wxPoint origin = o.panel->canvas()->GetScreenPosition() - o.window->GetScreenPosition();
    auto inside = [&](int box) {
        const wxPoint p = origin + wxPoint(5 + 19 * box + 3, 8);
        return wxColour(image.GetRed(p.x, p.y), image.GetGreen(p.x, p.y), image.GetBlue(p.x, p.y));
    };
    // With length 8, box 5 is inside it and box 20 is past it.
    EXPECT_EQ(inside(5), *wxWHITE);
    EXPECT_EQ(inside(20), *wxBLACK);

    // Changed elsewhere: the lists follow.
    o.module->setParameter(o.parameter(32), 16);
    o.panel->parametersChanged({32});
    EXPECT_EQ(o.panel->lengthChoice()->GetSelection(), 15);
}

TEST(BoxRowPanels, TheSequencerOutlinesThePlayingStepAndItsListsSetStartAndEnd)
{
    Opened<GateTriggerSeqGUI> o("com.taviro.GateTriggerSequencer_32");
    ASSERT_NE(o.panel, nullptr);
    auto* sequencer = static_cast<GateTriggerSequencer*>(o.module);
    EXPECT_EQ(o.panel->shownStep(), 0);
    // Entry 7 of the list is step 8, and entry 11 below is step 12; the lists count from 0 and the
    // points from 1.
    choose(o.panel->startChoice(), 7);
    int32_t start = 0;
    o.parameter(sequencer->startPointId())->getValue(start);
    EXPECT_EQ(start, 8);
    choose(o.panel->endChoice(), 11);
    int32_t end = 0;
    o.parameter(sequencer->endPointId())->getValue(end);
    EXPECT_EQ(end, 12);
    bool step = true;
    o.parameter(9)->getValue(step);
    clickAt(o.panel->canvas(), 5 + 19 * 9 + 10);
    bool now = step;
    o.parameter(9)->getValue(now);
    EXPECT_NE(now, step);

    // The playing step comes from the module's processing: a gate input of
    // rising edges moves it.
    std::vector<float> gates(o.h.block() * 8, 0.0f);
    for (size_t i = 0; i < gates.size(); i += 64)
        gates[i] = 1.0f;
    o.h.feed(o.module, 0, gates);
    o.h.render(o.module, gates.size());
    o.window->onGuiIdle(20.0);
    EXPECT_EQ(o.panel->shownStep(), sequencer->currentStep());
    // The panel started at step 0, so a different number shows that it really followed and that
    // the two did not merely agree at rest.
    EXPECT_NE(o.panel->shownStep(), 0);
    screenshot(o.window, "gate_trigger_sequencer_panel");
}

TEST(MapPanel, LoadAndSaveButtonsAskForAFileAndHandItToTheMap)
{
    Opened<MapGUI> o("com.taviro.SampleMap");
    ASSERT_NE(o.panel, nullptr);
    TempDir dir;
    const std::string path = dir.path + "/map.txt";
    std::vector<FileDialogRequest> asked;
    bool accept = true;
    // The hook stands in for the file dialog and records each request. It refers to local
    // variables, so it must be removed before the test ends.
    setFileDialogHookForTests([&](const FileDialogRequest& r) {
        asked.push_back(r);
        FileDialogAnswer a;
        a.ok = accept;
        if (accept)
            a.paths.push_back(path);
        return a;
    });
    auto press = [&](int id) {
        wxCommandEvent e(wxEVT_MENU, id);
        o.window->actionBar()->ProcessWindowEvent(e);
    };
    press(o.panel->saveId());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].style & wxFD_OVERWRITE_PROMPT);
    // The request leaves directory, name and filter empty, so the map panel proposes nothing of
    // its own.
    EXPECT_TRUE(asked[0].directory.empty() && asked[0].fileName.empty() && asked[0].wildcard.empty());
    EXPECT_TRUE(std::filesystem::exists(path)) << "saved through the map";
    const auto written = std::filesystem::file_size(path);
    // The load is cancelled this time: the dialog is still asked for, but the saved file must keep
    // its size.
    accept = false;
    press(o.panel->loadId());
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[1].style & wxFD_OPEN);
    EXPECT_EQ(std::filesystem::file_size(path), written);
    setFileDialogHookForTests({});
    screenshot(o.window, "map_panel");
}

TEST(MatrixPanels, SequencerStepsAndRangeFieldsEditTheModuleAndTheLightsFollowThePlayingStep)
{
    Opened<MatrixSequencerGUI> o("com.taviro.MatrixSequencer_4");
    ASSERT_NE(o.panel, nullptr);
    auto* sequencer = static_cast<MatrixSequencer*>(o.module);
    // A cell has three ids in a row: the switch, then the knob's value, then the light for the
    // playing step.
    const int base = sequencer->cellId(1, 2);
    TKnob* knob = o.panel->knob(base + 1);
    CheckBox* box = o.panel->checkBox(base);
    LED2* light = o.panel->light(base + 2);
    ASSERT_TRUE(knob && box && light);
    EXPECT_EQ(o.panel->getParameter(knob->GetId()), o.parameter(base + 1));
    // The light only displays, so its control is not tied to a parameter that it could edit.
    EXPECT_EQ(o.panel->getParameter(light->GetId()), nullptr);

    knob->SetValue(255);
    wxCommandEvent turned(wxEVT_SLIDER, knob->GetId());
    turned.SetEventObject(knob);
    knob->ProcessWindowEvent(turned);
    // The knob runs from 0 to 255, and its top position must be the parameter's full range.
    EXPECT_DOUBLE_EQ(o.parameter(base + 1)->valueToNormalized(), 1.0);

    bool enabled = false;
    o.parameter(base)->getValue(enabled);
    box->SetValue(!enabled);
    wxCommandEvent checked(wxEVT_CHECKBOX, box->GetId());
    checked.SetEventObject(box);
    box->ProcessWindowEvent(checked);
    bool now = enabled;
    o.parameter(base)->getValue(now);
    EXPECT_NE(now, enabled);

    Parameter* min = o.parameter(MatrixSequencer::minId);
    const std::string before = min->getText();
    struct Case {
        std::string text;
        bool taken;
    };
    // Both ends of the user range are still accepted. Text that is no number, an empty field and a
    // number far outside are refused.
    const Case cases[] = {{doubleToString(min->getUserMin()), true}, {doubleToString(min->getUserMax()), true},
                          {"abc", false}, {"", false}, {"1e300", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double old = 0.0;
        // Read anew for each case, because the accepted cases before it have changed the value.
        min->getValue(old);
        o.panel->minField()->ChangeValue(c.text);
        wxCommandEvent enter(wxEVT_TEXT_ENTER, o.panel->minField()->GetId());
        o.panel->minField()->ProcessWindowEvent(enter);
        double v = 0.0;
        min->getValue(v);
        if (c.taken) {
            double typed = 0.0;
            TStringToDouble(c.text, typed);
            // Compared with the number parsed from the text, not with the range's end, as writing
            // it out may have rounded it.
            EXPECT_DOUBLE_EQ(v, typed);
        } else {
            EXPECT_DOUBLE_EQ(v, old);
            EXPECT_NE(o.panel->minField()->GetValue(), c.text);
        }
    }

    // Lights start dark and follow the active-position parameters; a batch
    // of light ids alone leaves the status line.
    EXPECT_FALSE(light->isLit());
    o.window->SetStatusText("before", 0);
    o.module->setParameter(o.parameter(base + 2), true);
    o.panel->parametersChanged({base + 2});
    o.panel->onIdle(16.0);
    EXPECT_TRUE(light->isLit());
    EXPECT_EQ(o.window->GetStatusBar()->GetStatusText(0), "before");
    // Now the batch also holds the knob's id, and the status line names that parameter instead of
    // the light's.
    o.panel->parametersChanged({base + 1, base + 2});
    EXPECT_TRUE(o.window->GetStatusBar()->GetStatusText(0).StartsWith(
        wxString::FromUTF8(o.parameter(base + 1)->getName())));
    screenshot(o.window, "matrix_sequencer_panel");
}

TEST(MatrixPanels, TheMixerHoldsAKnobPerInputAndOutputThatSetsItsGain)
{
    Opened<MatrixMixerGUI> o("com.taviro.MatrixMixer_16");
    ASSERT_NE(o.panel, nullptr);
    EXPECT_EQ(o.panel->knobCount(), 256u);
    // The knobs' ids run through the 16 by 16 grid line by line, so this is id 53.
    const int id = 3 * 16 + 5;
    TKnob* knob = o.panel->knob(id);
    ASSERT_NE(knob, nullptr);
    knob->SetValue(255);
    wxCommandEvent turned(wxEVT_SLIDER, knob->GetId());
    knob->ProcessWindowEvent(turned);
    EXPECT_DOUBLE_EQ(o.parameter(id)->valueToNormalized(), 1.0);
    o.module->setParameter(o.parameter(id), 0.0);
    o.panel->parametersChanged({id});
    // The knob takes whole numbers, so the position is the normalized value times 255 with the
    // fraction cut off.
    EXPECT_EQ(knob->GetValue(), static_cast<int>(o.parameter(id)->valueToNormalized() * 255.0));
    Opened<MatrixMixerGUI> small("com.taviro.MatrixMixerS_4");
    ASSERT_NE(small.panel, nullptr);
    screenshot(small.window, "matrix_mixer_panel");
}

TEST(VariablesMultiPanel, MarksShareOneScaleAndADragKeepsEachValueInsideItsOwnRange)
{
    Opened<VariablesMultiGUI> o("com.taviro.VariablesMulti_8");
    ASSERT_NE(o.panel, nullptr);
    VariablesMultiCanvas* c = o.panel->canvas();
    EXPECT_DOUBLE_EQ(c->rangeMin(), 0.0);
    EXPECT_DOUBLE_EQ(c->rangeMax(), 1.0);
    struct Hit {
        int x, index;
    };
    // Marks are 20 pixels apart from 40 on: 60 gives 1, 199 gives 7 and 200 is past the eighth.
    // Cutting toward zero lets 21 to 39 count as mark 0 too, while 10 is too far left.
    for (const Hit& h : {Hit{21, 0}, Hit{40, 0}, Hit{59, 0}, Hit{60, 1}, Hit{199, 7}, Hit{200, -1}, Hit{10, -1}})
        EXPECT_EQ(c->indexAt(h.x), h.index) << h.x;

    // A wider range for one value widens the scale for all.
    ASSERT_TRUE(o.parameter(3)->setUserMax(10.0));
    o.module->setParameter(o.parameter(3), 5.0);
    // Two values are reported at once, and the status line shows the last of them.
    o.panel->parametersChanged({2, 3});
    EXPECT_DOUBLE_EQ(c->rangeMax(), 10.0);
    EXPECT_TRUE(o.window->GetStatusBar()->GetStatusText(0).StartsWith("Value 3 : "));
    EXPECT_LE(o.window->GetStatusBar()->GetStatusText(0).size(), 30u);
    c->Update();
    settle(2);
    const int h = c->drawingHeight();
    ASSERT_GT(h, 0);
    // Rows count down from the top, so a value halfway up the scale of 10 lies half the height
    // above the bottom.
    EXPECT_EQ(c->yOf(5.0), h - h / 2);

    auto mouse = [&](wxEventType type, int x, int y, bool down) {
        wxMouseEvent e(type);
        e.m_x = x;
        e.m_y = y;
        e.m_leftDown = down;
        e.SetEventObject(c);
        c->ProcessWindowEvent(e);
    };
    // Above the top: value 1 takes its own maximum (1), not the scale's 10.
    mouse(wxEVT_LEFT_DOWN, 65, 50, true);
    mouse(wxEVT_MOTION, 65, -40, true);
    double v = 0.0;
    o.parameter(1)->getValue(v);
    EXPECT_DOUBLE_EQ(v, 1.0);
    // The drag jumps from value 1 to value 3 and below the plot, so value 3 takes its own minimum.
    mouse(wxEVT_MOTION, 105, h + 40, true);
    o.parameter(3)->getValue(v);
    EXPECT_DOUBLE_EQ(v, 0.0);
    mouse(wxEVT_LEFT_UP, 105, h + 40, false);
    EXPECT_FALSE(c->HasCapture());
    screenshot(o.window, "variables_multi_panel");

    // Every range collapsed to one point: nothing divides by zero.
    for (int i = 0; i < 8; ++i) {
        o.parameter(i)->setUserMin(0.0);
        o.parameter(i)->setUserMax(0.0);
    }
    o.panel->parametersChanged({0});
    // With no range to scale by, the mark falls back to the bottom row.
    EXPECT_EQ(c->yOf(0.0), c->drawingHeight());
    // A whole drag and a repaint also have to get through with the empty scale, since both turn
    // rows into values or values into rows.
    mouse(wxEVT_LEFT_DOWN, 45, 10, true);
    mouse(wxEVT_MOTION, 45, 20, true);
    mouse(wxEVT_LEFT_UP, 45, 20, false);
    c->Update();
}

}  // namespace
}  // namespace taviro::test
