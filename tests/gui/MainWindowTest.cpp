// The main window as the editor builds it inside a host's X window: where
// it sits, what closing it does to a modal dialog and to the host window,
// its commands, and the shortcut table, each key sent as a key press the
// way GTK delivers it.
#include "GuiTestSupport.h"
#include "WhileModal.h"

#include "app/AppToolkit.h"
#include "settings/ConfigStore.h"
#include "factory/Factory.h"
#include "gui/controls/Controls.h"
#include "gui/mainwindow/CommandTable.h"
#include "gui/mainwindow/HostEditor.h"
#include "gui/mainwindow/MainWindow.h"
#include "gui/mainwindow/ModuleBrowser.h"
#include "gui/controls/Drawer.h"

#include <wx/display.h>

#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/config.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <unistd.h>
#include <string>
#include <vector>

using namespace taviro;
using namespace taviro::gui;
using namespace taviro::test;

namespace {

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

class FakeModel : public EditorModel {
public:
    bool isPlaying() override { return playing; }
    void setPlaying(bool play) override
    {
        if (!refusePlay)
            playing = play;
    }
    int hostTransport() override { return hostPlaying; }
    int hostPlaying = -1;
    bool canUndo() override { return undoable; }
    bool canRedo() override { return redoable; }
    std::string undoLabel() override { return undoText; }
    std::string redoLabel() override { return redoText; }
    bool shownGroupHasParent() override { return hasParent; }
    void undo() override { ++undos; }
    void redo() override {}
    std::string layoutName() override { return "fake"; }
    std::string layoutPath() override { return path; }
    bool isModified() override { return modified; }
    bool newLayout() override { return ++news, true; }
    bool openLayout(const std::string& p) override
    {
        if (whileOpening)
            whileOpening();
        return opened.push_back(p), true;
    }
    std::function<void()> whileOpening;
    bool saveLayout(const std::string& p, bool asCopy) override
    {
        saved.push_back({p, asCopy});
        if (failSave)
            return false;
        if (!asCopy) {
            path = p;
            modified = false;
        }
        return true;
    }
    void clearModified() override { modified = false; }
    bool importLayout(const std::string& p) override { return imported.push_back(p), true; }
    std::string shownGroupName() override { return groupName; }
    bool editCommand(int id) override
    {
        // The parent command shows the root.
        if (id == 1020)
            hasParent = false;
        return edits.push_back(id), true;
    }
    bool takeLoadFigures(LoadFigures& f) override
    {
        f = figures;
        figures.overload = false;
        return true;
    }

    bool playing = false, undoable = false, redoable = false, refusePlay = false, modified = false, failSave = false;
    bool hasParent = false;
    std::string undoText, redoText;
    int undos = 0, news = 0;
    std::string path, groupName = "Main";
    std::vector<std::string> opened, imported;
    std::vector<std::pair<std::string, bool>> saved;
    std::vector<int> edits;
    LoadFigures figures;
    std::vector<ModletTypeInfo> types;
    std::vector<std::string> added;
    void moduleTypes(std::vector<ModletTypeInfo>& out) override { out = types; }
    bool addModule(const std::string& id) override { return added.push_back(id), true; }
};

Display* xDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// A plain X window of another client's kind, as a host makes it.
class HostWindow {
public:
    HostWindow(int width, int height)
    {
        Display* d = xDisplay();
        id = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, unsigned(width), unsigned(height), 0, 0, 0);
        XMapWindow(d, id);
        XSync(d, False);
    }
    ~HostWindow()
    {
        XDestroyWindow(xDisplay(), id);
        XSync(xDisplay(), False);
    }
    std::vector<Window> children() const
    {
        Window root = 0, parent = 0, *list = nullptr;
        unsigned n = 0;
        XQueryTree(xDisplay(), id, &root, &parent, &list, &n);
        std::vector<Window> out(list, list + n);
        if (list)
            XFree(list);
        return out;
    }
    Window id = 0;
};

Window xParent(Window w)
{
    Window root = 0, parent = 0, *list = nullptr;
    unsigned n = 0;
    XQueryTree(xDisplay(), w, &root, &parent, &list, &n);
    if (list)
        XFree(list);
    return parent;
}

TEST(MainWindowInHost, SitsInsideTheHostWindowAndLeavesItEmptyWhenClosed)
{
    FakeModel model;
    HostWindow host(640, 480);
    EditorView* view = hostEditors().open(&model, host.id, 640, 480, "TestHost");
    ASSERT_NE(view, nullptr);
    settle();
    EXPECT_EQ(xParent(view->xWindow()), host.id);
    ASSERT_EQ(host.children().size(), 1u);
    EXPECT_EQ(host.children()[0], view->xWindow());
    auto* window = static_cast<MainWindow*>(view);
    EXPECT_EQ(window->hostProduct(), "TestHost");
    EXPECT_NE(window->canvasSlot(), nullptr);

    hostEditors().close(view);
    settle();
    EXPECT_TRUE(host.children().empty());
    EXPECT_TRUE(hostEditors().openWindows().empty());
}

TEST(MainWindowInHost, RefusesAParentThatIsNoWindow)
{
    FakeModel model;
    EXPECT_EQ(hostEditors().open(&model, 0, 640, 480, ""), nullptr);
    // An id no client owns: the X error is trapped, nothing is built.
    EXPECT_EQ(hostEditors().open(&model, 0x7ffffff, 640, 480, ""), nullptr);
    EXPECT_TRUE(hostEditors().openWindows().empty());
}

TEST(MainWindowInHost, ClosingTheEditorEndsAModalDialogFirst)
{
    FakeModel model;
    HostWindow host(640, 480);
    EditorView* view = hostEditors().open(&model, host.id, 640, 480, "");
    ASSERT_NE(view, nullptr);
    settle();
    auto* window = static_cast<MainWindow*>(view);
    {
        // A handler's dialog; the host closes the editor while it runs.
        wxDialog dialog(window, wxID_ANY, "modal");
        window->CallAfter([view] { hostEditors().close(view); });
        EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
        EXPECT_TRUE(host.children().empty());
    }
    // The handler has returned: the window goes with the next idle.
    hostEditors().idle();
    settle();
    EXPECT_TRUE(hostEditors().openWindows().empty());
}

TEST(MainWindowInHost, FollowsTheHostWindowsSize)
{
    FakeModel model;
    HostWindow host(640, 480);
    EditorView* view = hostEditors().open(&model, host.id, 640, 480, "");
    ASSERT_NE(view, nullptr);
    XResizeWindow(xDisplay(), host.id, 720, 500);
    XSync(xDisplay(), False);
    for (int i = 0; i < 20; ++i)
        hostEditors().idle();
    settle();
    int x = 0, y = 0, w = 0, h = 0;
    view->getRect(x, y, w, h);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 500);
    hostEditors().close(view);
}

// The recent files live in a configuration file of the test's own.
void freshToolkitConfig(const std::string& name)
{
    const std::string path = "/tmp/mainwin-" + name + "-" + std::to_string(::getpid()) + ".conf";
    std::remove(path.c_str());
    appToolkit()->installConfigFile(path);
}

std::vector<std::pair<int, std::string>> menuItems(wxMenu* menu)
{
    std::vector<std::pair<int, std::string>> out;
    for (wxMenuItem* item : menu->GetMenuItems())
        out.push_back({item->IsSeparator() ? 0 : item->GetId(),
                       item->GetItemLabel().BeforeFirst('\t').utf8_string()});
    return out;
}

