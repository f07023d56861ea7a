// The editor in a wxWidgets host, as Audacity is one: the host links the
// same toolkit libraries as the window library, and its application object,
// log target, assertion handler, configuration and top window exist before
// the first editor starts the toolkit. The toolkit joins the host's
// application: the host keeps all of them while the editor is open and
// after it closed, and the editor's own history goes to a file of ours.
// Inside the host's modal dialog (Audacity shows effect editors in one) the
// editor takes real clicks, while the host's windows outside the dialog
// still take none. The program is the host: it starts the toolkit itself,
// on a display of its own, opens the window library as the plug-in does, and
// passes over the loop as its loop would.
#include <gtest/gtest.h>

#include "ManagedDisplay.h"
#include "PlainEditorModel.h"

#include "app/AppToolkit.h"
#include "app/EditorWindows.h"
#include "app/PluginFrames.h"
#include "app/WindowToolkit.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/config.h>
#include <wx/dialog.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// After the test framework, whose names the X headers' macros would hide.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace taviro;

namespace {

// ---- the host's own pieces ----

class HostApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

class HostLog : public wxLog {
public:
    std::vector<std::string> lines;

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& text) override { lines.push_back(text.utf8_string()); }
};

std::vector<std::string>& hostAssertions()
{
    static std::vector<std::string> messages;
    return messages;
}

void hostAssert(const wxString&, int, const wxString&, const wxString&, const wxString& msg)
{
    hostAssertions().push_back(msg.utf8_string());
}

struct Host {
    HostApp* app = nullptr;
    HostLog* log = nullptr;
    wxFileConfig* config = nullptr;
    wxFrame* top = nullptr;
    wxButton* topButton = nullptr;
    int topClicks = 0;
    std::string configPath;
};

Host& host()
{
    static Host h;
    return h;
}

class WxHostEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(display_.start(false)) << "no display of its own: Xvfb is needed";
        Host& h = host();
        h.app = new HostApp;
        wxApp::SetInstance(h.app);
        static int argc = 1;
        static char name[] = "wxhost";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv));
        ASSERT_TRUE(h.app->CallOnInit());
        h.log = new HostLog;
        delete wxLog::SetActiveTarget(h.log);
        wxSetAssertHandler(&hostAssert);
        h.configPath = testing::TempDir() + "/wxhost-" + std::to_string(getpid()) + ".conf";
        std::filesystem::remove(h.configPath);
        h.config = new wxFileConfig(wxEmptyString, wxEmptyString, h.configPath, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
        delete wxConfigBase::Set(h.config);
        h.top = new wxFrame(nullptr, wxID_ANY, "host", wxPoint(0, 0), wxSize(300, 120));
        h.topButton = new wxButton(h.top, wxID_ANY, "host button", wxPoint(10, 10), wxSize(200, 60));
        h.topButton->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { ++host().topClicks; });
        h.top->Show();
        h.app->SetTopWindow(h.top);

        setWindowLibraryFolder(MODLET_PLUGIN_DIR);
        setWindowResourcesFolder(MODLET_SOURCE_RESOURCES_DIR);
        ASSERT_TRUE(startWindowToolkit());
        ASSERT_NE(editorWindows(), nullptr);
    }
    void TearDown() override
    {
        Host& h = host();
        if (h.top)
            h.top->Destroy();
        wxEntryCleanup();
        std::filesystem::remove(h.configPath);
    }

private:
    taviro::test::ManagedDisplay display_;
};

const testing::Environment* const environment = testing::AddGlobalTestEnvironment(new WxHostEnvironment);

