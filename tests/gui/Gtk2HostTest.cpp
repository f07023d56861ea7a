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
#include "platform/vst2/Vst2.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

// After the test framework, whose names the X headers' macros would hide.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "PngFile.h"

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

// A GTK 2 host as Ardour is one: its GTK main loop runs on one thread and
// it makes the editor calls from an X thread of its own. The plug-in (a
// real build, opened as a host opens it) hands open and close to the loop's
// thread, so the toolkit starts and lives there only.
struct ThreadedHost {
    void* gtk2 = nullptr;
    void (*main)() = nullptr;
    void (*quit)() = nullptr;
    unsigned (*timeout)(unsigned, int (*)(void*), void*) = nullptr;
    vst2::AEffect* effect = nullptr;
    unsigned long window = 0;  // the host's X window the editor goes into
    std::filesystem::path data;  // where the plug-in writes its log

    static intptr_t callback(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float)
    {
        return opcode == vst2::HostOpcode::version ? vst2::vstVersion : 0;
    }

    // GTK 2 started, a host window shown, the plug-in made on this thread.
    void start()
    {
        // A data folder per test: tests run side by side and the log's
        // name is the program's.
        data = std::filesystem::path(MODLET_TEST_HOME) /
               (std::string("data-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        gtk2 = loadGlobal("libgtk-x11-2.0.so.0");
        ASSERT_NE(gtk2, nullptr);
        auto init = gtkCall<int (*)(int*, char***)>(gtk2, "gtk_init_check");
        auto newWindow = gtkCall<void* (*)(int)>(gtk2, "gtk_window_new");
        auto setSize = gtkCall<void (*)(void*, int, int)>(gtk2, "gtk_window_set_default_size");
        auto show = gtkCall<void (*)(void*)>(gtk2, "gtk_widget_show");
        auto gdkWindow = gtkCall<void* (*)(void*)>(gtk2, "gtk_widget_get_window");
        auto xid = gtkCall<unsigned long (*)(void*)>(gtk2, "gdk_x11_drawable_get_xid");
        main = gtkCall<void (*)()>(gtk2, "gtk_main");
        quit = gtkCall<void (*)()>(gtk2, "gtk_main_quit");
        timeout = gtkCall<unsigned (*)(unsigned, int (*)(void*), void*)>(gtk2, "g_timeout_add");
        ASSERT_TRUE(init && newWindow && setSize && show && gdkWindow && xid && main && quit && timeout);
        ASSERT_TRUE(init(nullptr, nullptr));
        void* top = newWindow(0);
        setSize(top, 900, 700);
        show(top);
        window = xid(gdkWindow(top));
        ASSERT_NE(window, 0u);

        void* plugin = ::dlopen((pluginDir + "/modletvst.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plugin, nullptr) << ::dlerror();
        auto entry = reinterpret_cast<vst2::AEffect* (*)(vst2::HostCallback)>(::dlsym(plugin, "VSTPluginMain"));
        ASSERT_NE(entry, nullptr);
        effect = entry(&callback);
        ASSERT_NE(effect, nullptr);
        call(vst2::EffectOpcode::open);
        effect->dispatcher(effect, vst2::EffectOpcode::setSampleRate, 0, 0, nullptr, 48000.0f);
        effect->dispatcher(effect, vst2::EffectOpcode::setBlockSize, 0, 512, nullptr, 0.0f);
        effect->dispatcher(effect, vst2::EffectOpcode::mainsChanged, 0, 1, nullptr, 0.0f);
        ASSERT_TRUE(effect->flags & vst2::EffectFlags::hasEditor);
    }

    intptr_t call(int32_t opcode, void* ptr = nullptr) { return effect->dispatcher(effect, opcode, 0, 0, ptr, 0.0f); }
    intptr_t open() { return call(vst2::EffectOpcode::editOpen, reinterpret_cast<void*>(window)); }

    // Runs the X thread's part while the loop runs on this thread; the loop
    // ends when it is done.
    void runLoopWith(std::function<void()> xThread)
    {
        std::atomic<bool> finished{false};
        std::thread worker;
        struct Start {
            std::function<void()> go;
        } begin{[&] {
            worker = std::thread([&] {
                xThread();
                finished = true;
            });
        }};
        timeout(10, [](void* d) { static_cast<Start*>(d)->go(); return 0; }, &begin);
        struct Until {
            std::atomic<bool>* finished;
            void (*quit)();
        } until{&finished, quit};
        timeout(50, [](void* d) {
            auto* u = static_cast<Until*>(d);
            if (!*u->finished)
                return 1;
            u->quit();
            return 0;
        }, &until);
        main();
        worker.join();
    }

    // The plug-in's log.
    std::string log() const
    {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(data))
            if (entry.path().filename().string().rfind("zidezevezuruVST", 0) == 0) {
                std::ifstream in(entry.path());
                return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            }
        return {};
    }

    // The plug-in destroyed on the loop's thread, as the host does.
    void finish()
    {
        if (effect)
            call(vst2::EffectOpcode::close);
        effect = nullptr;
    }
};

// How many windows the host's window holds, waited for until it is want
// (or the limit runs out). On a display connection of the caller's own.
unsigned waitForChildren(unsigned long window, unsigned want, std::chrono::milliseconds limit)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return ~0u;
    unsigned count = ~0u;
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, window, &root, &parent, &children, &n)) {
            count = n;
            if (children)
                XFree(children);
        }
        if (count == want)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    XCloseDisplay(d);
    return count;
}