// Message boxes are recorded instead of shown.
struct RecordedMessages : AppToolkit {
    RecordedMessages() : previous(appToolkit()) { setAppToolkit(this); }
    ~RecordedMessages() override { setAppToolkit(previous); }
    void showMessage(const std::string&, const std::string& text, int) override { messages.push_back(text); }
    void installConfigFile(const std::string& path) override { previous->installConfigFile(path); }
    AppToolkit* previous;
    std::vector<std::string> messages;
};

// The file dialog answers with the queued paths ("" cancels) and records
// the names it proposed.
struct ChosenFiles {
    ChosenFiles()
    {
        MainWindow::setFileChooserForTests([this](int mode, const std::string& name, std::string& path) {
            proposed.push_back({mode, name});
            if (answers.empty())
                return false;
            path = answers.front();
            answers.erase(answers.begin());
            return !path.empty();
        });
    }
    ~ChosenFiles() { MainWindow::setFileChooserForTests(nullptr); }
    std::vector<std::string> answers;
    std::vector<std::pair<int, std::string>> proposed;
};

struct OpenEditor {
    OpenEditor(FakeModel& model) : host(800, 600)
    {
        view = hostEditors().open(&model, host.id, 800, 600, "");
        window = static_cast<MainWindow*>(view);
    }
    ~OpenEditor()
    {
        if (view)
            hostEditors().close(view);
    }
    HostWindow host;
    EditorView* view = nullptr;
    MainWindow* window = nullptr;
};

TEST(MainWindowMenus, TheFourPopUpMenusHoldTheirItemsInOrder)
{
    freshToolkitConfig("menus");
    FakeModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    MainWindow* w = editor.window;
    using Items = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(menuItems(w->fileMenu()), (Items{{1002, "&New"}, {1003, "&Open"}, {1019, "&Import"},
                                               {1007, "Recent files"}, {0, ""}, {1048, "Clear File History"},
                                               {0, ""}, {1004, "&Save"}, {1005, "Save &As"}, {1050, "Save Copy..."}}));
    EXPECT_EQ(menuItems(w->editMenu()),
              (Items{{5007, "Undo"}, {5008, "Redo"}, {0, ""}, {5031, "Cut"}, {5032, "Copy"}, {5033, "Paste"},
                     {1028, "Copy+Paste"}, {0, ""}, {1071, "Hide Cables"}, {0, ""}, {1015, "&Preferences"},
                     {1016, "&Scan plugins"}, {1029, "Scan &groups"}, {1047, "&Update plugins and groups"}, {0, ""},
                     {1018, "&Reset history"}, {0, ""}, {1006, "Set &current patch as default"}}));
    EXPECT_EQ(menuItems(w->toolsMenu()),
              (Items{{1009, "MediaPool"}, {1010, "Parameters"}, {1011, "Palette"}, {1021, "Group Manager"},
                     {1024, "ReWire Devices Config"}, {1027, "OSC Server"}, {1033, "OSC Client"},
                     {1049, "OSC Monitor"}, {0, ""}, {1046, "Find/Highlight..."}}));
    EXPECT_EQ(menuItems(w->helpMenu()),
              (Items{{1012, "&Content"}, {1017, "&Latest version check"}, {0, ""}, {1013, "&About Taviro Modlet"}}));
    EXPECT_FALSE(w->toolsMenu()->IsEnabled(1024)) << "no ReWire devices here";
    EXPECT_TRUE(w->editMenu()->FindItem(1071)->IsCheckable());
    EXPECT_EQ(w->fileMenu()->FindItem(1007)->GetHelp(), "AAA");
    EXPECT_EQ(w->recentMenu()->GetMenuItemCount(), 0u) << "a fresh configuration has no recent files";

    // The tool bar, left to right.
    std::vector<std::string> labels;
    for (wxWindow* c : w->toolBar()->GetChildren())
        labels.push_back(c->GetLabel().utf8_string());
    EXPECT_EQ(labels, (std::vector<std::string>{"File", "Edit", "Tools", "Help", "Delete", "New", "Open", "Save",
                                                "Undo", "Redo", "Parent", "Parameters", "Media", "Palette", "off"}));
    EXPECT_FALSE(w->parentButton()->IsEnabled()) << "the root group is shown";
    EXPECT_EQ(w->statusLabel(3)->GetLabel(), "Stopped");

    // Tool bar on top, the canvas's place in the middle, the status row at
    // the bottom.
    w->Layout();
    const wxImage shot = screenshot(w, "main-window");
    ASSERT_TRUE(shot.IsOk());
    const int toolBarHeight = w->toolBar()->GetSize().y;
    EXPECT_GT(toolBarHeight, 0);
    const wxPoint middle = w->canvasSlot()->GetPosition() + wxPoint(100, 100);
    EXPECT_EQ(wxColour(shot.GetRed(middle.x, middle.y), shot.GetGreen(middle.x, middle.y),
                       shot.GetBlue(middle.x, middle.y)),
              wxColour(48, 48, 56));
    EXPECT_GT(w->statusLabel(3)->GetPosition().y, w->canvasSlot()->GetPosition().y + w->canvasSlot()->GetSize().y - 1);
}

TEST(MainWindowCommands, ThePlayButtonAndShortcutFollowWhatTheInstanceDid)
{
    FakeModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    MainWindow* w = editor.window;
    // A click flips the button before the command arrives.
    w->playButton()->setToggled(true);
    w->runCommand(cmdPlayButton);
    EXPECT_TRUE(model.playing);
    EXPECT_EQ(w->statusLabel(3)->GetLabel(), "Playing");
    w->runCommand(cmdPlay);
    EXPECT_FALSE(model.playing);
    EXPECT_FALSE(w->playButton()->isToggled());
    EXPECT_EQ(w->statusLabel(3)->GetLabel(), "Stopped");
    EXPECT_EQ(w->statusLabel(1)->GetLabel(), "");

    // Starting fails: shortcut or click, the button shows that the
    // instance kept its state.
    model.refusePlay = true;
    w->runCommand(cmdPlay);
    EXPECT_FALSE(w->playButton()->isToggled());
    EXPECT_EQ(w->statusLabel(3)->GetLabel(), "Stopped");
    w->playButton()->setToggled(true);
    w->runCommand(cmdPlayButton);
    EXPECT_FALSE(w->playButton()->isToggled());
    EXPECT_EQ(w->statusLabel(3)->GetLabel(), "Stopped");
    model.refusePlay = false;

    // Processing stopped elsewhere: the button follows at the next idle.
    model.playing = true;
    hostEditors().idle();
    EXPECT_TRUE(w->playButton()->isToggled());

    EXPECT_FALSE(w->FindWindow(cmdUndo)->IsEnabled());
    model.undoable = true;
    w->refreshState();
    EXPECT_TRUE(w->FindWindow(cmdUndo)->IsEnabled());
    w->runCommand(cmdUndo);
    EXPECT_EQ(model.undos, 1);

    // Clipboard and parent commands go to the instance; canvas keys to the
    // canvas, as the key they stand for.
    for (int id : {5031, 5032, 5033, 1028, 1020})
        w->runCommand(id);
    EXPECT_EQ(model.edits, (std::vector<int>{5031, 5032, 5033, 1028, 1020}));
    std::vector<std::pair<int, int>> keys;
    w->canvasKeyHandler = [&](int mods, int key) { return keys.push_back({mods, key}), true; };
    for (int id : {cmdDelete, cmdSelectAll, cmdSceneZoomIn, cmdSceneZoomOut, cmdSceneParent})
        w->runCommand(id);
    EXPECT_EQ(keys, (std::vector<std::pair<int, int>>{
                        {0, WXK_DELETE}, {8, 'A'}, {1, WXK_UP}, {1, WXK_DOWN}, {0, WXK_TAB}}));
    w->canvasKeyHandler = nullptr;
}

