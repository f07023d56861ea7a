// The main window's tool windows, each opened from its own menu item or
// tool bar button: what they show of the models behind them and what
// their commands change there. Items without a window are disabled and
// say why.
#include "GuiTestSupport.h"
#include "PlainEditorModel.h"
#include "OSCTestSupport.h"
#include "core/CoreTestFakes.h"
#include "support/TestContext.h"

#include "app/AppToolkit.h"
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/mainwindow/HostEditor.h"
#include "gui/mainwindow/MainWindow.h"
#include "gui/tools/AboutDialog.h"
#include "gui/tools/CatalogFrame.h"
#include "gui/tools/MediaPoolFrame.h"
#include "media/AudioFileLibrary.h"
#include "media/MediaPool.h"
#include "gui/tools/OSCClientFrame.h"
#include "gui/tools/OSCMonitorFrame.h"
#include "gui/tools/OSCServerFrame.h"
#include "gui/tools/ParameterPoolFrame.h"
#include "gui/tools/Preferences.h"
#include "gui/tools/ProgressDialogs.h"
#include "gui/tools/ReWireDevicesFrame.h"
#include "gui/tools/SkinInstallDialog.h"
#include "gui/skin/SkinArchive.h"
#include "osc/OSCClient.h"
#include "osc/OSCMonitor.h"
#include "osc/OSCServer.h"
#include "settings/ConfigKeys.h"
#include "settings/ConfigStore.h"
#include "settings/UserFolders.h"
#include "base/PathCheck.h"

#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/display.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/radiobox.h>
#include <wx/statbmp.h>
#include <wx/statusbr.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Handed to posix_spawnp below, so that the Python server starts with the test's own environment.
// The program has to declare it itself.
extern char** environ;

using namespace taviro;
using namespace taviro::gui;
using namespace taviro::test;

namespace {

// Registered while the statics are initialized, before the tests run. GoogleTest owns the object
// from then on and deletes it.
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// An editor model that only notes which scan commands reached it, in the order they came.
class PlainModel : public PlainEditorModel {
public:
    PlainModel() : PlainEditorModel("tools") {}
    // Returns true to say the command was taken.
    bool scanCommand(int id) override { return scans.push_back(id), true; }
    std::vector<int> scans;
};

// The pool's own refusals reach the same boxes, as the application wires
// them.
struct RecordedMessages : AppToolkit {
    // The toolkit in force is saved before this one takes its place, both to restore it later and
    // to pass the other calls on. Tests declare this before the editor, so that it outlives the
    // window and catches what closing it might say.
    RecordedMessages() : previous(appToolkit())
    {
        setAppToolkit(this);
        services::setMessagePresenter(&showMessageBox);
    }
    ~RecordedMessages() override
    {
        // Put to null rather than to an earlier presenter, so two of these must not be nested.
        services::setMessagePresenter(nullptr);
        setAppToolkit(previous);
    }
    // Only the text is kept; titles and styles are not compared in these tests.
    void showMessage(const std::string&, const std::string& text, int) override { messages.push_back(text); }
    // Passed on to the real toolkit, so freshConfig works the same while messages are being
    // recorded.
    void installConfigFile(const std::string& path) override { previous->installConfigFile(path); }
    bool mainDisplaySize(int& w, int& h) override { return previous->mainDisplaySize(w, h); }
    bool displayContains(int x, int y) override { return previous->displayContains(x, y); }
    AppToolkit* previous;
    std::vector<std::string> messages;
};

// The toolkit's own connection, so windows made here and the toolkit's requests reach the X server
// in one order.
Display* xDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// Plays the plug-in host: a bare X window with the editor opened inside it. Closing runs in the
// destructor, so a test that stops at a failed ASSERT still cleans up.
struct OpenEditor {
    explicit OpenEditor(EditorModel& model)
    {
        Display* d = xDisplay();
        host = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 800, 600, 0, 0, 0);
        XMapWindow(d, host);
        // Waits until the server has handled the requests, so the window exists before the editor
        // is put into it.
        XSync(d, False);
        view = hostEditors().open(&model, host, 800, 600, "");
        // Stays null when the open failed, which is why the tests check window first.
        window = static_cast<MainWindow*>(view);
        settle();
    }
    ~OpenEditor()
    {
        // The editor goes before the window around it: destroying the host first would take the
        // editor's X windows away under the toolkit.
        if (view)
            hostEditors().close(view);
        XDestroyWindow(xDisplay(), host);
        XSync(xDisplay(), False);
    }
    unsigned long host = 0;
    EditorView* view = nullptr;
    MainWindow* window = nullptr;
};

// The process id in the name keeps parallel runs apart. The file is removed first, so settings
// left by an earlier process with the same id cannot leak in. The name must differ between tests
// only for clarity, as the old file goes each time.
void freshConfig(const std::string& name)
{
    const std::string path = "/tmp/appwin-" + name + "-" + std::to_string(::getpid()) + ".conf";
    std::remove(path.c_str());
    appToolkit()->installConfigFile(path);
}

// A press and release over a skinned button, as the pointer makes them.
void click(TButton* b)
{
    // Both events are handled before this returns, including any dialog the button opens, so a
    // modal hook has to be set before the click. The button must not be null.
    for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
        wxMouseEvent e(type);
        e.SetPosition(wxPoint(3, 3));
        e.SetEventObject(b);
        b->GetEventHandler()->ProcessEvent(e);
    }
    settle(2);
}

// Gives null both when no child has the label and when the child with it is not a TButton.
TButton* toolButton(MainWindow* w, const std::string& label)
{
    for (wxWindow* c : w->toolBar()->GetChildren())
        if (c->GetLabel().utf8_string() == label)
            return dynamic_cast<TButton*>(c);
    return nullptr;
}

// The menu item's command, as choosing it sends it.
void choose(MainWindow* w, wxMenu* menu, int id)
{
    // A failed ASSERT returns from this helper only; the test goes on without the command having
    // been sent.
    ASSERT_TRUE(menu->IsEnabled(id)) << id;
    wxCommandEvent e(wxEVT_MENU, id);
    e.SetEventObject(menu);
    w->GetEventHandler()->ProcessEvent(e);
    settle(2);
}

// The first two columns of each row, in the order shown, so sorting the list changes the result.
std::vector<std::pair<std::string, std::string>> rows(wxListCtrl* list)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (long r = 0; r < list->GetItemCount(); ++r)
        out.push_back({list->GetItemText(r, 0).utf8_string(), list->GetItemText(r, 1).utf8_string()});
    return out;
}

// The rows selected, with the notice the list sends for a click (setting
// the state from code sends none).
void selectRows(wxListCtrl* list, std::initializer_list<long> which)
{
    // Clears the old selection first, so that exactly the given rows are selected when the notices
    // go out.
    for (long r = 0; r < list->GetItemCount(); ++r)
        list->SetItemState(r, 0, wxLIST_STATE_SELECTED);
    // One notice for each row, sent after its state is set, so the handler finds the row already
    // selected.
    for (long r : which) {
        list->SetItemState(r, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxListEvent e(wxEVT_LIST_ITEM_SELECTED, list->GetId());
        e.SetEventObject(list);
        e.m_itemIndex = r;
        list->GetEventHandler()->ProcessEvent(e);
    }
}

// Main (root) holds A and the group G, which holds B; A.N0 -> B.N0 is
// linked before any window opens.
struct PoolLayout {
    // The tree is complete before it is registered, and the link comes last, once the pool knows
    // both modules. Paths shown by the windows are built from these names, such as "Main.G.B
    // [N0]".
    PoolLayout()
    {
        root = new ModletGroup(nullptr);
        root->applyDisplayName("Main");
        a = new ParameterModule;
        a->applyDisplayName("A");
        a0 = a->addNumber(0, 0.5, 0.0, 1.0);
        a1 = a->addNumber(1, 0.5, 0.0, 1.0);
        root->addModlet(a);
        g = new ModletGroup(root);
        g->applyDisplayName("G");
        root->addModlet(g);
        b = new ParameterModule;
        b->applyDisplayName("B");
        b0 = b->addNumber(0, 0.5, 0.0, 1.0);
        b1 = b->addNumber(1, 0.5, 0.0, 1.0);
        g->addModlet(b);
        ParameterPool::getInstance()->registerGroup(root, true);
        // EXPECT rather than ASSERT, because the latter returns from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(ParameterPool::getInstance()->linkParameters(a0, b0, nullptr, true));
    }
    ~PoolLayout()
    {
        // The group leaves the pool before it is freed. Only the root is deleted here; the modules
        // and the inner group were added into its tree.
        ParameterPool::getInstance()->unregisterGroup(root, false, true);
        delete root;
    }
    size_t links() const { return ParameterPool::getInstance()->getLinks().size(); }
    // Direction counts: a link from a0 to b0 is not one from b0 to a0.
    bool linked(Parameter* s, Parameter* t) const
    {
        for (const ParameterLinkPair& l : ParameterPool::getInstance()->getLinks())
            if (l.source == s && l.target == t)
                return true;
        return false;
    }
    ModletGroup *root = nullptr, *g = nullptr;
    ParameterModule *a = nullptr, *b = nullptr;
    Parameter *a0 = nullptr, *a1 = nullptr, *b0 = nullptr, *b1 = nullptr;
};

}  // namespace

// Walks the menus and the tool bar for disabled entries and asks each for a reason, as help text
// or tool tip, then sends the scan and help commands to their receivers. A new disabled item
// without help text fails here.
TEST(AppWindowsMenus, EveryItemAndButtonOpensItsWindowOrSaysWhyNot)
{
    freshConfig("menus");
    PlainModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    MainWindow* w = editor.window;
    for (wxMenu* menu : {w->fileMenu(), w->editMenu(), w->toolsMenu(), w->helpMenu()})
        for (wxMenuItem* item : menu->GetMenuItems()) {
            if (item->IsSeparator() || item->IsEnabled())
                continue;
            // Undo and Redo follow the history.
            if (item->GetId() == cmdUndo || item->GetId() == cmdRedo)
                continue;
            EXPECT_FALSE(item->GetHelp().empty()) << item->GetItemLabelText().utf8_string() << " is disabled silently";
        }
    // The parent button is excused as well as Undo and Redo; all three depend on the state of the
    // editor rather than on what the build has.
    for (wxWindow* c : w->toolBar()->GetChildren())
        if (!c->IsEnabled() && c->GetId() != cmdUndo && c->GetId() != cmdRedo && c->GetId() != cmdParent) {
            EXPECT_FALSE(c->GetToolTipText().empty()) << c->GetLabel().utf8_string() << " is disabled silently";
        }
    // The windows and commands this build has are on.
    for (int id : {int(cmdParameters), int(cmdOSCMonitor), int(cmdScanPlugins), int(cmdScanGroups),
                   int(cmdUpdatePluginsAndGroups), int(cmdAbout), int(cmdHelpContent)})
        EXPECT_TRUE(w->toolsMenu()->IsEnabled(id) || w->editMenu()->IsEnabled(id) || w->helpMenu()->IsEnabled(id))
            << id;
    EXPECT_TRUE(toolButton(w, "Parameters")->IsEnabled());

    // The scans reach the instance's factory, one each.
    for (int id : {int(cmdScanPlugins), int(cmdScanGroups), int(cmdUpdatePluginsAndGroups)})
        choose(w, w->editMenu(), id);
    // Written as numbers, so a change of a command's id fails here even if every use of its
    // constant follows. The order is that of the loop above.
    EXPECT_EQ(model.scans, (std::vector<int>{1016, 1029, 1047}));

    // Help opens our page in the browser.
    std::vector<std::string> opened;
    // The function refers to the local list, so it is taken out again right after the command,
    // before that list can go.
    MainWindow::setBrowserForTests([&](const std::string& url) { return opened.push_back(url), true; });
    choose(w, w->helpMenu(), cmdHelpContent);
    MainWindow::setBrowserForTests(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "file://" + std::string(MODLET_SOURCE_RESOURCES_DIR) + "/help/index.html");
}

