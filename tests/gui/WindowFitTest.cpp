// Module windows as a musician meets them: whole tool-bar rows, sliders
// where their values are, the preset choice after Add and the file shown
// once. Run on the shared virtual display, on one of their own, and on one
// of their own under a window manager (MODLET_TEST_WINDOW_MANAGER, see
// GuiTestSupport.h), whose decorations and size hints change what a
// frame's size means.
#include "GuiTestSupport.h"
#include "ModuleTestSupport.h"

#include "core/Modlet.h"
#include "core/Parameter.h"
#include "core/WindowStacking.h"
#include "factory/Factory.h"
#include "gui/GenericPanel.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/EditDialogs.h"
#include "gui/dialogs/FileDialogs.h"
#include "core/ModletGroup.h"
#include "WhileModal.h"
#include "DisplayWindows.h"
#include "media/MediaPool.h"
#include "media/AudioFileLibrary.h"
#include "persistence/commands/CommandProcessor.h"
#include "base/Singleton.h"

#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>
#include <functional>

namespace taviro::test {
namespace {

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

GUIContainer* windowOf(Modlet* m) { return dynamic_cast<GUIContainer*>(m->getGUI()); }

Modlet* make(Harness& h, const std::string& type)
{
    Modlet* m = Factory::getInstance()->newInstance(&h.context, type, "");
    EXPECT_NE(m, nullptr) << type;
    return m ? h.adopt(m) : nullptr;
}

GUIContainer* open(Modlet* m)
{
    EXPECT_TRUE(m->openGUI(nullptr));
    GUIContainer* w = windowOf(m);
    EXPECT_NE(w, nullptr);
    if (w)
        w->show(true);
    settle(underWindowManager() ? 40 : 20);
    return w;
}

void forEachDescendant(wxWindow* w, const std::function<void(wxWindow*)>& f)
{
    for (wxWindow* c : w->GetChildren()) {
        if (c->IsTopLevel())
            continue;
        f(c);
        forEachDescendant(c, f);
    }
}

// The client area holds the content's best size, and every shown control
// of the two tool-bar rows lies wholly inside it.
void expectWhole(GUIContainer* w, const std::string& what)
{
    SCOPED_TRACE(what);
    ASSERT_NE(w, nullptr);
    const wxSize need = w->GetSizer()->GetMinSize(), have = w->GetClientSize();
    EXPECT_GE(have.x, need.x) << "client " << have.x << "x" << have.y << ", content " << need.x << "x" << need.y;
    EXPECT_GE(have.y, need.y) << "client " << have.x << "x" << have.y << ", content " << need.x << "x" << need.y;
    const wxRect client(w->ClientToScreen(wxPoint(0, 0)), have);
    for (TToolBar* bar : {w->presetBar(), w->actionBar()}) {
        if (!bar)
            continue;
        EXPECT_GE(bar->GetSize().x, bar->GetBestSize().x);
        for (wxWindow* c : bar->GetChildren()) {
            if (!c->IsShown())
                continue;
            const wxRect r = c->GetScreenRect();
            EXPECT_TRUE(client.Contains(r)) << c->GetLabel().utf8_string() << " at " << r.x - client.x << ","
                                            << r.y - client.y << " size " << r.width << "x" << r.height
                                            << " in a client of " << have.x << "x" << have.y;
        }
    }
}

// A fresh media pool knowing the example MIDI file.
struct PoolWithMelody {
    PoolWithMelody()
    {
        VUDA::Factory::getInstance()->load();
        MediaPool::destroyInstance();
        singletons::rearmAll();
        MediaPool::getInstance()->buildFileTypes();
        EXPECT_GE(MediaPool::getInstance()->load(std::string(MODLET_SOURCE_RESOURCES_DIR) + "/midi/melody.mid"), 0);
    }
    ~PoolWithMelody()
    {
        MediaPool::destroyInstance();
        singletons::rearmAll();
    }
};

TEST(WindowFit, ModuleWindowsShowBothToolBarRowsWhole)
{
    PoolWithMelody pool;
    Harness h;
    for (const char* type : {"com.taviro.BiquadFilter", "com.taviro.MidiStepSequencer", "com.taviro.MIDIFilePlayer_1",
                             "com.taviro.Gain", "com.taviro.ADSREnvelope"}) {
        Modlet* m = make(h, type);
        ASSERT_NE(m, nullptr);
        GUIContainer* w = open(m);
        expectWhole(w, type);
        screenshot(w, std::string("fit-") + type + (underWindowManager() ? "-wm" : ""));
        m->closeGUI();
        settle(2);
    }
}

TEST(WindowFit, AReopenedWindowAndASmallSavedSizeHoldTheirContent)
{
    Harness h;
    Modlet* osc = make(h, "com.taviro.Oscillator");
    ASSERT_NE(osc, nullptr);
    expectWhole(open(osc), "first opening");
    osc->closeGUI();
    settle(4);
    expectWhole(open(osc), "reopened");
    osc->closeGUI();
    settle(4);
    // A layout saved with a window smaller than its content.
    Modlet* filter = make(h, "com.taviro.BiquadFilter");
    ASSERT_NE(filter, nullptr);
    filter->setWindowGeometry({100.0f, 100.0f, 200.0f, 60.0f});
    GUIContainer* w = open(filter);
    expectWhole(w, "saved 200 x 60");
    // A larger saved size is kept.
    filter->closeGUI();
    settle(4);
    const wxSize big(700, 500);
    filter->setWindowGeometry({100.0f, 100.0f, float(big.x), float(big.y)});
    w = open(filter);
    ASSERT_NE(w, nullptr);
    EXPECT_GE(w->GetSize().x, big.x - 1);
    EXPECT_GE(w->GetSize().y, big.y - 1);
    filter->closeGUI();
    settle(2);
}


// Every control of the window's panel lies wholly inside its client area
// and shows its whole text: a text box at least as wide as its value.
void expectControlsWhole(GUIContainer* w, const std::string& what)
{
    SCOPED_TRACE(what);
    ASSERT_NE(w, nullptr);
    const wxRect client(w->ClientToScreen(wxPoint(0, 0)), w->GetClientSize());
    wxWindow* panel = w->panel() ? w->panel()->asWindow() : nullptr;
    ASSERT_NE(panel, nullptr);
    forEachDescendant(panel, [&](wxWindow* c) {
        if (!c->IsShownOnScreen() || dynamic_cast<wxScrolledWindow*>(c))
            return;
        const wxRect r = c->GetScreenRect();
        EXPECT_TRUE(client.Contains(r)) << c->GetName().utf8_string() << " \"" << c->GetLabel().utf8_string()
                                        << "\" at " << r.x - client.x << "," << r.y - client.y << " size "
                                        << r.width << "x" << r.height << " in a client of " << client.width << "x"
                                        << client.height;
        if (auto* box = dynamic_cast<wxTextCtrl*>(c); box && !box->IsMultiLine()) {
            const int text = box->GetTextExtent(box->GetValue()).x;
            EXPECT_GE(r.width, text + 8) << "the box of \"" << box->GetValue().utf8_string() << "\"";
        }
    });
}

// A layout saved with a window open reopens it at the saved size with every
// control whole, however often it is opened: the value box beside a slider
// shows its whole value.
TEST(WindowFit, ASavedWindowOpensWithEveryControlWhole)
{
    Harness h;
    for (const char* type : {"com.taviro.Gain", "com.taviro.basic.GraphicalEnvelope_4", "com.taviro.GraphicalTriggeredEnvelope"}) {
        Modlet* m = make(h, type);
        ASSERT_NE(m, nullptr);
        GUIContainer* w = open(m);
        expectControlsWhole(w, std::string(type) + " first opening");
        const WindowGeometry saved = w->getGeometry();
        m->closeGUI();
        settle(4);
        for (int opening = 0; opening < 5; ++opening) {
            m->setWindowGeometry(saved);
            w = open(m);
            expectControlsWhole(w, std::string(type) + " opening " + std::to_string(opening) + " at the saved size");
            if (opening == 0)
                screenshot(w, std::string("fit-saved-") + type + (underWindowManager() ? "-wm" : ""));
            m->closeGUI();
            settle(4);
        }
    }
}

// Module windows whose rows a short scrolled area cut off: the clock's
// large digits, the buffer granulator's last slider rows. Every control of
// the panel lies inside the window's client area and inside the panel's
// own area, as the window first opens and once it is made taller (900
// pixels high), when the panel takes the room it gained. Screenshots: fit-rows-TYPE(-tall)(-wm).png.
TEST(WindowFit, EveryRowOfAGenericPanelIsInViewAsItOpensAndWhenTheWindowGrows)
{
    Harness h;
    const std::string suffix = underWindowManager() ? "-wm" : "";
    for (const char* type : {"com.taviro.Clock", "com.taviro.BufferGranulator", "com.taviro.Gain",
                             "com.taviro.ADSREnvelope", "com.taviro.Oscillator"}) {
        SCOPED_TRACE(type);
        Modlet* m = make(h, type);
        ASSERT_NE(m, nullptr);
        GUIContainer* w = open(m);
        ASSERT_NE(w, nullptr);
        wxWindow* panel = w->panel() ? w->panel()->asWindow() : nullptr;
        ASSERT_NE(panel, nullptr);
        for (const std::string& c : controlsOutOfView(w, panel))
            ADD_FAILURE() << "as it opens, " << w->GetClientSize().x << "x" << w->GetClientSize().y << ": " << c;
        screenshot(w, std::string("fit-rows-") + type + suffix);
        w->SetSize(w->GetSize().x, 900);
        settleUntil([&] { return w->GetSize().y >= 900 || w->GetSize().y >= wxDisplay(0u).GetClientArea().height; },
                    std::chrono::seconds(5));
        settle(underWindowManager() ? 40 : 20);
        for (const std::string& c : controlsOutOfView(w, panel))
            ADD_FAILURE() << "made taller, " << w->GetClientSize().x << "x" << w->GetClientSize().y << ": " << c;
        // The panel takes the room the window gained, its rows below the
        // tool bars as before.
        const wxRect client(w->ClientToScreen(wxPoint(0, 0)), w->GetClientSize());
        EXPECT_GE(panel->GetScreenRect().GetBottom(), client.GetBottom() - 1)
            << "a panel " << panel->GetSize().y << " high in a client " << client.height << " high";
        screenshot(w, std::string("fit-rows-") + type + "-tall" + suffix);
        m->closeGUI();
        settle(4);
    }
}

// Windows with no saved place open one below and right of the other from
// the screen's centre, not all at one spot, each inside the screen.
TEST(WindowFit, NewWindowsCascadeInsideTheScreen)
{
    // A new window keeps off every title bar on the screen, other
    // programs' too: on a display shared with other tests their windows
    // decide where ours go. The own and wm runs hold this on displays of
    // their own.
    if (!onOwnDisplay())
        GTEST_SKIP() << "needs a display of its own";
    Harness h;
    const wxRect area = wxDisplay(0u).GetClientArea();
    std::vector<Modlet*> modules;
    std::vector<wxPoint> corners;
    for (const char* type : {"com.taviro.Gain", "com.taviro.BiquadFilter", "com.taviro.Oscillator"}) {
        Modlet* m = make(h, type);
        ASSERT_NE(m, nullptr);
        GUIContainer* w = open(m);
        ASSERT_NE(w, nullptr);
        const wxRect r = w->GetRect();
        EXPECT_TRUE(area.Contains(r)) << type << " at " << r.x << "," << r.y << " " << r.width << "x" << r.height;
        corners.push_back(r.GetPosition());
        modules.push_back(m);
    }
    for (size_t i = 1; i < corners.size(); ++i) {
        EXPECT_GT(corners[i].x, corners[i - 1].x) << i;
        EXPECT_GT(corners[i].y, corners[i - 1].y) << i;
    }
    for (Modlet* m : modules)
        m->closeGUI();
    settle(2);
}

// What a window leaves in view of itself for others: its title bar (the
// top rows of its frame without a window manager), on the screen.
wxRect titleStrip(wxTopLevelWindow* w)
{
    const wxRect frame = w->GetScreenRect();
    const int client = w->ClientToScreen(wxPoint(0, 0)).y;
    return wxRect(frame.x, frame.y, frame.width, client > frame.y ? client - frame.y : std::min(frame.height, 24));
}

// Sixty new gains' windows beside an editor, each opened once the one
// before is placed, till the screen is full: they fill the room beside the
// editor first (none opens over the editor while a place beside it covers
// no title bar); then they go over its canvas below its tool bar rather
// than over a title bar (none covers one while any place on the screen
// covers none); and on the full screen none stands on another (its corner
// within a cascade step of another's), where it would hide that one whole.
// Screenshot: fit-full-screen(-wm).png.
TEST(WindowFit, NewWindowsFillTheRoomBesideTheEditorThenItsCanvasAndNeverStandOnAnother)
{
    if (!onOwnDisplay())
        GTEST_SKIP() << "needs a display of its own";
    Harness h;
    const wxRect area = wxDisplay(0u).GetClientArea();
    auto* editor = new wxFrame(nullptr, wxID_ANY, "editor", area.GetPosition(), wxSize(area.width - 520, area.height - 60));
    editor->Show();
    settle(underWindowManager() ? 40 : 20);
    const wxRect owner = editor->GetScreenRect();
    // The editor's title bar and tool bar rows stay in view too.
    std::vector<wxRect> strips{wxRect(owner.x, owner.y, owner.width, 60)};
    std::vector<wxRect> frames;
    std::vector<Modlet*> modules;
    // Whether a window of that size has a place inside the area that covers
    // none of the strips, off the editor or anywhere.
    auto freePlace = [&](wxSize size, bool offTheEditor) {
        for (int y = area.y; y + size.y <= area.GetBottom() + 1; y += 5)
            for (int x = area.x; x + size.x <= area.GetRight() + 1; x += 5) {
                const wxRect r(x, y, size.x, size.y);
                if (offTheEditor && r.Intersects(owner))
                    continue;
                if (std::none_of(strips.begin(), strips.end(), [&](const wxRect& s) { return r.Intersects(s); }))
                    return true;
            }
        return false;
    };
    int overTheEditorWithRoomBeside = 0, overATitleBarWithRoomLeft = 0, onAnother = 0, overTheEditor = 0;
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE("window " + std::to_string(i));
        Modlet* m = make(h, "com.taviro.Gain");
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(m->openGUI(editor));
        settle(underWindowManager() ? 10 : 4);
        GUIContainer* w = windowOf(m);
        ASSERT_NE(w, nullptr);
        const wxRect r = w->GetScreenRect();
        const std::string at = std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
                               std::to_string(r.height);
        EXPECT_TRUE(area.Contains(r)) << at;
        if (r.Intersects(owner)) {
            ++overTheEditor;
            if (freePlace(r.GetSize(), true)) {
                ++overTheEditorWithRoomBeside;
                ADD_FAILURE() << "window " << i << " at " << at << " over the editor with room beside it";
            }
        }
        if (std::any_of(strips.begin(), strips.end(), [&](const wxRect& s) { return r.Intersects(s); }) &&
            freePlace(r.GetSize(), false)) {
            ++overATitleBarWithRoomLeft;
            ADD_FAILURE() << "window " << i << " at " << at << " over a title bar with room left";
        }
        for (const wxRect& f : frames)
            if (std::abs(f.x - r.x) < 30 && std::abs(f.y - r.y) < 30) {
                ++onAnother;
                ADD_FAILURE() << "window " << i << " at " << at << " on the one at " << f.x << "," << f.y;
                break;
            }
        frames.push_back(r);
        strips.push_back(titleStrip(w));
        modules.push_back(m);
    }
    EXPECT_GT(overTheEditor, 0) << "the screen never filled: the test shows nothing";
    EXPECT_EQ(overTheEditorWithRoomBeside, 0);
    EXPECT_EQ(overATitleBarWithRoomLeft, 0);
    EXPECT_EQ(onAnother, 0) << "windows within a cascade step of another's place";
    if (Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default())) {
        const Image screen = capture(d, DefaultRootWindow(d));
        keepScreenshot(screen, std::string("fit-full-screen") + (underWindowManager() ? "-wm" : "") + ".png");
    }
    for (Modlet* m : modules)
        m->closeGUI();
    editor->Destroy();
    settle(2);
}

