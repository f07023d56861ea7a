// The lists the audio thread walks every block, changed by another thread
// while blocks run (also run under ThreadSanitizer).
#include "core/Clock.h"
#include "core/FFTSync.h"
#include "core/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace taviro;

namespace {

// Runs body on an "audio" thread until stopped.
class BlockLoop {
public:
    template <class F>
    explicit BlockLoop(F body) : thread_([this, body] {
          while (!stop_.load(std::memory_order_acquire)) {
              body();
              blocks_.fetch_add(1, std::memory_order_relaxed);
          }
      })
    {
    }
    ~BlockLoop() { stop(); }
    void stop()
    {
        stop_.store(true, std::memory_order_release);
        if (thread_.joinable())
            thread_.join();
    }
    long blocks() const { return blocks_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> blocks_{0};
    std::thread thread_;
};

// Counts its calls and those that came after its removal returned.
struct Watched : ClockListener, FFTSyncListener {
    void clockTick(uint64_t, bool) override { count(); }
    void frameSync(uint64_t) override { count(); }
    void count()
    {
        calls.fetch_add(1, std::memory_order_relaxed);
        if (removed.load(std::memory_order_acquire))
            late.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<bool> removed{false};
    std::atomic<long> calls{0}, late{0};
};

class TestSource : public SyncSource {
public:
    std::string getSyncSourceName() const override { return "test"; }
};

class Follower : public SyncListener {};

}  // namespace

TEST(ListenerGate, TheWalkSkipsWhileHeldAndAChangeWaitsForTheWalk)
{
    ListenerGate gate;
    gate.enter();
    EXPECT_FALSE(gate.tryEnter());
    gate.leave();
    ASSERT_TRUE(gate.tryEnter());  // a walk runs
    std::atomic<bool> changed{false};
    std::thread change([&] {
        GateLock lock(gate);
        changed.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(changed.load());
    gate.leave();
    change.join();
    EXPECT_TRUE(changed.load());
    EXPECT_TRUE(gate.tryEnter());
    gate.leave();
}

// Once a removal returns, no block calls the listener again: removal waits
// for a running walk, and the next walk no longer finds it.
TEST(ListenerThreads, ARemovedListenerIsNeverCalledOnceItsRemovalReturns)
{
    Clock clock;
    FFTSync frames(256, 4, 64);  // a hop every block
    Watched steady;
    clock.addPostClockListener(&steady);
    clock.addPostClockListener(&frames);
    uint64_t position = 0;
    BlockLoop audio([&] {
        clock.preClock(position);
        clock.postClock(position);
        position += 64;
    });
    std::vector<Watched> pool(200);
    for (size_t i = 0; i < pool.size(); ++i) {
        Watched& w = pool[i];
        clock.addPreClockListener(&w);
        frames.addListener(&w);
        // Every tenth waits until a walk has called it, so that removals
        // meet running walks however busy the machine is.
        if (i % 10 == 0)
            while (w.calls.load(std::memory_order_relaxed) == 0)
                std::this_thread::yield();
        else
            std::this_thread::yield();
        EXPECT_TRUE(clock.removePreClockListener(&w));
        EXPECT_TRUE(frames.removeListener(&w));
        w.removed.store(true, std::memory_order_release);
    }
    while (audio.blocks() < 100)
        std::this_thread::yield();
    audio.stop();
    long calls = 0;
    for (const Watched& w : pool) {
        EXPECT_EQ(w.late.load(), 0);
        calls += w.calls.load();
    }
    EXPECT_GT(steady.calls.load(), 0);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(clock.preClockListenerCount(), 0u);
    EXPECT_EQ(frames.listenerCount(), 0u);
}

TEST(ListenerThreads, SourcesAndFollowersChangeWhileEveryBlockPublishes)
{
    SyncSourceManager manager;
    TestSource host, other;
    manager.addSyncSource(&host, nullptr);
    BlockLoop audio([&] { manager.updateAll(); });
    for (int i = 0; i < 300; ++i) {
        Follower f;
        f.setSyncSource(&host);
        host.addListener(&f);
        manager.addSyncSource(&other, nullptr);
        manager.removeSyncSource(&other);
        host.removeListener(&f);
        f.setSyncSource(nullptr);
    }
    Follower kept;
    kept.setSyncSource(&host);
    host.addListener(&kept);
    const long seen = audio.blocks();
    while (audio.blocks() < seen + 3)
        std::this_thread::yield();
    audio.stop();
    EXPECT_EQ(kept.getSyncInfo(), &host.getInfo());
    EXPECT_EQ(host.listenerCount(), 1u);
    EXPECT_FALSE(manager.hasSyncSource(&other));
}