namespace {

// The box as opened: its link, and the product picture loaded and drawn.
void checkAboutBox(AboutDialog* about)
{
    EXPECT_EQ(about->GetTitle(), "About Taviro Modlet");
    ASSERT_NE(about->authorLink(), nullptr);
    EXPECT_EQ(about->authorLink()->url(), "https://example.org/skins");
    auto* picture = dynamic_cast<wxStaticBitmap*>(about->FindWindow("staticBitmap"));
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(picture->GetBitmap().IsOk()) << "the product picture is installed with the images";
    EXPECT_EQ(picture->GetBitmap().GetSize(), wxSize(128, 128));
    const wxImage shot = screenshot(about, "about-box");
    // As drawn, the picture is the file's: a few of its opaque pixels.
    const wxImage file(MODLET_SOURCE_RESOURCES_DIR "/images/modlet128.png", wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(file.IsOk());
    // The picture is drawn centred in its control, so half the spare room is added on each side: a
    // control 148 wide puts the 128 pixel picture 10 pixels in. The result is in the coordinates
    // of the screenshot.
    const wxPoint origin = about->ScreenToClient(picture->GetScreenPosition()) +
                           wxPoint((picture->GetSize().x - 128) / 2, (picture->GetSize().y - 128) / 2);
    for (const wxPoint p : {wxPoint(64, 10), wxPoint(30, 30), wxPoint(60, 46), wxPoint(90, 64), wxPoint(40, 100)}) {
        // Only opaque pixels can be compared; a translucent one would show some of the dialog's
        // background. A changed image file fails here first.
        ASSERT_EQ(file.GetAlpha(p.x, p.y), 255) << p.x << "," << p.y;
        const wxPoint at = origin + p;
        // A difference of up to 8 in each channel is allowed between the drawn pixel and the
        // file's.
        EXPECT_NEAR(shot.GetRed(at.x, at.y), file.GetRed(p.x, p.y), 8) << p.x << "," << p.y;
        EXPECT_NEAR(shot.GetGreen(at.x, at.y), file.GetGreen(p.x, p.y), 8) << p.x << "," << p.y;
        EXPECT_NEAR(shot.GetBlue(at.x, at.y), file.GetBlue(p.x, p.y), 8) << p.x << "," << p.y;
    }
}

}  // namespace

// The skin is a shared object, so the author's address set for the test is put back afterwards.
// The checks of the box run within the choose call, while the dialog is modal; the texts are
// checked after it has closed.
TEST(AppWindowsAbout, ShowsTheCreditsTheSkinAndTheMemory)
{
    PlainModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    Skin* skin = Skin::getInstance();
    const std::string url = skin->authorUrl;
    skin->authorUrl = "https://example.org/skins";
    // Static because the hook captures nothing, and set again on the next line so that a repeated
    // run starts with false. It proves the dialog came up at all: without it, a box that never
    // opened would pass.
    static bool seen;
    seen = false;
    LogCapture log;
    setModalHookForTests([](ModalDialog* d) {
        auto* about = dynamic_cast<AboutDialog*>(d);
        ASSERT_NE(about, nullptr);
        seen = true;
        checkAboutBox(about);
        about->EndModal(wxID_OK);
    });
    choose(editor.window, editor.window->helpMenu(), cmdAbout);
    setModalHookForTests(nullptr);
    skin->authorUrl = url;
    EXPECT_TRUE(seen);
    EXPECT_FALSE(log.contains("loading through stream failed!"));
    // Finding at position 0 means "starts with"; the credits after the version line are left open.
    EXPECT_EQ(AboutDialog::creditsText().rfind("Taviro Modlet 0.9766 (VST version)\n\n", 0), 0u);
    const std::string memory = AboutDialog::memoryText();
    EXPECT_NE(memory.find(" total Mbytes of physical memory.\n"), std::string::npos);
    long long total = 0;
    // One value read means the heading is there with a number behind it. White space in the format
    // matches any run of it.
    EXPECT_EQ(std::sscanf(memory.c_str(), "\nCurrent Memory footprint: \n%lld", &total), 1);
    EXPECT_GT(total, 0);
}

// Works the pool's window from end to end on one layout: link, refuse, unlink, replace, sort,
// rename, hide and locate. Each step starts from the links and selections the one before left, so
// a step moved or dropped changes the numbers that follow.
TEST(AppWindowsParameterPool, TheButtonShowsThePoolAndItsCommandsChangeIt)
{
    freshConfig("pool");
    RecordedMessages messages;
    PoolLayout layout;
    PlainModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    MainWindow* w = editor.window;
    EXPECT_EQ(w->parameterPool(), nullptr) << "made on first use";
    click(toolButton(w, "Parameters"));
    ParameterPoolFrame* pool = w->parameterPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_TRUE(pool->IsShown());
    EXPECT_EQ(pool->GetSize(), wxSize(600, 600));

    // The link made earlier, and both modules in both trees: B under G.
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(rows(pool->linkList()), (Rows{{"Main.A [N0]", "Main.G.B [N0]"}}));
    for (bool target : {false, true}) {
        wxTreeCtrl* tree = target ? pool->targetTree() : pool->sourceTree();
        // Nodes are looked up by the module's source name, separately for each tree, as the same
        // module has a node in both.
        const wxTreeItemId nodeA = pool->nodeOf(layout.a->getSourceName(), target);
        const wxTreeItemId nodeB = pool->nodeOf(layout.b->getSourceName(), target);
        ASSERT_TRUE(nodeA.IsOk() && nodeB.IsOk());
        EXPECT_EQ(tree->GetItemText(nodeA), "A");
        EXPECT_EQ(tree->GetItemParent(nodeB), pool->nodeOf(layout.g->getSourceName(), target));
        std::vector<Parameter*> published;
        layout.a->getPublishedParameters(published);
        // One child for each published parameter. That count comes from the module itself, so the
        // test does not fix it.
        EXPECT_EQ(tree->GetChildrenCount(nodeA, false), published.size());
        EXPECT_TRUE(pool->itemOf(layout.b1, target).IsOk());
    }
    screenshot(pool, "parameter-pool");

    // Link: A.N1 to B.N1.
    pool->sourceTree()->SelectItem(pool->itemOf(layout.a1, false));
    // The target tree allows several selections, so an old one has to be cleared or the link would
    // go to that target as well.
    pool->targetTree()->UnselectAll();
    pool->targetTree()->SelectItem(pool->itemOf(layout.b1, true));
    // The info lines leave out the root's name and use slashes, while the rows of the list show
    // it: "/A/N1" here is "Main.A [N1]" there.
    EXPECT_EQ(pool->sourceInfo()->GetLabel(), "Source: /A/N1");
    EXPECT_EQ(pool->targetInfo()->GetLabel(), "Target: /G/B/N1");
    click(pool->button(ParameterPoolFrame::idLink));
    EXPECT_TRUE(layout.linked(layout.a1, layout.b1));
    EXPECT_EQ(rows(pool->linkList()).size(), 2u);

    // Node to node links the published parameters pairwise; the pool
    // refuses the pairs that exist already, with its message.
    messages.messages.clear();
    pool->sourceTree()->SelectItem(pool->nodeOf(layout.a->getSourceName(), false));
    pool->targetTree()->UnselectAll();
    pool->targetTree()->SelectItem(pool->nodeOf(layout.b->getSourceName(), true));
    click(pool->button(ParameterPoolFrame::idLink));
    std::vector<Parameter*> published;
    layout.a->getPublishedParameters(published);
    // More than two, so that the step makes new links besides the two refused.
    ASSERT_GT(published.size(), 2u);
    // With n published parameters, the pairs for N0 and N1 exist and are refused; the other n - 2
    // are new, which makes n links in all and two messages.
    EXPECT_EQ(layout.links(), published.size());
    ASSERT_EQ(messages.messages.size(), 2u);
    EXPECT_EQ(messages.messages[0].rfind("Already linked\n", 0), 0u);
    // Backspace unlinks the selected rows as Unlink does, buttons left on.
    std::vector<long> extra;
    // New links are appended, so rows 0 and 1 are the older ones and everything from row 2 on came
    // from the step above.
    for (long r = 2; r < pool->linkList()->GetItemCount(); ++r)
        pool->linkList()->SetItemState(r, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    pool->listKey(WXK_BACK);
    EXPECT_EQ(layout.links(), 2u);
    EXPECT_EQ(pool->linkList()->GetItemCount(), 2);

    // No source, two targets: the message once per target.
    messages.messages.clear();
    // The root of the source tree counts as no source. In the target tree B's node is still
    // selected from the linking above, so A.N0 becomes the second target.
    pool->sourceTree()->SelectItem(pool->sourceTree()->GetRootItem());
    pool->targetTree()->SelectItem(pool->itemOf(layout.a0, true));
    click(pool->button(ParameterPoolFrame::idLink));
    EXPECT_EQ(messages.messages, (std::vector<std::string>(2, "Please select a source parameter")));

    // A row selected enables the buttons and shows its ends in the trees.
    selectRows(pool->linkList(), {1});
    // The buttons that act on rows follow the list's selection notice, not the state alone.
    EXPECT_TRUE(pool->button(ParameterPoolFrame::idUnlink)->IsEnabled());
    EXPECT_EQ(pool->sourceTree()->GetSelection(), pool->itemOf(layout.a1, false)) << pool->sourceTree()->GetItemText(pool->sourceTree()->GetSelection()) << pool->linkList()->GetSelectedItemCount();

    // Replace Link Source: A.N1 -> B.N1 becomes B.N0 -> B.N1.
    selectRows(pool->linkList(), {1});
    // After the row and not before it: selecting a row moves the source tree to that row's own
    // source, which would undo this choice.
    pool->sourceTree()->SelectItem(pool->itemOf(layout.b0, false));
    click(pool->button(ParameterPoolFrame::idReplaceSource));
    EXPECT_FALSE(layout.linked(layout.a1, layout.b1));
    EXPECT_TRUE(layout.linked(layout.b0, layout.b1));
    // The replaced link leaves no row selected, so the button goes off again.
    EXPECT_FALSE(pool->button(ParameterPoolFrame::idUnlink)->IsEnabled());

    // Sorting by source: descending first, then ascending.
    pool->sortBy(0);
    // "Main.G.B" sorts after "Main.A", so it comes first while descending. A second call on the
    // same column turns the order round.
    EXPECT_EQ(rows(pool->linkList())[0].first, "Main.G.B [N0]");
    pool->sortBy(0);
    EXPECT_EQ(rows(pool->linkList())[0].first, "Main.A [N0]");

    // C copies the rows in the order they were made; Delete unlinks.
    EXPECT_EQ(pool->rowsText(), "Main.A [N0] -> Main.G.B [N0]\nMain.G.B [N0] -> Main.G.B [N1]\n");
    // The row numbers are those of the sorted list; with both rows selected the order does not
    // matter.
    selectRows(pool->linkList(), {0, 1});
    pool->listKey(WXK_DELETE);
    EXPECT_EQ(layout.links(), 0u);
    EXPECT_EQ(pool->linkList()->GetItemCount(), 0);

    // A rename reaches the rows and the nodes.
    ParameterPool::getInstance()->linkParameters(layout.a0, layout.b1, nullptr, true);
    // The link was made through the pool, not the window, and no idle step or event is run in
    // between: the window hears of it at once.
    EXPECT_EQ(rows(pool->linkList()), (Rows{{"Main.A [N0]", "Main.G.B [N1]"}})) << "the pool told the window";
    layout.g->applyDisplayName("Synth");
    // The row shows the whole path, so renaming a group on the way changes it although neither
    // module was touched.
    EXPECT_EQ(rows(pool->linkList()), (Rows{{"Main.A [N0]", "Main.Synth.B [N1]"}}));
    EXPECT_EQ(pool->targetTree()->GetItemText(pool->nodeOf(layout.g->getSourceName(), true)), "Synth");

    // Closing hides; the command shows the same window again.
    pool->Close();
    settle(2);
    EXPECT_FALSE(pool->IsShown());
    choose(w, w->toolsMenu(), cmdParameters);
    // The same pointer: a closed tool window is kept and shown again, with the row it had.
    EXPECT_EQ(w->parameterPool(), pool);
    EXPECT_TRUE(pool->IsShown());
    EXPECT_EQ(pool->linkList()->GetItemCount(), 1);

    // Locate selects a module's node.
    w->locateParameters(layout.b->getSourceName(), true);
    wxArrayTreeItemIds selected;
    // Exactly one node, so locating replaces the selection left from before.
    ASSERT_EQ(pool->targetTree()->GetSelections(selected), 1u);
    EXPECT_EQ(wxTreeItemId(selected[0]), pool->nodeOf(layout.b->getSourceName(), true));

    // A module that goes takes its rows and nodes along.
    ParameterPool::getInstance()->unregisterSource(layout.a);
    // Taking a module out of the pool does not delete it, so its name can still be used to look
    // for the node.
    EXPECT_EQ(pool->linkList()->GetItemCount(), 0);
    EXPECT_FALSE(pool->nodeOf(layout.a->getSourceName(), false).IsOk());
}

// A link made twice is one row; a parameter in two links that loses one
// still has its other row followed: renamed with it, and taken away with
// its module.
TEST(AppWindowsParameterPool, TheRowLeftAfterOneOfAParametersTwoLinksGoesStaysCurrent)
{
    freshConfig("pool-rows");
    RecordedMessages messages;
    // Both links under test share A.N0 as their source.
    PoolLayout layout;  // A.N0 -> B.N0
    PlainModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    click(toolButton(editor.window, "Parameters"));
    ParameterPoolFrame* pool = editor.window->parameterPool();
    ASSERT_NE(pool, nullptr);
    using Rows = std::vector<std::pair<std::string, std::string>>;

    // The same link again from the window: the pool refuses it, one row.
    pool->sourceTree()->SelectItem(pool->itemOf(layout.a0, false));
    pool->targetTree()->UnselectAll();
    pool->targetTree()->SelectItem(pool->itemOf(layout.b0, true));
    click(pool->button(ParameterPoolFrame::idLink));
    // Refused by the pool with a single message; the window must not add a row on its own for a
    // link that was not made.
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].rfind("Already linked\n", 0), 0u);
    EXPECT_EQ(rows(pool->linkList()), (Rows{{"Main.A [N0]", "Main.G.B [N0]"}}));