// What the host's loop does between two of its idle calls.
void hostPasses(int passes = 20)
{
    for (int i = 0; i < passes; ++i) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        editorWindows()->idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

template <class Done>
bool passUntil(Done done)
{
    for (int i = 0; i < 400 && !done(); ++i)
        hostPasses(1);
    return done();
}

wxAssertHandler_t currentAssertHandler()
{
    const wxAssertHandler_t current = wxSetAssertHandler(nullptr);
    wxSetAssertHandler(current);
    return current;
}

class Model : public taviro::test::PlainEditorModel {
public:
    Model() : PlainEditorModel("host test") {}
    bool newLayout() override { return ++news, true; }
    int news = 0;
};

Display* xDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// A plain X window as the host makes it for the editor.
struct PlainHostWindow {
    PlainHostWindow()
    {
        id = XCreateSimpleWindow(xDisplay(), DefaultRootWindow(xDisplay()), 400, 300, 640, 480, 0, 0, 0);
        XMapWindow(xDisplay(), id);
        XSync(xDisplay(), False);
    }
    ~PlainHostWindow()
    {
        XDestroyWindow(xDisplay(), id);
        XSync(xDisplay(), False);
    }
    Window id = 0;
};

// Where the window is on the screen, from the X server.
wxPoint onScreen(Window w)
{
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(xDisplay(), w, DefaultRootWindow(xDisplay()), 0, 0, &x, &y, &child);
    return wxPoint(x, y);
}

wxPoint onScreen(wxWindow* w)
{
    return onScreen(gdk_x11_window_get_xid(gtk_widget_get_window(static_cast<GtkWidget*>(w->GetHandle()))));
}

// The editor's tool bar buttons, left to right, as the screen shows them:
// the skin's bluish grey faces along a row above the labels (the menu
// buttons before them take the toolkit's theme). Delete, New, Open, Save,
// ...
std::vector<std::pair<int, int>> toolBarButtons(Window editor)
{
    std::vector<std::pair<int, int>> out;
    const wxPoint at = onScreen(editor);
    XWindowAttributes a{};
    XGetWindowAttributes(xDisplay(), editor, &a);
    XImage* row = XGetImage(xDisplay(), DefaultRootWindow(xDisplay()), at.x, at.y + 4, unsigned(a.width), 1, AllPlanes,
                            ZPixmap);
    if (!row)
        return out;
    for (int x = 0, start = -1; x <= a.width; ++x) {
        bool face = false;
        if (x < a.width) {
            const unsigned long p = XGetPixel(row, x, 0);
            const long r = long((p & row->red_mask) >> 16), b = long(p & row->blue_mask);
            face = r >= 120 && b - r >= 20;
        }
        if (face && start < 0)
            start = x;
        if (!face && start >= 0) {
            if (x - start >= 20)
                out.push_back({at.x + start, at.x + x - 1});
            start = -1;
        }
    }
    XDestroyImage(row);
    return out;
}

// A real click on the screen, through the X server.
void clickAt(const wxPoint& at)
{
    Display* d = xDisplay();
    XTestFakeMotionEvent(d, -1, at.x, at.y, 0);
    XSync(d, False);
    hostPasses(5);
    XTestFakeButtonEvent(d, 1, True, 0);
    XSync(d, False);
    hostPasses(2);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
}

void clickOn(wxWindow* w) { clickAt(onScreen(w) + wxPoint(w->GetSize().x / 2, w->GetSize().y / 2)); }

TEST(WxHost, KeepsItsApplicationLogAssertionsConfigurationAndTopWindowAfterTheEditor)
{
    Host& h = host();
    EXPECT_EQ(wxTheApp, h.app);
    EXPECT_EQ(wxLog::GetActiveTarget(), h.log);
    EXPECT_EQ(currentAssertHandler(), &hostAssert);

    Model model;
    PlainHostWindow parent;
    EditorView* view = editorWindows()->open(&model, parent.id, 640, 480, "wxhost");
    ASSERT_NE(view, nullptr);
    hostPasses();
    // While it is open the host's own assertions and messages reach the
    // host's handler and log; the harmless assertion of our menus does not.
    hostAssertions().clear();
    wxFAIL_MSG("a probe from the host");
    {
        wxMenu menu;
        menu.Append(60038, "Replace with Paste");
    }
    EXPECT_EQ(hostAssertions(), std::vector<std::string>{"a probe from the host"});
    h.log->lines.clear();
    wxLogWarning("a warning from the host");
    wxLog::FlushActive();
    EXPECT_TRUE(std::any_of(h.log->lines.begin(), h.log->lines.end(), [](const std::string& l) {
        return l.find("a warning from the host") != std::string::npos;
    }));
    EXPECT_EQ(wxTheApp, h.app);

    editorWindows()->close(view);
    hostPasses();
    EXPECT_EQ(wxTheApp, h.app);
    EXPECT_EQ(wxLog::GetActiveTarget(), h.log);
    EXPECT_EQ(currentAssertHandler(), &hostAssert);
    hostAssertions().clear();
    wxFAIL_MSG("a probe after the editor");
    EXPECT_EQ(hostAssertions(), std::vector<std::string>{"a probe after the editor"});

    // The editor kept its history in a file of ours, not in the host's
    // configuration, which stays the process's.
    EXPECT_EQ(wxConfigBase::Get(false), h.config);
    h.config->SetPath("/");
    EXPECT_FALSE(h.config->HasEntry("file1"));
    EXPECT_FALSE(h.config->HasGroup("History"));

    // What the last instance's end does to the toolkit leaves the host's
    // top window alone.
    appToolkit()->deleteTopWindow();
    hostPasses();
    EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(h.top));
    EXPECT_NE(std::find(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), h.top), wxTopLevelWindows.end());
    EXPECT_EQ(wxTheApp->GetTopWindow(), h.top);
}

