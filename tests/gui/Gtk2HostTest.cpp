// Which window library a host gets is chosen by what the process holds when
// the first window is needed: a host with GTK 2 loaded (as Debian's Ardour
// and Qtractor are) gets the GTK 2 build, and GTK 3 is never loaded into
// it; any other host gets the GTK 3 build. One "I:" line says which and
// why. Each test is a process of its own: a toolkit starts once.
#include "ModuleTestSupport.h"
#include "support/TestModules.h"

#include "app/AppToolkit.h"
#include "app/WindowToolkit.h"
#include "core/CoreServices.h"
#include "core/Modlet.h"
#include "base/Log.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

// Under the leak checker: added to the suppressions of the run
// (tests/gui/lsan.supp), which name GTK 3's libraries; see lsan-gtk2.supp.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libmodletgui-gtk2.so\nleak:libgtk-x11-2.0.so\nleak:libgdk-x11-2.0.so\n";
}

namespace taviro::test {
namespace {

const std::string pluginDir = MODLET_PLUGIN_DIR;

bool loaded(const std::string& library) { return ::dlopen(library.c_str(), RTLD_NOLOAD | RTLD_LAZY) != nullptr; }

bool gtk2LibraryBuilt() { return std::filesystem::exists(pluginDir + "/" + windowLibraryFileNameGtk2); }

// The log lines written while it lives.
class LogLines {
public:
    LogLines()
    {
        Log::setCapture([this](const std::string& l) {
            std::lock_guard<std::mutex> g(m_);
            lines_.push_back(l);
        });
    }
    ~LogLines() { Log::setCapture({}); }
    // Lines of this kind ("I:", "E:") holding every one of the words.
    size_t count(const char* kind, std::initializer_list<const char*> words)
    {
        Log::flush();
        std::lock_guard<std::mutex> g(m_);
        size_t n = 0;
        for (const std::string& l : lines_) {
            bool all = l.rfind(kind, 0) == 0;
            for (const char* w : words)
                all = all && l.find(w) != std::string::npos;
            n += all ? 1 : 0;
        }
        return n;
    }

private:
    std::mutex m_;
    std::vector<std::string> lines_;
};

void* loadGlobal(const char* library)
{
    void* h = ::dlopen(library, RTLD_NOW | RTLD_GLOBAL);
    EXPECT_NE(h, nullptr) << ::dlerror();
    return h;
}

template <typename F>
F gtkCall(void* gtk, const char* name)
{
    return reinterpret_cast<F>(::dlsym(gtk, name));
}

void requireDisplay()
{
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "needs an X display: run through scripts/with-xvfb";
}

// A GTK 2 host as Ardour is one: GTK 2 started and its main loop running;
// the editor is asked for from inside the loop, and the loop goes on
// dispatching the toolkit's events.
struct LoopHost {
    Harness* harness = nullptr;
    PassThrough* module = nullptr;
    bool opened = false, visible = false, closed = false;
    void (*quit)() = nullptr;
};

int openFromLoop(void* data)
{
    auto* host = static_cast<LoopHost*>(data);
    host->opened = host->module->openGUI(nullptr);
    return 0;
}

int checkFromLoop(void* data)
{
    auto* host = static_cast<LoopHost*>(data);
    host->visible = host->module->getGUI() && host->module->getGUI()->isVisible();
    host->module->closeGUI();
    host->closed = host->module->getGUI() == nullptr;
    host->quit();
    return 0;
}

TEST(Gtk2Host, GetsTheGtk2LibraryWhichJoinsTheHostsLoop)
{
    requireDisplay();
    if (!gtk2LibraryBuilt())
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    EXPECT_FALSE(gtk2InProcess());
    void* gtk2 = loadGlobal("libgtk-x11-2.0.so.0");
    ASSERT_NE(gtk2, nullptr);
    EXPECT_TRUE(gtk2InProcess());
    EXPECT_EQ(chooseWindowLibrary(), WindowLibraryChoice::gtk2);
    auto init = gtkCall<int (*)(int*, char***)>(gtk2, "gtk_init_check");
    auto main = gtkCall<void (*)()>(gtk2, "gtk_main");
    auto timeout = gtkCall<unsigned (*)(unsigned, int (*)(void*), void*)>(gtk2, "g_timeout_add");
    LoopHost host;
    host.quit = gtkCall<void (*)()>(gtk2, "gtk_main_quit");
    ASSERT_TRUE(init && main && timeout && host.quit);
    ASSERT_TRUE(init(nullptr, nullptr));

    LogLines log;
    setWindowLibraryFolder(pluginDir);
    installWindowStarter();
    Harness h;
    host.module = h.add<PassThrough>();
    EXPECT_TRUE(editorPossible());
    timeout(10, &openFromLoop, &host);
    timeout(600, &checkFromLoop, &host);
    main();
    EXPECT_TRUE(host.opened);
    EXPECT_TRUE(host.visible);
    EXPECT_TRUE(host.closed);
    EXPECT_TRUE(windowToolkitStarted());
    EXPECT_TRUE(loaded(pluginDir + "/" + windowLibraryFileNameGtk2));
    EXPECT_FALSE(loaded(pluginDir + "/" + windowLibraryFileName));
    EXPECT_FALSE(loaded("libgtk-3.so.0")) << "GTK 3 was loaded into a GTK 2 host";
    EXPECT_EQ(log.count("I:", {"GTK 2 library", "GTK 2 is already loaded"}), 1u);
    EXPECT_EQ(log.count("E:", {}), 0u);
    setAppToolkit(nullptr);
    services::setModuleWindowFactory(nullptr);
    services::setWindowStarter(nullptr);
}

// The host calls the editor's idle from outside any GTK loop (as
// modlet-host does): the toolkit's events are pumped from there instead.
TEST(Gtk2Host, GetsTheGtk2LibraryPumpedFromTheHostsIdle)
{
    requireDisplay();
    if (!gtk2LibraryBuilt())
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    ASSERT_NE(loadGlobal("libgtk-x11-2.0.so.0"), nullptr);
    setWindowLibraryFolder(pluginDir);
    installWindowStarter();
    Harness h;
    auto* module = h.add<PassThrough>();
    ASSERT_TRUE(module->openGUI(nullptr));
    ASSERT_NE(module->getGUI(), nullptr);
    EXPECT_TRUE(module->getGUI()->isVisible());
    for (int i = 0; i < 10; ++i)
        appToolkit()->processIdle();
    module->closeGUI();
    appToolkit()->processIdle();
    EXPECT_EQ(module->getGUI(), nullptr);
    EXPECT_TRUE(loaded(pluginDir + "/" + windowLibraryFileNameGtk2));
    EXPECT_FALSE(loaded("libgtk-3.so.0"));
    setAppToolkit(nullptr);
    services::setModuleWindowFactory(nullptr);
    services::setWindowStarter(nullptr);
}

TEST(Gtk3Host, GetsTheGtk3Library)
{
    requireDisplay();
    ASSERT_NE(loadGlobal("libgtk-3.so.0"), nullptr);
    EXPECT_FALSE(gtk2InProcess());
    EXPECT_EQ(chooseWindowLibrary(), WindowLibraryChoice::gtk3);
    LogLines log;
    setWindowLibraryFolder(pluginDir);
    installWindowStarter();
    Harness h;
    auto* module = h.add<PassThrough>();
    EXPECT_TRUE(editorPossible());
    ASSERT_TRUE(module->openGUI(nullptr));
    EXPECT_TRUE(module->getGUI()->isVisible());
    module->closeGUI();
    appToolkit()->processIdle();
    EXPECT_TRUE(loaded(pluginDir + "/" + windowLibraryFileName));
    EXPECT_FALSE(loaded(pluginDir + "/" + windowLibraryFileNameGtk2));
    EXPECT_FALSE(loaded("libgtk-x11-2.0.so.0"));
    EXPECT_EQ(log.count("I:", {"GTK 3 library", "no GTK 2"}), 1u);
    setAppToolkit(nullptr);
    services::setModuleWindowFactory(nullptr);
    services::setWindowStarter(nullptr);
}

// Where the GTK 2 library is not installed beside the plug-in, a GTK 2 host
// is offered no editor, is told why once, and a module asks for its window
// in vain without ending the process.
TEST(Gtk2Host, WithoutTheGtk2LibraryGetsNoToolkitAndKeepsRunning)
{
    ASSERT_NE(loadGlobal("libgtk-x11-2.0.so.0"), nullptr);
    setenv("DISPLAY", ":0", 0);  // only looked at, never opened
    const std::filesystem::path empty = std::filesystem::temp_directory_path() / "modlet-no-gtk2-library";
    std::filesystem::create_directories(empty);
    LogLines log;
    setWindowLibraryFolder(empty.string());
    EXPECT_FALSE(editorPossible());
    EXPECT_FALSE(editorPossible());
    EXPECT_EQ(log.count("E:", {"GTK 2", "no editor"}), 1u) << "told once, however often asked";

    installWindowStarter();
    Harness h;
    auto* module = h.add<PassThrough>();
    EXPECT_FALSE(module->openGUI(nullptr));
    EXPECT_EQ(module->getGUI(), nullptr);
    EXPECT_FALSE(module->openGUI(nullptr)) << "asking again changes nothing";
    EXPECT_FALSE(windowToolkitStarted());
    EXPECT_FALSE(loaded("libgtk-3.so.0")) << "GTK 3 was loaded into a GTK 2 host";
    EXPECT_EQ(log.count("E:", {"GTK 2", "not installed"}), 2u) << "the offer's line and the start's, no more";
    services::setWindowStarter(nullptr);
}

}  // namespace
}  // namespace taviro::test