    // A.N0 into a second link, then its first link goes (both elsewhere).
    ASSERT_TRUE(ParameterPool::getInstance()->linkParameters(layout.a0, layout.b1, nullptr, true));
    EXPECT_EQ(rows(pool->linkList()), (Rows{{"Main.A [N0]", "Main.G.B [N0]"}, {"Main.A [N0]", "Main.G.B [N1]"}}));
    // Goes past the window. The window has to drop this row while it keeps following A.N0 for the
    // other.
    ASSERT_TRUE(ParameterPool::getInstance()->unlinkParameters(layout.a0, layout.b0));
    EXPECT_EQ(rows(pool->linkList()), (Rows{{"Main.A [N0]", "Main.G.B [N1]"}}));

    // The row left follows a rename of its source parameter...
    layout.a0->setName("Pitch");
    // A window that stopped watching the parameter when its first link went would still show N0
    // here.
    EXPECT_EQ(rows(pool->linkList()), (Rows{{"Main.A [Pitch]", "Main.G.B [N1]"}}));
    EXPECT_EQ(pool->rowsText(), "Main.A [Pitch] -> Main.G.B [N1]\n");
    // ...and goes with its module.
    ParameterPool::getInstance()->unregisterSource(layout.a);
    EXPECT_EQ(pool->linkList()->GetItemCount(), 0);
    // The text for copying is checked beside the list, so a row gone from the display is gone from
    // it, too.
    EXPECT_EQ(pool->rowsText(), "");
}

// Follows a line from the collector to the pane showing it: added while enabled, held as pending,
// and moved into the text by the idle call. The last part does this with a real datagram, which
// arrives on the server's receive thread.
TEST(AppWindowsOSCMonitor, TheMenuItemOpensTheMonitorAndTheIdleFillsItsPanes)
{
    freshConfig("monitor");
    PlainModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    choose(editor.window, editor.window->toolsMenu(), cmdOSCMonitor);
    OSCMonitorFrame* monitor = editor.window->oscMonitor();
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(monitor->IsShown());
    EXPECT_FALSE(monitor->enableBox()->GetValue()) << "monitoring is off at start";
    OSCMonitor* collector = OSCMonitor::getInstance();
    collector->addIncoming("127.0.0.1 : /ignored 1");
    // While monitoring is off, lines are dropped and not held back, so switching it on later does
    // not show old traffic.
    EXPECT_EQ(collector->pendingCount(OSCMonitorPane::incoming), 0u);

    // Setting the value from code sends no event, so the check box's event is made by hand with
    // the state in its integer.
    monitor->enableBox()->SetValue(true);
    wxCommandEvent tick(wxEVT_CHECKBOX, OSCMonitorFrame::idEnable);
    tick.SetInt(1);
    tick.SetEventObject(monitor->enableBox());
    monitor->enableBox()->GetEventHandler()->ProcessEvent(tick);
    EXPECT_TRUE(collector->isEnabled());
    collector->addIncoming("127.0.0.1 : /Main/A/N0 0.500000");
    collector->addOutgoing("server : /Main/A/N1 1.000000");
    // The panes change only here: the two lines above are still pending until the idle call. Each
    // arrives with a line end added.
    collector->onGuiIdle(66.0);
    EXPECT_EQ(monitor->pane(OSCMonitorPane::incoming)->GetValue(), "127.0.0.1 : /Main/A/N0 0.500000\n");
    EXPECT_EQ(monitor->pane(OSCMonitorPane::outgoing)->GetValue(), "server : /Main/A/N1 1.000000\n");

    // A datagram from liblo's oscsend that no method takes.
    writeConfigInt("OSC.serverPortPlugin", freeUdpPort());
    OSCServer* server = OSCServer::getInstance();
    server->start();
    // The receive thread binds its socket on its own: a datagram sent
    // before that finds no one (a busy machine starts the thread late).
    ASSERT_TRUE(waitFor([&] { return server->isReceiving(); }, 30000));
    ASSERT_EQ(runTool({"oscsend", "127.0.0.1", std::to_string(server->port()), "/nowhere/at_all", "i", "42"}), 0);
    // The datagram is taken in by the receive thread, so its line turns up some time after oscsend
    // has returned; the idle call then brings it into the pane on this thread.
    EXPECT_TRUE(waitFor([&] { return collector->pendingCount(OSCMonitorPane::nonProcessed) > 0; }, 30000));
    collector->onGuiIdle(66.0);
    // Address and argument are looked for within the text, as the line begins with the sender.
    EXPECT_NE(monitor->pane(OSCMonitorPane::nonProcessed)->GetValue().Find("/nowhere/at_all 42"), wxNOT_FOUND)
        << monitor->pane(OSCMonitorPane::nonProcessed)->GetValue();
    screenshot(monitor, "osc-monitor");
    // Server, key and collector are shared by the whole program. They are put back so that later
    // tests find no running server, no odd port and no monitoring.
    OSCServer::destroyInstance();
    singletons::rearmAll();
    removeConfigKey("OSC.serverPortPlugin");
    collector->setEnabled(false);
    // The same command a second time hides the window.
    choose(editor.window, editor.window->toolsMenu(), cmdOSCMonitor);
    EXPECT_FALSE(monitor->IsShown());
}

// Audio files appear in list 0 and MIDI files in list 1. The test loads, refuses, removes and
// unloads files both through the window and directly in the pool, and expects the window to show
// the pool's state each time.
TEST(AppWindowsMediaPool, TheButtonShowsThePoolsFilesAndItsCommandsAddAndRemoveThem)
{
    freshConfig("media");
    RecordedMessages messages;
    VUDA::Factory::getInstance()->load();
    MediaPool* pool = MediaPool::getInstance();
    pool->buildFileTypes();
    const std::string tone = std::string(MODLET_SOURCE_RESOURCES_DIR) + "/audio/tone.wav";
    const std::string melody = std::string(MODLET_SOURCE_RESOURCES_DIR) + "/midi/melody.mid";
    // Loaded before the window exists, so the list has to be filled from the pool on opening and
    // not only from later notices.
    ASSERT_EQ(pool->load(tone), MediaPool::loaded);
    PlainModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    MainWindow* w = editor.window;
    click(toolButton(w, "Media"));
    MediaPoolFrame* media = w->mediaPool();
    ASSERT_NE(media, nullptr);
    EXPECT_TRUE(media->IsShown());
    ASSERT_EQ(media->list(0)->GetItemCount(), 1) << "a file the pool held already";
    EXPECT_EQ(media->list(0)->GetItemText(0, 0), tone);
    EXPECT_EQ(media->list(0)->GetColumnCount(), 12);
    // Any amount will do, as long as it is not the text for zero bytes.
    EXPECT_NE(media->ramLine()->GetLabel().utf8_string(), MediaPoolFrame::ramText(0));

    // Add file(s): the chosen files load; a missing one says so.
    MediaPoolFrame::setFileChooserForTests([&](std::vector<std::string>& paths) {
        // One good file and one that is missing: the failure of the second must not keep the first
        // from loading.
        paths = {melody, "/nonexistent/x.wav"};
        return true;
    });
    click(media->button(MediaPoolFrame::idAdd));
    // Reset at once, because the function refers to this test's locals.
    MediaPoolFrame::setFileChooserForTests(nullptr);
    ASSERT_EQ(media->list(1)->GetItemCount(), 1);
    EXPECT_EQ(media->list(1)->GetItemText(0, 0), melody);
    EXPECT_EQ(messages.messages, std::vector<std::string>{"File not found : /nonexistent/x.wav"});

    // View Waveform shows the selected audio file.
    media->list(0)->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    // The button's state follows the list's notice, which setting the selection from code does not
    // send.
    wxListEvent selected(wxEVT_LIST_ITEM_SELECTED, media->list(0)->GetId());
    selected.SetEventObject(media->list(0));
    media->list(0)->GetEventHandler()->ProcessEvent(selected);
    EXPECT_TRUE(media->button(MediaPoolFrame::idViewWaveform)->IsEnabled());
    click(media->button(MediaPoolFrame::idViewWaveform));
    ASSERT_NE(media->waveFrame(), nullptr);
    EXPECT_EQ(media->waveFrame()->GetTitle().utf8_string(), pool->getShortName(tone));
    screenshot(media, "media-pool");

    // A file a module uses stays, deselected, with the reason.
    messages.messages.clear();
    // Marks the file as in use, as a module playing it would.
    pool->addRef(tone);
    click(media->button(MediaPoolFrame::idRemove));
    EXPECT_NE(pool->getFile(tone), nullptr);
    EXPECT_EQ(messages.messages, std::vector<std::string>{tone + " is used by a modlet."});
    pool->removeRef(tone);
    // The refused removal cleared the selection, so the row has to be selected again before the
    // second try.
    media->list(0)->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    click(media->button(MediaPoolFrame::idRemove));
    EXPECT_EQ(pool->getFile(tone), nullptr);
    EXPECT_EQ(media->list(0)->GetItemCount(), 0);
    // Back to zero although the MIDI file is still loaded: the line counts audio files only.
    EXPECT_EQ(media->ramLine()->GetLabel().utf8_string(), MediaPoolFrame::ramText(0));
    // The waveform window was showing the file just removed and must not keep its path.
    EXPECT_TRUE(media->wavePath().empty()) << "the waveform window lost its file";

    // Whoever unloads, the list follows.
    pool->unload(melody);
    EXPECT_EQ(media->list(1)->GetItemCount(), 0);
}

// Each unit starts exactly at its power of 1024: 1023 stays in bytes and 1024 is "1 kilobytes".
// Fractions appear only where there are some: 1536 / 1024 gives 1.5, and 3 * 1048576 / 2 = 1572864
// bytes gives 1.5 megabytes.
TEST(AppWindowsMediaPool, TheRAMLineNamesItsUnit)
{
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0 bytes"},           {1023, "1023 bytes"},       {1024, "1 kilobytes"},
                 {1536, "1.5 kilobytes"}, {1048576, "1 megabytes"}, {3 * 1048576 / 2, "1.5 megabytes"}};
    for (const auto& c : cases)
        EXPECT_EQ(MediaPoolFrame::ramText(c.bytes), std::string("Audio Files RAM Usage: ") + c.text);
}