TEST(MainWindowCommands, UndoAndRedoNameTheHistorysCommandsOnceItHasOne)
{
    FakeModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    MainWindow* w = editor.window;
    wxMenu* edit = w->editMenu();
    // Before any edit: the labels as built, both enabled.
    model.undoText = "&Undo\tCtrl+Z";
    model.redoText = "&Redo\tCtrl+Y";
    w->refreshState();
    EXPECT_EQ(edit->GetLabel(cmdUndo), "Undo");
    EXPECT_EQ(edit->GetLabel(cmdRedo), "Redo");
    EXPECT_TRUE(edit->IsEnabled(cmdUndo));
    EXPECT_TRUE(edit->IsEnabled(cmdRedo));

    // One edit: Undo names it, Redo has nothing.
    model.undoable = true;
    model.undoText = "&Undo Add modlet\tCtrl+Z";
    w->refreshState();
    EXPECT_EQ(edit->GetLabelText(cmdUndo), "Undo Add modlet");
    EXPECT_TRUE(edit->IsEnabled(cmdUndo));
    EXPECT_FALSE(edit->IsEnabled(cmdRedo));
    // Undone: the other way round.
    model.undoable = false;
    model.redoable = true;
    model.undoText = "&Undo\tCtrl+Z";
    model.redoText = "&Redo Add modlet\tCtrl+Y";
    w->refreshState();
    EXPECT_EQ(edit->GetLabelText(cmdRedo), "Redo Add modlet");
    EXPECT_FALSE(edit->IsEnabled(cmdUndo));
    EXPECT_TRUE(edit->IsEnabled(cmdRedo));
}

TEST(MainWindowCommands, ParentEnablesItsButtonAsTheShownGroupNowHasAParent)
{
    FakeModel model;
    model.hasParent = true;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    MainWindow* w = editor.window;
    EXPECT_TRUE(w->parentButton()->IsEnabled()) << "a sub-group is shown";
    w->runCommand(cmdParent);
    EXPECT_EQ(model.edits, std::vector<int>{1020});
    EXPECT_FALSE(w->parentButton()->IsEnabled()) << "the root is shown now";
}

TEST(MainWindowFiles, SaveSaveAsAndSaveCopyChooseTheirFilesAndTheRecentList)
{
    freshToolkitConfig("files");
    const std::string folder = "/tmp/mainwin-files-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    FakeModel model;
    ChosenFiles chooser;
    {
        OpenEditor editor(model);
        ASSERT_NE(editor.window, nullptr);
        MainWindow* w = editor.window;

        // Untitled: Save asks, proposing the shown group's name.
        chooser.answers = {folder + "/first"};
        EXPECT_TRUE(w->runCommand(cmdSave));
        ASSERT_EQ(chooser.proposed.size(), 1u);
        EXPECT_EQ(chooser.proposed[0], std::make_pair(1, std::string("Main.modlet")));
        ASSERT_EQ(model.saved.size(), 1u);
        EXPECT_EQ(model.saved[0], std::make_pair(folder + "/first.modlet", false)) << "the extension is added";

        // With a file, Save writes there without a dialog.
        EXPECT_TRUE(w->runCommand(cmdSave));
        EXPECT_EQ(chooser.proposed.size(), 1u);
        EXPECT_EQ(model.saved.back(), std::make_pair(folder + "/first.modlet", false));

        // A name holding ".modlet" anywhere is kept as it is.
        chooser.answers = {folder + "/second.modlet.bak"};
        EXPECT_TRUE(w->runCommand(cmdSaveAs));
        EXPECT_EQ(chooser.proposed.back(), std::make_pair(1, std::string("first")));
        EXPECT_EQ(model.path, folder + "/second.modlet.bak");

        // Save Copy writes the file only: no rename, no recent entry.
        model.modified = true;
        chooser.answers = {folder + "/copy"};
        EXPECT_TRUE(w->runCommand(cmdSaveCopy));
        EXPECT_EQ(model.saved.back(), std::make_pair(folder + "/copy.modlet", true));
        EXPECT_EQ(model.path, folder + "/second.modlet.bak");
        EXPECT_TRUE(model.modified);

        // Cancelled dialogs: nothing is written.
        const size_t writes = model.saved.size();
        EXPECT_FALSE(w->runCommand(cmdSaveAs));
        EXPECT_FALSE(w->runCommand(cmdSaveCopy));
        EXPECT_EQ(model.saved.size(), writes);

        // A failed save says so and leaves the list alone.
        {
            RecordedMessages boxes;
            model.failSave = true;
            chooser.answers = {folder + "/readonly"};
            EXPECT_FALSE(w->runCommand(cmdSaveAs));
            EXPECT_EQ(boxes.messages, std::vector<std::string>{"Saving of layout failed, destination is read-only?"});
            model.failSave = false;
        }
        ASSERT_EQ(w->fileHistory().GetCount(), 2u);
        EXPECT_EQ(w->fileHistory().GetHistoryFile(0).utf8_string(), folder + "/second.modlet.bak");
        EXPECT_EQ(w->fileHistory().GetHistoryFile(1).utf8_string(), folder + "/first.modlet");
        EXPECT_EQ(w->recentMenu()->GetMenuItemCount(), 2u);
        EXPECT_EQ(w->recentMenu()->FindItemByPosition(0)->GetId(), 5051);
    }
    {
        // The next editor of the process shows the same list.
        OpenEditor editor(model);
        ASSERT_NE(editor.window, nullptr);
        MainWindow* w = editor.window;
        ASSERT_EQ(w->fileHistory().GetCount(), 2u);
        EXPECT_EQ(w->fileHistory().GetHistoryFile(0).utf8_string(), folder + "/second.modlet.bak");
        w->runCommand(cmdClearFileHistory);
        EXPECT_EQ(w->recentMenu()->GetMenuItemCount(), 0u);
    }
    {
        // Cleared, closed and reopened: the list stays empty.
        OpenEditor editor(model);
        ASSERT_NE(editor.window, nullptr);
        EXPECT_EQ(editor.window->fileHistory().GetCount(), 0u);
    }
    std::filesystem::remove_all(folder);
}

