// The patch canvas in the main window's central area: it shows the group
// its edits name, draws it, turns the window's pointer events into
// commands, and lets go of its edits when the editor closes.
#include "CanvasWindowSupport.h"
#include "support/TestContext.h"

#include "gui/canvas/CanvasWindow.h"
#include "gui/dialogs/Dialogs.h"
#include "gui/mainwindow/HostEditor.h"
#include "gui/mainwindow/MainWindow.h"
#include "gui/panels/MonitorGUI.h"
#include "gui/tools/GroupParametersDialog.h"
#include "gui/tools/ParameterPoolFrame.h"
#include "core/ParameterPool.h"
#include "core/VirtualParameter.h"
#include "gui/mainwindow/ModuleBrowser.h"
#include "persistence/commands/CanvasEdits.h"
#include "persistence/commands/ContainerCommands.h"
#include "parameters/MIDIParamsSource.h"

#include <gdk/gdkx.h>
#include <wx/clipbrd.h>
#include <wx/dnd.h>
#include <wx/listctrl.h>
#include <wx/treectrl.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <functional>
#include <regex>

using namespace taviro;
using namespace taviro::canvas;
using namespace taviro::test;

namespace {

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Answers the next text entry dialogs: the text typed, then Return (OK)
// or, for an empty answer, Escape (Cancel). Records each dialog's title.
std::vector<std::string>& typedAnswers()
{
    static std::vector<std::string> answers;
    return answers;
}
std::vector<std::string>& dialogTitles()
{
    static std::vector<std::string> titles;
    return titles;
}

void answerDialogs(std::vector<std::string> answers)
{
    typedAnswers() = std::move(answers);
    dialogTitles().clear();
    setModalHookForTests([](ModalDialog* d) {
        dialogTitles().push_back(d->GetTitle().utf8_string());
        std::string text;
        if (!typedAnswers().empty()) {
            text = typedAnswers().front();
            typedAnswers().erase(typedAnswers().begin());
        }
        if (auto* field = dynamic_cast<wxTextCtrl*>(d->FindWindow("text")))
            field->SetValue(wxString::FromUTF8(text));
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = text.empty() ? WXK_ESCAPE : WXK_RETURN;
        key.SetEventObject(d);
        d->ProcessWindowEvent(key);
    });
}

}  // namespace

TEST_F(SceneFixture, TheMainWindowShowsTheCanvasAndItsEditsReachTheLayout)
{
    loadLayout();
    scene.reset(nullptr);
    WindowEditHost host(&context);
    WindowEdits edits(&host, root.group);
    CanvasModel model(&edits);
    gui::canvasMaker() = makeCanvasWindow;

    Display* d = xDisplay();
    const Window parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 800, 600, 0, 0, 0);
    XMapWindow(d, parent);
    XSync(d, False);
    EditorView* view = gui::hostEditors().open(&model, parent, 800, 600, "test host");
    ASSERT_NE(view, nullptr);
    settle();
    gui::hostEditors().idle();
    settle();

    auto* window = dynamic_cast<CanvasWindow*>(edits.canvas);
    ASSERT_NE(window, nullptr) << "the canvas announced itself";
    auto* main = static_cast<gui::MainWindow*>(view->windowHandle());
    EXPECT_EQ(window->GetParent(), main->canvasSlot());
    const wxSize size = window->GetClientSize();
    EXPECT_GT(size.x, 400);
    EXPECT_GT(size.y, 300);
    Scene& shown = window->scene();
    EXPECT_EQ(shown.getShownGroup(), root.group);
    ASSERT_NE(dynamic_cast<Cable*>(shown.findCable({"Envelope", 0, "Gain1", 0})), nullptr);

    // Drawn into the window's own context, at the size of its client area.
    window->drawFrame();
    ASSERT_TRUE(window->makeCurrent());
    shown.draw();
    glFinish();
    const wxImage image = readFrame(size.x, size.y, "canvas-main-window");
    EXPECT_EQ(shown.viewport[2], size.x);
    EXPECT_EQ(shown.viewport[3], size.y);
    const ColourRGBA bg = Skin::getInstance()->getColourRGBA(14);
    for (GLObject* o : shown.children)
        if (auto* b = dynamic_cast<Body*>(o)) {
            const int x = static_cast<int>(b->position.x + b->width - 3 + size.x / 2.0);
            const int y = static_cast<int>(size.y / 2.0 - (b->position.y + b->height / 2));
            EXPECT_FALSE(near(image, x, y, bg, 4)) << b->module->uniqueName();
        }

    // The window's own pointer events: a drag from an output to an input.
    auto at = [&](Connector* c) {
        return wxPoint(static_cast<int>(c->position.x + c->width / 2 + size.x / 2.0),
                       static_cast<int>(size.y / 2.0 - (c->position.y + c->height / 2)));
    };
    auto send = [&](wxEventType type, wxPoint p, bool down) {
        wxMouseEvent e = PointerFixture::event(type, p, down);
        e.SetEventObject(window);
        window->ProcessWindowEvent(e);
    };
    const wxPoint from = at(shown.findConnector("Cutoff", 1, 0)), to = at(shown.findConnector("Gain2", 0, 1));
    send(wxEVT_LEFT_DOWN, from, true);
    send(wxEVT_MOTION, wxPoint((from.x + to.x) / 2, (from.y + to.y) / 2), true);
    send(wxEVT_MOTION, to, true);
    send(wxEVT_LEFT_UP, to, false);
    EXPECT_TRUE(hasLink(root.group, "Cutoff", 0, "Gain2", 1));
    EXPECT_NE(shown.findCable({"Cutoff", 0, "Gain2", 1}), nullptr);
    ASSERT_TRUE(host.processor.Undo());
    EXPECT_FALSE(hasLink(root.group, "Cutoff", 0, "Gain2", 1));
    EXPECT_EQ(shown.findCable({"Cutoff", 0, "Gain2", 1}), nullptr);

    // Closing the editor lets go of the edits and of the layout.
    gui::hostEditors().close(view);
    settle();
    EXPECT_EQ(edits.canvas, nullptr);
    EXPECT_EQ(edits.changes, 2);
    gui::canvasMaker() = nullptr;
    XDestroyWindow(d, parent);
    XSync(d, False);
}