namespace {

// The store as the dialog writes it: every write and every flush recorded.
struct RecordingStore : ConfigBackend {
    // Open to the tests, which fill it beforehand and read it afterwards without going through the
    // configuration calls.
    std::map<std::string, ConfigValue> values;
    // One entry for each write, so a key written twice shows up twice. Removals are not recorded.
    std::vector<std::string> writes;
    int flushes = 0;
    bool read(const std::string& key, ConfigValue& v) override
    {
        // A missing key leaves the caller's value alone and returns false, which makes the dialog
        // fall back to its default or to another key.
        auto it = values.find(key);
        if (it == values.end())
            return false;
        v = it->second;
        return true;
    }
    void write(const std::string& key, const ConfigValue& v) override
    {
        values[key] = v;
        writes.push_back(key);
    }
    void remove(const std::string& key) override { values.erase(key); }
    std::vector<std::string> keys() override
    {
        std::vector<std::string> out;
        for (const auto& [k, v] : values)
            out.push_back(k);
        return out;
    }
    bool flush() override { return ++flushes, true; }
};

// Notes each call the preferences make on the model, with its arguments, so a test can check both
// that a change arrived and that nothing else was set off.
struct PrefsModel : PlainModel {
    void resetDSP(int size, int overlap, int precision) override { resets.push_back({size, overlap, precision}); }
    void resortPluginTypes(PluginTypes which) override
    {
        ++resorts;
        resorted.push_back(which);
    }
    void setHostedPluginWindowManualResize(bool on) override { manualResize.push_back(on); }
    void configurationChanged(const std::string& k, const std::string& v) override { events.push_back(k + "=" + v); }
    bool reWirePluginMode() override { return pluginMode; }
    std::vector<std::array<int, 3>> resets;
    int resorts = 0;
    std::vector<PluginTypes> resorted;
    std::vector<bool> manualResize;
    // True as for an editor inside a host; false gives the ReWire page its rows. It is read when
    // the dialog opens, so tests change it between two openings.
    bool pluginMode = true;
    std::vector<std::string> events;
};

// The modal hook below captures nothing, so the function to run is left where the hook can find
// it.
std::function<void(PrefDialog*)>& prefsDriver()
{
    static std::function<void(PrefDialog*)> driver;
    return driver;
}

// Opens the preferences from the Edit menu; the driver works the dialog
// and presses one of its buttons.
void runPreferences(MainWindow* w, std::function<void(PrefDialog*)> driver)
{
    prefsDriver() = std::move(driver);
    setModalHookForTests([](ModalDialog* d) {
        auto* prefs = dynamic_cast<PrefDialog*>(d);
        ASSERT_NE(prefs, nullptr);
        prefsDriver()(prefs);
        // Ends the dialog if the driver left it open, for instance after a failed check; otherwise
        // its modal loop would never return. Cancel is used so that this writes nothing.
        if (prefs->IsModal())
            prefs->EndModal(dialogCancel);
    });
    choose(w, w->editMenu(), cmdPreferences);
    setModalHookForTests(nullptr);
    // The driver usually refers to locals of the calling test and must not outlive the call.
    prefsDriver() = nullptr;
}

// Looks the button up by id within the dialog. A missing one fails the test but leaves the dialog
// open, which runPreferences then closes.
void press(ModalDialog* d, int id)
{
    auto* b = dynamic_cast<TButton*>(d->FindWindow(id));
    ASSERT_NE(b, nullptr);
    click(b);
}

// Rows count from 0 within the page. A row past the end throws, and a row of another kind gives
// null, so a moved field does not go unnoticed.
CheckBox* boxOf(PrefDialog* d, const std::string& page, size_t row)
{
    return dynamic_cast<CheckBox*>(d->page(page)->fields().at(row)->getControl());
}
Choice* choiceOf(PrefDialog* d, const std::string& page, size_t row)
{
    return dynamic_cast<Choice*>(d->page(page)->fields().at(row)->getControl());
}

}  // namespace

// One dialog is applied with changes on several pages, then three are left without effect, then
// one is applied outside plug-in mode. The recording store shows which keys were written and how
// often they were flushed, the model which parts were told.
TEST(AppWindowsPreferences, ApplyWritesOnlyTheChangedFieldsAndFlushesOnceCancelWritesNothing)
{
    freshConfig("prefs");
    // The store passes to the configuration, so the test keeps a plain pointer to look into it.
    // That pointer is valid only until the back end is replaced at the end.
    auto owned = std::make_unique<RecordingStore>();
    RecordingStore* store = owned.get();
    setConfigBackend(std::move(owned));
    store->values["DSP.FFTSize"] = ConfigValue::ofInt(1024);  // the general key stands in
    RecordedMessages messages;
    PrefsModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);

    std::vector<std::string> pages;
    runPreferences(editor.window, [&](PrefDialog* d) {
        for (PrefPane* p : d->pages())
            pages.push_back(p->name());
        // A fresh store shows the defaults.
        EXPECT_TRUE(boxOf(d, "User Interface", 0)->GetValue());
        EXPECT_EQ(choiceOf(d, "User Interface", 8)->GetStringSelection(), "Curves");
        // The plug-in's own key is not in the store, so the page shows the value of the general
        // one.
        EXPECT_EQ(choiceOf(d, "DSP", 0)->GetStringSelection(), "1024");
        EXPECT_EQ(choiceOf(d, "Disk I/O", 0)->GetStringSelection(), "adaptive");
        EXPECT_EQ(choiceOf(d, "MIDI", 0)->GetStringSelection(), "4");
        EXPECT_TRUE(d->page("ReWire")->fields().empty()) << "inside a plug-in the page only says why";
        EXPECT_TRUE(boxOf(d, "AU", 0)->GetValue()) << "sorted by company";
        EXPECT_FALSE(boxOf(d, "AU", 1)->GetValue()) << "no manual resize";
        screenshot(d, "preferences");

        boxOf(d, "User Interface", 0)->SetValue(false);        // Show tips
        // Switched on and off again: the final value equals the first, so this field must not be
        // among those written.
        boxOf(d, "User Interface", 3)->SetValue(true);         // Floating frames, and back
        boxOf(d, "User Interface", 3)->SetValue(false);
        boxOf(d, "VST", 0)->SetValue(false);                   // sort by company names
        choiceOf(d, "Disk I/O", 0)->SetSelection(2);           // always
        choiceOf(d, "DSP", 1)->SetStringSelection("4");        // overlap
        boxOf(d, "MIDI", 1)->SetValue(true);                   // reduce jitter
        // Cleared just before OK, so that only what applying writes is counted.
        store->writes.clear();
        press(d, dialogOK);
    });
    EXPECT_EQ(pages, (std::vector<std::string>{"User Interface", "VST", "AU", "ReWire", "Disk I/O", "DSP", "MIDI"}));
    std::vector<std::string> written = store->writes;
    // The order in which the pages write is not under test, so the keys are sorted for comparing.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"Application.showTips", "DiskIO.wavex", "MIDI.reduceJitter",
                                                 "Plugin.DSP.FFTOverlap", "VST.sortCompanyNames"}));
    // Five keys and one flush: the file behind a real store is written once for the whole dialog.
    EXPECT_EQ(store->flushes, 1);
    EXPECT_EQ(store->values["DiskIO.wavex"].intValue, 2);
    EXPECT_EQ(store->values["Application.showTips"].intValue, 0);
    // The size shown came from the general key. Applying must not copy it into the plug-in's own.
    EXPECT_EQ(store->values.count("Plugin.DSP.FFTSize"), 0u) << "an unchanged row writes nothing";
    ASSERT_EQ(model.resets.size(), 1u);
    // The reset carries all three values, not only the one changed: 1024 from the general key, the
    // new overlap of 4 and the precision as it was.
    EXPECT_EQ(model.resets[0], (std::array<int, 3>{1024, 4, 0}));
    // Only the VST page's sorting was changed, so only one list is sorted again.
    EXPECT_EQ(model.resorts, 1);
    // Of the five keys written, only the MIDI one is announced to the model as a changed setting.
    EXPECT_EQ(model.events, std::vector<std::string>{"MIDI.reduceJitter=1"});
    EXPECT_TRUE(messages.messages.empty());

    // Cancel and Escape write nothing; Apply with nothing changed neither.
    for (int way : {0, 1, 2}) {
        store->writes.clear();
        store->flushes = 0;
        runPreferences(editor.window, [&](PrefDialog* d) {
            if (way != 2)
                boxOf(d, "MIDI", 2)->SetValue(true);
            if (way == 0) {
                press(d, dialogCancel);
            } else if (way == 1) {
                pressGdkKey(d, WXK_ESCAPE, 0);
                settle(2);
            } else {
                press(d, dialogOK);
            }
        });
        EXPECT_TRUE(store->writes.empty()) << way;
        EXPECT_EQ(store->flushes, 0) << way;
    }

    // Outside a plug-in the ReWire page has its rows; regional options say
    // when they take effect.
    model.pluginMode = false;
    runPreferences(editor.window, [&](PrefDialog* d) {
        ASSERT_EQ(d->page("ReWire")->fields().size(), 5u);
        choiceOf(d, "ReWire", 3)->SetStringSelection("32");
        boxOf(d, "User Interface", 4)->SetValue(true);
        press(d, dialogOK);
    });
    // The number shown in the choice is stored, not its position in the list.
    EXPECT_EQ(store->values["ReWireDevice.ReWireChannels"].intValue, 32);
    EXPECT_EQ(messages.messages,
              std::vector<std::string>{"The new regional settings will be activated the next time you run Modlet"});
    // Drops the recording store and with it the object the plain pointer refers to; nothing may
    // use that pointer after this.
    setConfigBackend(nullptr);
}