TEST(MainWindowFiles, OpenRecentFilesImportAndTheSaveChangesQuestion)
{
    freshToolkitConfig("open");
    const std::string folder = "/tmp/mainwin-open-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string existing = folder + "/there.modlet", gone = folder + "/gone.modlet";
    std::ofstream(existing) << "<x/>";
    std::ofstream(gone) << "<x/>";
    FakeModel model;
    ChosenFiles chooser;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    MainWindow* w = editor.window;
    RecordedMessages boxes;

    chooser.answers = {gone, existing};
    // While the layout loads, the status row says so (it was drawn before).
    std::vector<std::string> during;
    model.whileOpening = [&] { during.push_back(w->statusLabel(3)->GetLabel().utf8_string()); };
    EXPECT_TRUE(w->runCommand(cmdOpen));
    EXPECT_TRUE(w->runCommand(cmdOpen));
    model.whileOpening = nullptr;
    EXPECT_EQ(during, (std::vector<std::string>{"Loading gone.modlet\u2026", "Loading there.modlet\u2026"}));
    EXPECT_EQ(w->statusLabel(3)->GetLabel().utf8_string(), "Stopped") << "the play state is not back after the load";
    EXPECT_EQ(chooser.proposed[0], std::make_pair(0, std::string("New Document")));
    EXPECT_EQ(model.opened, (std::vector<std::string>{gone, existing}));
    ASSERT_EQ(w->fileHistory().GetCount(), 2u);
    // A recent file that has gone is reported and stays in the list.
    std::filesystem::remove(gone);
    EXPECT_FALSE(w->runCommand(5052));
    EXPECT_EQ(boxes.messages, std::vector<std::string>{"The specified file cannot be found"});
    EXPECT_EQ(w->fileHistory().GetCount(), 2u);
    EXPECT_TRUE(w->runCommand(5051));
    EXPECT_EQ(model.opened.back(), existing);

    // Import asks for a file but not about changes, and adds no recent file.
    model.modified = true;
    chooser.answers = {existing};
    EXPECT_TRUE(w->runCommand(cmdImport));
    EXPECT_EQ(model.imported, std::vector<std::string>{existing});
    chooser.answers = {folder + "/missing.modlet"};
    EXPECT_FALSE(w->runCommand(cmdImport)) << "a missing file is skipped silently";
    EXPECT_EQ(model.imported.size(), 1u);

    // The question before New, by answer.
    std::vector<std::string> asked;
    int answer = wxID_CANCEL;
    MainWindow::setQuestionHookForTests([&](const std::string& q) { return asked.push_back(q), answer; });
    model.path = existing;
    EXPECT_FALSE(w->runCommand(cmdNew)) << "Cancel stops New";
    EXPECT_EQ(model.news, 0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Save changes to " + existing);
    answer = wxID_NO;
    EXPECT_TRUE(w->runCommand(cmdNew));
    EXPECT_FALSE(model.modified) << "No drops the modified mark";
    EXPECT_EQ(model.news, 1);
    // Not modified: no question.
    EXPECT_TRUE(w->runCommand(cmdNew));
    EXPECT_EQ(asked.size(), 2u);
    // Yes saves first; an untitled document asks for a file, and cancelling
    // that stops New.
    model.modified = true;
    answer = wxID_YES;
    const size_t writes = model.saved.size();
    EXPECT_TRUE(w->runCommand(cmdNew));
    EXPECT_EQ(model.saved.size(), writes + 1);
    EXPECT_EQ(model.saved.back(), std::make_pair(existing, false));
    model.modified = true;
    model.path.clear();
    chooser.answers = {""};
    EXPECT_FALSE(w->runCommand(cmdNew));
    EXPECT_EQ(model.news, 3);
    // Never asking: modified or not, New goes on.
    writeConfigInt("Application.neverAskAboutChanges", 1);
    EXPECT_TRUE(w->runCommand(cmdNew));
    writeConfigInt("Application.neverAskAboutChanges", 0);
    EXPECT_EQ(asked.size(), 4u);
    MainWindow::setQuestionHookForTests(nullptr);
    std::filesystem::remove_all(folder);
}

TEST(MainWindowStatus, LoadsMessagesAndThePlayStateShareTheRowAsTheirPacesSay)
{
    FakeModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    MainWindow* w = editor.window;
    auto label = [&](int i) { return w->statusLabel(i)->GetLabel().utf8_string(); };
    double t = 1.0e6;  // far after the rectifiers started: the first step is due
    model.playing = true;
    model.figures.dspLoad = 0.1234f;
    model.figures.diskLoad = 0.0f;
    w->statusStep(t);
    EXPECT_EQ(label(1), "dsp: 12.34 %");
    EXPECT_EQ(label(2), "disk:  0.00 %") << "the first display always writes the disk load";
    model.figures.dspLoad = 0.015f;
    w->statusStep(t += 0.2);
    EXPECT_EQ(label(1), "dsp: 12.34 %") << "loads change at most every 0.5 s";
    w->statusStep(t += 0.3);
    EXPECT_EQ(label(1), "dsp:  1.50 %");

    // A message shows at the next step and gives way to the play state
    // about 5 s later; a second message starts the 5 s again.
    w->setStatusText("Cannot create modlet");
    w->statusStep(t += 0.01);
    EXPECT_EQ(label(3), "Cannot create modlet");
    w->statusStep(t += 4.0);
    w->setStatusText("again");
    w->statusStep(t += 0.01);
    w->statusStep(t += 4.0);
    EXPECT_EQ(label(3), "again");
    w->statusStep(t += 1.1);
    EXPECT_EQ(label(3), "Playing");

    // Overload and a message in one step: the message wins.
    model.figures.overload = true;
    w->setStatusText("posted");
    w->statusStep(t += 0.6);
    EXPECT_EQ(label(3), "posted");

    // Offline rendering or stopped: the load labels stay as they were.
    model.figures.offline = true;
    model.figures.dspLoad = 0.5f;
    w->statusStep(t += 0.6);
    EXPECT_EQ(label(1), "dsp:  1.50 %");
    model.figures.offline = false;
    model.playing = false;
    w->statusStep(t += 0.6);
    EXPECT_EQ(label(1), "dsp:  1.50 %");
    w->statusStep(t += 5.1);
    EXPECT_EQ(label(3), "Stopped");
}

// A message longer than its place (an import's module, links and reason)
// is cut in the row, so the whole of it stays in the place's tool tip, after
// the play state came back too, until the next message; and it holds the
// row as long as it takes to read, a short one 5 s.
TEST(MainWindowStatus, AMessageCutInTheRowIsWholeInTheToolTipAndHeldLongEnoughToRead)
{
    FakeModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    MainWindow* w = editor.window;
    auto label = [&](int i) { return w->statusLabel(i)->GetLabel().utf8_string(); };
    auto tip = [&] { return w->statusLabel(3)->GetToolTipText().utf8_string(); };
    double t = 1.0e6;
    model.playing = true;
    w->statusStep(t);
    w->statusStep(t += 5.1);
    ASSERT_EQ(label(3), "Playing");
    const std::string told = "Modlet Plugin_0 and its 2 links left out: Only one slave/audio device on the "
                             "patchbay at the same time; Modlet Plugin_1 left out: Only one slave/audio device";
    ASSERT_GT(told.size(), 150u);
    w->setStatusText(told);
    w->statusStep(t += 0.01);
    EXPECT_EQ(label(3), told);
    EXPECT_LT(w->statusLabel(3)->GetSize().x, w->statusLabel(3)->GetTextExtent(wxString::FromUTF8(told)).x)
        << "the place is too narrow for the text: the row cuts it";
    EXPECT_EQ(tip(), told);
    const double hold = static_cast<double>(told.size()) / 15.0;
    w->statusStep(t += 5.1);
    EXPECT_EQ(label(3), told) << "5 s are too short to read it";
    w->statusStep(t += hold - 5.1 + 0.1);
    EXPECT_EQ(label(3), "Playing");
    EXPECT_EQ(tip(), told) << "the play state is back; the message is still reachable";

    w->setStatusText("Cannot create modlet");
    w->statusStep(t += 0.01);
    EXPECT_EQ(tip(), "Cannot create modlet");
    w->statusStep(t += 5.1);
    EXPECT_EQ(label(3), "Playing");
}

// What the canvas's pointer is over shows at once in the row's first
// place and goes when the pointer leaves; the play state and the loads
// stay where they are meanwhile.
TEST(MainWindowStatus, AHoveredBoxsNameLeavesThePlayStateAndTheLoads)
{
    FakeModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    MainWindow* w = editor.window;
    auto label = [&](int i) { return w->statusLabel(i)->GetLabel().utf8_string(); };
    double t = 1.0e6;
    model.playing = true;
    model.figures.dspLoad = 0.25f;
    w->statusStep(t);
    w->statusStep(t += 5.1);
    ASSERT_EQ(label(3), "Playing");
    const std::string loads = label(1);
    w->showHoverText("Gain_0 ( Gain )");
    EXPECT_EQ(label(0), "Gain_0 ( Gain )") << "at once, before any step";
    for (int i = 0; i < 3; ++i)
        w->statusStep(t += 2.0);
    EXPECT_EQ(label(0), "Gain_0 ( Gain )");
    EXPECT_EQ(label(3), "Playing");
    EXPECT_EQ(label(1), loads);
    screenshot(w, "status-row-hovered-box");
    w->showHoverText("");
    EXPECT_EQ(label(0), "");
    EXPECT_EQ(label(3), "Playing");
}

// However long a text in the status row, each of its four places keeps its
// room: a hovered name or a message longer than its place is cut there,
// and the loads and the play state beside it are drawn as before, in the
// same places; nothing leaves the window.
TEST(MainWindowStatus, LongTextsStayInsideTheirPlaces)
{
    FakeModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    MainWindow* w = editor.window;
    double t = 1.0e6;
    model.playing = true;
    model.figures.dspLoad = 0.25f;
    model.figures.diskLoad = 0.5f;
    w->statusStep(t);
    w->statusStep(t += 5.1);
    w->showHoverText("Gain_0 ( Gain )");
    settle();
    std::vector<wxRect> places;
    for (int i = 0; i < 4; ++i)
        places.push_back(w->statusLabel(i)->GetRect());
    const wxImage before = screenshot(w, "status-row-short-texts");

    // The pixels of the places other than `changed`, as drawn now.
    auto otherPlacesDrawnAsBefore = [&](const wxImage& after, int changed) {
        int differing = 0;
        for (int i = 0; i < 4; ++i) {
            if (i == changed)
                continue;
            const wxRect& r = places[size_t(i)];
            for (int y = r.y; y <= r.GetBottom(); ++y)
                for (int x = r.x; x <= r.GetRight(); ++x)
                    differing += before.GetRed(x, y) != after.GetRed(x, y) ||
                                 before.GetGreen(x, y) != after.GetGreen(x, y) ||
                                 before.GetBlue(x, y) != after.GetBlue(x, y);
        }
        return differing;
    };
    const std::string long_(400, 'W');
    const struct {
        const char* what;
        int place;
        std::function<void()> show;
    } cases[] = {
        {"a long hovered name", 0, [&] { w->showHoverText("Gain_0 ( " + long_ + " )"); }},
        {"a long message", 3, [&] {
             w->showHoverText("Gain_0 ( Gain )");
             w->setStatusText("Plug-ins and groups updated: " + long_);
             w->statusStep(t += 0.05);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.show();
        settle();
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(w->statusLabel(i)->GetPosition().x, places[size_t(i)].x);
            EXPECT_EQ(w->statusLabel(i)->GetSize().x, places[size_t(i)].width);
        }
        EXPECT_LE(w->statusLabel(3)->GetRect().GetRight(), w->GetClientSize().x);
        const wxImage after = screenshot(w, std::string("status-row-") + (c.place == 0 ? "long-hover" : "long-message"));
        EXPECT_EQ(otherPlacesDrawnAsBefore(after, c.place), 0);
        // The place itself shows the text's start.
        const wxRect& own = places[size_t(c.place)];
        int ink = 0;
        for (int y = own.y; y <= own.GetBottom(); ++y)
            for (int x = own.x; x <= own.GetRight(); ++x)
                ink += after.GetRed(x, y) < 128;
        EXPECT_GT(ink, 20);
    }
}

TEST(MainWindowStatus, ThePlayStateFollowsTheTransportOfTheHostThePluginRunsIn)
{
    // Processing runs inside a host whose transport is stopped: nothing is
    // heard.
    FakeModel model;
    model.playing = true;
    model.hostPlaying = 0;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    MainWindow* w = editor.window;
    auto row = [&] { return w->statusLabel(3)->GetLabel().utf8_string(); };
    EXPECT_EQ(row(), "Stopped");
    EXPECT_TRUE(w->playButton()->isToggled()) << "the button shows processing";
    double t = 1.0e6;
    w->statusStep(t);
    EXPECT_EQ(row(), "Stopped");
    // The host starts and stops: the row follows at the next step, also
    // over a message it was showing.
    model.hostPlaying = 1;
    w->statusStep(t += 0.05);
    EXPECT_EQ(row(), "Playing");
    w->setStatusText("a message");
    w->statusStep(t += 0.05);
    EXPECT_EQ(row(), "a message");
    model.hostPlaying = 0;
    w->statusStep(t += 0.05);
    EXPECT_EQ(row(), "Stopped");
    // No transport reported: the processing state alone.
    model.hostPlaying = -1;
    w->statusStep(t += 0.05);
    EXPECT_EQ(row(), "Playing");
    // Processing off while the host plays: silent.
    model.hostPlaying = 1;
    w->runCommand(cmdPlay);
    EXPECT_FALSE(model.playing);
    EXPECT_EQ(row(), "Stopped");
    w->statusStep(t += 6.0);
    EXPECT_EQ(row(), "Stopped");
}

ModletTypeInfo type(const std::string& id, const std::string& name, const std::string& path, int kind = 0)
{
    return ModletTypeInfo(id, name, path, "", kind);
}

std::vector<std::string> childLabels(wxTreeCtrl* tree, const wxTreeItemId& item)
{
    std::vector<std::string> out;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie))
        out.push_back(tree->GetItemText(c).utf8_string());
    return out;
}

