// The envelope modules' panel opens the curve view on the module's own
// curve: clicks in the view reach the module's points, the slide mode box
// reaches the module, and a closed view can be opened afresh.
#include "GuiTestSupport.h"
#include "ModuleTestSupport.h"

#include "settings/ConfigStore.h"
#include "core/Modlet.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"
#include "gui/curves/CurveView.h"

#include <wx/statusbr.h>

namespace taviro::test {
namespace {

// Two tests drive an envelope module's panel and curve view by sending synthetic wx events
// straight to the windows, then compare the module's points with what the view's graph layer
// holds. Each test sets Application.baseDir to a temporary folder before building the harness,
// opens the module's GUI and casts down to its panel, and ends by closing the GUI and then
// removing the setting. Calls to settle separate steps from the checks that depend on them.
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// ProcessWindowEvent runs the handlers before it returns, so effects can be checked right after a
// call. The left button counts as held only in the press event, not in the release.
void click(wxWindow* w, wxEventType type, int x, int y)
{
    wxMouseEvent e(type);
    e.m_x = x;
    e.m_y = y;
    e.m_leftDown = type == wxEVT_LEFT_DOWN;
    e.SetEventObject(w);
    w->ProcessWindowEvent(e);
}

TEST(CurveView, EditEnvelopeOpensTheModulesCurveAndClicksAddPointsToIt)
{
    TempDir folder;
    writeConfigString("Application.baseDir", folder.path);
    Harness h;
    Modlet* m = h.adopt(Factory::getInstance()->newInstance(&h.context, "com.taviro.GraphicalTriggeredEnvelope", ""));
    // m and curve are one object seen through two types, so edits made in the view are checked on
    // the module itself.
    auto* curve = dynamic_cast<CurveDB*>(m);
    ASSERT_NE(curve, nullptr);
    ASSERT_TRUE(m->openGUI(nullptr));
    auto* window = dynamic_cast<GUIContainer*>(m->getGUI());
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<EnvelopeGUI*>(window->panel());
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->controlsByParameter().empty()) << "the parameters keep their controls";
    settle(3);

    // A failed ASSERT in here leaves only the lambda, not the test, so the code after each call
    // checks editorFrame() itself.
    auto pressEdit = [&] {
        wxWindow* b = panel->FindWindow(panel->editButtonId());
        ASSERT_NE(b, nullptr);
        wxCommandEvent e(wxEVT_MENU, b->GetId());
        e.SetEventObject(b);
        b->ProcessWindowEvent(e);
        settle(3);
    };
    pressEdit();
    CurveViewFrame* frame = panel->editorFrame();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->view, nullptr);
    CurveView* view = frame->view;
    EXPECT_EQ(frame->GetTitle(), wxString::FromUTF8(m->getDisplayName()));
    // The module may start with points of its own, so later counts are relative to this one.
    const size_t before = curve->getPoints().size();
    EXPECT_EQ(view->graphLayer()->points().size(), before);
    screenshot(view, "curve-view");
    EXPECT_GE(view->contentWidth(), 10) << "the first paint sets the scroll bar";

    // A click at timeline column 200, row 40 of the plot.
    click(view, wxEVT_LEFT_DOWN, 5 + 200, 12 + 40);
    click(view, wxEVT_LEFT_UP, 5 + 200, 12 + 40);
    const CurvePointMap& points = curve->getPoints();
    EXPECT_EQ(points.size(), before + 1);
    // At 128 columns per unit of x, column 200 gives 1.5625, which a double holds exactly, so
    // looking it up by key is reliable.
    EXPECT_EQ(points.count(200 / 128.0), 1u);
    EXPECT_TRUE(frame->GetStatusBar()->GetStatusText(0).StartsWith("x: 1.562500 y: ")) << frame->GetStatusBar()->GetStatusText(0);

    // Typed keys reach the layer through the frame: Delete removes the selection.
    click(view, wxEVT_LEFT_DOWN, 5 + 200, 12 + 40);
    // The spot now holds a point, so this second click selects it instead of adding another.
    click(view, wxEVT_LEFT_UP, 5 + 200, 12 + 40);
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = WXK_DELETE;
    key.SetEventObject(frame);
    frame->ProcessWindowEvent(key);
    EXPECT_EQ(curve->getPoints().count(200 / 128.0), 0u);