TEST_F(SceneFixture, ReleasedCanvasShowsAndEditsNothing)
{
    loadLayout();
    scene.reset(nullptr);
    WindowEditHost host(&context);
    WindowEdits edits(&host, root.group);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Canvas", wxDefaultPosition, wxSize(320, 240));
    auto* window = new CanvasWindow(frame, &edits);
    frame->Show();
    settle();
    EXPECT_EQ(edits.canvas, window);
    EXPECT_EQ(window->scene().getShownGroup(), root.group);
    window->release();
    EXPECT_EQ(edits.canvas, nullptr);
    EXPECT_EQ(window->scene().getShownGroup(), nullptr);
    EXPECT_TRUE(window->scene().children.empty());
    // Keys and paints after that reach nothing.
    EXPECT_FALSE(window->scene().onKeyDown(0, 127));
    window->drawFrame();
    frame->Destroy();
    settle();
    EXPECT_EQ(edits.changes, 2) << "destroying a released canvas announces nothing more";
}

TEST_F(SceneFixture, TheMainWindowsCanvasKeysReachTheScene)
{
    loadLayout();
    scene.reset(nullptr);
    WindowEditHost host(&context);
    WindowEdits edits(&host, root.group);
    CanvasModel model(&edits);
    CanvasInMainWindow editor(model, edits);
    ASSERT_NE(editor.window, nullptr);
    gui::MainWindow* main = editor.main;
    Scene& shown = editor.window->scene();
    auto zoom = [&] { return shown.zoom(); };

    // Each command from Home: pan by 5 units, zoom (Up and Down with mask
    // 1) by 0.1, select and unselect.
    const size_t boxes = static_cast<size_t>(std::count_if(shown.children.begin(), shown.children.end(),
                                                           [](GLObject* o) { return dynamic_cast<Body*>(o); }));
    const struct {
        int id;
        float x, y;
        double zoom;
        size_t selected;
    } cases[] = {
        {gui::cmdSceneLeft, 5, 0, 1.0, 0},   {gui::cmdSceneRight, -5, 0, 1.0, 0}, {gui::cmdSceneUp, 0, -5, 1.0, 0},
        {gui::cmdSceneDown, 0, 5, 1.0, 0},   {gui::cmdSceneZoomIn, 0, 0, 1.1, 0}, {gui::cmdSceneZoomOut, 0, 0, 0.9, 0},
        {gui::cmdSelectAll, 0, 0, 1.0, boxes}, {gui::cmdUnselectAll, 0, 0, 1.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        main->runCommand(gui::cmdSceneLeft);
        shown.group->zoom = 1.7;
        EXPECT_TRUE(main->runCommand(gui::cmdSceneHome));
        EXPECT_EQ(shown.position.x, 0.0f);
        EXPECT_DOUBLE_EQ(zoom(), 1.0);
        if (c.id == gui::cmdUnselectAll)
            main->runCommand(gui::cmdSelectAll);
        EXPECT_TRUE(main->runCommand(c.id));
        EXPECT_EQ(shown.position.x, c.x);
        EXPECT_EQ(shown.position.y, c.y);
        EXPECT_NEAR(zoom(), c.zoom, 1e-9);
        EXPECT_EQ(selectedNames(shown).size(), c.selected);
    }

    // The same keys pressed on the canvas itself: each acts once, with its
    // modifiers (Ctrl-Up zooms, it does not pan).
    const struct {
        int key, flags;
        float x, y;
        double zoom;
        size_t selected;
    } pressed[] = {
        {WXK_LEFT, 0, 5, 0, 1.0, 0},           {WXK_DOWN, 0, 0, 5, 1.0, 0},
        {WXK_UP, wxACCEL_CTRL, 0, 0, 1.1, 0},  {WXK_DOWN, wxACCEL_CTRL, 0, 0, 0.9, 0},
        {WXK_PAGEUP, 0, 0, 0, 1.1, 0},         {'A', wxACCEL_CTRL, 0, 0, 1.0, boxes},
        {WXK_ESCAPE, 0, 0, 0, 1.0, 0},
    };
    editor.window->SetFocus();
    settle();
    for (const auto& p : pressed) {
        SCOPED_TRACE(p.key);
        main->runCommand(gui::cmdSceneHome);
        if (p.key == WXK_ESCAPE)
            main->runCommand(gui::cmdSelectAll);
        pressGdkKey(editor.window, p.key, p.flags);
        EXPECT_EQ(shown.position.x, p.x);
        EXPECT_EQ(shown.position.y, p.y);
        EXPECT_NEAR(zoom(), p.zoom, 1e-9);
        EXPECT_EQ(selectedNames(shown).size(), p.selected);
    }
    main->runCommand(gui::cmdSceneHome);

    // Tab at the root: used, but nothing to show and nothing submitted.
    const size_t before = host.processor.size();
    EXPECT_TRUE(main->runCommand(gui::cmdSceneParent));
    EXPECT_EQ(shown.getShownGroup(), root.group);
    EXPECT_EQ(host.processor.size(), before);

    // Delete with nothing selected is not the canvas's: the menu event
    // goes on to whoever else wants it.
    wxCommandEvent nothing(wxEVT_MENU, gui::cmdDelete);
    nothing.SetEventObject(main);
    main->ProcessWindowEvent(nothing);
    EXPECT_TRUE(nothing.GetSkipped());
    EXPECT_EQ(host.processor.size(), before);
    boxOf(shown, "Gain2")->setSelected(true);
    wxCommandEvent selected(wxEVT_MENU, gui::cmdDelete);
    selected.SetEventObject(main);
    main->ProcessWindowEvent(selected);
    EXPECT_FALSE(selected.GetSkipped());
    EXPECT_EQ(root.group->getModlet("Gain2"), nullptr);
    ASSERT_EQ(host.processor.size(), before + 1);
    EXPECT_EQ(host.processor.GetCurrentCommand()->GetName(), "Delete Selection");
    ASSERT_TRUE(host.processor.Undo());
    EXPECT_NE(root.group->getModlet("Gain2"), nullptr);
}

TEST_F(SceneFixture, FindHideCablesAndTheSelectionCommandsWorkOnTheShownGroup)
{
    loadLayout();
    scene.reset(nullptr);
    WindowEditHost host(&context);
    WindowEdits edits(&host, root.group);
    CanvasModel model(&edits);
    CanvasInMainWindow editor(model, edits);
    ASSERT_NE(editor.window, nullptr);
    gui::MainWindow* main = editor.main;
    Scene& shown = editor.window->scene();
    const wxSize size = editor.window->GetClientSize();

    // Find selects exactly the modules whose shown names hold the text; no
    // match leaves nothing selected; Cancel leaves the selection alone.
    const struct {
        std::string typed;
        std::vector<std::string> selected;
    } finds[] = {
        {"Gain", {"Gain1", "Gain2"}},
        {"", {"Gain1", "Gain2"}},
        {"zzz", {}},
        {"ai", {"Gain1", "Gain2"}},
    };
    // What was selected before does not stay selected.
    boxOf(shown, "Cutoff")->setSelected(true);
    for (const auto& f : finds) {
        SCOPED_TRACE(f.typed);
        answerDialogs({f.typed});
        main->runCommand(gui::cmdFind);
        EXPECT_EQ(dialogTitles(), std::vector<std::string>{"Highlight modlet by name"});
        EXPECT_EQ(selectedNames(shown), f.selected);
        if (f.typed == "Gain") {
            editor.window->drawFrame();
            ASSERT_TRUE(editor.window->makeCurrent());
            shown.draw();
            glFinish();
            const wxImage image = readFrame(size.x, size.y, "canvas-find-gain");
            // A found box is drawn lighter than one that was not found.
            auto lightness = [&](const std::string& name) {
                Body* b = boxOf(shown, name);
                const int x = static_cast<int>(b->position.x + b->width - 3 + size.x / 2.0);
                const int y = static_cast<int>(size.y / 2.0 - (b->position.y + b->height / 2));
                return image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y);
            };
            EXPECT_GT(lightness("Gain1"), lightness("Cutoff") + 60);
            EXPECT_GT(lightness("Gain2"), lightness("Cutoff") + 60);
        }
    }

    // Hide Cables: the menu item's check state becomes the scene's flag.
    for (bool hide : {true, false}) {
        main->editMenu()->Check(gui::cmdHideCables, hide);
        wxCommandEvent e(wxEVT_MENU, gui::cmdHideCables);
        e.SetEventObject(main);
        main->ProcessWindowEvent(e);
        EXPECT_EQ(shown.hideCables, hide);
        if (hide) {
            editor.window->drawFrame();
            ASSERT_TRUE(editor.window->makeCurrent());
            shown.draw();
            glFinish();
            readFrame(size.x, size.y, "canvas-hidden-cables");
        }
    }

    // Processing modes of the selected modules only.
    shown.unselectAll();
    boxOf(shown, "Gain1")->setSelected(true);
    Modlet* gain1 = root.group->getModlet("Gain1");
    Modlet* gain2 = root.group->getModlet("Gain2");
    const struct {
        int id;
        ProcessingMode mode;
    } modes[] = {{gui::cmdModeMute, ProcessingMode::mute},
                 {gui::cmdModeBypass, ProcessingMode::bypass},
                 {gui::cmdModeProcessing, ProcessingMode::processing}};
    for (const auto& m : modes) {
        main->runCommand(m.id);
        EXPECT_EQ(gain1->getProcessingMode(), m.mode);
        EXPECT_EQ(gain2->getProcessingMode(), ProcessingMode::processing);
    }

    // Rename gives every selected module the typed name; Cancel none. The
    // names arrive as the instance's events, applied as its GUI idle does.
    auto deliverNames = [&] {
        for (const ModletEventChunk& e : context.events())
            if (e.id == ModletEvent::displayNameChanged)
                if (Modlet* m = Modlet::findModlet(e.moduleName))
                    m->applyDisplayName(e.payload.text);
        context.clearEvents();
    };
    boxOf(shown, "Gain2")->setSelected(true);
    const std::string name1 = gain1->getDisplayName(), name2 = gain2->getDisplayName();
    EXPECT_EQ(name1, "Gain");
    answerDialogs({""});
    main->runCommand(gui::cmdRename);
    deliverNames();
    EXPECT_EQ(gain1->getDisplayName(), name1);
    EXPECT_EQ(gain2->getDisplayName(), name2);
    answerDialogs({"Level"});
    main->runCommand(gui::cmdRename);
    deliverNames();
    EXPECT_EQ(dialogTitles(), std::vector<std::string>{"Rename"});
    EXPECT_EQ(gain1->getDisplayName(), "Level");
    EXPECT_EQ(gain2->getDisplayName(), "Level");
    setModalHookForTests(nullptr);

    // Group properties with nothing selected at the root: nothing.
    const size_t before = host.processor.size();
    shown.unselectAll();
    main->runCommand(gui::cmdGroupProperties);
    EXPECT_EQ(host.processor.size(), before);
    EXPECT_EQ(host.dialogs.groupDialogs, 0);

    // The two gains grouped, as one undo step.
    boxOf(shown, "Gain1")->setSelected(true);
    boxOf(shown, "Gain2")->setSelected(true);
    main->runCommand(gui::cmdGroupSelected);
    ASSERT_EQ(host.processor.size(), before + 1);
    EXPECT_EQ(root.group->getModlet("Gain1"), nullptr);
    EXPECT_EQ(root.group->getModlet("Gain2"), nullptr);
    // The new group selected: its properties are edited, undoably.
    ModletGroup* made = nullptr;
    for (GLObject* o : shown.children)
        if (auto* b = dynamic_cast<Body*>(o))
            if (auto* g = dynamic_cast<ModletGroup*>(b->module)) {
                made = g;
                shown.unselectAll();
                b->setSelected(true);
            }
    ASSERT_NE(made, nullptr);
    const int dialogs = host.dialogs.groupDialogs;
    main->runCommand(gui::cmdGroupProperties);
    EXPECT_EQ(host.dialogs.groupDialogs, dialogs + 1);
    ASSERT_EQ(host.processor.size(), before + 2);
    ASSERT_TRUE(host.processor.Undo());
    ASSERT_TRUE(host.processor.Undo());
    EXPECT_NE(root.group->getModlet("Gain1"), nullptr);
    EXPECT_NE(root.group->getModlet("Gain2"), nullptr);

    // A type dropped from the browser: the drop point in canvas units,
    // with the pan taken off.
    ASSERT_NE(editor.window->GetDropTarget(), nullptr);
    main->runCommand(gui::cmdSceneHome);
    main->runCommand(gui::cmdSceneLeft);
    EXPECT_TRUE(editor.window->dropModule(size.x / 2 + 30, size.y / 2 - 20, "com.taviro.Gain"));
    ASSERT_EQ(edits.drops.size(), 1u);
    EXPECT_EQ(edits.drops[0].group, root.group);
    EXPECT_EQ(edits.drops[0].typeId, "com.taviro.Gain");
    EXPECT_NEAR(edits.drops[0].x, 25, 1);
    EXPECT_NEAR(edits.drops[0].y, 20, 1);
}