// Sorting by company concerns one list, the resizing of hosted windows concerns none. The table
// tries each alone and both together, so a re-sort set off by the wrong box shows up.
TEST(AppWindowsPreferences, TheAUPageWritesWhatTheUnitListReadsAndResortsOnlyThatList)
{
    freshConfig("prefs-au");
    auto owned = std::make_unique<RecordingStore>();
    RecordingStore* store = owned.get();
    setConfigBackend(std::move(owned));
    PrefsModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    using Kind = EditorModel::PluginTypes;
    const struct {
        const char* what;
        bool company, resize;
        std::vector<std::string> written;
        std::vector<Kind> resorted;
        std::vector<bool> manualResize;
    } cases[] = {
        {"company names off", true, false, {"AU.sortCompanyNames"}, {Kind::audioUnit}, {}},
        {"manual resize on, no re-sort", false, true, {"UI.hostedPluginWindowManualResize"}, {}, {true}},
        {"both", true, true, {"AU.sortCompanyNames", "UI.hostedPluginWindowManualResize"}, {Kind::audioUnit}, {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Back to the defaults for each case. With the first case's value still stored, unticking
        // the box in the third would be no change and would write nothing.
        store->values.clear();
        store->writes.clear();
        model.resorted.clear();
        model.manualResize.clear();
        runPreferences(editor.window, [&](PrefDialog* d) {
            EXPECT_TRUE(boxOf(d, "AU", 0)->IsEnabled());
            if (c.company)
                boxOf(d, "AU", 0)->SetValue(false);
            if (c.resize)
                boxOf(d, "AU", 1)->SetValue(true);
            press(d, dialogOK);
        });
        std::vector<std::string> written = store->writes;
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, c.written);
        if (c.company) {
            EXPECT_EQ(store->values["AU.sortCompanyNames"].intValue, 0);
        }
        EXPECT_EQ(model.resorted, c.resorted);
        EXPECT_EQ(model.manualResize, c.manualResize);
    }
    setConfigBackend(nullptr);
}

// Unlike the tests above this uses the real settings file: what was applied is read back by a
// store opened anew, and a cancelled dialog must leave the text of the file the same to the byte.
TEST(AppWindowsPreferences, EachPagesAppliedFieldIsInTheSettingsFileAndCancelLeavesTheFile)
{
    const std::string path = "/tmp/appwin-settings-" + std::to_string(::getpid()) + ".conf";
    std::remove(path.c_str());
    ASSERT_TRUE(openSettingsFile(path));
    PrefsModel model;
    model.pluginMode = false;  // the ReWire page has its rows
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    // One field a page, the key it lands in and the value read back.
    const struct {
        const char* page;
        size_t row;
        const char* choice;  // a choice's label; null: a check box, flipped
        const char* key;
        // Some choices store the number they show, as "48" gives 48; others store a code, as
        // "Lines" gives 1. A box is on by default in this table, so flipping it stores 0.
        int stored;
    } cases[] = {
        {"User Interface", 8, "Lines", "GL.cableSteps", 1},
        {"VST", 0, nullptr, "VST.sortCompanyNames", 0},
        {"AU", 0, nullptr, "AU.sortCompanyNames", 0},
        {"ReWire", 3, "48", "ReWireDevice.ReWireChannels", 48},
        {"Disk I/O", 1, "WAVE", "DiskIO.preferredFormat", 1},
        {"DSP", 0, "2048", "Plugin.DSP.FFTSize", 2048},
        {"MIDI", 0, "8", "MIDI.virtualPorts", 8},
    };
    // Works through the table for both kinds of field. Choices are set by label, so a missing
    // label fails here and not only at the reading back.
    auto change = [&](PrefDialog* d) {
        for (const auto& c : cases) {
            if (c.choice)
                EXPECT_TRUE(choiceOf(d, c.page, c.row)->SetStringSelection(c.choice)) << c.page;
            else
                boxOf(d, c.page, c.row)->SetValue(!boxOf(d, c.page, c.row)->GetValue());
        }
    };
    runPreferences(editor.window, [&](PrefDialog* d) {
        change(d);
        press(d, dialogOK);
    });
    // Reads the file anew at each call, so the text before and after the cancelled dialog can be
    // compared.
    auto fileText = [&] {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string applied = fileText();
    // A store opened afresh from the file reads what Apply wrote.
    setConfigBackend(nullptr);
    // The first store has been dropped on the line above, so the values below can come only from
    // the file.
    ASSERT_TRUE(openSettingsFile(path));
    for (const auto& c : cases) {
        // No case stores -1, so a read that fails cannot look like a match.
        int v = -1;
        EXPECT_TRUE(readConfigInt(c.key, v)) << c.key;
        EXPECT_EQ(v, c.stored) << c.key;
    }
    EXPECT_EQ(model.resets.size(), 1u) << "the FFT size resets the processing";
    // In the order of the pages, VST before AU. The other pages have no list to sort.
    EXPECT_EQ(model.resorted,
              (std::vector<EditorModel::PluginTypes>{EditorModel::PluginTypes::vst2, EditorModel::PluginTypes::audioUnit}))
        << "each page re-sorts its own kind";

    // The same edits cancelled leave the file as it was.
    runPreferences(editor.window, [&](PrefDialog* d) {
        // The edits only need to differ from what was applied; position 0 stands for another value
        // in these choices.
        for (const auto& c : cases)
            if (c.choice)
                choiceOf(d, c.page, c.row)->SetSelection(0);
            else
                boxOf(d, c.page, c.row)->SetValue(!boxOf(d, c.page, c.row)->GetValue());
        press(d, dialogCancel);
    });
    EXPECT_EQ(fileText(), applied);
    setConfigBackend(nullptr);
    std::remove(path.c_str());
}

namespace {

// A zip file made by Python's zipfile, members given as name -> bytes
// (a number of zero bytes when the text is "<zeros N>").
void makeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members)
{
    // The texts are pasted into Python source between single quotes, so names and data must hold
    // no quote or backslash. The path goes through the shell unquoted and must hold no space.
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n";
    for (const auto& [name, data] : members) {
        std::string bytes;
        // Cuts off the seven characters of the prefix and the closing bracket: "<zeros 20>" is ten
        // long, so two characters from position 7 give "20". Python then makes the bytes, and the
        // test never holds them itself.
        if (data.rfind("<zeros ", 0) == 0)
            bytes = "b'\\0'*" + data.substr(7, data.size() - 8);
        else
            bytes = "b'" + data + "'";
        script += "z.writestr(" + std::string("'") + name + "'," + bytes + ")\n";
    }
    script += "z.close()\n";
    const std::string scriptPath = path + ".py";
    {
        std::ofstream(scriptPath) << script;
    }
    // On failure this returns before the script is removed, so it can still be looked at.
    ASSERT_EQ(std::system(("python3 " + scriptPath + " " + path).c_str()), 0) << script;
    std::remove(scriptPath.c_str());
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace

TEST(AppWindowsSkins, SinglePathComponentsOnly)
{
    // The literal with the control character is split because the b after it would be read as
    // another hex digit. Both separators are refused, the backslash included, although it is an
    // ordinary character here.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a\x01" "b", "tab\there", "del\x7f"})
        EXPECT_FALSE(isSinglePathComponent(bad)) << bad;
    // Only the two special names made of dots are refused, not every name that starts with them.
    // Bytes outside ASCII pass.
    for (const char* good : {"Wood", "my skin", "..dots", "Ünïcode", "a.b"})
        EXPECT_TRUE(isSinglePathComponent(good)) << good;
}

// Six archives go through the real path: preferences, install button, archive chooser, then the
// install dialog with its choice of target. Two are installed; the others have to be refused with
// a message and leave nothing on disk.
TEST(AppWindowsSkins, TheInstallButtonInstallsSkinsFromArchivesAndRefusesHostileOnes)
{
    freshConfig("skins");
    const std::string base = "/tmp/appwin-skins-" + std::to_string(::getpid());
    std::filesystem::remove_all(base);
    const std::string user = base + "/user", network = base + "/net", zips = base + "/zips";
    for (const std::string& f : {user + "/Skins", network + "/Skins", zips})
        std::filesystem::create_directories(f);
    // The skin's name comes from the folder in the archive, while the next one has no folder and
    // is named after its file, Flat.zip.
    makeZip(zips + "/wood.zip", {{"Wood/skin", "name=Wood"}, {"Wood/a.png", "A"}, {"Wood/sub/b.png", "B"}});
    makeZip(zips + "/Flat.zip", {{"SKIN", "name=Flat"}, {"c.png", "C"}});
    makeZip(zips + "/climb.zip", {{"../Evil/skin", "x"}});
    // A description at the top together with an image in a folder is not an accepted layout.
    makeZip(zips + "/images.zip", {{"skin", "x"}, {"Pictures/d.png", "D"}});
    // 20,000,000 zero bytes pack into a tiny file but unpack to more than the 16 MiB a single
    // member may have.
    makeZip(zips + "/bomb.zip", {{"Bomb/skin", "x"}, {"Bomb/huge.png", "<zeros 20000000>"}});
    {
        std::ofstream(zips + "/text.zip") << "not a zip file";
    }
    const std::vector<std::string> saved = Skin::productFolders();
    Skin::setProductFolders({user, "", network});

    RecordedMessages messages;
    PrefsModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    setSkinArchiveChooserForTests([&](std::vector<std::string>& paths) {
        for (const char* z : {"wood", "Flat", "climb", "images", "bomb", "text"})
            paths.push_back(zips + "/" + z + ".zip");
        return true;
    });
    // Static because the hook captures nothing. The first is cleared before use, so a repeated run
    // does not add to it.
    static std::vector<std::string> offered;
    static std::string listed;
    offered.clear();
    setModalHookForTests([](ModalDialog* d) {
        // The hook is called twice, one call inside the other: the preferences come first, and
        // their install button opens this dialog while they are still up. The return keeps the
        // rest for the outer call.
        if (auto* install = dynamic_cast<SkinInstallDialog*>(d)) {
            for (unsigned i = 0; i < install->targetBox()->GetCount(); ++i)
                offered.push_back(install->targetBox()->GetString(i).utf8_string());
            listed = static_cast<wxWindow*>(install->GetChildren().front())->GetLabel().utf8_string();
            screenshot(install, "skin-install");
            install->targetBox()->SetSelection(1);  // Network
            press(install, dialogOK);
            return;
        }
        auto* prefs = dynamic_cast<PrefDialog*>(d);
        ASSERT_NE(prefs, nullptr);
        // Returns only after the inner dialog has closed and the skins are installed, so the
        // choice below can already be checked for them.
        click(dynamic_cast<TButton*>(prefs->page("User Interface")->FindWindow(20000)));
        Choice* skins = choiceOf(prefs, "User Interface", 7);
        EXPECT_NE(skins->FindString("Wood"), wxNOT_FOUND) << "selectable in the same dialog";
        EXPECT_NE(skins->FindString("Flat"), wxNOT_FOUND);
        press(prefs, dialogCancel);
    });
    choose(editor.window, editor.window->editMenu(), cmdPreferences);
    setModalHookForTests(nullptr);
    setSkinArchiveChooserForTests(nullptr);

    EXPECT_EQ(offered, (std::vector<std::string>{"Current user", "Network"}));
    // Names sorted, not in the order chosen. Bomb is still listed, since its unpacked size is
    // found out only while installing; the three refused when read are not.
    EXPECT_EQ(listed, "The following skins will be installed: \nBomb\nFlat\nWood");
    const std::string skins = network + "/Skins";
    EXPECT_TRUE(exists(skins + "/Wood/skin"));
    EXPECT_TRUE(exists(skins + "/Wood/a.png"));
    EXPECT_FALSE(exists(skins + "/Wood/sub")) << "sub-folders are not installed";
    EXPECT_TRUE(exists(skins + "/Flat/skin")) << "SKIN is written as skin";
    EXPECT_TRUE(exists(skins + "/Flat/c.png"));
    EXPECT_FALSE(exists(base + "/net/Evil")) << "nothing outside the Skins folder";
    EXPECT_FALSE(exists(skins + "/Bomb")) << "the bomb wrote nothing";
    EXPECT_FALSE(exists(user + "/Skins/Wood"));
    // The position of the chosen folder in the list of product folders: user is 0 and network is
    // 2.
    EXPECT_EQ(Skin::getInstance()->skinFolders["Wood"], 2);
    // The three archives refused on reading come first, in the order they were chosen. The bomb
    // follows from the installing, and the closing message comes even though one was refused.
    const std::vector<std::string> expected{zips + "/climb.zip is not a proper skin file",
                                            zips + "/images.zip is not a proper skin file",
                                            zips + "/text.zip is not a proper skin file",
                                            zips + "/bomb.zip: the archive unpacks to more than a skin can hold",
                                            "Skin files have been installed."};
    EXPECT_EQ(messages.messages, expected);
    Skin::setProductFolders(saved);
    // The skin object outlives the test, so the entries for folders about to be deleted are taken
    // out.
    Skin::getInstance()->skinFolders.erase("Wood");
    Skin::getInstance()->skinFolders.erase("Flat");
    std::filesystem::remove_all(base);
}

// The bounds on what an archive unpacks to hold for the members together
// as well as for each one: members each within their bound that add up to
// more than a skin may hold are refused whole; exactly the bounds are taken.
TEST(AppWindowsSkins, AnArchiveIsBoundedByItsTotalSizeAsWellAsByEachMember)
{
    const std::string base = "/tmp/appwin-skinsize-" + std::to_string(::getpid());
    std::filesystem::remove_all(base);
    const std::string skins = base + "/Skins";
    std::filesystem::create_directories(skins);
    const uint64_t member = SkinArchive::maxMemberBytes;  // 16 MiB
    // Makes the cases below add up as meant; with other bounds the sizes would have to be chosen
    // anew.
    ASSERT_EQ(SkinArchive::maxSkinBytes, 4 * member);
    auto zeros = [](uint64_t n) { return "<zeros " + std::to_string(n) + ">"; };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> members;
        bool installed;
    };
    // The description file "skin" holds one byte.
    const Case cases[] = {
        {"Full",
         {{"Full/skin", "x"}, {"Full/a.png", zeros(member)}, {"Full/b.png", zeros(member)},
          {"Full/c.png", zeros(member)}, {"Full/d.png", zeros(member - 1)}},
         true},
        {"Over",
         {{"Over/skin", "x"}, {"Over/a.png", zeros(member)}, {"Over/b.png", zeros(member)},
          {"Over/c.png", zeros(member)}, {"Over/d.png", zeros(member)}},
         false},
        {"Large", {{"Large/skin", "x"}, {"Large/a.png", zeros(member + 1)}}, false},
    };
    for (const Case& c : cases) {
        const std::string zip = base + "/" + c.name + ".zip";
        makeZip(zip, c.members);
        SkinArchive archive;
        // Reading the archive succeeds even for those too large; the bound is applied when
        // unpacking.
        ASSERT_TRUE(inspectSkinArchive(zip, archive)) << c.name;
        std::string error;
        EXPECT_EQ(installSkinArchive(archive, skins, error), c.installed) << c.name;
        EXPECT_EQ(exists(skins + "/" + c.name), c.installed) << c.name;
        if (c.installed) {
            EXPECT_TRUE(error.empty()) << c.name << ": " << error;
            EXPECT_EQ(std::filesystem::file_size(skins + "/Full/d.png"), member - 1);
        } else {
            EXPECT_EQ(error, "the archive unpacks to more than a skin can hold") << c.name;
        }
        // Nothing staged is left behind either way.
        for (const auto& entry : std::filesystem::directory_iterator(skins))
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
        // The skin and its archive go before the next case, so the large files do not pile up.
        std::filesystem::remove_all(skins + "/" + c.name);
        std::filesystem::remove(zip);
    }
    std::filesystem::remove_all(base);
}

// White space is taken in front of the number but not behind it. A text of many digits is refused
// as a whole and does not wrap round to some valid port.
TEST(AppWindowsOSC, PortTextsAreWholeNumbersFromOneTo65535)
{
    const struct {
        const char* text;
        bool ok;
        int port;
    } cases[] = {{"3211", true, 3211}, {" 9000", true, 9000}, {"65535", true, 65535}, {"1", true, 1},
                 {"0", false, 0},      {"65536", false, 0},    {"-5", false, 0},      {"3211 ", false, 0},
                 {"abc", false, 0},    {"", false, 0},         {"50x0", false, 0},    {"99999999999999999999", false, 0},
                 {"80", true, 80},     {"65536", false, 0},    {"-1", false, 0},      {"2", true, 2}};
    // One port through the whole table: a refused text leaves the port of
    // the last text taken, and the next valid one is taken whole.
    int port = -7, expected = -7;
    for (const auto& c : cases) {
        EXPECT_EQ(parsePort(c.text, port), c.ok) << c.text;
        if (c.ok)
            expected = c.port;
        EXPECT_EQ(port, expected) << c.text;
    }
}

// The tree mirrors the running server: it is empty while stopped, filled on enabling, and follows
// the pool while running. The window is worked first through its check box and Apply button, at
// the end by direct calls.
TEST(AppWindowsOSC, TheServerWindowShowsTheAddressSpaceAndSwitchesTheServer)
{
    freshConfig("osc-server");
    writeConfigInt("OSC.serverPortPlugin", freeUdpPort());
    // With no such key the server is off, so the window opens with an empty tree.
    removeConfigKey("OSC.server");
    PoolLayout layout;
    PlainModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    choose(editor.window, editor.window->toolsMenu(), cmdOSCServer);
    OSCServerFrame* w = editor.window->oscServer();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->IsShown());
    EXPECT_EQ(w->tree()->GetChildrenCount(w->tree()->GetRootItem(), false), 0u) << "a stopped server has none";

    w->enableBox()->SetValue(true);
    // The event is sent by hand, as changing the box from code sends none.
    wxCommandEvent on(wxEVT_CHECKBOX, w->enableBox()->GetId());
    on.SetInt(1);
    on.SetEventObject(w->enableBox());
    w->enableBox()->GetEventHandler()->ProcessEvent(on);
    EXPECT_TRUE(OSCServer::getInstance()->isRunning());
    int stored = 0;
    readConfigInt("OSC.server", stored);
    EXPECT_EQ(stored, 1);
    EXPECT_TRUE(w->methodItem("/", "mediapool_load").IsOk());
    const wxTreeItemId a = w->containerItem(layout.a->uniqueName());
    const wxTreeItemId b = w->containerItem(layout.b->uniqueName());
    ASSERT_TRUE(a.IsOk() && b.IsOk());
    EXPECT_EQ(w->tree()->GetItemParent(b), w->containerItem(layout.g->uniqueName()));
    const wxTreeItemId gain = w->methodItem(layout.b->uniqueName(), "N0");
    ASSERT_TRUE(gain.IsOk());
    w->tree()->SelectItem(gain);
    // A method's address ends with its name, a container's with a slash. As in the pool's info
    // lines, the root's name is left out.
    EXPECT_EQ(w->addressText()->GetLabel(), "/G/B/N0");
    w->tree()->SelectItem(b);
    EXPECT_EQ(w->addressText()->GetLabel(), "/G/B/");
    screenshot(w, "osc-server");

    // A module that goes takes its container along.
    ParameterPool::getInstance()->unregisterSource(layout.a);
    EXPECT_FALSE(w->containerItem(layout.a->uniqueName()).IsOk());

    // Ports outside 1..65535 and texts that are no number change nothing.
    int before = 0;
    readConfigInt("OSC.serverPortPlugin", before);
    for (const char* text : {"abc", "70000", "0", ""}) {
        w->portBox()->SetValue(text);
        // The text goes into the box, but the result is asked from the function itself, which
        // tells a refusal apart from an unchanged port.
        EXPECT_FALSE(w->applyPort()) << text;
    }
    int after = 0;
    readConfigInt("OSC.serverPortPlugin", after);
    EXPECT_EQ(after, before);
    const int fresh = freeUdpPort();
    // The space in front must not matter. The port is new, so the server can be seen to move.
    w->portBox()->SetValue(" " + std::to_string(fresh));
    click(w->applyButton());
    readConfigInt("OSC.serverPortPlugin", after);
    EXPECT_EQ(after, fresh);
    // Taken over by the running server at once, without switching it off and on.
    EXPECT_EQ(OSCServer::getInstance()->port(), fresh) << "the receive thread moved";

    w->enable(false);
    EXPECT_FALSE(OSCServer::getInstance()->isRunning());
    EXPECT_EQ(w->tree()->GetChildrenCount(w->tree()->GetRootItem(), false), 0u);
    // The server and its keys are shared with later tests, so they are removed here.
    OSCServer::destroyInstance();
    singletons::rearmAll();
    for (const char* key : {"OSC.server", "OSC.serverPortPlugin"})
        removeConfigKey(key);
}

// Edits in the boxes reach the client only through Apply, and only when all of them are valid. The
// test compares the client's own list after each step and not just what the window shows.
TEST(AppWindowsOSC, TheClientWindowsServerListReachesTheClient)
{
    freshConfig("osc-client");
    removeConfigKey("OSC.servers");
    RecordedMessages messages;
    PlainModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    // GTK's warnings mark a control measured at a size it cannot take.
    const int warnings = toolkitWarningsLogged();
    choose(editor.window, editor.window->toolsMenu(), cmdOSCClient);
    OSCClientFrame* w = editor.window->oscClient();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->IsShown());
    settle();
    EXPECT_EQ(toolkitWarningsLogged() - warnings, 0) << "the first opening";
    EXPECT_FALSE(w->applyButton()->IsEnabled());
    OSCClient* client = OSCClient::getInstance();

    // Add, then Apply without edits.
    click(w->addButton());
    EXPECT_EQ(w->nameBox()->GetValue(), "New OSC Server");
    // A new server can be applied with its defaults as they stand; the client has none until then.
    click(w->applyButton());
    std::vector<int> ids;
    client->getServerIds(ids);
    ASSERT_EQ(ids.size(), 1u);
    std::string name, address;
    int port = 0;
    ASSERT_TRUE(client->getServer(ids[0], name, address, port));
    EXPECT_EQ(name, "New OSC Server");
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, 5000);
    // Each row carries the client's id for its server. Ids and row numbers are separate things, so
    // deleting must go by this one.
    EXPECT_EQ(static_cast<int>(w->serverList()->GetItemData(0)), ids[0]);

    // A port that is no port changes nothing.
    w->portBox()->SetValue("50x0");
    click(w->applyButton());
    EXPECT_EQ(messages.messages, std::vector<std::string>{"New OSC Server\nPort is not a number"});
    w->nameBox()->SetValue("Mixer");
    w->portBox()->SetValue("70000");
    click(w->applyButton());
    ASSERT_TRUE(client->getServer(ids[0], name, address, port));
    // The name was fine and only the port was out of range, yet neither was taken.
    EXPECT_EQ(name, "New OSC Server") << "refused whole";
    w->portBox()->SetValue(" 7000");
    // The refused texts stay in the boxes: the name typed before is applied together with the
    // corrected port.
    click(w->applyButton());
    ASSERT_TRUE(client->getServer(ids[0], name, address, port));
    EXPECT_EQ(name, "Mixer");
    EXPECT_EQ(port, 7000);
    EXPECT_EQ(w->serverList()->GetItemText(0), "Mixer");
    screenshot(w, "osc-client");

    // A server added elsewhere shows up; Delete removes it from the client.
    int other = -1;
    ASSERT_TRUE(client->addServer("Desk", "127.0.0.1", 7001, other, nullptr));
    // Added directly to the client, so the window has to follow a change it did not make.
    ASSERT_EQ(w->serverList()->GetItemCount(), 2);
    EXPECT_EQ(w->serverList()->GetItemText(1), "Desk");
    // Row 0 is Mixer. What is left in the client must be Desk, found by the id it was given above.
    w->selectRow(0);
    click(w->deleteButton());
    ids.clear();
    client->getServerIds(ids);
    EXPECT_EQ(ids, std::vector<int>{other});
    EXPECT_EQ(w->serverList()->GetItemCount(), 1);
    OSCClient::destroyInstance();
    singletons::rearmAll();
    removeConfigKey("OSC.servers");
}

