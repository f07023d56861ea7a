// The plug-in's editor inside a host window gives the instance's GUI idle
// listeners (module windows and displays, the canvas) their passes only
// while no other thread changes or reads the engine's structure, as the
// instance's own idle does while no editor is open.
#include "GuiTestSupport.h"
#include "../plugin/PluginTestSupport.h"
#include "plugin/vst/PluginEditor.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace taviro;
using namespace taviro::test;

namespace {

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

struct CountingListener : GuiIdleListener {
    void onGuiIdle(double) override { ++passes; }
    int passes = 0;
};

// The host's idle calls, paced below the listeners' own limit of 60 a second.
void idlePasses(PluginEditor& editor, int count)
{
    for (int i = 0; i < count; ++i) {
        editor.idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

TEST(PluginEditorIdle, ListenersWaitWhileAnotherThreadHoldsTheStructure)
{
    auto instance = makeInstance();
    CountingListener listener;
    instance->addGuiIdleListener(&listener);
    Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    const Window host = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 800, 600, 0, 0, 0);
    XMapWindow(d, host);
    XSync(d, False);
    {
        PluginEditor editor(instance.get());
        ASSERT_TRUE(editor.open(host));
        idlePasses(editor, 5);
        EXPECT_GT(listener.passes, 0) << "the editor's idle gives the listeners their passes";

        // The rebuild thread (here: any other thread) has the structure. It
        // lets it go once the idle passes are done, or after half a minute: an
        // idle pass that waits for it fails here instead of hanging.
        std::mutex m;
        std::condition_variable changed;
        bool held = false, release = false, waitedFor = false;
        std::thread other([&] {
            const EngineOwner::Lock structure = instance->engine.hold();
            std::unique_lock<std::mutex> lock(m);
            held = true;
            changed.notify_all();
            waitedFor = !changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        });
        {
            std::unique_lock<std::mutex> lock(m);
            changed.wait(lock, [&] { return held; });
        }
        const int before = listener.passes;
        // A line to show meanwhile: the status bar is drawn at once, and
        // its paint is put off, not waited for.
        editor.setStatusText("a change elsewhere");
        idlePasses(editor, 5);
        EXPECT_EQ(listener.passes, before) << "a pass ran beside another thread's change of the structure";
        {
            std::lock_guard<std::mutex> lock(m);
            release = true;
        }
        changed.notify_all();
        other.join();
        EXPECT_FALSE(waitedFor) << "the host's editor idle waited for another thread's change of the structure";
        idlePasses(editor, 5);
        EXPECT_GT(listener.passes, before) << "the passes come again once the structure is free";
        editor.closeEditor();
    }
    instance->removeGuiIdleListener(&listener);
    XDestroyWindow(d, host);
    XSync(d, False);
}