namespace {

// The items of a menu and its submenus: id to label, in menu order.
void collectItems(wxMenu* menu, std::vector<std::pair<int, std::string>>& out)
{
    for (wxMenuItem* item : menu->GetMenuItems()) {
        if (item->IsSeparator())
            continue;
        out.emplace_back(item->GetId(), item->GetItemLabel().utf8_string());
        if (item->GetSubMenu())
            collectItems(item->GetSubMenu(), out);
    }
}

int idOf(wxMenu* menu, const std::string& text)
{
    std::vector<std::pair<int, std::string>> items;
    collectItems(menu, items);
    for (const auto& [id, label] : items)
        if (label == text)
            return id;
    return -1;
}

// Message boxes answered with OK, their texts kept.
class MessageAnswers : public wxModalDialogHook {
public:
    MessageAnswers() { Register(); }
    ~MessageAnswers() override { Unregister(); }
    std::vector<std::string> texts;

protected:
    int Enter(wxDialog* dialog) override
    {
        auto* m = dynamic_cast<wxMessageDialogBase*>(dialog);
        if (!m)
            return wxID_NONE;
        texts.push_back(m->GetMessage().utf8_string());
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

// The submenu of a menu's item with that label.
wxMenu* submenu(wxMenu* menu, const std::string& text)
{
    for (wxMenuItem* item : menu->GetMenuItems())
        if (item->GetSubMenu() && item->GetItemLabel().utf8_string() == text)
            return item->GetSubMenu();
    return nullptr;
}

}  // namespace

TEST_F(SceneFixture, TheTypeMenusComeFromTheRegistryWithinTheirIdRanges)
{
    loadLayout();
    scene.reset(nullptr);
    WindowEditHost host(&context);
    WindowEdits edits(&host, root.group);
    // Filler past which two types sit at indexes 28000 and 28001; the filler
    // has no category, so it gets no item (one empty "Filler" submenu), and
    // equal records count once.
    edits.types.assign(28000, ModletTypeInfo("filler", "Filler", "Filler", "", 0));
    edits.types[0] = ModletTypeInfo("id.b", "Bee", "Beta\tBee", "", 0);
    edits.types[1] = ModletTypeInfo("id.a", "Ant", "alpha\tAnt", "", 0);
    edits.types[2] = ModletTypeInfo("id.amp1", "&Amp", "Synths\tLeads\t&Amp", "", 0);
    edits.types[3] = ModletTypeInfo("id.amp2", "Rock&Roll", "Synths\tLeads\tRock&Roll", "", 0);
    edits.types[4] = ModletTypeInfo("id.plug.2", "Plug", "Plugins\tPlug", "", 0);
    edits.types[5] = ModletTypeInfo("id.plug.1", "Plug", "Plugins\tPlug", "", 0);
    edits.types[6] = ModletTypeInfo("id.amp3", "&&Keep", "Synths\t&&Keep", "", 0);
    edits.types.emplace_back("id.last", "Last", "Tail\tLast", "", 0);   // index 28000
    edits.types.emplace_back("id.over", "Over", "Tail\tOver", "", 0);   // index 28001
    LogCapture log;
    CanvasModel model(&edits);
    CanvasInMainWindow editor(model, edits);
    ASSERT_NE(editor.window, nullptr);
    wxMenu* canvasMenu = editor.window->canvasMenu();
    wxMenu* moduleMenu = editor.window->moduleMenu();
    ASSERT_NE(canvasMenu, nullptr);
    ASSERT_NE(moduleMenu, nullptr);
    wxMenuItem* replaceItem = moduleMenu->FindItem(60039);
    ASSERT_NE(replaceItem, nullptr);
    wxMenu* replaceMenu = replaceItem->GetSubMenu();
    ASSERT_NE(replaceMenu, nullptr);

    const struct {
        const char* label;
        int canvasId, replaceId;
    } cases[] = {
        {"Bee", 1000, 31999},
        {"Ant", 1001, 32000},
        {"&&Amp", 1002, 32001},      // a leading single ampersand: all doubled
        {"Rock&Roll", 1003, 32002},  // inside only: unchanged
        {"&&Keep", 1006, 32005},     // already doubled: unchanged
        {"Last", 29000, 59999},      // the last index that gets an item
        {"Over", -1, -1},            // past the limit: none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(idOf(canvasMenu, c.label), c.canvasId);
        EXPECT_EQ(idOf(replaceMenu, c.label), c.replaceId);
    }
    // Top-level categories in case-blind order; the same name twice, by
    // identifier.
    std::vector<std::string> top;
    for (wxMenuItem* item : canvasMenu->GetMenuItems())
        if (item->GetSubMenu() && item->GetId() == 60100)
            top.push_back(item->GetItemLabel().utf8_string());
    EXPECT_EQ(top, (std::vector<std::string>{"alpha", "Beta", "Filler", "Plugins", "Synths", "Tail"}));
    std::vector<std::pair<int, std::string>> plugins;
    ASSERT_NE(submenu(canvasMenu, "Plugins"), nullptr);
    collectItems(submenu(canvasMenu, "Plugins"), plugins);
    EXPECT_EQ(plugins, (std::vector<std::pair<int, std::string>>{{1005, "Plug"}, {1004, "Plug"}}));
    // Deeper categories sit inside their parent.
    ASSERT_NE(submenu(canvasMenu, "Synths"), nullptr);
    wxMenu* leads = submenu(submenu(canvasMenu, "Synths"), "Leads");
    ASSERT_NE(leads, nullptr);
    EXPECT_EQ(idOf(leads, "&&Amp"), 1002);
    EXPECT_EQ(log.count("Too many modlets, context menu will not work!"), 1u);
    EXPECT_EQ(log.count("Too many replace Modlets, contextual menu will not work"), 1u);
    EXPECT_EQ(log.count("There are 10 elements and the limit is 28000"), 2u);

    // A picked type item adds that type at the last click position; one
    // from the browser also steps the position by (20, 20).
    editor.window->menuCommand(1001);
    ASSERT_EQ(edits.drops.size(), 1u);
    EXPECT_EQ(edits.drops[0].typeId, "id.a");
    for (int i = 0; i < 3; ++i)
        editor.main->moduleBrowser()->addModule("id.b");
    ASSERT_EQ(edits.drops.size(), 4u);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(edits.drops[i].typeId, "id.b");
        EXPECT_NEAR(edits.drops[i].x - edits.drops[0].x, 20.0 * (i - 1), 1);
        EXPECT_NEAR(edits.drops[i].y - edits.drops[0].y, -20.0 * (i - 1), 1) << "down the window is down the canvas";
    }
    // An index past the end of the list (it changed since) does nothing.
    edits.types.erase(edits.types.begin() + 3, edits.types.end());
    editor.window->menuCommand(1010);
    EXPECT_EQ(edits.drops.size(), 4u);