// Covers two users of the same dialog: a file load, which the user can cancel, and a catalog scan,
// which opens and closes its dialog through the listener calls.
TEST(AppWindowsProgress, TheProgressDialogIsCancellableAndFollowsAScan)
{
    std::unique_ptr<LoadProgress> progress = hostEditors().openLoadProgress("MediaPool loading...", "tone", 1000, 0);
    ASSERT_NE(progress, nullptr);
    // True means go on; the loader is expected to ask this at each step.
    EXPECT_TRUE(progress->update(10, ""));
    wxWindow* dialog = nullptr;
    // The dialog is not handed out, so it is looked for by type among the top-level windows.
    for (wxWindow* top : wxTopLevelWindows)
        if (dynamic_cast<ProgressListenerDialog*>(top))
            dialog = top;
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->IsShown());
    screenshot(dialog, "progress");
    wxWindow* cancel = dialog->FindWindow(wxID_CANCEL);
    ASSERT_NE(cancel, nullptr) << "a caller style of 0 still has Cancel";
    wxCommandEvent press(wxEVT_BUTTON, wxID_CANCEL);
    press.SetEventObject(cancel);
    cancel->GetEventHandler()->ProcessEvent(press);
    // Cancel only sets this answer; it is the loader's next update that learns of it.
    EXPECT_FALSE(progress->update(20, "")) << "cancelled";
    // Ends the load's dialog before the scan part begins, so there are not two.
    progress.reset();

    CatalogScanListener* scan = hostEditors().scanListener();
    ASSERT_NE(scan, nullptr);
    scan->scanStarted("Updating groups cache", 3);
    // The cast is valid because the listener handed out is a ScanProgress, which gives access to
    // its dialog.
    auto* shown = static_cast<ScanProgress*>(scan)->dialog();
    ASSERT_NE(shown, nullptr);
    scan->scanProgress(1, "Processing: /groups/a.modlet");
    EXPECT_EQ(shown->GetValue(), 1);
    scan->scanFinished();
    // Finishing takes the dialog away altogether; the pointer held in this test must not be used
    // after it.
    EXPECT_EQ(static_cast<ScanProgress*>(scan)->dialog(), nullptr);
}