// A window saved where its frame would cover a title bar of ours (the
// editor's with its tool bar below, another module window's) opens where a
// new window goes, clear of them; one saved where it covers none opens
// there.
TEST(WindowFit, AWindowSavedOverATitleBarOfOursOpensWhereANewOneGoes)
{
    if (!onOwnDisplay())
        GTEST_SKIP() << "needs a display of its own";
    Harness h;
    const wxRect area = wxDisplay(0u).GetClientArea();
    auto* editor = new wxFrame(nullptr, wxID_ANY, "editor", area.GetPosition() + wxPoint(0, 40), wxSize(700, 500));
    editor->Show();
    settle(underWindowManager() ? 40 : 20);
    const wxRect owner = editor->GetScreenRect();
    const wxRect ownerStrip(owner.x, owner.y, owner.width, 60);
    Modlet* first = make(h, "com.taviro.Gain");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->openGUI(editor));
    settle(underWindowManager() ? 40 : 20);
    GUIContainer* firstWindow = windowOf(first);
    ASSERT_NE(firstWindow, nullptr);
    const wxRect firstStrip = titleStrip(firstWindow);
    const struct {
        const char* what;
        wxPoint saved;
        bool kept;
    } cases[] = {
        {"over the editor's title bar", wxPoint(owner.x + 100, owner.y + 5), false},
        {"over the editor's tool bar", wxPoint(owner.x + 100, owner.y + 35), false},
        {"over the other window's title bar", wxPoint(firstStrip.x + 20, firstStrip.y + 8), false},
        {"where it covers none", wxPoint(area.x + 20, owner.GetBottom() + 60), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Modlet* m = make(h, "com.taviro.Gain");
        ASSERT_NE(m, nullptr);
        m->setWindowGeometry({float(c.saved.x), float(c.saved.y), 0.0f, 0.0f});
        ASSERT_TRUE(m->openGUI(editor));
        settle(underWindowManager() ? 40 : 20);
        GUIContainer* w = windowOf(m);
        ASSERT_NE(w, nullptr);
        const wxRect r = w->GetScreenRect();
        const std::string at = std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
                               std::to_string(r.height);
        if (c.kept) {
            EXPECT_LE(std::abs(r.x - c.saved.x), underWindowManager() ? 40 : 0) << at;
            EXPECT_LE(std::abs(r.y - c.saved.y), underWindowManager() ? 40 : 0) << at;
        } else {
            EXPECT_FALSE(r.Intersects(ownerStrip)) << at << " over the editor's title or tool bar";
            EXPECT_FALSE(r.Intersects(firstStrip)) << at << " over the other window's title bar";
        }
        m->closeGUI();
        settle(4);
    }
    first->closeGUI();
    editor->Destroy();
    settle(2);
}