    // The registry changes: the menus are built again on idle.
    edits.types = {ModletTypeInfo("id.new", "Fresh", "New\tFresh", "", 0)};
    editor.main->typesAdded({});
    settle();
    EXPECT_EQ(idOf(editor.window->canvasMenu(), "Fresh"), 1000);
    EXPECT_EQ(idOf(editor.window->moduleMenu()->FindItem(60039)->GetSubMenu(), "Fresh"), 31999);
    // No types: the canvas menu starts with its separator.
    edits.types.clear();
    editor.window->rebuildMenus();
    EXPECT_TRUE(editor.window->canvasMenu()->FindItemByPosition(0)->IsSeparator());
    EXPECT_EQ(editor.window->moduleMenu()->FindItem(60039)->GetSubMenu()->GetMenuItemCount(), 0u);
}

TEST_F(SceneFixture, TheMenuCommandFamiliesAreUndoableAndGiveWhatTheHeadlessCommandsGive)
{
    loadLayout();
    // A voice: one MIDI input, two sample outputs, so it can be made
    // polyphonic; and a plain group for the DSP adapters.
    ModletGroup* voice = addGroup(context, root.group, "Voice", 0, 2, 1, 0);
    setBox(voice, -200, -150);
    ModletGroup* chain = addGroup(context, root.group, "Chain", 1, 1);
    setBox(chain, 260, 150);
    scene.reset(nullptr);
    WindowEditHost host(&context);
    WindowEdits edits(&host, root.group);
    CanvasModel model(&edits);
    CanvasInMainWindow editor(model, edits);
    ASSERT_NE(editor.window, nullptr);
    Scene& shown = editor.window->scene();
    auto select = [&](std::vector<std::string> names) {
        shown.unselectAll();
        for (const std::string& n : names)
            boxOf(shown, n)->setSelected(true);
    };
    // New containers get fresh unique names; the rest must match.
    const std::regex uid("UID_[0-9]+");
    auto layout = [&] { return std::regex_replace(save(root.group), uid, "UID"); };
    const std::string original = layout();

    struct Family {
        const char* name;
        std::vector<std::string> selection;
        int menuId;
        // The same change made with the command directly.
        std::function<void()> headless;
    };
    std::vector<Family> families = {
        {"align tops", {"Gain1", "Gain2", "Cutoff"}, 60023,
         [&] { host.processor.Submit(new AlignCommand(shown.collectSelected(), &host, 1)); }},
        {"distribute vertically", {"Gain1", "Gain2", "Cutoff"}, 60028,
         [&] { host.processor.Submit(new AlignCommand(shown.collectSelected(), &host, 7)); }},
        {"change colour", {"Gain1", "Envelope"}, 60040,
         [&] {
             host.processor.Submit(new ChangeColourCommand(&host, BoxColour{200, 40, 10, 255},
                                                           commands::boxModuleNames(shown.collectSelected())));
         }},
        {"polyphonic adapter", {"Voice"}, 60030,
         [&] { host.processor.Submit(new PolyphonizeCommand(&host, root.group, voice, 4, 1, 3, true)); }},
        {"DSP adapter at 2x", {"Chain"}, 60046,
         [&] { host.processor.Submit(new DSPAdaptCommand(root.group, chain, &host, true, 2.0)); }},
    };
    CanvasWindow::setColourHookForTests([](uint8_t (&rgba)[4]) {
        rgba[0] = 200, rgba[1] = 40, rgba[2] = 10, rgba[3] = 255;
        return true;
    });
    host.dialogs.polyphonyResult = 5100;
    host.dialogs.polyphony = PolyphonySettings{4, 1, 3, true};
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        host.processor.ClearCommands();
        select(f.selection);
        editor.window->menuCommand(f.menuId);
        ASSERT_EQ(host.processor.size(), 1u) << "one undo step";
        const std::string done = layout();
        EXPECT_NE(done, original);
        ASSERT_TRUE(host.processor.Undo());
        EXPECT_EQ(firstDifferentLine(layout(), original), "") << "undone";
        ASSERT_TRUE(host.processor.Redo());
        EXPECT_EQ(firstDifferentLine(layout(), done), "") << "redone";
        ASSERT_TRUE(host.processor.Undo());
        // The command made directly gives the same layout.
        editor.window->showGroup(root.group);
        editor.window->drawFrame();
        select(f.selection);
        f.headless();
        EXPECT_EQ(firstDifferentLine(layout(), done), "") << "as the headless command";
        ASSERT_TRUE(host.processor.Undo());
        EXPECT_EQ(firstDifferentLine(layout(), original), "");
        editor.window->showGroup(root.group);
        editor.window->drawFrame();
    }