using Clock = std::chrono::steady_clock;

TEST(Gtk2Host, EditorCallsFromAnotherThreadRunOnTheLoopsThread)
{
    requireDisplay();
    if (!gtk2LibraryBuilt())
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    ThreadedHost host;
    ASSERT_NO_FATAL_FAILURE(host.start());
    const unsigned before = waitForChildren(host.window, 0, std::chrono::milliseconds(0));
    intptr_t opened[2] = {0, 0};
    unsigned shown[2] = {0, 0}, left[2] = {~0u, ~0u};
    Clock::duration closeTook[2] = {};
    vst2::ERect* rect = nullptr;
    host.runLoopWith([&] {
        host.call(vst2::EffectOpcode::editGetRect, &rect);
        for (int round = 0; round < 2; ++round) {
            opened[round] = host.open();
            for (int i = 0; i < 20; ++i)
                host.call(vst2::EffectOpcode::editIdle);
            shown[round] = waitForChildren(host.window, before + 1, std::chrono::seconds(5));
            const auto start = Clock::now();
            host.call(vst2::EffectOpcode::editClose);
            closeTook[round] = Clock::now() - start;
            left[round] = waitForChildren(host.window, before, std::chrono::seconds(5));
        }
    });
    ASSERT_NE(rect, nullptr);
    EXPECT_GT(rect->right - rect->left, 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        EXPECT_EQ(opened[round], 1);
        EXPECT_EQ(shown[round], before + 1) << "the editor is not inside the host's window";
        EXPECT_EQ(left[round], before) << "the editor stayed in the host's window after close";
        EXPECT_LT(closeTook[round], std::chrono::milliseconds(200)) << "close waited for the loop's thread";
    }
    host.finish();
    const std::string log = host.log();
    EXPECT_NE(log.find("the GTK 2 library"), std::string::npos) << log;
    EXPECT_EQ(log.find("IsMain"), std::string::npos) << log;
    EXPECT_EQ(log.find("main thread"), std::string::npos) << log;
    EXPECT_FALSE(loaded("libgtk-3.so.0"));
}