// A device with 8 audio channels is given good and bad entries in turn. Refused texts are replaced
// by a fallback rather than left, and the box must then show what was stored.
TEST(AppWindowsReWire, TheWindowSetsEachDevicesPortsWithinItsBounds)
{
    freshConfig("rewire");
    struct ReWireModel : PlainModel {
        bool reWirePluginMode() override { return false; }
        std::vector<ReWireDeviceRow> reWireDevices() override { return {{"Synth", 16}, {"Drums", 8}}; }
    } model;
    // Settings of an earlier run would hide the defaults checked below.
    for (const char* k : {"AudioChannels", "MIDIChannels", "AutoLaunch"})
        removeConfigKey(std::string("ReWireDevices.Drums.") + k);
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    choose(editor.window, editor.window->toolsMenu(), cmdReWireConfig);
    ReWireDevicesFrame* w = editor.window->reWireDevices();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->IsShown());
    ASSERT_EQ(w->list()->GetItemCount(), 2);
    EXPECT_EQ(w->list()->GetItemText(1), "Drums");
    // Off until a device is chosen, as there is nothing yet for the value to belong to.
    EXPECT_FALSE(w->audioBox()->IsEnabled());
    w->selectDevice(1);
    EXPECT_EQ(w->audioBox()->GetValue(), "8") << "all the device's channels by default";
    EXPECT_EQ(w->midiBox()->GetValue(), "2");
    EXPECT_TRUE(w->launchBox()->GetValue());
    screenshot(w, "rewire-devices");
    const struct {
        const char* audio;
        const char* midi;
        int storedAudio, storedMidi;
    } cases[] = {{"4", "3", 4, 3}, {"0", "257", 8, 0}, {"4x", "-1", 8, 0}, {"99", "16", 8, 16}};
    for (const auto& c : cases) {
        w->audioBox()->SetValue(c.audio);
        w->midiBox()->SetValue(c.midi);
        click(w->applyButton());
        // Not a value any case stores, so a key that was never written would show.
        int audio = -1, midi = -1;
        readConfigInt("ReWireDevices.Drums.AudioChannels", audio);
        readConfigInt("ReWireDevices.Drums.MIDIChannels", midi);
        EXPECT_EQ(audio, c.storedAudio) << c.audio;
        EXPECT_EQ(midi, c.storedMidi) << c.midi;
        EXPECT_EQ(w->audioBox()->GetValue(), std::to_string(c.storedAudio));
    }
}

// The installed groups come from the model, the catalog from entries handed to the window, so no
// network is needed except for the download that is meant to fail. Groups are matched by type and
// compared by version.
TEST(AppWindowsCatalog, TheGroupManagerComparesTheCatalogWithTheInstalledGroups)
{
    freshConfig("catalog");
    RecordedMessages messages;
    const std::string folder = "/tmp/appwin-groups-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string echoFile = folder + "/Echo.mgrp";
    {
        // Only this file needs to exist, since it is the one to be deleted later; Chorus is an
        // entry without a file.
        std::ofstream(echoFile) << "<BoardLayout/>";
    }
    auto entry = [](const char* name, const char* type, unsigned major, unsigned minor, const std::string& url) {
        CatalogEntry e;
        e.name = name;
        e.type = type;
        e.versionMajor = major;
        e.versionMinor = minor;
        e.url = url;
        e.author = "Ann";
        e.email = "ann@example.org";
        e.description = std::string("About ") + name;
        return e;
    };
    struct GroupsModel : PlainModel {
        std::vector<CatalogEntry> installed;
        std::vector<std::string> removed;
        std::vector<CatalogEntry> installedGroups() override { return installed; }
        void removeGroupFile(const std::string& path) override { removed.push_back(path); }
    } model;
    model.installed = {entry("Echo", "com.taviro.groups.Echo", 1, 2, echoFile),
                       entry("Chorus", "com.taviro.groups.Chorus", 1, 2, folder + "/Chorus.mgrp")};
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    choose(editor.window, editor.window->toolsMenu(), cmdGroupManager);
    CatalogFrame* w = editor.window->groupManager();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->IsShown());
    ASSERT_EQ(w->localList()->GetItemCount(), 2);
    EXPECT_EQ(w->localList()->GetItemText(0, 2), "Ann");

    // 1.10 is newer than 1.2: an upgrade, listed before the new entries.
    w->showCatalog({entry("Echo", "com.taviro.groups.Echo", 1, 2, "Echo.mgrp"),
                    entry("Chorus", "com.taviro.groups.Chorus", 1, 10, "Chorus.mgrp"),
                    entry("Delay", "com.taviro.groups.Delay", 1, 0, "Delay.mgrp")},
                   "https://127.0.0.1:9/shared/");
    // Echo has the same version on both sides and is left out, so one upgrade and one new group
    // remain.
    ASSERT_EQ(w->remoteList()->GetItemCount(), 2);
    EXPECT_EQ(w->remoteList()->GetItemText(0), "Chorus");
    // The parts of a version are compared as whole numbers, 10 against 2. Read as a decimal
    // fraction, 1.10 would come out older than 1.2.
    EXPECT_EQ(w->remoteList()->GetItemText(0, 1), "1.10");
    EXPECT_EQ(w->remoteList()->GetItemData(0), 10000);
    EXPECT_EQ(w->remoteList()->GetItemText(1), "Delay");
    EXPECT_TRUE(messages.messages.empty());
    selectRows(w->remoteList(), {0});
    // The buttons tell the two kinds of row apart: an installed group can only be upgraded, a new
    // one only downloaded.
    EXPECT_TRUE(w->button(CatalogFrame::idUpgrade)->IsEnabled());
    EXPECT_FALSE(w->button(CatalogFrame::idDownload)->IsEnabled());
    selectRows(w->remoteList(), {1});
    EXPECT_TRUE(w->button(CatalogFrame::idDownload)->IsEnabled());
    EXPECT_EQ(w->description()->GetLabel().utf8_string(), "Delay\nBy Ann <ann@example.org>\n\nAbout Delay");
    screenshot(w, "group-manager");

    // A download that cannot reach its server says so; the row stays.
    std::filesystem::create_directories(getGroupsFolder());
    const std::vector<std::string> allowed = allowedFolders(PathScope::userFolders);
    // Narrows the folders that may be written to the one for groups during the click, then puts
    // the earlier list back.
    setAllowedFolders(PathScope::userFolders, {getGroupsFolder()});
    click(w->button(CatalogFrame::idDownload));
    setAllowedFolders(PathScope::userFolders, allowed);
    EXPECT_EQ(w->remoteList()->GetItemCount(), 2);
    ASSERT_EQ(messages.messages.size(), 1u);
    // Only the beginning is fixed; the reason that follows comes from the failed transfer.
    EXPECT_EQ(messages.messages[0].rfind("Unable to download group", 0), 0u) << messages.messages[0];

    // Remove asks first; OK deletes the file and tells the factory.
    std::vector<std::string> questions;
    // Answers the question with OK and keeps its text, so the test sees that it was asked once and
    // for the right group.
    CatalogFrame::setQuestionHookForTests([&](const std::string& q) { return questions.push_back(q), true; });
    selectRows(w->localList(), {0});
    EXPECT_TRUE(w->button(CatalogFrame::idRemove)->IsEnabled());
    click(w->button(CatalogFrame::idRemove));
    CatalogFrame::setQuestionHookForTests(nullptr);
    EXPECT_EQ(questions, std::vector<std::string>{"Delete this group?: Echo"});
    EXPECT_FALSE(std::filesystem::exists(echoFile));
    // The model is told the path, although the window has deleted the file itself.
    EXPECT_EQ(model.removed, std::vector<std::string>{echoFile});

    // Everything installed: said so, nothing on offer.
    messages.messages.clear();
    w->showCatalog({entry("Chorus", "com.taviro.groups.Chorus", 1, 2, "Chorus.mgrp")}, "https://127.0.0.1:9/");
    EXPECT_EQ(w->remoteList()->GetItemCount(), 0);
    // Chorus has the same version here, so nothing is left to offer, and that is said in a box.
    EXPECT_EQ(messages.messages, std::vector<std::string>{"Everything is up to date"});
    std::filesystem::remove_all(folder);
}

namespace {

// A plain HTTP server on the loopback address: /Small.mgrp at once,
// /Slow.mgrp a gigabyte in small pieces with pauses between them, which
// lasts until its reader goes away, however slow the machine (it gives up
// only after two minutes). It prints its port, "start" when the slow file
// is asked for, and how many bytes of it it sent once it stopped, and why:
// "gone" when its reader went away, "gave up" otherwise.
constexpr const char* slowServer = R"(
import http.server, sys, time
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        if self.path.endswith('/Small.mgrp'):
            body = b'<BoardLayout><ModletGroup displayName="Small" version="1.0"/></BoardLayout>'
            self.send_response(200)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        total = 1000000000
        print('start', flush=True)
        self.send_response(200)
        self.send_header('Content-Length', str(total))
        self.end_headers()
        sent = 0
        why = 'gave up'
        until = time.monotonic() + 120
        try:
            while sent < total and time.monotonic() < until:
                self.wfile.write(b' ' * 16000)
                self.wfile.flush()
                sent += 16000
                time.sleep(0.02)
        except Exception:
            why = 'gone'
        print('sent', sent, why, flush=True)
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

// Runs the Python server as a child process whose output is read through a pipe. The port is
// chosen by the system and is the first line printed; it stays 0 if anything fails, which the test
// checks before using it.
struct SlowServer {
    SlowServer()
    {
        script = "/tmp/appwin-http-" + std::to_string(::getpid()) + ".py";
        std::ofstream(script) << slowServer;
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the write end of the pipe, and the read end is
        // closed in the child, which has no use for it.
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        // Arrays instead of literals, as the argument list wants writable text. Unbuffered output
        // makes the server's lines arrive when they are printed.
        char python[] = "python3", unbuffered[] = "-u";
        char* argv[] = {python, unbuffered, script.data(), nullptr};
        if (posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        // The parent has closed its own write end by now; with it open, the pipe would never
        // report its end after the child has gone.
        out = ::fdopen(pipeEnds[0], "r");
        // The wait is bounded, so a Python that never starts fails the test and does not hang it.
        if (pid > 0 && out)
            port = std::atoi(nextLine(10000).c_str());
    }
    ~SlowServer()
    {
        // The server runs for ever and has to be told to stop; waiting for it then keeps no dead
        // process behind.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (out)
            std::fclose(out);
        std::remove(script.c_str());
    }
    std::string url(const std::string& file) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + file; }
    // The server's next line, or "" when none came within the time.
    std::string nextLine(int limitMs)
    {
        pollfd p{::fileno(out), POLLIN, 0};
        char line[64] = {};
        if (!out || ::poll(&p, 1, limitMs) != 1 || !std::fgets(line, sizeof line, out))
            return {};
        // The line end is kept, so a comparison has to include it, as with "start\n".
        return line;
    }
    std::string script;
    FILE* out = nullptr;
    pid_t pid = 0;
    int port = 0;
};

// Closes the first top-level window with this title as a window manager's
// close box does, from a connection of its own; true when it found one.
bool closeWindowTitled(const char* title, int limitMs)
{
    // A separate connection, since this runs on a helper thread while the toolkit's own connection
    // is in use on the main one.
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    bool found = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // Looks again every 20 milliseconds until the limit, because the window may not be up yet when
    // the search starts.
    while (!found && std::chrono::steady_clock::now() < until) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
            for (unsigned i = 0; i < n && !found; ++i) {
                XWindowAttributes a{};
                char* name = nullptr;
                // Only a window that is on the screen counts; a hidden one with the same title is
                // passed over. The name is fetched last, so it is allocated only for those.
                if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
                    XFetchName(d, children[i], &name) && name) {
                    if (std::string(name) == title) {
                        found = true;
                        XEvent e{};
                        e.xclient.type = ClientMessage;
                        e.xclient.window = children[i];
                        // The request a window manager sends for the close box. The window can
                        // handle it as its user's wish to close; it is not destroyed from here.
                        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
                        e.xclient.format = 32;
                        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
                        e.xclient.data.l[1] = CurrentTime;
                        XSendEvent(d, children[i], False, NoEventMask, &e);
                        // Sends the request off now rather than when the connection is closed.
                        XFlush(d);
                    }
                    // Both the name and the list of children are allocated by Xlib and have to be
                    // given back on every round.
                    XFree(name);
                }
            }
            if (children)
                XFree(children);
        }
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(d);
    return found;
}

}  // namespace

