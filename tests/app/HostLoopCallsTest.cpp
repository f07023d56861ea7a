// Calls handed to a host's GLib main loop running on a thread of its own,
// as a GTK 2 host runs it: taken on the loop's thread while the loop runs,
// and on that thread too when the loop has not started yet (nobody holds
// the context then); refused when the loop stays busy past the limit, and
// then never run, not even once the loop turns again.
#include "app/HostLoopCalls.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace taviro;

namespace {

// The host's GLib, opened as a GTK host holds it (the calls under test
// only look it up).
struct HostGLib {
    using Context = void* (*)();
    using Acquire = int (*)(void*);
    using Release = void (*)(void*);
    using Iteration = int (*)(void*, int);
    HostGLib()
    {
        void* h = ::dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
        if (!h)
            return;
        contextDefault = reinterpret_cast<Context>(::dlsym(h, "g_main_context_default"));
        acquire = reinterpret_cast<Acquire>(::dlsym(h, "g_main_context_acquire"));
        release = reinterpret_cast<Release>(::dlsym(h, "g_main_context_release"));
        iteration = reinterpret_cast<Iteration>(::dlsym(h, "g_main_context_iteration"));
    }
    bool found() const { return contextDefault && acquire && release && iteration; }
    Context contextDefault = nullptr;
    Acquire acquire = nullptr;
    Release release = nullptr;
    Iteration iteration = nullptr;
};

const HostGLib& hostGLib()
{
    static const HostGLib g;
    return g;
}

// The host's loop on a thread of its own: it holds the default context
// from the start and dispatches only while turning (otherwise it is busy
// with something else). One that starts late holds nothing until it turns,
// as a host still loading its project has not entered its loop.
class HostLoop {
public:
    explicit HostLoop(bool turning, bool startsLate = false) : turning_(turning)
    {
        thread_ = std::thread([this, startsLate] {
            const HostGLib& g = hostGLib();
            void* context = g.contextDefault();
            id_ = std::this_thread::get_id();
            if (startsLate) {
                held_.store(true);
                while (!turning_.load())
                    std::this_thread::yield();
            }
            g.acquire(context);
            held_.store(true);
            while (!stop_.load()) {
                if (turning_.load())
                    g.iteration(context, 1);
                else
                    std::this_thread::yield();
            }
            g.release(context);
        });
        while (!held_.load())
            std::this_thread::yield();
    }
    ~HostLoop()
    {
        turning_.store(true);
        postToHostLoop([this] { stop_.store(true); });
        thread_.join();
    }
    void turn() { turning_.store(true); }
    std::thread::id id() const { return id_; }

private:
    std::atomic<bool> turning_;
    std::atomic<bool> held_{false}, stop_{false};
    std::thread::id id_;
    std::thread thread_;
};

}  // namespace

TEST(HostLoopCalls, ACallRunsOnTheLoopsThreadAndIsWaitedFor)
{
    ASSERT_TRUE(hostGLib().found());
    HostLoop loop(true);
    std::thread::id ranOn;
    int runs = 0;
    EXPECT_TRUE(runOnHostLoop(
        [&] {
            ranOn = std::this_thread::get_id();
            ++runs;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(runs, 1) << "done by the time it returns";
    EXPECT_EQ(ranOn, loop.id());
}

TEST(HostLoopCalls, ACallTheBusyLoopDoesNotStartInTimeIsRefusedAndNeverRunsLater)
{
    ASSERT_TRUE(hostGLib().found());
    HostLoop loop(false);
    std::atomic<int> runs{0};
    EXPECT_FALSE(runOnHostLoop([&] { runs.fetch_add(1); }, std::chrono::milliseconds(50)));
    // The loop turns again and dispatches what waited for it, a marker
    // posted after the refused call among it.
    std::atomic<bool> marker{false};
    ASSERT_TRUE(postToHostLoop([&] { marker.store(true); }));
    loop.turn();
    while (!marker.load())
        std::this_thread::yield();
    EXPECT_EQ(runs.load(), 0) << "a refused call never runs";

    // The next call is taken as usual.
    EXPECT_TRUE(runOnHostLoop([&] { runs.fetch_add(10); }, std::chrono::seconds(30)));
    EXPECT_EQ(runs.load(), 10);
}

TEST(HostLoopCalls, ACallHandedOverBeforeTheLoopRunsWaitsForItsThread)
{
    ASSERT_TRUE(hostGLib().found());
    HostLoop loop(false, true);
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    ASSERT_TRUE(postToHostLoop([&] {
        ranOn = std::this_thread::get_id();
        ran.store(true);
    }));
    // Nobody holds the context: the call is queued, not run here.
    EXPECT_FALSE(ran.load());
    loop.turn();
    while (!ran.load())
        std::this_thread::yield();
    EXPECT_EQ(ranOn, loop.id());
    EXPECT_NE(ranOn, std::this_thread::get_id());
}