    // A cancelled colour dialog changes nothing; Reset Colour undoes a
    // colour as one step of its own.
    CanvasWindow::setColourHookForTests([](uint8_t (&)[4]) { return false; });
    select({"Gain1"});
    host.processor.ClearCommands();
    const size_t steps = 0;
    editor.window->menuCommand(60040);
    EXPECT_EQ(host.processor.size(), steps);
    EXPECT_TRUE(layout() == original);
    CanvasWindow::setColourHookForTests(nullptr);

    // The polyphony dialog cancelled: nothing.
    host.dialogs.polyphonyResult = 5101;
    select({"Voice"});
    editor.window->menuCommand(60030);
    EXPECT_EQ(host.processor.size(), steps);
    // Groups with spectral ports, or children that cannot run one sample
    // at a time, are told, not wrapped.
    MessageAnswers messages;
    select({"Chain"});
    // A plain module does not run one sample at a time.
    auto* plain = new DuplexStandIn;
    plain->setUniqueName("ChainPlain");
    plain->setDisplayName("Plain");
    plain->applyDisplayName("Plain");
    plain->init(&context, context.getDSPInfo());
    ASSERT_TRUE(chain->addModlet(plain));
    editor.window->menuCommand(60037);
    EXPECT_EQ(host.processor.size(), steps);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0],
              "These modlets cannot run at 1 sample. Please remove them from the group.\n\nPlain\n");

    // Hide all windows closes the windows of the shown group's modules,
    // those inside its groups too.
    context.clearEvents();
    Modlet* inChain = chain->getModlet("ChainPlain");
    for (Modlet* m : {static_cast<Modlet*>(root.group->getModlet("Gain1")), inChain}) {
        ASSERT_NE(m, nullptr);
        Parameter* open = m->getParameter(ModletParameterId::openUI);
        ASSERT_NE(open, nullptr);
        m->setParameter(open, true);
    }
    editor.window->menuCommand(60031);
    EXPECT_EQ(context.countEvents(ModletEvent::closeModuleWindow), 2u);
    bool open = true;
    inChain->getParameter(ModletParameterId::openUI)->getValue(open);
    EXPECT_FALSE(open);

    // Use Fades and the processing modes act directly, not as commands.
    select({"Gain2"});
    Modlet* gain2 = root.group->getModlet("Gain2");
    editor.window->menuCommand(31902);
    EXPECT_EQ(gain2->getProcessingMode(), ProcessingMode::mute);
    editor.window->menuCommand(31901);
    EXPECT_EQ(gain2->getProcessingMode(), ProcessingMode::processing);
    EXPECT_EQ(host.processor.size(), steps);
}