// The window a browser's drawer goes beside; gone after the browser.
struct BrowserHome {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "Home");
    ~BrowserHome()
    {
        frame->Destroy();
        settle(2);
    }
};

TEST(ModuleBrowser, CategoriesAreSharedAndEmptiedOnesGoUpToTheRoot)
{
    freshToolkitConfig("browser-tree");
    using Labels = std::vector<std::string>;
    BrowserHome home;
    ModuleBrowser b(home.frame, {type("x", "X", "A\tB\tX"), type("y", "Y", "A\tC\tY"), type("solo", "Solo", "Solo"),
                              type("first", "Twin", "A\tB\tTwin"), type("second", "Twin", "A\tB\tTwin")});
    wxTreeCtrl* tree = b.tree();
    const wxTreeItemId root = tree->GetRootItem();
    EXPECT_EQ(tree->GetItemText(root), "Available Modlets");
    EXPECT_EQ(childLabels(tree, root), (Labels{"A", "Solo"}));
    EXPECT_EQ(childLabels(tree, b.itemForPath("A")), (Labels{"B", "C"}));
    EXPECT_EQ(childLabels(tree, b.itemForPath("A\tB")), (Labels{"Twin", "X"})) << "one item for one path, sorted";
    EXPECT_EQ(b.dragText(b.itemForPath("A\tB\tTwin")), "first") << "the first type added owns the item";
    EXPECT_EQ(b.dragText(b.itemForPath("A\tB")), "") << "a category carries nothing";

    // Removing either twin removes the item; a type without an item changes
    // nothing; the last type of a category takes the emptied categories along.
    b.typesRemoved({type("second", "Twin", "A\tB\tTwin")});
    EXPECT_FALSE(b.itemForPath("A\tB\tTwin").IsOk());
    b.typesRemoved({type("none", "None", "Q\tNone")});
    b.typesRemoved({type("y", "Y", "A\tC\tY")});
    EXPECT_EQ(childLabels(tree, b.itemForPath("A")), (Labels{"B"}));
    EXPECT_FALSE(b.itemForPath("A\tC").IsOk());
    b.typesRemoved({type("x", "X", "A\tB\tX"), type("solo", "Solo", "Solo")});
    EXPECT_TRUE(childLabels(tree, root).empty());
    EXPECT_TRUE(tree->GetRootItem().IsOk());

    // Saved groups: the top-level category keeps the tree's font.
    b.typesAdded({type("g", "Reverb", "Groups\tMine\tReverb", 1)});
    EXPECT_EQ(childLabels(tree, root), (Labels{"Groups"}));
    EXPECT_FALSE(tree->GetItemFont(b.itemForPath("Groups")).IsOk() &&
                 tree->GetItemFont(b.itemForPath("Groups")).GetStyle() == wxFONTSTYLE_ITALIC);
    EXPECT_EQ(tree->GetItemFont(b.itemForPath("Groups\tMine")).GetStyle(), wxFONTSTYLE_ITALIC);
    EXPECT_EQ(tree->GetItemFont(b.itemForPath("Groups\tMine\tReverb")).GetStyle(), wxFONTSTYLE_ITALIC);
}