// A host may install a new log target or assertion handler at any time,
// also while our editor is open (a plug-in dialog of its own, a debug
// mode): those are the host's after the editor closes, not the ones it had
// before the editor opened; and an editor opened after that keeps them
// too.
std::vector<std::string>& laterAssertions()
{
    static std::vector<std::string> messages;
    return messages;
}

void laterAssert(const wxString&, int, const wxString&, const wxString&, const wxString& msg)
{
    laterAssertions().push_back(msg.utf8_string());
}

TEST(WxHost, ALogAndAssertionHandlerTheHostInstallsWhileTheEditorIsOpenStayTheHostsAfterItCloses)
{
    Host& h = host();
    Model model;
    PlainHostWindow parent;
    EditorView* view = editorWindows()->open(&model, parent.id, 640, 480, "wxhost");
    ASSERT_NE(view, nullptr);
    hostPasses();
    auto* laterLog = new HostLog;
    EXPECT_EQ(wxLog::SetActiveTarget(laterLog), h.log);
    wxSetAssertHandler(&laterAssert);

    editorWindows()->close(view);
    hostPasses();
    EXPECT_EQ(wxLog::GetActiveTarget(), laterLog);
    EXPECT_EQ(currentAssertHandler(), &laterAssert);
    hostAssertions().clear();
    laterAssertions().clear();
    wxFAIL_MSG("a probe after the editor");
    EXPECT_EQ(laterAssertions(), std::vector<std::string>{"a probe after the editor"});
    EXPECT_TRUE(hostAssertions().empty());

    // Open and closed again: the newer ones are the ones handed back.
    view = editorWindows()->open(&model, parent.id, 640, 480, "wxhost");
    ASSERT_NE(view, nullptr);
    hostPasses();
    laterAssertions().clear();
    wxFAIL_MSG("a probe while open");
    EXPECT_EQ(laterAssertions(), std::vector<std::string>{"a probe while open"});
    editorWindows()->close(view);
    hostPasses();
    EXPECT_EQ(wxLog::GetActiveTarget(), laterLog);
    EXPECT_EQ(currentAssertHandler(), &laterAssert);
    EXPECT_TRUE(hostAssertions().empty());

    // The host's first ones back, for the other tests.
    wxSetAssertHandler(&hostAssert);
    delete wxLog::SetActiveTarget(h.log);
}

// The host's effect dialog beside its top window, and the editor inside a
// panel of it, the panel's X window handed over as the host does.
EditorView* openInEffectDialog(Model& model, wxDialog*& dialog)
{
    dialog = new wxDialog(host().top, wxID_ANY, "Effect", wxDefaultPosition, wxSize(700, 580));
    auto* panel = new wxPanel(dialog, wxID_ANY, wxPoint(10, 10), wxSize(660, 500));
    dialog->Show();
    dialog->Move(340, 0);
    hostPasses();
    const unsigned long parent =
        gdk_x11_window_get_xid(gtk_widget_get_window(static_cast<GtkWidget*>(panel->GetHandle())));
    return editorWindows()->open(&model, parent, 640, 480, "wxhost");
}