// A new window beside the editor, the room there taken by windows of
// another program one above the other, their title bars closer than the
// window is tall, but for a band below the topmost one's a few pixels
// taller than the window: it stands directly below that title bar, the
// nearest free place to where it starts, not lower.
TEST(WindowFit, ANewWindowTakesTheFreePlaceJustBelowATitleBar)
{
    // Another program's title bar is its window's top rows only without a
    // window manager, where sizes are what they are asked to be.
    if (!onOwnDisplay() || underWindowManager())
        GTEST_SKIP() << "needs a display of its own without a window manager";
    Harness h;
    const wxRect area = wxDisplay(0u).GetClientArea();
    auto* editor = new wxFrame(nullptr, wxID_ANY, "editor", area.GetPosition(), wxSize(600, area.height - 100));
    editor->Show();
    settle(20);
    const wxRect owner = editor->GetScreenRect();
    // The window's size, from a first one like it.
    Modlet* sample = make(h, "com.taviro.Gain");
    ASSERT_NE(sample, nullptr);
    ASSERT_TRUE(sample->openGUI(editor));
    settle(20);
    ASSERT_NE(windowOf(sample), nullptr);
    const wxSize size = windowOf(sample)->GetSize();
    sample->closeGUI();
    settle(4);
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const int left = owner.GetRight() + 1, width = area.GetRight() + 1 - left, titleRows = 24, slack = 3;
    std::vector<Window> others;
    const int step = size.y - titleRows;
    for (int y = area.y, next = area.y + titleRows + size.y + slack; y <= area.GetBottom(); y = next, next += step) {
        const Window o = XCreateSimpleWindow(d, DefaultRootWindow(d), left, y, unsigned(width),
                                             unsigned(std::min(next, area.GetBottom() + 1) - y), 0, 0, 0x303030);
        XMapWindow(d, o);
        others.push_back(o);
    }
    XSync(d, False);
    settle(10);
    Modlet* m = make(h, "com.taviro.Gain");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->openGUI(editor));
    settle(20);
    GUIContainer* w = windowOf(m);
    ASSERT_NE(w, nullptr);
    const wxRect r = w->GetScreenRect();
    EXPECT_EQ(r.y, area.y + titleRows) << "at " << r.x << "," << r.y << " " << r.width << "x" << r.height;
    EXPECT_GE(r.x, left) << "over the editor";
    m->closeGUI();
    for (Window o : others)
        XDestroyWindow(d, o);
    XSync(d, False);
    editor->Destroy();
    settle(2);
}