TEST(ModuleBrowser, TheHistoryCountsCreationsAndKeepsEntriesOfUnknownTypes)
{
    freshToolkitConfig("browser-history");
    wxConfigBase* config = wxConfigBase::Get();
    config->Write("/History/gone", 5L);
    config->Write("/History/b", 2L);
    BrowserHome home;
    ModuleBrowser b(home.frame, {type("a", "Alpha", "T\tAlpha"), type("b", "Beta", "T\tBeta")});
    wxListCtrl* list = b.history();
    ASSERT_EQ(list->GetItemCount(), 1) << "an unknown type is not shown";
    EXPECT_EQ(list->GetItemText(0), "Beta");
    EXPECT_EQ(config->ReadLong("/History/gone", 0), 5) << "nor removed";

    for (int i = 0; i < 3; ++i)
        b.instanceCreated("a");
    b.instanceCreated("unknown");
    EXPECT_EQ(config->ReadLong("/History/unknown", 0), 1) << "counted, but no row";
    b.idleWork();
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(list->GetItemText(0), "Alpha") << "more uses first";
    EXPECT_EQ(list->GetItemText(0, 1), "3");
    EXPECT_EQ(list->GetItemText(1), "Beta");
}

TEST(ModuleBrowser, ActivationSearchAndKeysAddOnlyModules)
{
    freshToolkitConfig("browser-use");
    BrowserHome home;
    ModuleBrowser b(home.frame, {type("delay", "Delay Line", "Building Blocks\tDelay Line"),
                              type("gain", "Gain", "Mixing\tGain"), type("fader", "Gain Fader", "Mixing\tGain Fader")});
    std::vector<std::string> added;
    b.addModule = [&](const std::string& id) { added.push_back(id); };
    b.activateItem(b.itemForPath("Building Blocks"));
    b.activateItem(b.tree()->GetRootItem());
    EXPECT_TRUE(added.empty()) << "categories and the root add nothing";
    b.activateItem(b.itemForPath("Mixing\tGain"));
    EXPECT_EQ(added, std::vector<std::string>{"gain"});

    b.searchText()->ChangeValue("delay");
    b.useNext();
    EXPECT_EQ(added.back(), "delay");
    b.searchText()->ChangeValue("nothing like it");
    b.useNext();
    EXPECT_EQ(added.size(), 2u) << "no match adds nothing";
    EXPECT_EQ(b.tree()->GetSelection(), b.tree()->GetRootItem());

    // Right after a Find Next, Use Next adds what it found; then the next
    // match each time, wrapping after the last.
    b.searchText()->ChangeValue("gain");
    wxCommandEvent find(wxEVT_MENU, ModuleBrowser::findNextId);
    b.searchText()->GetParent()->ProcessWindowEvent(find);
    ASSERT_EQ(b.tree()->GetSelection(), b.itemForPath("Mixing\tGain"));
    for (const char* expected : {"gain", "fader", "gain"}) {
        b.useNext();
        EXPECT_EQ(added.back(), expected);
    }
    added.resize(2);

    b.instanceCreated("gain");
    b.idleWork();
    b.activateHistoryRow(0);
    EXPECT_EQ(added.back(), "gain");

    b.tree()->ExpandAll();
    b.collapseToTop();
    EXPECT_EQ(b.tree()->GetSelection(), b.tree()->GetRootItem());
    EXPECT_TRUE(b.tree()->IsExpanded(b.tree()->GetRootItem()));
    EXPECT_FALSE(b.tree()->IsExpanded(b.itemForPath("Mixing")));
}

TEST(ModuleBrowser, ThePaletteCommandOpensItAndItsModulesReachTheInstance)
{
    freshToolkitConfig("browser-window");
    FakeModel model;
    model.types = {type("gain", "Gain", "Mixing\tGain")};
    {
        OpenEditor editor(model);
        ASSERT_NE(editor.window, nullptr);
        ModuleBrowser* b = editor.window->moduleBrowser();
        ASSERT_NE(b, nullptr);
        EXPECT_FALSE(b->isOpen()) << "showing the main window does not open it";
        editor.window->runCommand(cmdPalette);
        EXPECT_TRUE(b->isOpen());
        EXPECT_TRUE(b->IsShown());
        b->activateItem(b->itemForPath("Mixing\tGain"));
        EXPECT_EQ(model.added, std::vector<std::string>{"gain"});
        // The registry's news arrive through the view.
        editor.view->typesAdded({type("new", "New One", "Mixing\tNew One")});
        EXPECT_TRUE(b->itemForPath("Mixing\tNew One").IsOk());
        editor.view->moduleCreated("gain");
        b->idleWork();
        EXPECT_EQ(b->history()->GetItemCount(), 1);
        editor.window->runCommand(cmdResetHistory);
        EXPECT_EQ(b->history()->GetItemCount(), 0);
        EXPECT_FALSE(wxConfigBase::Get()->HasGroup("/History"));
    }
    settle();
    int shown = -1;
    readConfigInt("Palette.shown", shown);
    EXPECT_EQ(shown, 1) << "closed with the browser open";
}