// The host's GTK thread waits for its X thread while that one opens the
// editor (as Ardour's does): the open returns at once, and the editor shows
// in the host's window once the loop's thread is free again.
TEST(Gtk2Host, AnOpenWhileTheLoopWaitsForTheCallerReturnsAtOnce)
{
    requireDisplay();
    if (!gtk2LibraryBuilt())
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    ThreadedHost host;
    ASSERT_NO_FATAL_FAILURE(host.start());
    const unsigned before = waitForChildren(host.window, 0, std::chrono::milliseconds(0));
    std::atomic<bool> openReturned{false};
    struct Block {
        std::atomic<bool>* until;
    } block{&openReturned};
    intptr_t opened = -1;
    Clock::duration took{};
    unsigned shown = 0, left = ~0u;
    host.runLoopWith([&] {
        // The loop's thread held up until the open returns (bounded, should
        // the open never return).
        host.timeout(1, [](void* d) {
            const auto limit = Clock::now() + std::chrono::seconds(20);
            while (!*static_cast<Block*>(d)->until && Clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return 0;
        }, &block);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto start = Clock::now();
        opened = host.open();
        took = Clock::now() - start;
        openReturned = true;
        shown = waitForChildren(host.window, before + 1, std::chrono::seconds(5));
        host.call(vst2::EffectOpcode::editClose);
        left = waitForChildren(host.window, before, std::chrono::seconds(5));
    });
    EXPECT_EQ(opened, 1);
    EXPECT_LT(took, std::chrono::seconds(1)) << "the open waited for the loop's thread";
    EXPECT_EQ(shown, before + 1) << "the editor never showed once the loop was free";
    EXPECT_EQ(left, before);
    host.finish();
    const std::string log = host.log();
    EXPECT_EQ(log.find("IsMain"), std::string::npos) << log;
    EXPECT_EQ(log.find("could not be opened"), std::string::npos) << log;
}

// ---- a message box inside a GTK 2 host ----

// GTK 2's calls, found in the process (the host loaded the library).
struct Gtk2Calls {
    struct List {
        void* data;
        List* next;
        List* prev;
    };
    struct Allocation {
        int x, y, width, height;
    };
    void* gtk = nullptr;
    List* (*toplevels)() = nullptr;
    List* (*children)(void*) = nullptr;
    void (*freeList)(List*) = nullptr;
    unsigned long (*dialogType)() = nullptr;
    unsigned long (*containerType)() = nullptr;
    unsigned long (*labelType)() = nullptr;
    int (*isA)(void*, unsigned long) = nullptr;
    void (*respond)(void*, int) = nullptr;
    void* (*labelLayout)(void*) = nullptr;
    void (*layoutPixelSize)(void*, int*, int*) = nullptr;
    void (*allocation)(void*, Allocation*) = nullptr;
    const char* (*labelText)(void*) = nullptr;
    bool load(void* library)
    {
        gtk = library;
        toplevels = gtkCall<List* (*)()>(gtk, "gtk_window_list_toplevels");
        children = gtkCall<List* (*)(void*)>(gtk, "gtk_container_get_children");
        freeList = gtkCall<void (*)(List*)>(gtk, "g_list_free");
        dialogType = gtkCall<unsigned long (*)()>(gtk, "gtk_dialog_get_type");
        containerType = gtkCall<unsigned long (*)()>(gtk, "gtk_container_get_type");
        labelType = gtkCall<unsigned long (*)()>(gtk, "gtk_label_get_type");
        isA = gtkCall<int (*)(void*, unsigned long)>(gtk, "g_type_check_instance_is_a");
        respond = gtkCall<void (*)(void*, int)>(gtk, "gtk_dialog_response");
        labelLayout = gtkCall<void* (*)(void*)>(gtk, "gtk_label_get_layout");
        layoutPixelSize = gtkCall<void (*)(void*, int*, int*)>(gtk, "pango_layout_get_pixel_size");
        allocation = gtkCall<void (*)(void*, Allocation*)>(gtk, "gtk_widget_get_allocation");
        labelText = gtkCall<const char* (*)(void*)>(gtk, "gtk_label_get_text");
        return toplevels && children && freeList && dialogType && containerType && labelType && isA && respond &&
               labelLayout && layoutPixelSize && allocation && labelText;
    }
};

// What the box showed, read from inside its modal loop.
struct ShownBox {
    Gtk2Calls calls;
    int dialogs = 0, labels = 0, windowWidth = 0;
    std::vector<std::string> cut;
    std::string screenshot;
};

void walkLabels(ShownBox& box, void* widget)
{
    Gtk2Calls& g = box.calls;
    if (g.isA(widget, g.labelType())) {
        int width = 0, height = 0;
        g.layoutPixelSize(g.labelLayout(widget), &width, &height);
        Gtk2Calls::Allocation a{};
        g.allocation(widget, &a);
        ++box.labels;
        if (width > a.width)
            box.cut.push_back(std::string(g.labelText(widget)) + " (" + std::to_string(width) + " in " +
                              std::to_string(a.width) + ")");
    }
    if (!g.isA(widget, g.containerType()))
        return;
    Gtk2Calls::List* list = g.children(widget);
    for (Gtk2Calls::List* l = list; l; l = l->next)
        walkLabels(box, l->data);
    g.freeList(list);
}

// The box's window from the X server, kept as a PNG.
int keepBoxImage(const std::string& name)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 0;
    // Other tests share the display: a window listed may be gone before it
    // is read, and GDK's handler would end the program for that.
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int width = 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a{};
        char* title = nullptr;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable ||
            !XFetchName(d, children[i], &title) || !title)
            continue;
        const bool ours = std::string(title) == "Taviro Modlet Plugin";
        XFree(title);
        if (!ours)
            continue;
        width = a.width;
        XImage* image = XGetImage(d, children[i], 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!image)
            continue;
        std::vector<uint8_t> rgb;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
            }
        XDestroyImage(image);
        std::filesystem::create_directories(MODLET_SCREENSHOT_DIR);
        writeRgbPng(std::string(MODLET_SCREENSHOT_DIR) + "/" + name + ".png", a.width, a.height, rgb);
    }
    if (children)
        XFree(children);
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return width;
}