TEST_F(SceneFixture, SyncToRefusesACircleAndUnSyncLeavesTheSource)
{
    loadLayout();
    ModletGroup* a = addGroup(context, root.group, "SyncA", 1, 1);
    ModletGroup* b = addGroup(context, root.group, "SyncB", 1, 1);
    ModletGroup* inner = addGroup(context, a, "SyncInner", 1, 1);
    // A group is a sync source while it holds a module that follows one.
    struct Follower : DuplexStandIn {
        Follower() { setFlags(ModletFlags::defaults | ModletFlags::followsSync); }
    };
    int followers = 0;
    for (ModletGroup* g : {a, b, inner}) {
        auto* f = new Follower;
        f->setUniqueName("SyncFollower" + std::to_string(followers++));
        f->init(&context, context.getDSPInfo());
        ASSERT_TRUE(g->addModlet(f));
    }
    WindowEditHost host(&context);
    WindowEdits edits(&host, root.group);

    // Inside A, A itself is offered as "Same as group"; B, a group of
    // another level, is listed but not offered.
    std::vector<std::string> owners, labels, notOffered;
    for (const auto& c : edits.syncChoices(inner))
        (c.offered ? owners : notOffered).push_back(c.owner), labels.push_back(c.label);
    EXPECT_EQ(std::count(owners.begin(), owners.end(), "SyncA"), 1);
    EXPECT_EQ(std::count(owners.begin(), owners.end(), "SyncB"), 0);
    EXPECT_EQ(std::count(notOffered.begin(), notOffered.end(), "SyncB"), 1);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "Same as group"), 1);

    // B follows A; A following B, or B following itself, would be circles.
    EXPECT_EQ(edits.syncTo({b}, "SyncA"), "");
    ASSERT_NE(b->getSyncSource(), nullptr);
    EXPECT_EQ(b->getSyncSource()->getOwner(), a);
    EXPECT_EQ(a->listenerCount(), 1u);
    const struct {
        ModletGroup* follower;
        const char* owner;
    } circles[] = {{a, "SyncB"}, {b, "SyncB"}};
    for (const auto& c : circles) {
        SCOPED_TRACE(c.owner);
        SyncSource* before = c.follower->getSyncSource();
        EXPECT_EQ(edits.syncTo({c.follower}, c.owner), "Circular link detected.\nNot Syncing modlets");
        EXPECT_EQ(c.follower->getSyncSource(), before);
    }
    // Through a chain: inner follows B, which follows A; A cannot follow
    // inner.
    EXPECT_EQ(edits.syncTo({inner}, "SyncB"), "");
    EXPECT_NE(edits.syncTo({a}, "SyncInner"), "");

    // UnSync leaves the source's list; on a module that follows nothing it
    // does nothing.
    edits.unsync({b});
    EXPECT_EQ(b->getSyncSource(), nullptr);
    EXPECT_EQ(a->listenerCount(), 0u);
    edits.unsync({b});
    EXPECT_EQ(b->getSyncSource(), nullptr);
    edits.unsync({inner});
}

TEST_F(SceneFixture, ControlFromMIDIOpensTheLearnDialogForTheChosenParameter)
{
    loadLayout();
    scene.reset(nullptr);
    WindowEditHost host(&context);
    WindowEdits edits(&host, root.group);
    CanvasModel model(&edits);
    CanvasInMainWindow editor(model, edits);
    ASSERT_NE(editor.window, nullptr);
    Scene& shown = editor.window->scene();
    shown.unselectAll();
    boxOf(shown, "Gain1")->setSelected(true);

    // No MIDI source anywhere: told so.
    {
        MessageAnswers messages;
        editor.window->menuCommand(30000);
        ASSERT_EQ(messages.texts.size(), 1u);
        EXPECT_EQ(messages.texts[0],
                  "You need at least a MIDI input in the patchbay\n to control a parameter from a MIDI controller");
    }
    // One source: the learn dialog at once.
    struct LearnSource : MIDIParamsSource {
        void process() override {}
    };
    auto* cc = new LearnSource;
    cc->setUniqueName("LearnCC");
    cc->init(&context, context.getDSPInfo());
    ASSERT_TRUE(root.group->addModlet(cc));
    answerDialogs({""});
    editor.window->menuCommand(30000);
    EXPECT_EQ(dialogTitles(), std::vector<std::string>{"Learning parameter..."});
    // Two: the choice first; cancelled, no learn dialog.
    auto* second = new LearnSource;
    second->setUniqueName("LearnCC2");
    second->init(&context, context.getDSPInfo());
    ASSERT_TRUE(root.group->addModlet(second));
    answerDialogs({""});
    editor.window->menuCommand(30000);
    ASSERT_EQ(dialogTitles().size(), 1u);
    EXPECT_NE(dialogTitles()[0], "Learning parameter...");
    setModalHookForTests(nullptr);
}