// Every tool-bar label inside its face, drawn: the last face column before
// the right frame carries no ink, whether released, pressed or disabled;
// and a disabled button shows the released face, not the lit one.
TEST(MainWindowToolBar, LabelsFitTheirFacesAndDisabledButtonsReadAsDisabled)
{
    freshToolkitConfig("tool-bar-faces");
    FakeModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    MainWindow* w = editor.window;
    // The play toggle with either label.
    for (const bool playing : {true, false}) {
        SCOPED_TRACE(playing ? "playing" : "stopped");
        w->playButton()->setToggled(playing);
        settle();
        const wxImage shot = screenshot(w->toolBar(), playing ? "main-window-tool-bar" : "main-window-tool-bar-stopped");
        const wxColour up = Skin::getInstance()->getColour(19), down = Skin::getInstance()->getColour(20);
        auto at = [&](int x, int y) { return wxColour(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y)); };
        int checked = 0;
        for (wxWindow* c : w->toolBar()->GetChildren()) {
            auto* b = dynamic_cast<TButton*>(c);
            if (!b || !b->IsShown())
                continue;
            SCOPED_TRACE(b->GetLabel().utf8_string());
            const wxRect r = b->GetRect();
            const bool pressed = b->state() == TButton::pressed;
            const wxColour face = pressed ? down : up;
            for (int y = r.y + 5; y < r.GetBottom() - 5; ++y) {
                EXPECT_EQ(at(r.GetRight() - 5, y), face) << "ink at the frame, row " << y - r.y;
            }
            if (b->state() == TButton::disabled) {
                EXPECT_EQ(at(r.GetRight() - 5, r.y + r.height / 2), up) << "a disabled face is not the lit one";
            }
            ++checked;
        }
        EXPECT_GE(checked, 10);
        EXPECT_FALSE(w->parentButton()->IsEnabled());
        EXPECT_EQ(w->parentButton()->state(), TButton::disabled);
        EXPECT_EQ(w->playButton()->state(), playing ? TButton::pressed : TButton::released);
    }
}

// Opening the Palette lays out no control at a negative size (GTK reports
// each as a critical message of its own).
TEST(ModuleBrowser, OpensWithoutCriticalMessages)
{
    freshToolkitConfig("browser-criticals");
    FakeModel model;
    // Every built-in type: the tree as a user sees it.
    Factory::getInstance()->getTypeList(model.types);
    ASSERT_GT(model.types.size(), 50u);
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    // GTK writes its criticals and warnings as structured log entries: the
    // fixture's writer counts them.
    const int before = toolkitWarningsLogged();
    editor.window->runCommand(cmdPalette);
    settle();
    EXPECT_TRUE(editor.window->moduleBrowser()->IsShown());
    screenshot(editor.window->moduleBrowser(), "palette");
    EXPECT_EQ(toolkitWarningsLogged() - before, 0);
}

// Every shortcut a menu item shows (the file, edit, tools and help menus,
// and Undo and Redo once the history names its commands) sends that item's
// command, as choosing the item does: none is shown that does nothing.
TEST(MainWindowMenus, EveryShortcutAMenuShowsRunsItsItem)
{
    FakeModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    MainWindow* w = editor.window;
    settle();
    std::vector<int> received;
    // Bound last, so it hears the command first and keeps it.
    w->Bind(wxEVT_MENU, [&](wxCommandEvent& e) { received.push_back(e.GetId()); });
    std::set<std::string> pressed;
    auto pressEach = [&](wxMenu* menu) {
        std::function<void(wxMenu*)> walk = [&](wxMenu* m) {
            for (wxMenuItem* item : m->GetMenuItems()) {
                if (item->GetSubMenu())
                    walk(item->GetSubMenu());
                std::unique_ptr<wxAcceleratorEntry> shown(item->GetAccel());
                if (!shown)
                    continue;
                const std::string label = item->GetItemLabel().utf8_string();
                SCOPED_TRACE(label);
                received.clear();
                pressGdkKey(w->canvasSlot(), shown->GetKeyCode(), shown->GetFlags());
                EXPECT_EQ(received, std::vector<int>{item->GetId()});
                pressed.insert(label);
            }
        };
        walk(menu);
    };
    for (wxMenu* menu : {w->fileMenu(), w->editMenu(), w->toolsMenu(), w->helpMenu()})
        pressEach(menu);
    EXPECT_EQ(pressed.size(), 12u);

    // The history's labels carry their keys.
    model.undoable = model.redoable = true;
    model.undoText = "&Undo Move\tCtrl+Z";
    model.redoText = "&Redo Move\tCtrl+Shift+Z";
    w->refreshState();
    pressEach(w->editMenu());
    EXPECT_EQ(pressed.size(), 14u);
}

// Every tool-bar control whole and apart from the others, whatever the
// host window's width: one row where it holds them (800 pixels), a second
// row below where it does not (641, as a host made it, and 400), never a
// button cut off at the window's edge; the canvas starts below the bar.
TEST(MainWindowToolBar, EveryButtonIsWholeInANarrowWindow)
{
    for (const int width : {800, 641, 400}) {
        SCOPED_TRACE(width);
        FakeModel model;
        HostWindow host(width, 480);
        EditorView* view = hostEditors().open(&model, host.id, width, 480, "");
        ASSERT_NE(view, nullptr);
        auto* w = static_cast<MainWindow*>(view);
        settle();
        screenshot(w, "tool-bar-" + std::to_string(width));
        const wxRect bar = w->toolBar()->GetRect();
        EXPECT_LE(bar.GetRight(), w->GetClientSize().x - 1);
        EXPECT_GE(w->canvasSlot()->GetPosition().y, bar.GetBottom() + 1);
        std::vector<wxRect> seen;
        std::set<int> rows;
        for (wxWindow* c : w->toolBar()->GetChildren()) {
            SCOPED_TRACE(c->GetLabel().utf8_string());
            const wxRect r = c->GetRect();
            EXPECT_GE(r.x, 0);
            EXPECT_LE(r.GetRight(), bar.width - 1);
            EXPECT_LE(r.GetBottom(), bar.height - 1);
            for (const wxRect& other : seen)
                EXPECT_FALSE(r.Intersects(other));
            seen.push_back(r);
            rows.insert(r.y);
        }
        EXPECT_EQ(seen.size(), 15u);
        EXPECT_EQ(rows.size(), width == 800 ? 1u : 2u);
        hostEditors().close(view);
    }
}

// The Palette's drawer as a musician resizes it: the list of modules takes
// the room the window gains, in both directions.
TEST(MainWindowPalette, TheListGrowsWithItsWindow)
{
    freshToolkitConfig("palette-grows");
    FakeModel model;
    model.types = {type("gain", "Gain", "Mixing\tGain")};
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    editor.window->runCommand(cmdPalette);
    settle(underWindowManager() ? 40 : 20);
    ModuleBrowser* b = editor.window->moduleBrowser();
    wxFrame* frame = b->drawer()->drawerFrame();
    ASSERT_NE(frame, nullptr);
    const wxSize list = b->tree()->GetSize();
    frame->SetClientSize(frame->GetClientSize() + wxSize(200, 300));
    settle(underWindowManager() ? 40 : 20);
    screenshot(frame, std::string("palette-grown") + (underWindowManager() ? "-wm" : ""));
    EXPECT_EQ(b->tree()->GetSize(), list + wxSize(200, 300));
}