// The place a layout saves of each shown window among the screen's
// windows is where the window stands: raised one after another, the last
// one raised has the highest.
TEST(WindowFit, AWindowsStackingRankFollowsWhereItStands)
{
    if (!onOwnDisplay())
        GTEST_SKIP() << "needs a display of its own";
    Harness h;
    std::vector<Modlet*> modules;
    for (int i = 0; i < 3; ++i) {
        Modlet* m = make(h, "com.taviro.Gain");
        ASSERT_NE(m, nullptr);
        ASSERT_NE(open(m), nullptr);
        modules.push_back(m);
    }
    for (int order : {1, 2, 0}) {
        windowOf(modules[order])->Raise();
        settle(underWindowManager() ? 20 : 5);
    }
    auto rank = [](Modlet* m) { return windowStackingRank(m); };
    ASSERT_TRUE(settleUntil([&] { return rank(modules[1]) < rank(modules[2]) && rank(modules[2]) < rank(modules[0]); }))
        << rank(modules[1]) << " " << rank(modules[2]) << " " << rank(modules[0]);
    EXPECT_GE(rank(modules[1]), 0);
    modules[0]->hideGUI();
    settle();
    EXPECT_EQ(rank(modules[0]), -1) << "a hidden window has no place";
    for (Modlet* m : modules)
        m->closeGUI();
    settle(2);
}