// The small file shows a download completing, the slow one a download cut short. The server's own
// report is what proves the end of the transfer: a dialog that merely closed while the data went
// on would still pass the checks on this side.
TEST(AppWindowsCatalog, ADownloadShowsItsProgressAndItsCancelStopsTheTransfer)
{
    freshConfig("download");
    RecordedMessages messages;
    SlowServer server;
    ASSERT_GT(server.port, 0);
    struct GroupsModel : PlainModel {
        std::vector<std::string> added;
        void addGroupFile(const std::string& path, const CatalogEntry&) override { added.push_back(path); }
    } model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    choose(editor.window, editor.window->toolsMenu(), cmdGroupManager);
    CatalogFrame* w = editor.window->groupManager();
    ASSERT_NE(w, nullptr);
    auto entry = [&](const char* name) {
        CatalogEntry e;
        e.name = name;
        e.type = std::string("com.taviro.groups.") + name;
        e.url = server.url(std::string(name) + ".mgrp");
        return e;
    };
    // Each entry carries a full address at the local server, so the files do not come from the
    // catalog's own place.
    w->showCatalog({entry("Small"), entry("Slow")}, "http://127.0.0.1:9/unused/");
    ASSERT_EQ(w->remoteList()->GetItemCount(), 2);
    const std::string groups = getGroupsFolder();
    std::filesystem::create_directories(groups);
    // Remains of an earlier run would make the checks for existing and missing files worthless.
    // The last name is that of the unfinished download.
    for (const char* f : {"/Small.mgrp", "/Slow.mgrp", "/Slow.mgrp.download"})
        std::filesystem::remove(groups + f);
    const std::vector<std::string> allowed = allowedFolders(PathScope::userFolders);
    setAllowedFolders(PathScope::userFolders, {groups});

    // The small file arrives and is registered.
    selectRows(w->remoteList(), {0});
    click(w->button(CatalogFrame::idDownload));
    EXPECT_EQ(model.added, std::vector<std::string>{groups + "/Small.mgrp"});
    EXPECT_TRUE(std::filesystem::exists(groups + "/Small.mgrp"));
    ASSERT_TRUE(messages.messages.empty()) << messages.messages.front();

    // The slow one: closing its progress dialog once the transfer is under
    // way aborts it (it would go on for ever otherwise), and leaves no file
    // behind.
    std::atomic<bool> started{false}, closed{false};
    // A thread of its own is needed because the click below returns only when the download is
    // over. It waits for the server's "start", so the dialog is not closed before the transfer has
    // begun, and does not look for the dialog if that never comes.
    std::thread closer([&] {
        started = server.nextLine(60000) == "start\n";
        closed = started && closeWindowTitled("Downloading group", 60000);
    });
    // Found by name: the first download may have changed the rows, so the old number is not relied
    // on.
    for (long r = 0; r < w->remoteList()->GetItemCount(); ++r)
        if (w->remoteList()->GetItemText(r) == "Slow")
            selectRows(w->remoteList(), {r});
    click(w->button(CatalogFrame::idDownload));
    // Joined before the first ASSERT below, since returning from the test with the thread still
    // joinable would end the program.
    closer.join();
    setAllowedFolders(PathScope::userFolders, allowed);
    ASSERT_TRUE(started) << "the slow file was never asked for";
    EXPECT_TRUE(closed) << "no progress dialog was up during the transfer";
    // Still the one entry from the small file.
    EXPECT_EQ(model.added.size(), 1u) << "nothing registered";
    EXPECT_FALSE(std::filesystem::exists(groups + "/Slow.mgrp"));
    EXPECT_FALSE(std::filesystem::exists(groups + "/Slow.mgrp.download"));
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].rfind("Unable to download group\n", 0), 0u) << messages.messages[0];
    // The server prints this only when its sending loop has ended, so the wait allows for the time
    // it takes to notice.
    const std::string line = server.nextLine(60000);
    long sent = 0;
    char why[16] = {};
    // Two values read mean both the byte count and the reason were there. "gone" is the server
    // losing its reader; "gave up" would mean it was still being read when its own limit came.
    EXPECT_EQ(std::sscanf(line.c_str(), "sent %ld %15s", &sent, why), 2) << "the server never served the slow file";
    EXPECT_STREQ(why, "gone") << "the transfer went on after the cancel: " << line;
    EXPECT_GT(sent, 0);
    std::filesystem::remove(groups + "/Small.mgrp");
}

namespace {

// Goes depth first, calling f for a window before its children. A hidden window is left out with
// everything in it, even children that are marked as shown, and dialogs belonging to the frame are
// not entered.
void eachShownDescendant(wxWindow* w, const std::function<void(wxWindow*)>& f)
{
    for (wxWindow* c : w->GetChildren()) {
        if (c->IsTopLevel() || !c->IsShown())
            continue;
        f(c);
        eachShownDescendant(c, f);
    }
}

}  // namespace

// The tool windows open whole and inside the screen, even where a saved
// place would put them past its bottom edge or a saved size is too small
// for their contents: the frame (decorations and all, under a window
// manager) inside the display's work area, every control inside the client
// area, no two check boxes over each other.
TEST(ToolWindowFit, EachToolWindowOpensWholeInsideTheScreen)
{
    freshConfig("tool-fit");
    PlainModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    MainWindow* w = editor.window;
    // The first display without panels and the like, which is smaller than the full screen where
    // there are some.
    const wxRect area = wxDisplay(0u).GetClientArea();
    struct Tool {
        const char* name;
        int command;
        // A function and not a pointer, because the frame does not exist until its command has
        // been chosen.
        std::function<ToolFrame*()> frame;
        int savedWidth, savedHeight;
    };
    const Tool tools[] = {
        {"MediaPool", cmdMediaPool, [&] { return static_cast<ToolFrame*>(w->mediaPool()); }, 600, 400},
        {"ParameterPoolGUI", cmdParameters, [&] { return static_cast<ToolFrame*>(w->parameterPool()); }, 600, 600},
        {"CatalogGUI", cmdGroupManager, [&] { return static_cast<ToolFrame*>(w->groupManager()); }, 700, 600},
        // Saved shorter than its rows.
        {"OSCClientGUI", cmdOSCClient, [&] { return static_cast<ToolFrame*>(w->oscClient()); }, 330, 120},
    };
    for (const Tool& t : tools) {
        SCOPED_TRACE(t.name);
        // 15 pixels past the bottom, as a window saved low on a taller
        // screen comes back.
        writeConfigInt(windowGeometryKey(t.name, 'x'), 100);
        // With a work area ending at 767 and a height of 400, y is 767 + 15 - 400 = 382, and the
        // frame would end at 782. The place is saved before the command, since the window reads it
        // on opening.
        writeConfigInt(windowGeometryKey(t.name, 'y'), area.GetBottom() + 15 - t.savedHeight);
        writeConfigInt(windowGeometryKey(t.name, 'w'), t.savedWidth);
        writeConfigInt(windowGeometryKey(t.name, 'h'), t.savedHeight);
        choose(w, w->toolsMenu(), t.command);
        ToolFrame* frame = t.frame();
        ASSERT_NE(frame, nullptr);
        // A window manager answers in its own time, so more rounds are given when one is running.
        settle(underWindowManager() ? 60 : 20);
        ASSERT_TRUE(frame->IsShown());
        // Kept inside once the moves of its placing have stopped.
        settleUntil([&] { return area.Contains(frame->GetRect()); }, std::chrono::seconds(3));
        const wxRect outer = frame->GetRect();
        EXPECT_TRUE(area.Contains(outer)) << "frame at " << outer.x << "," << outer.y << " " << outer.width << "x"
                                          << outer.height << " on a work area of " << area.width << "x" << area.height;
        // In screen coordinates, to be compared directly with those of the controls at whatever
        // depth they are nested.
        const wxRect client(frame->ClientToScreen(wxPoint(0, 0)), frame->GetClientSize());
        std::vector<wxRect> checks;
        eachShownDescendant(frame, [&](wxWindow* c) {
            // The status line lies below the client area.
            if (dynamic_cast<wxStatusBar*>(c) || dynamic_cast<wxStatusBar*>(c->GetParent()))
                return;
            const wxRect r = c->GetScreenRect();
            EXPECT_TRUE(client.Contains(r)) << c->GetName().utf8_string() << " \"" << c->GetLabel().utf8_string()
                                            << "\" at " << r.x - client.x << "," << r.y - client.y << " " << r.width
                                            << "x" << r.height << " in a client of " << client.width << "x"
                                            << client.height;
            if (dynamic_cast<wxCheckBox*>(c)) {
                // Compared with those seen before it, which covers each pair once.
                for (const wxRect& other : checks)
                    EXPECT_FALSE(other.Intersects(r)) << "\"" << c->GetLabel().utf8_string() << "\" over another";
                checks.push_back(r);
            }
        });
        screenshot(frame, std::string("tool-fit-") + t.name + (underWindowManager() ? "-wm" : ""));
        // Hides the window again, so it does not lie over the next one in its screenshot.
        frame->toggle();
        settle(4);
    }
}

namespace {

// Its answer decides between the success and the failure of "Set as default" without a file being
// written.
struct DefaultSavingModel : PlainModel {
    bool saveAsDefault() override { return saves; }
    bool saves = true;
};

}  // namespace

// The maintenance items the host's user cannot otherwise see the end of
// say what they did in the status row, a failure in a box.
TEST(AppWindowsMaintenance, ResetHistoryAndSetAsDefaultSayWhatTheyDid)
{
    freshConfig("maintenance");
    RecordedMessages boxes;
    DefaultSavingModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    MainWindow* w = editor.window;
    // The test's own clock: the status row is given the time with each step, so nothing has to be
    // waited for.
    double now = 100.0;
    // The command leaves its message and the step shows it in field 3. The 0.1 seconds added are
    // too short for the message to run out.
    auto statusAfter = [&](int command) {
        choose(w, w->editMenu(), command);
        w->statusStep(now += 0.1);
        return w->statusLabel(3)->GetLabel().utf8_string();
    };
    EXPECT_EQ(statusAfter(cmdResetHistory), "The history of used modules is cleared");
    EXPECT_EQ(statusAfter(cmdSetAsDefault), "This layout opens in new instances now");
    EXPECT_TRUE(boxes.messages.empty());
    // A failed save: the box says so and the row tells no success.
    model.saves = false;
    // Far enough on for the success message of the save before to run out. Otherwise it would
    // still stand there and look like the result of the failed one.
    w->statusStep(now += 6.0);
    // The row's ordinary text: the failure is told in the box alone.
    EXPECT_EQ(statusAfter(cmdSetAsDefault), "Stopped");
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0], "Saving of layout failed, destination is read-only?");
    screenshot(w, "maintenance-status-row");
}

// A catalog that cannot be fetched leaves the Group Manager saying so, not
// "Fetching remote catalog", beside its error box and after it.
TEST(AppWindowsCatalog, AFailedFetchSaysSoInTheStatusLine)
{
    freshConfig("catalog-failure");
    RecordedMessages boxes;
    PlainModel model;
    OpenEditor editor(model);
    ASSERT_NE(editor.window, nullptr);
    // Nothing listens there: the transfer fails at once.
    writeConfigString("Catalog.URL", "https://127.0.0.1:9/catalog.xml");
    choose(editor.window, editor.window->toolsMenu(), cmdGroupManager);
    CatalogFrame* w = editor.window->groupManager();
    ASSERT_NE(w, nullptr);
    // Sent straight to the frame, as its menu would send it.
    wxCommandEvent fetch(wxEVT_MENU, CatalogFrame::idFetch);
    w->GetEventHandler()->ProcessEvent(fetch);
    settle(4);
    // One box for one failure. The status line is checked after it, because the box comes and goes
    // while the line stays.
    EXPECT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(w->GetStatusBar()->GetStatusText(0).utf8_string(), "Remote catalog not fetched");
    screenshot(w, "catalog-fetch-failed");
    // Leaves no address behind for a later fetch to try.
    writeConfigString("Catalog.URL", "");
}