TEST(WxHost, TheEditorTakesClicksInsideTheHostsModalDialog)
{
    Host& h = host();
    // The host's effect dialog: the editor inside a panel of it, the X
    // window of the panel handed over as the host does.
    auto* dialog = new wxDialog(h.top, wxID_ANY, "Effect", wxDefaultPosition, wxSize(700, 580));
    auto* panel = new wxPanel(dialog, wxID_ANY, wxPoint(10, 10), wxSize(660, 500));
    dialog->Show();
    // Beside the host's top window, not centred over it as it was shown.
    dialog->Move(340, 0);
    hostPasses();
    GdkWindow* gdkParent = gtk_widget_get_window(static_cast<GtkWidget*>(panel->GetHandle()));
    ASSERT_NE(gdkParent, nullptr);
    const unsigned long parent = gdk_x11_window_get_xid(gdkParent);
    Model model;
    EditorView* view = editorWindows()->open(&model, parent, 640, 480, "wxhost");
    ASSERT_NE(view, nullptr);
    // Inside the dialog on the screen, the tool bar drawn.
    std::vector<std::pair<int, int>> buttons;
    ASSERT_TRUE(passUntil([&] {
        buttons = toolBarButtons(view->xWindow());
        return onScreen(view->xWindow()).x >= 340 && buttons.size() >= 4;
    })) << onScreen(view->xWindow()).x << " " << buttons.size();
    const wxPoint newButton((buttons[1].first + buttons[1].second) / 2, onScreen(view->xWindow()).y + 13);

    // Modal as the toolkit makes it: GTK's grab on the dialog.
    gtk_window_set_modal(GTK_WINDOW(dialog->GetHandle()), TRUE);
    hostPasses();
    clickAt(newButton);
    EXPECT_TRUE(passUntil([&] { return model.news == 1; })) << "the click did not reach the editor";
    // The host's own window outside the dialog is still held by it.
    clickOn(h.topButton);
    hostPasses();
    EXPECT_EQ(h.topClicks, 0);

    gtk_window_set_modal(GTK_WINDOW(dialog->GetHandle()), FALSE);
    editorWindows()->close(view);
    dialog->Destroy();
    hostPasses();
    // Without the grab the host's window takes its click again.
    clickOn(h.topButton);
    EXPECT_TRUE(passUntil([&] { return h.topClicks == 1; }));
}

// A dialog made transient for a window of ours is ours, also one of GTK's
// own that the toolkit does not count among its windows (its message boxes
// and file choosers are such), and also one made transient before our
// window joined our group (a dialog a panel opens early), which GTK does
// not carry into the group: inside the host's modal dialog it joins our
// windows' group, takes real clicks, and is modal over our windows, so the
// editor behind it takes no click until it goes.
TEST(WxHost, ADialogTransientForTheEditorIsModalOverItInsideTheHostsModalDialog)
{
    Model model;
    wxDialog* dialog = nullptr;
    EditorView* view = openInEffectDialog(model, dialog);
    ASSERT_NE(view, nullptr);
    std::vector<std::pair<int, int>> buttons;
    ASSERT_TRUE(passUntil([&] {
        buttons = toolBarButtons(view->xWindow());
        return onScreen(view->xWindow()).x >= 340 && buttons.size() >= 4;
    }));
    const wxPoint newButton((buttons[1].first + buttons[1].second) / 2, onScreen(view->xWindow()).y + 13);
    gtk_window_set_modal(GTK_WINDOW(dialog->GetHandle()), TRUE);
    hostPasses();

    // A box of GTK's own over the editor, below the host's dialog, made
    // transient while the editor was out of our group.
    GtkWindow* editor = GTK_WINDOW(static_cast<wxWindow*>(view->windowHandle())->GetHandle());
    GtkWindowGroup* ours = gtk_window_get_group(editor);
    ASSERT_NE(ours, gtk_window_get_group(nullptr)) << "the editor is in a group of its own";
    gtk_window_group_remove_window(ours, editor);
    GtkWidget* box = gtk_dialog_new_with_buttons("Ours", editor, GTK_DIALOG_MODAL, "Done", GTK_RESPONSE_OK, nullptr);
    gtk_window_group_add_window(ours, editor);
    ASSERT_FALSE(gtk_window_has_group(GTK_WINDOW(box))) << "GTK put the box in a group: no early case here";
    int responses = 0;
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog*, gint, gpointer count) { ++*static_cast<int*>(count); }),
                     &responses);
    gtk_window_set_default_size(GTK_WINDOW(box), 240, 120);
    gtk_window_move(GTK_WINDOW(box), 40, 640);
    gtk_widget_show_all(box);
    ASSERT_TRUE(passUntil([&] { return gtk_widget_get_mapped(box) && onScreen(GDK_WINDOW_XID(gtk_widget_get_window(box))).y >= 600; }));
    EXPECT_EQ(gtk_window_get_group(GTK_WINDOW(box)), gtk_window_get_group(editor)) << "it joined our windows' group";
    EXPECT_NE(gtk_window_get_group(GTK_WINDOW(box)), gtk_window_get_group(nullptr));

    clickAt(newButton);
    hostPasses();
    EXPECT_EQ(model.news, 0) << "the editor took a click while the box over it was up";
    GtkWidget* done = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    ASSERT_NE(done, nullptr);
    GtkAllocation a{};
    gtk_widget_get_allocation(done, &a);
    clickAt(onScreen(GDK_WINDOW_XID(gtk_widget_get_window(box))) + wxPoint(a.x + a.width / 2, a.y + a.height / 2));
    EXPECT_TRUE(passUntil([&] { return responses == 1; })) << "the box took no click";
    gtk_widget_destroy(box);
    hostPasses();
    // Gone, the editor takes its click again.
    clickAt(newButton);
    EXPECT_TRUE(passUntil([&] { return model.news == 1; })) << "the editor took no click after the box went";

    gtk_window_set_modal(GTK_WINDOW(dialog->GetHandle()), FALSE);
    editorWindows()->close(view);
    dialog->Destroy();
    hostPasses();
}

