// Real input on the modules' own panels: the pointer and the keyboard go
// through the toolkit's action simulator (and XTest for the wheel) over a
// shown module window, and each edit reaches the module (the display is
// shared, so this program runs alone).
#include "PanelTestSupport.h"
#include "ModuleTestSupport.h"

#include "core/CoreServices.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/panels/MonitorGUI.h"
#include "gui/panels/control/BoxRow.h"
#include "gui/panels/control/CommentGUI.h"
#include "gui/panels/control/ControlPanels.h"
#include "gui/panels/timing/TimingPanels.h"
#include "gui/panels/midifilter/MIDIGraphGUI.h"
#include "gui/timeline/WaveViewContained.h"
#include "modules/buffers/BasicAudioBuffer2.h"
#include "modules/mixing/WaveViewer.h"
#include "settings/ConfigStore.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <wx/uiaction.h>

namespace taviro::test {
namespace {

// Drives module panels with simulated pointer, wheel and keyboard input and checks the result on
// the module rather than on the control. Most tests open a panel through Shown, act on one of its
// controls, let the event loop settle and then read the parameter back by id. The monitor test
// instead builds its own Harness and watches the module's metering state. Input goes to screen
// positions, so a window has to be shown and raised before anything is sent to it.
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

template <class Panel>
struct Shown : ShownPanel<Panel> {
    // Places the window at (60, 60) instead of the base's default of 40; the base destructor
    // closes it again.
    explicit Shown(const std::string& type) : ShownPanel<Panel>(type, 60) {}
};

TEST(PanelPointer, ClickingTheBufferPanelsSecondSwitchSetsOnlyThatParameter)
{
    Shown<WaveViewContained> o("com.taviro.BasicAudioBuffer2_1");
    // The panel is null when the module could not be made or its window holds another panel type,
    // so stop before using it.
    ASSERT_NE(o.panel, nullptr);
    auto boolOf = [&](int id) {
        bool v = false;
        o.parameter(id)->getValue(v);
        return v;
    };
    // Both values are read before the click, so the checks hold whatever the defaults are.
    const bool first = boolOf(BasicAudioBuffer2::monoFilesId);
    const bool before = boolOf(BasicAudioBuffer2::immediateClearId);
    click(o.panel->checkBox(1));
    EXPECT_EQ(boolOf(BasicAudioBuffer2::immediateClearId), !before);
    EXPECT_EQ(boolOf(BasicAudioBuffer2::monoFilesId), first);

    // The wheel over the interpolation list picks the previous entry.
    Choice* choice = o.panel->choice();
    int32_t mode = 0;
    o.parameter(BasicAudioBuffer2::interpolationId)->getValue(mode);
    // At entry 0 there would be no previous entry to step to.
    ASSERT_GT(mode, 0);
    wheelOver(choice, 1);
    int32_t now = 0;
    o.parameter(BasicAudioBuffer2::interpolationId)->getValue(now);
    EXPECT_EQ(now, mode - 1);
}

TEST(PanelPointer, TypingASizeIntoTheWaveViewerPanelAndPressingReturnSetsIt)
{
    Shown<WaveViewContained> o("com.taviro.WaveViewer_1");
    ASSERT_NE(o.panel, nullptr);
    click(o.panel->valueBox());
    // With the old text selected, typing replaces it; otherwise the digits would be mixed into the
    // existing number.
    o.panel->valueBox()->SelectAll();
    wxUIActionSimulator sim;
    sim.Text("250");
    sim.Char(WXK_RETURN);
    settle(10);
    double size = 0.0;
    o.parameter(WaveViewer::sizeId)->getValue(size);
    EXPECT_DOUBLE_EQ(size, 250.0);
}

TEST(PanelPointer, TheMonitorsCloseButtonShutsItAndEndsTheMonitoring)
{
    Harness h;
    Modlet* gain = h.adopt(Factory::getInstance()->newInstance(&h.context, "com.taviro.Gain", ""));
    ASSERT_NE(gain, nullptr);
    MonitorGUI* monitor = openModuleMonitor(gain, nullptr);
    ASSERT_NE(monitor, nullptr);
    settle(30);
    EXPECT_TRUE(gain->isMetering());
    click(monitor->closeButton());
    settle(5);
    EXPECT_FALSE(gain->isMetering());
}

TEST(PanelPointer, DraggingOverTheRemapperCurveRaisesThePointsUnderThePointer)
{
    Shown<MIDIGraphGUI> o("com.taviro.MIDICCValueRemapper");
    ASSERT_NE(o.panel, nullptr);
    MIDIGraphCanvas* c = o.panel->canvas();
    // Screen point at the middle of column i, 10 pixels below the canvas top, where the curve is
    // expected to reach 127.
    auto at = [&](int i) {
        return c->ClientToScreen(wxPoint(static_cast<int>(c->leftMargin() + (i + 0.5) * c->columnWidth()), 10));
    };
    wxUIActionSimulator sim;
    sim.MouseMove(at(20));
    settle(5);
    sim.MouseDown();
    settle(5);
    // The pointer stops at columns 20, 28, 36, 44, 52 and 60 only. Columns 33 and 47, checked
    // below, lie between stops, so the panel has to fill in what the pointer skipped.
    for (int i = 20; i <= 60; i += 8) {
        sim.MouseMove(at(i));
        settle(3);
    }
    sim.MouseUp();
    settle(5);
    for (int i : {20, 33, 47, 60}) {
        int32_t v = 0;
        o.parameter(i)->getValue(v);
        EXPECT_EQ(v, 127) << i;
    }
    // Column 70 lies beyond the drag's end at 60 and must still map to itself.
    int32_t untouched = 0;
    o.parameter(70)->getValue(untouched);
    EXPECT_EQ(untouched, 70);
}

TEST(PanelPointer, TypingIntoTheCommentWritesItAtEachKeyAndReturnBreaksTheLine)
{
    Shown<CommentGUI> o("com.taviro.Comment");
    ASSERT_NE(o.panel, nullptr);
    click(o.panel->commentBox());
    wxUIActionSimulator sim;
    sim.Text("ab");
    // Waiting here shows that the text arrives without Return; the check after it reports the
    // actual text if the wait gives up.
    settleUntil([&] { return o.parameter(0)->getText() == "ab"; });
    EXPECT_EQ(o.parameter(0)->getText(), "ab");
    sim.Char(WXK_RETURN);
    sim.Text("c");
    settleUntil([&] { return o.parameter(0)->getText() == "ab\nc"; });
    EXPECT_EQ(o.parameter(0)->getText(), "ab\nc");
}

TEST(PanelPointer, ClickingABoxOfTheShiftRegisterAndTheSequencerTogglesIt)
{
    auto clickBox = [](wxWindow* row, int box) {
        wxUIActionSimulator sim;
        // Boxes are taken as 19 pixels apart from x = 5, and 9 more lands near the middle: box 6
        // is clicked at 5 + 114 + 9 = 128, box 3 at 71.
        sim.MouseMove(row->ClientToScreen(wxPoint(5 + 19 * box + 9, 14)));
        settle(5);
        sim.MouseClick();
        settle(10);
    };
    {
        // The block's end closes this window before the sequencer's opens at the same place.
        Shown<LFSRGUI> o("com.taviro.LFSR");
        ASSERT_NE(o.panel, nullptr);
        bool before = false, after = false;
        // The parameter id equals the index of the clicked box.
        o.parameter(6)->getValue(before);
        clickBox(o.panel->canvas(), 6);
        o.parameter(6)->getValue(after);
        EXPECT_NE(after, before);
    }
    {
        Shown<GateTriggerSeqGUI> o("com.taviro.GateTriggerSequencer_32");
        ASSERT_NE(o.panel, nullptr);
        bool before = false, after = false;
        o.parameter(3)->getValue(before);
        clickBox(o.panel->canvas(), 3);
        o.parameter(3)->getValue(after);
        EXPECT_NE(after, before);
    }
}

}  // namespace
}  // namespace taviro::test