// An edit that opens a module's window, as a redo of an added module does.
class OpenWindowCommand : public UndoableCommand {
public:
    explicit OpenWindowCommand(Modlet* m) : UndoableCommand(true, "Add"), module_(m) {}
    bool Do() override { return module_->openGUI(nullptr); }
    bool Undo() override
    {
        module_->hideGUI();
        return true;
    }

private:
    Modlet* module_;
};

// Ten edits that each opened a window, undone, then redone by ten real
// presses of Shift+Ctrl+Z in the window where the user works: every
// window a redo opens leaves the keys there, and all ten redos are done.
TEST(WindowFit, TenRedosThatReopenWindowsAreTenRedosDone)
{
    if (!onOwnDisplay())
        GTEST_SKIP() << "real keys need a display of its own";
    Harness h;
    CommandProcessor history;
    for (int i = 0; i < 10; ++i) {
        Modlet* m = make(h, "com.taviro.Gain");
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(history.Submit(new OpenWindowCommand(m)));
    }
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(history.Undo());
    settle();

    auto* work = new wxFrame(nullptr, wxID_ANY, "work", wxPoint(40, 40), wxSize(300, 120));
    auto* field = new wxTextCtrl(work, wxID_ANY);
    int redos = 0;
    work->Bind(wxEVT_CHAR_HOOK, [&](wxKeyEvent& e) {
        if (e.GetKeyCode() == 'Z' && e.ControlDown() && e.ShiftDown()) {
            if (history.Redo())
                ++redos;
            return;
        }
        e.Skip();
    });
    work->Show();
    work->Raise();
    field->SetFocus();
    auto* gtkWork = GTK_WINDOW(work->GetHandle());
    ASSERT_TRUE(settleUntil([&] { return gtk_window_has_toplevel_focus(gtkWork); })) << "the work window has no keys";

    Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L), shift = XKeysymToKeycode(d, XK_Shift_L),
                  z = XKeysymToKeycode(d, XK_z);
    for (int press = 1; press <= 10; ++press) {
        for (KeyCode k : {control, shift, z})
            XTestFakeKeyEvent(d, k, True, 0);
        for (KeyCode k : {z, shift, control})
            XTestFakeKeyEvent(d, k, False, 0);
        XSync(d, False);
        // The redo happens at the key; a window it opened is then framed
        // and mapped, which is when it would take the keys.
        settleUntil([&] { return redos == press; }, std::chrono::seconds(5));
        settle(underWindowManager() ? 30 : 10);
    }
    EXPECT_EQ(redos, 10) << "the windows the redos opened took the keys";
    EXPECT_TRUE(gtk_window_has_toplevel_focus(gtkWork));
    work->Destroy();
    for (auto& [name, m] : h.root.getChildren())
        m->closeGUI();
    settle(2);
}