TEST(FrameRateLimiter, HandsOnAtMostTheRateItWasBuiltWith)
{
    const struct {
        double rate, eventsPerSecond;
        int handledInOneSecond;
    } cases[] = {{30, 120, 30}, {30, 20, 20}, {60, 1000, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        FrameRateLimiter limiter(c.rate);
        const double start = limiter.lastTime;
        int handled = 0;
        for (int i = 1; i <= static_cast<int>(c.eventsPerSecond); ++i)
            handled += limiter.tickAt(start + i / c.eventsPerSecond);
        // The remainder is dropped at each handled event: at most the rate,
        // a little less when the events do not divide the period evenly.
        EXPECT_LE(handled, c.handledInOneSecond);
        EXPECT_GE(handled, c.handledInOneSecond * 4 / 5);
    }
    // A clock that goes back counts as no time passed.
    FrameRateLimiter limiter(30);
    EXPECT_FALSE(limiter.tickAt(limiter.lastTime - 5));
    EXPECT_TRUE(limiter.tickAt(limiter.lastTime + 1.0 / 30));
}

namespace {

std::function<void(gui::GroupParametersDialog*)>& groupDialogDriver()
{
    static std::function<void(gui::GroupParametersDialog*)> driver;
    return driver;
}

size_t exportedCount(ModletGroup* g)
{
    std::vector<Parameter*> own;
    g->getParameters(own);
    return static_cast<size_t>(
        std::count_if(own.begin(), own.end(), [](Parameter* p) { return dynamic_cast<VirtualParameter*>(p); }));
}

}  // namespace

TEST_F(SceneFixture, LocateAndGroupParametersOpenTheirWindowsForTheSelection)
{
    loadLayout();
    scene.reset(nullptr);
    WindowEditHost host(&context);
    WindowEdits edits(&host, root.group);
    CanvasModel model(&edits);
    CanvasInMainWindow editor(model, edits);
    ASSERT_NE(editor.window, nullptr);
    gui::MainWindow* main = editor.main;
    Scene& shown = editor.window->scene();
    ParameterPool::getInstance()->registerGroup(root.group, true);

    // Locate: the selected module's node in the parameter pool window.
    shown.unselectAll();
    boxOf(shown, "Gain1")->setSelected(true);
    // From the main window's menu, then from the canvas's module menu.
    for (int pass = 0; pass < 4; ++pass) {
        const bool target = pass % 2 == 1;
        const char* name = pass < 2 ? "Gain1" : "Cutoff";
        shown.unselectAll();
        boxOf(shown, name)->setSelected(true);
        if (pass < 2)
            main->runCommand(target ? gui::cmdLocateTarget : gui::cmdLocateSource);
        else
            editor.window->menuCommand(target ? 60083 : 60082);
        gui::ParameterPoolFrame* pool = main->parameterPool();
        ASSERT_NE(pool, nullptr);
        EXPECT_TRUE(pool->IsShown());
        wxTreeCtrl* tree = target ? pool->targetTree() : pool->sourceTree();
        wxArrayTreeItemIds selected;
        ASSERT_EQ(tree->GetSelections(selected), 1u);
        EXPECT_EQ(wxTreeItemId(selected[0]), pool->nodeOf(name, target)) << name;
    }
    shown.unselectAll();
    boxOf(shown, "Gain1")->setSelected(true);

    // Group Parameters on a group: Add and OK export, Cancel changes nothing.
    boxOf(shown, "Gain2")->setSelected(true);
    main->runCommand(gui::cmdGroupSelected);
    ModletGroup* made = nullptr;
    for (GLObject* o : shown.children)
        if (auto* b = dynamic_cast<Body*>(o))
            if (auto* g = dynamic_cast<ModletGroup*>(b->module)) {
                made = g;
                shown.unselectAll();
                b->setSelected(true);
            }
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(exportedCount(made), 0u);
    for (int pass = 0; pass < 2; ++pass) {
        groupDialogDriver() = [pass](gui::GroupParametersDialog* d) {
            EXPECT_EQ(d->GetTitle(), "Exported group parameters");
            EXPECT_EQ(d->tree()->GetChildrenCount(d->tree()->GetRootItem(), false), 2u) << "the two gains";
            wxTreeItemIdValue cookie;
            const wxTreeItemId gain = d->tree()->GetFirstChild(d->tree()->GetRootItem(), cookie);
            wxTreeItemIdValue inner;
            const wxTreeItemId first = d->tree()->GetFirstChild(gain, inner);
            ASSERT_TRUE(first.IsOk());
            d->tree()->UnselectAll();
            d->tree()->SelectItem(first);
            d->add();
            EXPECT_EQ(d->list()->GetItemCount(), pass == 0 ? 1 : 2);
            EXPECT_EQ(d->entries().back().id, pass == 0 ? 0 : 1);
            if (pass == 0)
                screenshot(d, "group-parameters");
            wxCommandEvent click(wxEVT_MENU, pass == 0 ? dialogOK : dialogCancel);
            d->ProcessWindowEvent(click);
        };
        setModalHookForTests([](ModalDialog* d) {
            auto* dialog = dynamic_cast<gui::GroupParametersDialog*>(d);
            ASSERT_NE(dialog, nullptr);
            groupDialogDriver()(dialog);
            if (dialog->IsModal())
                dialog->EndModal(dialogCancel);
        });
        // OK through the shortcut's command, Cancel through the menu item.
        if (pass == 0)
            main->runCommand(gui::cmdGroupParameters);
        else
            editor.window->menuCommand(60020);
        setModalHookForTests(nullptr);
        EXPECT_EQ(exportedCount(made), 1u) << (pass == 0 ? "OK exports" : "Cancel keeps the group as it was");
    }
    groupDialogDriver() = nullptr;
    ParameterPool::getInstance()->unregisterGroup(root.group, false, true);
}

namespace {

// What a popup offered in one submenu: labels and check marks by id.
struct SubmenuSeen {
    bool present = false;
    std::map<int, std::pair<std::string, bool>> items;
};

SubmenuSeen submenuOf(wxMenu* menu, int id)
{
    SubmenuSeen seen;
    wxMenuItem* item = menu->FindChildItem(id);
    if (!item || !item->GetSubMenu())
        return seen;
    seen.present = true;
    for (wxMenuItem* i : item->GetSubMenu()->GetMenuItems())
        if (!i->IsSeparator())
            seen.items[i->GetId()] = {i->GetItemLabelText().utf8_string(), i->IsCheckable() && i->IsChecked()};
    return seen;
}

}  // namespace

TEST_F(SceneFixture, MIDIFeedbackAndOSCSendingAreToggledFromTheModuleMenu)
{
    loadLayout();
    scene.reset(nullptr);
    auto device = [&](const char* name, int direction, float x) {
        auto* d = new FakeMIDIDevice(direction);
        d->setUniqueName(name);
        d->init(&context, context.getDSPInfo());
        setBox(d, x, 150);
        EXPECT_TRUE(root.group->addModlet(d));
        return d;
    };
    FakeMIDIDevice* out = device("FeedOut", 1, -250);
    FakeMIDIDevice* inA = device("FeedInA", 0, -100);
    FakeMIDIDevice* inB = device("FeedInB", 0, 50);
    ModletGroup* group = addGroup(context, root.group, "OSCGroup", 1, 1);
    setBox(group, 250, 150);
    addModule(context, group, "com.taviro.Gain", "OSCChildA");
    addModule(context, group, "com.taviro.Gain", "OSCChildB");
    services.osc.servers[3] = {"Desk", "127.0.0.1", 9000, {}};
    services.osc.servers[5] = {"Lights", "127.0.0.1", 9001, {"Gain2", "OSCChildB"}};

    WindowEditHost host(&context);
    WindowEdits edits(&host, root.group);
    CanvasModel model(&edits);
    CanvasInMainWindow editor(model, edits);
    ASSERT_NE(editor.window, nullptr);
    CanvasWindow* window = editor.window;
    Scene& shown = window->scene();
    SubmenuSeen feedback, osc;
    bool paste = false;
    CanvasWindow::setMenuHookForTests([&](CanvasWindow*, wxMenu* menu) {
        feedback = submenuOf(menu, 60033);
        osc = submenuOf(menu, 60034);
        wxMenuItem* item = menu->FindItem(60005);
        paste = item && item->IsEnabled();
    });
    // A right click on the box, as the toolkit hands it to the window.
    auto rightClick = [&](const std::string& name) {
        Body* b = boxOf(shown, name);
        ASSERT_NE(b, nullptr) << name;
        const wxPoint p = windowPoint(window, b->position.x + b->width / 2, b->position.y + b->height / 2);
        for (wxEventType type : {wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP}) {
            wxMouseEvent e(type);
            e.m_x = p.x;
            e.m_y = p.y;
            e.SetEventObject(window);
            window->ProcessWindowEvent(e);
        }
    };
    auto exported = [&](int server, const std::string& name) {
        const auto& e = services.osc.servers.at(server).exports;
        return std::find(e.begin(), e.end(), name) != e.end();
    };

    // A MIDI output lists the inputs; a choice makes the input echo to it,
    // the same choice again undoes that.
    rightClick("FeedOut");
    ASSERT_TRUE(feedback.present);
    ASSERT_EQ(feedback.items.size(), 2u);
    EXPECT_EQ(feedback.items[31501], std::make_pair(inA->getDisplayName(), false));
    EXPECT_EQ(feedback.items[31502], std::make_pair(inB->getDisplayName(), false));
    window->menuCommand(31502);
    EXPECT_EQ(inB->destinations, std::vector<Modlet*>{out});
    EXPECT_EQ(out->sources, std::vector<Modlet*>{inB});
    EXPECT_TRUE(inA->destinations.empty());
    rightClick("FeedOut");
    EXPECT_TRUE(feedback.items[31502].second);
    EXPECT_FALSE(feedback.items[31501].second);
    window->menuCommand(31502);
    EXPECT_TRUE(inB->destinations.empty());
    EXPECT_TRUE(out->sources.empty());
    // Neither an input nor a plain module has the submenu.
    rightClick("FeedInA");
    EXPECT_FALSE(feedback.present);
    rightClick("Gain1");
    EXPECT_FALSE(feedback.present);

    // The OSC servers, checked for the module they send.
    rightClick("Gain2");
    ASSERT_TRUE(osc.present);
    EXPECT_EQ(osc.items[31601], std::make_pair(std::string("Desk"), false));
    EXPECT_EQ(osc.items[31602], std::make_pair(std::string("Lights"), true));
    // Two modules of different states each flip their own.
    boxOf(shown, "Gain1")->setSelected(true);
    window->menuCommand(31602);
    EXPECT_TRUE(exported(5, "Gain1"));
    EXPECT_FALSE(exported(5, "Gain2"));
    // A group flips itself and each child by its own state.
    shown.unselectAll();
    boxOf(shown, "OSCGroup")->setSelected(true);
    window->menuCommand(31602);
    EXPECT_TRUE(exported(5, "OSCGroup"));
    EXPECT_TRUE(exported(5, "OSCChildA"));
    EXPECT_FALSE(exported(5, "OSCChildB"));
    EXPECT_FALSE(exported(3, "OSCGroup"));
    // Without servers the submenu is absent.
    services.osc.servers.clear();
    rightClick("Gain2");
    EXPECT_FALSE(osc.present);

    // The module menu's Paste follows the clipboard: any text enables it.
    for (bool text : {true, false}) {
        ASSERT_TRUE(wxTheClipboard->Open());
        if (text)
            wxTheClipboard->SetData(new wxTextDataObject("not a layout"));
        else
            wxTheClipboard->Clear();
        wxTheClipboard->Close();
        rightClick("Gain2");
        EXPECT_EQ(paste, text);
    }
    CanvasWindow::setMenuHookForTests(nullptr);
}

TEST_F(SceneFixture, MonitorOpensOneWindowPerSelectedModuleOnlyWhilePlaying)
{
    loadLayout();
    scene.reset(nullptr);
    struct NoPorts : Modlet {
        void process() override {}
    };
    auto* silent = new NoPorts;
    silent->setUniqueName("NoPorts");
    silent->init(&context, context.getDSPInfo());
    setBox(silent, -250, -150);
    ASSERT_TRUE(root.group->addModlet(silent));
    WindowEditHost host(&context);
    WindowEdits edits(&host, root.group);
    CanvasModel model(&edits);
    CanvasInMainWindow editor(model, edits);
    ASSERT_NE(editor.window, nullptr);
    Scene& shown = editor.window->scene();
    auto monitors = [] {
        std::vector<MonitorGUI*> open;
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* m = dynamic_cast<MonitorGUI*>(w); m && !m->closing())
                open.push_back(m);
        return open;
    };
    shown.unselectAll();
    boxOf(shown, "Gain1")->setSelected(true);
    boxOf(shown, "Cutoff")->setSelected(true);
    // Stopped: nothing to show.
    host.playing = false;
    editor.window->menuCommand(60006);
    EXPECT_TRUE(monitors().empty());
    // Playing: one monitor each; one already open is not opened twice.
    host.playing = true;
    editor.window->menuCommand(60006);
    ASSERT_EQ(monitors().size(), 2u);
    editor.window->menuCommand(60006);
    EXPECT_EQ(monitors().size(), 2u);
    // A module without audio or MIDI ports is a message.
    boxOf(shown, "NoPorts")->setSelected(true);
    {
        MessageAnswers messages;
        editor.window->menuCommand(60006);
        ASSERT_EQ(messages.texts.size(), 1u);
        EXPECT_EQ(messages.texts[0], "Monitor\nAt least one module doesn't have audio or MIDI connectors");
    }
    for (MonitorGUI* m : monitors())
        m->Destroy();
    settle();
}
