// The window library as a host meets it: the plug-ins link no toolkit, the
// library exports its entry point only, the first window a module asks for
// opens the library and starts the toolkit, and the library's own copy of
// the code below it reaches the program's process-wide state (a refusal
// raised inside the library shows its message box and logs its line).
#include "ModuleTestSupport.h"
#include "PlainEditorModel.h"
#include "support/TestModules.h"

#include "app/AppToolkit.h"
#include "app/EditorWindows.h"
#include "app/WindowToolkit.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "core/ParameterPool.h"
#include "media/AudioFileLibrary.h"
#include "media/MediaPool.h"
#include "osc/OSCMonitor.h"
#include "settings/ConfigKeys.h"
#include "settings/ConfigStore.h"
#include "support/TestContext.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace taviro::test {
namespace {

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    std::array<char, 4096> buffer{};
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), p))
        out.append(buffer.data(), n);
    ::pclose(p);
    return out;
}

std::vector<std::string> pluginBuilds()
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(MODLET_PLUGIN_DIR))
        if (e.path().extension() == ".so" && e.path().filename() != windowLibraryFileName &&
            e.path().filename() != windowLibraryFileNameGtk2)
            out.push_back(e.path().string());
    return out;
}

TEST(WindowLibrary, NoPluginBuildDependsOnTheToolkit)
{
    const std::vector<std::string> builds = pluginBuilds();
    ASSERT_EQ(builds.size(), 8u);
    for (const std::string& so : builds) {
        SCOPED_TRACE(so);
        // Every library the dynamic loader would map with the plug-in.
        const std::string deps = run("ldd '" + so + "'");
        ASSERT_NE(deps.find("libc.so"), std::string::npos) << deps;
        // X11 neither: the key sender opens it when it first sends a key.
        for (const char* toolkit : {"libgtk", "libgdk", "libwx_", "libX11", "libXtst"})
            EXPECT_EQ(deps.find(toolkit), std::string::npos) << toolkit << " in\n" << deps;
    }
    const std::string gui = run("ldd '" + std::string(MODLET_PLUGIN_DIR) + "/" + windowLibraryFileName + "'");
    EXPECT_NE(gui.find("libgtk-3"), std::string::npos) << "the window library is where GTK 3 comes from";
    const std::string exported =
        run("nm -D --defined-only '" + std::string(MODLET_PLUGIN_DIR) + "/" + windowLibraryFileName + "'");
    EXPECT_NE(exported.find(windowLibraryEntryName), std::string::npos);
    EXPECT_EQ(exported.find("taviro"), std::string::npos) << "only the entry point is exported:\n" << exported;
}

TEST(WindowLibrary, TheFirstWindowOpensTheLibraryAndStartsTheToolkit)
{
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "needs an X display: run through scripts/with-xvfb";
    setWindowLibraryFolder(MODLET_PLUGIN_DIR);
    installWindowStarter();
    Harness h;
    auto* m = h.add<PassThrough>();
    EXPECT_EQ(::dlopen((std::string(MODLET_PLUGIN_DIR) + "/" + windowLibraryFileName).c_str(), RTLD_NOLOAD | RTLD_LAZY),
              nullptr)
        << "nothing opens the library before a window is needed";
    ASSERT_TRUE(m->openGUI(nullptr));
    EXPECT_TRUE(windowToolkitStarted());
    ASSERT_NE(m->getGUI(), nullptr);
    EXPECT_TRUE(m->getGUI()->isVisible());
    ASSERT_NE(appToolkit(), nullptr);
    for (int i = 0; i < 10; ++i)
        appToolkit()->processIdle();
    m->closeGUI();
    appToolkit()->processIdle();
    EXPECT_EQ(m->getGUI(), nullptr);
    setAppToolkit(nullptr);
    services::setModuleWindowFactory(nullptr);
    services::setWindowStarter(nullptr);
}