int readAndAnswerBox(void* data)
{
    auto& box = *static_cast<ShownBox*>(data);
    Gtk2Calls& g = box.calls;
    box.windowWidth = keepBoxImage(box.screenshot);
    Gtk2Calls::List* list = g.toplevels();
    for (Gtk2Calls::List* l = list; l; l = l->next)
        if (g.isA(l->data, g.dialogType())) {
            ++box.dialogs;
            walkLabels(box, l->data);
            g.respond(l->data, -5);
        }
    g.freeList(list);
    return 0;
}

// A message box of the GTK 2 library shows its whole text: a long one
// widens the box past the room its title asks for, and a short one still
// gets that room (GTK 2 takes a window's size request as its width, so
// that room once cut the text: "The version server could no").
TEST(Gtk2Host, AMessageBoxShowsItsWholeText)
{
    requireDisplay();
    if (!gtk2LibraryBuilt())
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    void* gtk2 = loadGlobal("libgtk-x11-2.0.so.0");
    ASSERT_NE(gtk2, nullptr);
    auto init = gtkCall<int (*)(int*, char***)>(gtk2, "gtk_init_check");
    auto timeout = gtkCall<unsigned (*)(unsigned, int (*)(void*), void*)>(gtk2, "g_timeout_add");
    auto iteration = gtkCall<int (*)(void*, int)>(gtk2, "g_main_context_iteration");
    ASSERT_TRUE(init && timeout && iteration && init(nullptr, nullptr));
    setWindowLibraryFolder(pluginDir);
    installWindowStarter();
    Harness h;
    auto* module = h.add<PassThrough>();
    ASSERT_TRUE(module->openGUI(nullptr));
    module->closeGUI();
    ASSERT_NE(appToolkit(), nullptr);
    const struct {
        const char* name;
        const char* text;
    } boxes[] = {
        {"gtk2-box-long", "Version Check\nThe version server could not be reached: Could not resolve host"},
        {"gtk2-box-short", "Done"},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.name);
        ShownBox box;
        ASSERT_TRUE(box.calls.load(gtk2));
        box.screenshot = b.name;
        timeout(800, &readAndAnswerBox, &box);
        appToolkit()->showMessage("Taviro Modlet Plugin", b.text, 0);
        // In a GTK host the box waits for the host's loop: this program's.
        for (int i = 0; i < 500 && box.dialogs == 0; ++i) {
            while (iteration(nullptr, 0)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(box.dialogs, 1);
        EXPECT_GE(box.labels, 1);
        EXPECT_TRUE(box.cut.empty()) << box.cut.front();
        // The title's room: "Taviro Modlet Plugin" in bold and the frame's
        // buttons.
        EXPECT_GE(box.windowWidth, 250);
    }
    setAppToolkit(nullptr);
    services::setModuleWindowFactory(nullptr);
    services::setWindowStarter(nullptr);
}

}  // namespace
}  // namespace taviro::test