// An editor as large as the screen (a maximised host window) leaves the
// Palette no room beside it: the drawer lies over the editor then, below
// its tool bar, so the File, Edit, Tools and Help menus stay in sight.
TEST(MainWindowPalette, OverAnEditorFillingTheScreenTheMenusStayUncovered)
{
    freshToolkitConfig("palette-over-editor");
    FakeModel model;
    const wxRect screen = wxDisplay(0u).GetClientArea();
    HostWindow host(screen.width, screen.height);
    EditorView* view = hostEditors().open(&model, host.id, screen.width, screen.height, "");
    ASSERT_NE(view, nullptr);
    auto* w = static_cast<MainWindow*>(view);
    settle(underWindowManager() ? 40 : 20);
    w->runCommand(cmdPalette);
    settle(underWindowManager() ? 40 : 20);
    wxFrame* frame = w->moduleBrowser()->drawer()->drawerFrame();
    ASSERT_NE(frame, nullptr);
    const wxRect drawer = frame->GetScreenRect(), bar = w->toolBar()->GetScreenRect();
    EXPECT_FALSE(drawer.Intersects(bar)) << "drawer at " << drawer.x << "," << drawer.y << " over the bar "
                                         << bar.x << "," << bar.y << " " << bar.width << "x" << bar.height;
    EXPECT_TRUE(w->moduleBrowser()->isOpen());
    hostEditors().close(view);
}

TEST(CommandTable, EveryShortcutReachesItsCommand)
{
    const auto& entries = CommandTable::instance().entries();
    ASSERT_EQ(entries.size(), 40u);
    FakeModel model;
    HostWindow host(640, 480);
    EditorView* view = hostEditors().open(&model, host.id, 640, 480, "");
    ASSERT_NE(view, nullptr);
    auto* window = static_cast<MainWindow*>(view);
    settle();
    std::vector<int> received;
    // Bound last, so it hears the command first and keeps it.
    window->Bind(wxEVT_MENU, [&](wxCommandEvent& e) { received.push_back(e.GetId()); });
    for (const auto& [name, e] : entries) {
        SCOPED_TRACE(name);
        received.clear();
        pressGdkKey(window->canvasSlot(), e.keyCode, CommandTable::toolkitFlags(e.modifiers));
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], e.command);
    }

    // Modifiers must match exactly.
    const struct {
        int key, flags, command;
    } cases[] = {
        {'Z', wxACCEL_CTRL, 5007},
        {'Z', wxACCEL_CTRL | wxACCEL_SHIFT, 5008},
        {'Z', wxACCEL_CTRL | wxACCEL_ALT, -1},
        {WXK_UP, 0, 1038},
        {WXK_UP, wxACCEL_CTRL, 1040},
        {WXK_DELETE, 0, 1034},
        {WXK_BACK, 0, 1034},
        {'S', wxACCEL_ALT, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        received.clear();
        pressGdkKey(window->canvasSlot(), c.key, c.flags);
        if (c.command < 0)
            EXPECT_TRUE(received.empty());
        else
            EXPECT_EQ(received, std::vector<int>{c.command});
    }
    hostEditors().close(view);

    // After shutdown the table comes back with the same entries.
    CommandTable::destroyInstance();
    EXPECT_EQ(CommandTable::instance().entries().size(), 40u);
}

}  // namespace

// ---- the keys inside a host's window, on a display of its own ----

namespace {

Atom atom(const char* name) { return XInternAtom(xDisplay(), name, False); }

// The editor's own X window, or one inside it, has the keyboard focus.
bool editorHasTheKeys(EditorView* view)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(xDisplay(), &focus, &revert);
    for (Window w = focus; w != 0 && w != PointerRoot;) {
        if (w == view->xWindow())
            return true;
        Window root = 0, parent = 0, *list = nullptr;
        unsigned n = 0;
        if (!XQueryTree(xDisplay(), w, &root, &parent, &list, &n))
            return false;
        if (list)
            XFree(list);
        if (parent == root)
            return false;
        w = parent;
    }
    return false;
}

// The host's idle passes, a few of them.
void idlePasses(int n = 10)
{
    for (int i = 0; i < n; ++i) {
        hostEditors().idle();
        settle(2);
    }
}

}  // namespace

// A window manager that runs (it owns the screen's WM_S0) activates the
// host's window before it has marked it as one of its own (WM_STATE, a
// moment after framing it): the editor cannot tell yet that the window
// holds it, and takes the keys once the manager has marked it.
TEST(MainWindowKeys, AnActivationBeforeTheManagerMarkedTheHostsWindowGivesTheEditorTheKeysOnceItDoes)
{
    if (!onOwnDisplay() || underWindowManager())
        GTEST_SKIP() << "needs a display of its own without a window manager";
    Display* d = xDisplay();
    FakeModel model;
    HostWindow host(640, 480);
    EditorView* view = hostEditors().open(&model, host.id, 640, 480, "TestHost");
    ASSERT_NE(view, nullptr);
    settle();
    // A manager of the test's own.
    const Window manager = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, atom("WM_S0"), manager, CurrentTime);
    XSetInputFocus(d, host.id, RevertToParent, CurrentTime);
    XSync(d, False);
    idlePasses();
    EXPECT_FALSE(editorHasTheKeys(view)) << "taken before the host's window was known as one";
    const long normal[2] = {1, 0};
    XChangeProperty(d, host.id, atom("WM_STATE"), atom("WM_STATE"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(normal), 2);
    XSync(d, False);
    idlePasses();
    EXPECT_TRUE(editorHasTheKeys(view)) << "the keys stayed with the host's window";
    hostEditors().close(view);
    XSetSelectionOwner(d, atom("WM_S0"), None, CurrentTime);
    XDestroyWindow(d, manager);
    XSync(d, False);
    settle();
}

// The host's window activated while a modal dialog of ours runs over the
// editor (the focus given to the host's window, as a manager or task bar
// gives it): keys typed then go to the dialog, not to the editor behind
// it, and its OK takes them.
TEST(MainWindowKeys, KeysTypedAfterTheHostsWindowIsActivatedGoToAModalDialogOfOurs)
{
    if (!onOwnDisplay() || underWindowManager())
        GTEST_SKIP() << "needs a display of its own without a window manager";
    Display* d = xDisplay();
    FakeModel model;
    HostWindow host(640, 480);
    EditorView* view = hostEditors().open(&model, host.id, 640, 480, "TestHost");
    ASSERT_NE(view, nullptr);
    settle();
    ASSERT_EQ(hostEditors().openWindows().size(), 1u);
    // Gone before the editor it is a child of.
    auto dialog = std::make_unique<TextEntryDialog>(hostEditors().openWindows().front(), "Name", "Rename", "");
    const int answer = runModal(*dialog, [&](ModalDialog* open) {
        settle();
        XSetInputFocus(d, host.id, RevertToParent, CurrentTime);
        XSync(d, False);
        idlePasses();
        for (KeySym key : {XK_a, XK_b, XK_c, XK_Return}) {
            const KeyCode code = XKeysymToKeycode(d, key);
            XTestFakeKeyEvent(d, code, True, 0);
            XTestFakeKeyEvent(d, code, False, 0);
            XSync(d, False);
            settle(4);
        }
        if (!settleUntil([&] { return !open->IsModal(); }, std::chrono::seconds(5)))
            open->EndModal(wxID_CANCEL);
    });
    EXPECT_EQ(answer, wxID_OK) << "the dialog's OK never came";
    EXPECT_EQ(dialog->getValue(), "abc");
    dialog.reset();
    hostEditors().close(view);
    settle();
}