// The X window that holds the keyboard focus is the window or inside it.
bool focusInside(Window w)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(xDisplay(), &focus, &revert);
    for (Window at = focus; at != 0 && at != PointerRoot;) {
        if (at == w)
            return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(xDisplay(), at, &root, &parent, &children, &n))
            return false;
        if (children)
            XFree(children);
        at = parent == root ? 0 : parent;
    }
    return false;
}

struct FrameHost : PluginFrameHost {
    Modlet* frameModule() override { return nullptr; }
    void frameCloseRequested() override {}
    void frameMoved(int, int) override {}
};

// A window of ours beside the editor (a hosted plug-in's frame, as a
// module window is one) takes the keyboard focus at a real click on it:
// while the host's modal dialog around the editor keeps it, as Audacity's
// effect dialog does, and with the host's own window holding it. The
// display has no window manager to move the focus.
TEST(WxHost, AClickOnAWindowOfOursGivesItTheKeyboardFocusAlsoWhileTheHostsModalDialogHasIt)
{
    Host& h = host();
    Model model;
    wxDialog* dialog = nullptr;
    EditorView* view = openInEffectDialog(model, dialog);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(editorWindows()->pluginFrames(), nullptr);
    FrameHost frameHost;
    PluginFrame* frame = editorWindows()->pluginFrames()->openFrame(&frameHost, PluginFrameKind::vst2, "Ours", 40, 640,
                                                                     300, 200, view->windowHandle());
    ASSERT_NE(frame, nullptr);
    frame->show(true);
    const Window ours = frame->editorWindow();
    ASSERT_TRUE(passUntil([&] { return onScreen(ours).y >= 640; }));
    const wxPoint inside = onScreen(ours) + wxPoint(150, 100);
    const Window dialogWindow = gdk_x11_window_get_xid(gtk_widget_get_window(static_cast<GtkWidget*>(dialog->GetHandle())));
    const Window topWindow = gdk_x11_window_get_xid(gtk_widget_get_window(static_cast<GtkWidget*>(h.top->GetHandle())));
    Window frameWindow = ours;
    for (;;) {
        Window root = 0, up = 0, *children = nullptr;
        unsigned n = 0;
        ASSERT_TRUE(XQueryTree(xDisplay(), frameWindow, &root, &up, &children, &n));
        if (children)
            XFree(children);
        if (up == root)
            break;
        frameWindow = up;
    }

    struct Case {
        const char* name;
        bool modal;
        Window focused;
    };
    for (const Case& c : {Case{"the host's modal dialog", true, dialogWindow}, Case{"the host's window", false, topWindow}}) {
        SCOPED_TRACE(c.name);
        gtk_window_set_modal(GTK_WINDOW(dialog->GetHandle()), c.modal);
        XSetInputFocus(xDisplay(), c.focused, RevertToParent, CurrentTime);
        XSync(xDisplay(), False);
        ASSERT_TRUE(passUntil([&] { return focusInside(c.focused); }));
        clickAt(inside);
        EXPECT_TRUE(passUntil([&] { return focusInside(frameWindow); })) << "the click left the keys elsewhere";
        hostPasses();
        EXPECT_TRUE(focusInside(frameWindow)) << "the keys went back";
    }

    gtk_window_set_modal(GTK_WINDOW(dialog->GetHandle()), FALSE);
    editorWindows()->pluginFrames()->closeFrame(frame);
    editorWindows()->close(view);
    dialog->Destroy();
    hostPasses();
}

}  // namespace