// The thumb's centre as the screen shows it (read back from the display,
// not drawn anew): the mean column of its near-white pixels.
double thumbOnScreen(Slider* slider)
{
    auto* scale = static_cast<GtkWidget*>(slider->GetHandle());
    GtkAllocation a;
    gtk_widget_get_allocation(scale, &a);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(scale), a.x, a.y, a.width, a.height);
    if (!shot)
        return -1.0;
    const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    double sum = 0.0;
    int count = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            if (p[0] > 235 && p[1] > 235 && p[2] > 235) {
                sum += x;
                ++count;
            }
        }
    g_object_unref(shot);
    return count > 0 ? sum / count : -1.0;
}

// The Gain slider against its value: typed in dB, moved by hand, and after
// the window is opened again; on screen the thumb sits where a window
// opened at that value draws it.
TEST(WindowFit, TheSliderFollowsItsValueThroughTheParametersMapping)
{
    Harness h;
    Modlet* gain = make(h, "com.taviro.Gain");
    ASSERT_NE(gain, nullptr);
    Parameter* amplitude = gain->getParameter(0);
    ASSERT_NE(amplitude, nullptr);
    auto sliderOf = [&](GUIContainer* w) {
        auto* panel = w ? dynamic_cast<GUIGeneric*>(w->panel()) : nullptr;
        return panel ? static_cast<Slider*>(panel->controlsByParameter().at(0).control) : nullptr;
    };
    // Positions 0..255 over the cube root of the amplitude's share of +10 dB.
    auto expectedPosition = [](double dB) {
        return static_cast<int>(std::lround(std::cbrt(std::pow(10.0, dB / 20.0) / ParameterGain::plus10dB) * 255.0));
    };
    for (double dB : {-40.0, -20.0, -6.0, 0.0, 6.0, 10.0}) {
        SCOPED_TRACE(dB);
        GUIContainer* w = open(gain);
        Slider* slider = sliderOf(w);
        ASSERT_NE(slider, nullptr);
        auto* panel = static_cast<GUIGeneric*>(w->panel());
        TextBox* box = panel->sliderTextBox(slider->GetId());
        ASSERT_NE(box, nullptr);
        box->ChangeValue(wxString::Format("%g", dB));
        wxCommandEvent enter(wxEVT_TEXT_ENTER, box->GetId());
        enter.SetEventObject(box);
        box->ProcessWindowEvent(enter);
        settle(4);
        double v = 0.0;
        amplitude->getValue(v);
        EXPECT_NEAR(20.0 * std::log10(v), dB, 1e-9);
        EXPECT_EQ(slider->GetValue(), expectedPosition(dB)) << "typed";
        settle();  // a frame of the display's
        const double typed = thumbOnScreen(slider);
        gain->closeGUI();
        settle(2);
        slider = sliderOf(open(gain));
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->GetValue(), expectedPosition(dB)) << "reopened";
        // Only a display of the test's own has no other test's window over
        // these pixels.
        if (onOwnDisplay()) {
            const double reopened = thumbOnScreen(slider);
            EXPECT_GE(reopened, 0.0);
            EXPECT_NEAR(typed, reopened, 2.0) << "the thumb on screen after typing";
        }
        gain->closeGUI();
        settle(2);
    }
    // And the other way: a position gives the amplitude of its mapping.
    Slider* slider = sliderOf(open(gain));
    ASSERT_NE(slider, nullptr);
    for (int position : {0, 37, 128, 200, 255}) {
        SCOPED_TRACE(position);
        slider->SetValue(position);
        wxCommandEvent moved(wxEVT_SLIDER, slider->GetId());
        moved.SetEventObject(slider);
        moved.SetInt(position);
        slider->ProcessWindowEvent(moved);
        settle(4);
        double v = 0.0;
        amplitude->getValue(v);
        EXPECT_NEAR(v, ParameterGain::plus10dB * std::pow(position / 255.0, 3.0), 1e-9);
        EXPECT_EQ(slider->GetValue(), position) << "the thumb stays where it was put";
        // The box beside it shows the value rounded; leaving it untouched
        // keeps the value the slider gave.
        TextBox* box = static_cast<GUIGeneric*>(windowOf(gain)->panel())->sliderTextBox(slider->GetId());
        wxCommandEvent lost(EVT_TEXTBOX_FOCUS_LOST, box->GetId());
        lost.SetEventObject(box);
        box->ProcessWindowEvent(lost);
        amplitude->getValue(v);
        EXPECT_NEAR(v, ParameterGain::plus10dB * std::pow(position / 255.0, 3.0), 1e-9) << "after the box lost the focus";
    }
    gain->closeGUI();
    settle(2);
}

