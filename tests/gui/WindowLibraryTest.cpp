// The window library as a host meets it: the plug-ins link no toolkit, the
// library exports its entry point only, the first window a module asks for
// opens the library and starts the toolkit, and the library's own copy of
// the code below it reaches the program's process-wide state (a refusal
// raised inside the library shows its message box and logs its line).
#include "ModuleTestSupport.h"
#include "support/TestModules.h"

#include "app/AppToolkit.h"
#include "app/WindowToolkit.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "support/TestContext.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <wx/window.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace taviro::test
