// A host that has GTK 2 loaded (as Debian's Ardour does) gets no toolkit:
// GTK 3 is never loaded into it, an "E:" line says why, and the module asks
// for its window in vain without ending the process.
#include "ModuleTestSupport.h"
#include "support/TestModules.h"

#include "app/WindowToolkit.h"
#include "core/CoreServices.h"
#include "core/Modlet.h"
#include "base/Log.h"

#include <dlfcn.h>

#include <mutex>

namespace taviro::test {
namespace {

TEST(Gtk2Host, GetsNoToolkitAndKeepsRunning)
{
    EXPECT_FALSE(gtk2InProcess());
    // The host's GTK 2, loaded for all to see, as a linked host has it.
    void* gtk2 = ::dlopen("libgtk-x11-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(gtk2, nullptr) << ::dlerror();
    EXPECT_TRUE(gtk2InProcess());

    std::mutex m;
    std::vector<std::string> lines;
    Log::setCapture([&](const std::string& l) {
        std::lock_guard<std::mutex> g(m);
        lines.push_back(l);
    });
    setWindowLibraryFolder(MODLET_PLUGIN_DIR);
    installWindowStarter();
    Harness h;
    auto* module = h.add<PassThrough>();
    EXPECT_FALSE(module->openGUI(nullptr));
    EXPECT_EQ(module->getGUI(), nullptr);
    EXPECT_FALSE(module->openGUI(nullptr)) << "asking again changes nothing";
    EXPECT_FALSE(windowToolkitStarted());
    EXPECT_EQ(::dlopen("libgtk-3.so.0", RTLD_NOLOAD | RTLD_LAZY), nullptr) << "GTK 3 was loaded into a GTK 2 host";
    EXPECT_EQ(::dlopen((std::string(MODLET_PLUGIN_DIR) + "/" + windowLibraryFileName).c_str(), RTLD_NOLOAD | RTLD_LAZY),
              nullptr);
    Log::flush();
    Log::setCapture({});
    size_t errors = 0;
    for (const std::string& l : lines)
        if (l.rfind("E:", 0) == 0 && l.find("GTK 2") != std::string::npos)
            ++errors;
    EXPECT_EQ(errors, 1u) << "one E: line, not one per window";
    services::setWindowStarter(nullptr);
}

// The host asks whether there is an editor before it ever starts the
// toolkit: the log says once why there is none.
TEST(Gtk2Host, TheLogSaysOnceWhyNoEditorIsOffered)
{
    void* gtk2 = ::dlopen("libgtk-x11-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(gtk2, nullptr) << ::dlerror();
    setenv("DISPLAY", ":0", 0);  // only looked at, never opened
    std::mutex m;
    std::vector<std::string> lines;
    Log::setCapture([&](const std::string& l) {
        std::lock_guard<std::mutex> g(m);
        lines.push_back(l);
    });
    EXPECT_FALSE(editorPossible());
    EXPECT_FALSE(editorPossible());
    Log::flush();
    Log::setCapture({});
    size_t told = 0;
    for (const std::string& l : lines)
        if (l.rfind("E:", 0) == 0 && l.find("GTK 2") != std::string::npos && l.find("no editor") != std::string::npos)
            ++told;
    EXPECT_EQ(told, 1u);
}

}  // namespace
}  // namespace taviro::test