TEST(WindowFit, PresetsAddShowsTheNewPresetAtOnce)
{
    Harness h;
    Modlet* gain = make(h, "com.taviro.Gain");
    ASSERT_NE(gain, nullptr);
    GUIContainer* w = open(gain);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->presetChoice(), nullptr);
    for (const char* expected : {"Preset 1", "Preset 2"}) {
        // What choosing the item of the Presets button's menu sends.
        wxCommandEvent add(wxEVT_MENU, ModuleWindowId::presetAdd);
        add.SetEventObject(w);
        w->ProcessWindowEvent(add);
        settle(4);
        EXPECT_EQ(w->presetChoice()->GetStringSelection().utf8_string(), expected);
    }
    screenshot(w, std::string("fit-preset-added") + (underWindowManager() ? "-wm" : ""));
    gain->closeGUI();
    settle(2);
}

TEST(WindowFit, ThePlayersWindowShowsItsFileOnce)
{
    PoolWithMelody pool;
    Harness h;
    Modlet* player = make(h, "com.taviro.MIDIFilePlayer_1");
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->setParameter(player->getParameter(5), std::string("melody.mid")));
    GUIContainer* w = open(player);
    ASSERT_NE(w, nullptr);
    int naming = 0;
    forEachDescendant(w, [&](wxWindow* c) {
        if (!c->IsShown())
            return;
        wxString text = c->GetLabel();
        if (auto* choice = dynamic_cast<Choice*>(c))
            text = choice->GetStringSelection();
        EXPECT_EQ(text.Find("No Selection"), wxNOT_FOUND) << "a second state of the file is shown";
        if (text.Find("melody.mid") != wxNOT_FOUND)
            ++naming;
    });
    EXPECT_EQ(naming, 1) << "one control shows the file";
    screenshot(w, std::string("fit-player-file") + (underWindowManager() ? "-wm" : ""));
    player->closeGUI();
    settle(2);
}

// A layout saved on a larger screen: a window whose saved place reaches
// past the display's right or bottom edge, or starts before its left edge,
// opens moved back just inside, whole and at its saved size; a saved top
// above the first rows opens at y = 25. An edge it did not cross stays
// where it was saved (give or take the window manager's decorations).
TEST(WindowFit, AWindowSavedPastAnEdgeOfTheDisplayOpensMovedBackInsideWhole)
{
    Harness h;
    const wxRect area = wxDisplay(0u).GetClientArea();
    const int width = 360, height = 260, slack = underWindowManager() ? 40 : 1;
    enum class Edge { kept, right, bottom, start };
    struct Case {
        const char* what;
        int x, y;
        Edge horizontal, vertical;
    };
    const Case cases[] = {
        {"past the right edge", area.GetRight() - 100, 120, Edge::right, Edge::kept},
        {"past the bottom edge", 140, area.GetBottom() - 60, Edge::kept, Edge::bottom},
        {"past both", area.GetRight() - 100, area.GetBottom() - 60, Edge::right, Edge::bottom},
        {"before the left edge", area.x - 200, 300, Edge::start, Edge::kept},
        {"above the top", 140, area.y - 150, Edge::kept, Edge::start},
    };
    Modlet* gain = make(h, "com.taviro.Gain");
    ASSERT_NE(gain, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gain->setWindowGeometry({float(c.x), float(c.y), float(width), float(height)});
        GUIContainer* w = open(gain);
        ASSERT_NE(w, nullptr);
        // Until the window manager has placed it and we have kept it inside.
        settleUntil([&] { return area.Contains(w->GetRect()) && w->GetRect().y > area.y; },
                    std::chrono::seconds(3));
        settle(40);
        const wxRect r = w->GetRect();
        const std::string at = std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) +
                               "x" + std::to_string(r.height) + " in " + std::to_string(area.width) + "x" +
                               std::to_string(area.height);
        EXPECT_TRUE(area.Contains(r)) << at;
        EXPECT_GE(r.width, width - 1) << at;
        EXPECT_GE(r.height, height - 1) << at;
        const int left = c.horizontal == Edge::right   ? area.GetRight() + 1 - r.width
                         : c.horizontal == Edge::start ? area.x
                                                       : c.x;
        const int top = c.vertical == Edge::bottom  ? area.GetBottom() + 1 - r.height
                        : c.vertical == Edge::start ? area.y
                                                    : c.y;
        EXPECT_LE(std::abs(r.x - left), c.horizontal == Edge::kept ? slack : 1) << at << ", left " << left;
        EXPECT_LE(std::abs(r.y - top), c.vertical == Edge::bottom ? 1 : slack) << at << ", top " << top;
        gain->closeGUI();
        settle(4);
    }
}