    // Slide mode.
    CheckBox* slide = panel->slideBox();
    slide->SetValue(true);
    wxCommandEvent box(wxEVT_CHECKBOX, slide->GetId());
    box.SetEventObject(slide);
    box.SetInt(1);
    slide->ProcessWindowEvent(box);
    EXPECT_TRUE(curve->isSlideMode());

    // Closing the frame clears the panel's record; Edit opens a new one.
    frame->Destroy();
    // wx defers the deletion of a destroyed top-level window to idle time. From here on frame and
    // view must not be used.
    settle(3);
    EXPECT_EQ(panel->editorFrame(), nullptr);
    pressEdit();
    EXPECT_NE(panel->editorFrame(), nullptr);
    m->closeGUI();
    settle(3);
    removeConfigKey("Application.baseDir");
}

TEST(CurveView, AnOpenEditorShowsTheCurveOfAPresetChosenInTheModuleWindow)
{
    TempDir folder;
    writeConfigString("Application.baseDir", folder.path);
    Harness h;
    Modlet* m = h.adopt(Factory::getInstance()->newInstance(&h.context, "com.taviro.GraphicalTriggeredEnvelope", ""));
    auto* curve = dynamic_cast<CurveDB*>(m);
    ASSERT_NE(curve, nullptr);
    // Preset 0 holds two points, preset 1 three others.
    while (!curve->getPoints().empty())
        curve->deletePoint(curve->getPoints().begin()->first);
    curve->addPoint(0.0, 0.0);
    curve->addPoint(1.0, 1.0);
    m->addPreset(false, true);
    // Preset 1 keeps (0, 0) from the first curve, so its points lie at x = 0, 0.5 and 2.
    curve->deletePoint(1.0);
    curve->addPoint(0.5, 0.25);
    curve->addPoint(2.0, 0.75);
    m->addPreset(false, true);
    ASSERT_GE(m->getPresets().size(), 2u);

    ASSERT_TRUE(m->openGUI(nullptr));
    auto* window = dynamic_cast<GUIContainer*>(m->getGUI());
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<EnvelopeGUI*>(window->panel());
    ASSERT_NE(panel, nullptr);
    settle(3);
    panel->openEditor();
    settle(3);
    CurveView* view = panel->editorFrame() ? panel->editorFrame()->view : nullptr;
    ASSERT_NE(view, nullptr);
    // Reads the layer afresh on each call, so it gives what the view holds now, not the module's
    // points.
    auto shown = [&] {
        std::vector<std::pair<double, double>> xy;
        for (const auto& [key, p] : view->graphLayer()->points())
            xy.emplace_back(p.x, p.y);
        return xy;
    };
    EXPECT_EQ(shown().size(), 3u);

    // Choosing preset 0 in the window's list loads it; the editor, still
    // open, shows its curve at the next idle poll.
    Choice* presets = window->presetChoice();
    ASSERT_NE(presets, nullptr);
    ASSERT_GT(presets->GetCount(), 0u);
    presets->SetSelection(0);
    wxCommandEvent chosen(wxEVT_CHOICE, presets->GetId());
    chosen.SetEventObject(presets);
    // The selection is set and its event sent by hand, both with index 0, as a user's choice would
    // do.
    chosen.SetInt(0);
    presets->ProcessWindowEvent(chosen);
    settle(3);
    // Stops here if the module itself did not load the preset, so a later failure points to the
    // view.
    ASSERT_EQ(curve->getPoints().size(), 2u);
    view->onGuiIdle(60.0);
    settle(5);
    EXPECT_EQ(shown(), (std::vector<std::pair<double, double>>{{0.0, 0.0}, {1.0, 1.0}}));
    view->Refresh();
    // Update paints at once what Refresh marked, so drawnPoints() is checked after a fresh paint.
    view->Update();
    settle(5);
    EXPECT_EQ(view->graphLayer()->drawnPoints().size(), 2u);
    screenshot(view, "curve-view-after-preset");

    m->closeGUI();
    settle(3);
    removeConfigKey("Application.baseDir");
}

}  // namespace
}  // namespace taviro::test