// A module whose window offers MIDI Learn: one published parameter.
class Learner : public Modlet {
public:
    Learner()
    {
        setTypeId("com.taviro.test.Learner");
        assignName("Learner");
        addParameter(new Parameter(this, 0, "Level", ParameterGUIKind::slider, true, 0.5, 0.0, 1.0, 0.01, "", 2,
                                   ParameterCurve::linear));
    }
    void process() override {}
};

// The first viewable top-level window with this title, or 0.
Window topLevelTitled(Display* d, const char* title)
{
    Window root = 0, parent = 0, *children = nullptr, found = 0;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
        return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a{};
        char* name = nullptr;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
            XFetchName(d, children[i], &name) && name) {
            if (std::string(name) == title)
                found = children[i];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

TEST(WindowLibrary, ARefusalRaisedInsideTheLibraryShowsAMessageBoxAndLogsIt)
{
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "needs an X display: run through scripts/with-xvfb";
    if (windowToolkitStarted())
        GTEST_SKIP() << "needs a process of its own (the test before took its toolkit down)";
    setWindowLibraryFolder(MODLET_PLUGIN_DIR);
    installWindowStarter();
    Harness h;
    auto* m = h.add<Learner>();
    ASSERT_TRUE(m->openGUI(nullptr));
    ASSERT_NE(appToolkit(), nullptr) << "the library's toolkit is the program's";
    // The library's window, found through the toolkit both share.
    wxWindow* learn = nullptr;
    for (int i = 0; i < 200 && !(learn && learn->IsShownOnScreen()); ++i) {
        appToolkit()->processIdle();
        learn = wxWindow::FindWindowByLabel("MIDI Learn");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(learn, nullptr);
    ASSERT_TRUE(learn->IsShownOnScreen());
    wxWindow* frame = wxGetTopLevelParent(learn);
    ASSERT_NE(frame, nullptr);
    frame->Raise();
    for (int i = 0; i < 10; ++i)
        appToolkit()->processIdle();

    // The box is modal: a watcher on a connection of its own finds it as a
    // top-level window and closes it as a person would.
    std::atomic<bool> seen{false};
    std::thread watcher([&] {
        Display* d = XOpenDisplay(nullptr);
        if (!d)
            return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (Window box = topLevelTitled(d, "Taviro Modlet Plugin")) {
                seen = true;
                XEvent e{};
                e.xclient.type = ClientMessage;
                e.xclient.window = box;
                e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
                e.xclient.format = 32;
                e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
                e.xclient.data.l[1] = CurrentTime;
                XSendEvent(d, box, False, NoEventMask, &e);
                XFlush(d);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XCloseDisplay(d);
    });

    LogCapture log;
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const wxPoint at = learn->GetScreenPosition() + wxPoint(learn->GetSize().x / 2, learn->GetSize().y / 2);
    XTestFakeMotionEvent(d, -1, at.x, at.y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    XCloseDisplay(d);
    // The click reaches the button in these passes; its box runs its own
    // loop until the watcher closes it.
    for (int i = 0; i < 100 && !seen; ++i) {
        appToolkit()->processIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    watcher.join();
    EXPECT_TRUE(seen) << "no message box came up";
    EXPECT_TRUE(log.contains("You need at least a MIDI input in the patchbay"));

    m->closeGUI();
    appToolkit()->processIdle();
    setAppToolkit(nullptr);
    services::setModuleWindowFactory(nullptr);
    services::setWindowStarter(nullptr);
}


class ToolModel : public PlainEditorModel {
public:
    ToolModel() : PlainEditorModel("library") {}
};

template <class T>
T* findInside(wxWindow* w, const std::function<bool(T*)>& fits = nullptr)
{
    if (auto* t = dynamic_cast<T*>(w); t && (!fits || fits(t)))
        return t;
    for (wxWindow* c : w->GetChildren())
        if (T* t = findInside<T>(c, fits))
            return t;
    return nullptr;
}

// Whether a viewable override-redirect window (a popped-up menu) is on the
// screen.
bool overrideRedirectShown(Display* d)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    bool found = false;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
        return false;
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a{};
        found = XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.override_redirect;
    }
    if (children)
        XFree(children);
    return found;
}

// A click on a menu button and, once its menu is up, the keys, pressed
// from a connection and a thread of their own (the menu runs its own loop
// on the GUI thread meanwhile).
class MenuKeys {
public:
    MenuKeys(Display* d, wxWindow* button, std::vector<KeySym> keys)
        : thread_([this, keys] {
              Display* k = XOpenDisplay(nullptr);
              if (!k)
                  return;
              for (int i = 0; i < 500 && !seen_; ++i) {
                  seen_ = overrideRedirectShown(k);
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(150));
              for (KeySym key : keys) {
                  const KeyCode code = XKeysymToKeycode(k, key);
                  XTestFakeKeyEvent(k, code, True, CurrentTime);
                  XTestFakeKeyEvent(k, code, False, CurrentTime);
                  XFlush(k);
                  std::this_thread::sleep_for(std::chrono::milliseconds(60));
              }
              XCloseDisplay(k);
          })
    {
        const wxPoint at = button->GetScreenPosition() + wxPoint(button->GetSize().x / 2, button->GetSize().y / 2);
        XTestFakeMotionEvent(d, -1, at.x, at.y, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XFlush(d);
    }
    ~MenuKeys()
    {
        if (thread_.joinable())
            thread_.join();
    }
    // Waits for the keys; whether the menu came up.
    bool finish()
    {
        if (thread_.joinable())
            thread_.join();
        return seen_;
    }

private:
    std::atomic<bool> seen_{false};
    std::thread thread_;
};

void idleFor(int passes)
{
    for (int i = 0; i < passes; ++i) {
        appToolkit()->processIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(WindowLibrary, TheEditorsToolWindowsShowTheHostsPoolAndTraffic)
{
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "needs an X display: run through scripts/with-xvfb";
    if (windowToolkitStarted())
        GTEST_SKIP() << "needs a process of its own (the test before took its toolkit down)";
    const std::string config = "/tmp/library-tools-" + std::to_string(::getpid()) + ".conf";
    std::remove(config.c_str());
    setWindowLibraryFolder(MODLET_PLUGIN_DIR);
    installWindowStarter();
    ASSERT_TRUE(startWindowToolkit());
    appToolkit()->installConfigFile(config);
    EditorWindows* editors = editorWindows();
    ASSERT_NE(editors, nullptr);

    // The program's pool holds a link and its collector a line before the
    // library's windows exist.
    Harness h;
    h.root.applyDisplayName("Main");
    auto* a = h.add<Learner>();
    a->applyDisplayName("A");
    auto* b = h.add<Learner>();
    b->applyDisplayName("B");
    ParameterPool* pool = ParameterPool::getInstance();
    pool->registerGroup(&h.root, true);
    ASSERT_TRUE(pool->linkParameters(a->getParameter(0), b->getParameter(0), nullptr, true));
    OSCMonitor* collector = OSCMonitor::getInstance();

    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window host = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 800, 600, 0, 0, 0);
    XMapWindow(d, host);
    XSync(d, False);
    ToolModel model;
    EditorView* view = editors->open(&model, host, 800, 600, "");
    ASSERT_NE(view, nullptr);
    auto* main = static_cast<wxFrame*>(view->windowHandle());
    idleFor(40);

    // A real click on the tool bar's Parameters button.
    wxWindow* button = wxWindow::FindWindowByLabel("Parameters", main);
    ASSERT_NE(button, nullptr);
    const wxPoint at = button->GetScreenPosition() + wxPoint(button->GetSize().x / 2, button->GetSize().y / 2);
    XTestFakeMotionEvent(d, -1, at.x, at.y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    wxWindow* poolWindow = nullptr;
    for (int i = 0; i < 200 && !(poolWindow && poolWindow->IsShown()); ++i) {
        idleFor(1);
        poolWindow = wxWindow::FindWindowByName("ParameterPoolGUI");
    }
    ASSERT_NE(poolWindow, nullptr) << "the click opened no parameter pool window";
    EXPECT_TRUE(poolWindow->IsShown());
    auto* links = findInside<wxListCtrl>(poolWindow);
    ASSERT_NE(links, nullptr);
    ASSERT_EQ(links->GetItemCount(), 1) << "the program's link";
    EXPECT_EQ(links->GetItemText(0, 0).utf8_string(), "Main.A [Level]");
    EXPECT_EQ(links->GetItemText(0, 1).utf8_string(), "Main.B [Level]");
    // A link the program makes afterwards reaches the library's window.
    ASSERT_TRUE(pool->unlinkParameters(a->getParameter(0), b->getParameter(0)));
    EXPECT_EQ(links->GetItemCount(), 0);

    // The OSC monitor from the Tools menu, by a click on its button and the
    // keys a person presses once the menu is up: Up twice (from the bottom:
    // Find, then OSC Monitor) and Return. The pool window would lie over the
    // tool bar.
    poolWindow->Hide();
    idleFor(5);
    wxWindow* tools = wxWindow::FindWindowByLabel("Tools", main);
    ASSERT_NE(tools, nullptr);
    MenuKeys menuKeys(d, tools, {XK_Up, XK_Up, XK_Return});
    wxWindow* monitor = nullptr;
    for (int i = 0; i < 300 && !(monitor && monitor->IsShown()); ++i) {
        idleFor(1);
        monitor = wxWindow::FindWindowByName("OSCMonitorGUI");
    }
    EXPECT_TRUE(menuKeys.finish()) << "the click popped up no menu";
    ASSERT_NE(monitor, nullptr) << "the menu opened no OSC monitor";
    EXPECT_TRUE(monitor->IsShown());
    collector->setEnabled(true);
    collector->addIncoming("127.0.0.1 : /Main/A/Level 0.250000");
    collector->onGuiIdle(66.0);
    idleFor(2);
    EXPECT_NE(findInside<wxTextCtrl>(monitor,
                                     [](wxTextCtrl* t) {
                                         return t->GetValue().Find("/Main/A/Level 0.250000") != wxNOT_FOUND;
                                     }),
              nullptr)
        << "the line the program collected is in no pane";
    collector->setEnabled(false);

    // The media pool from its menu command lists the file the program
    // loaded.
    VUDA::Factory::getInstance()->load();
    MediaPool* media = MediaPool::getInstance();
    media->buildFileTypes();
    const std::string tone = std::string(MODLET_SOURCE_RESOURCES_DIR) + "/audio/tone.wav";
    ASSERT_EQ(media->load(tone), MediaPool::loaded);
    monitor->Hide();
    idleFor(5);
    MenuKeys mediaKeys(d, tools, {XK_Down, XK_Return});  // MediaPool, the first item
    wxWindow* mediaWindow = nullptr;
    for (int i = 0; i < 300 && !(mediaWindow && mediaWindow->IsShown()); ++i) {
        idleFor(1);
        mediaWindow = wxWindow::FindWindowByName("MediaPool");
    }
    EXPECT_TRUE(mediaKeys.finish()) << "the click popped up no menu";
    ASSERT_NE(mediaWindow, nullptr) << "the menu opened no media pool";
    EXPECT_NE(findInside<wxListCtrl>(mediaWindow,
                                     [&](wxListCtrl* l) {
                                         return l->GetItemCount() == 1 && l->GetItemText(0, 0).utf8_string() == tone;
                                     }),
              nullptr)
        << "the program's file is in no list";
    EXPECT_TRUE(media->unload(tone));

    // The settings the windows write are the program's.
    editors->close(view);
    idleFor(5);
    int width = 0;
    EXPECT_TRUE(readConfigInt(windowGeometryKey("ParameterPoolGUI", 'w'), width)) << "the pool window stored its geometry";
    EXPECT_GT(width, 0);
    pool->unregisterGroup(&h.root, false, true);
    XDestroyWindow(d, host);
    XCloseDisplay(d);
    setAppToolkit(nullptr);
    services::setModuleWindowFactory(nullptr);
    services::setWindowStarter(nullptr);
    std::remove(config.c_str());
}

}  // namespace
}  // namespace taviro::test