// A window moved to the top edge of the work area, and to just below it,
// opens again where it stood, however often: no row of the screen's top is
// kept from it (that is the work area's to say).
TEST(WindowFit, AWindowAtTheTopEdgeOpensAgainWhereItStood)
{
    Harness h;
    const wxRect area = wxDisplay(0u).GetClientArea();
    Modlet* gain = make(h, "com.taviro.Gain");
    ASSERT_NE(gain, nullptr);
    for (const int y : {area.y, area.y + 10, area.y + 24}) {
        SCOPED_TRACE("moved to " + std::to_string(y));
        GUIContainer* w = open(gain);
        ASSERT_NE(w, nullptr);
        w->Move(300, y);
        ASSERT_TRUE(settleUntil([&] { return w->GetPosition() == wxPoint(300, y); }, std::chrono::seconds(3)))
            << "at " << w->GetPosition().x << "," << w->GetPosition().y;
        settle(10);
        for (int reopen = 1; reopen <= 3; ++reopen) {
            gain->closeGUI();
            settle(4);
            w = open(gain);
            ASSERT_NE(w, nullptr);
            settle(underWindowManager() ? 40 : 10);
            EXPECT_EQ(w->GetPosition(), wxPoint(300, y)) << "reopen " << reopen << " at " << w->GetPosition().x << ","
                                                         << w->GetPosition().y;
        }
        gain->closeGUI();
        settle(4);
    }
}

// The pixels of the image, inside the rectangle, that stand out from the
// background colour (by more than 100 in one channel): ink.
int inkPixels(const wxImage& image, const wxRect& r, const wxColour& background)
{
    int ink = 0;
    for (int y = std::max(r.y, 0); y < std::min(r.GetBottom() + 1, image.GetHeight()); ++y)
        for (int x = std::max(r.x, 0); x < std::min(r.GetRight() + 1, image.GetWidth()); ++x)
            ink += std::abs(image.GetRed(x, y) - background.Red()) > 100 ||
                   std::abs(image.GetGreen(x, y) - background.Green()) > 100 ||
                   std::abs(image.GetBlue(x, y) - background.Blue()) > 100;
    return ink;
}

// The Group Properties dialog as grouping (a group just made) and the
// group's Properties (a group with ports of its own) open it: every box's
// caption drawn readably on the dialog's background, and both buttons
// wholly inside it, its client holding all it needs.
TEST(WindowFit, GroupPropertiesShowsEveryCaptionAndBothButtonsWhole)
{
    Harness h;
    auto* grouped = h.add<ModletGroup>(&h.root);
    auto* configured = h.add<ModletGroup>(&h.root);
    configured->setChannels(3, 0, 0, 0, 0, 0, 0, 1);
    configured->author = "someone";
    const struct {
        const char* what;
        ModletGroup* group;
    } openings[] = {{"grouping", grouped}, {"properties", configured}};
    for (const auto& o : openings) {
        SCOPED_TRACE(o.what);
        int captions = 0, buttons = 0;
        const WhileModal checking([&](ModalDialog* d) {
            settle(underWindowManager() ? 40 : 20);
            const wxImage shot = screenshot(d, std::string("group-properties-") + o.what + (underWindowManager() ? "-wm" : ""));
            const wxSize need = d->GetSizer() ? d->GetSizer()->ComputeFittingClientSize(d) : wxSize();
            EXPECT_GE(d->GetClientSize().x, need.x);
            EXPECT_GE(d->GetClientSize().y, need.y);
            const wxRect client(d->ClientToScreen(wxPoint(0, 0)), d->GetClientSize());
            wxWindow* panel = d->GetChildren().front();
            std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
                for (wxWindow* c : w->GetChildren()) {
                    if (auto* b = dynamic_cast<TButton*>(c)) {
                        ++buttons;
                        EXPECT_TRUE(client.Contains(b->GetScreenRect())) << b->GetLabel().utf8_string();
                    }
                    if (auto* box = dynamic_cast<wxStaticBox*>(c)) {
                        ++captions;
                        GtkWidget* label = gtk_frame_get_label_widget(GTK_FRAME(box->GetHandle()));
                        if (!label) {
                            ADD_FAILURE() << "a box without a caption";
                            continue;
                        }
                        int x = 0, y = 0;
                        gtk_widget_translate_coordinates(label, static_cast<GtkWidget*>(d->GetHandle()), 0, 0, &x, &y);
                        const wxRect at(x, y, gtk_widget_get_allocated_width(label),
                                        gtk_widget_get_allocated_height(label));
                        EXPECT_GT(inkPixels(shot, at, panel->GetBackgroundColour()), 10)
                            << "\"" << box->GetLabel().utf8_string() << "\" is not readable";
                    }
                    walk(c);
                }
            };
            walk(panel);
            d->EndModal(dialogCancel);
        });
        WindowEditDialogs dialogs;
        GroupProperties answers;
        EXPECT_FALSE(dialogs.editGroupProperties(o.group, answers));
        EXPECT_EQ(captions, 6);
        EXPECT_EQ(buttons, 2);
    }
}

}  // namespace
}  // namespace taviro::test

