/*
 * Checks how clock ticks and idle passes reach their listeners: in which order, how often, with
 * what elapsed time, and what happens when a listener interferes during a pass. Tick and GUI idle
 * listeners write into a log that the test owns and shares between them, so the order across
 * listeners can be read from it. The GUI tests pass in their own times, counted from the limiter's
 * lastTime, and never sleep. Hooks in the idle listeners let a test act in the middle of a pass.
 */
#include "core/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace taviro;

namespace {

struct Tick {
    std::string who;
    uint64_t cycle;
    bool preBlock;
};

class TickListener : public ClockListener {
public:
    TickListener(std::string who, std::vector<Tick>* log) : who_(std::move(who)), log_(log) {}
    void clockTick(uint64_t cycle, bool preBlock) override { log_->push_back({who_, cycle, preBlock}); }

private:
    std::string who_;
    std::vector<Tick>* log_;
};

class IdleListener : public GuiIdleListener {
public:
    IdleListener(std::string who, std::vector<std::pair<std::string, double>>* log) : who_(std::move(who)), log_(log) {}
    void onGuiIdle(double ms) override
    {
        // The call is logged before the hook runs, so it counts even when the hook removes this
        // listener.
        log_->emplace_back(who_, ms);
        if (onIdle)
            onIdle();
    }
    std::function<void()> onIdle;

private:
    std::string who_;
    std::vector<std::pair<std::string, double>>* log_;
};

class WorkListener : public NonGuiIdleListener {
public:
    void onNonGuiIdle() override
    {
        ++calls;
        if (during)
            during();
    }
    // Atomic because a pass started on another thread would count here too if the generator let it
    // through.
    std::atomic<int> calls{0};
    std::function<void()> during;
};

}  // namespace

TEST(Clock, CallsPreAndPostListenersInOrderWithTheCycle)
{
    std::vector<Tick> log;
    TickListener a("a", &log), b("b", &log);
    Clock clock;
    clock.addPreClockListener(&a);
    clock.addPreClockListener(&b);
    clock.addPreClockListener(nullptr);
    clock.addPostClockListener(&b);
    clock.preClock(512);
    clock.postClock(512);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].who, "a");
    EXPECT_TRUE(log[0].preBlock);
    EXPECT_EQ(log[1].who, "b");
    EXPECT_EQ(log[2].who, "b");
    EXPECT_FALSE(log[2].preBlock);
    EXPECT_EQ(log[2].cycle, 512u);
}

TEST(Clock, DuplicateListenersAreCalledTwiceAndRemovedOneAtATime)
{
    std::vector<Tick> log;
    TickListener a("a", &log);
    Clock clock;
    clock.addPostClockListener(&a);
    clock.addPostClockListener(&a);
    clock.postClock(1);
    EXPECT_EQ(log.size(), 2u);
    EXPECT_TRUE(clock.removePostClockListener(&a));
    log.clear();
    clock.postClock(2);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_TRUE(clock.removePostClockListener(&a));
    EXPECT_FALSE(clock.removePostClockListener(&a));
    EXPECT_FALSE(clock.removePreClockListener(&a));
    EXPECT_FALSE(clock.removePreClockListener(nullptr));
    EXPECT_EQ(clock.postClockListenerCount(), 0u);
}

TEST(GuiIdleGenerator, PacesListenersToTheRateAndReportsElapsedTime)
{
    std::vector<std::pair<std::string, double>> log;
    IdleListener lead("lead", &log), a("a", &log);
    GuiIdleGenerator idle(60.0);
    idle.addListener(&a);
    idle.addListener(nullptr);
    idle.setLeadingListener(&lead);
    const double start = idle.limiter().lastTime;
    std::vector<int> firedAt;
    for (int tick = 1; tick <= 12; ++tick) {
        const size_t before = log.size();
        idle.generateIdleAt(start + tick * 0.005);
        if (log.size() != before)
            firedAt.push_back(tick);
    }
    // At 60 passes a second the interval is 16.67 ms. Ticks add 5 ms each, so 15 ms is too little
    // and tick 4 fires with 20 ms. The sum then restarts at zero; carrying the extra 3.33 ms over
    // would fire at tick 7 instead of 8.
    EXPECT_EQ(firedAt, (std::vector<int>{4, 8, 12}));
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].first, "lead");
    EXPECT_EQ(log[1].first, "a");
    for (const auto& [who, ms] : log)
        EXPECT_NEAR(ms, 20.0, 1e-6) << who;
}

TEST(GuiIdleGenerator, ALongStallCountsAsOneInterval)
{
    std::vector<std::pair<std::string, double>> log;
    IdleListener a("a", &log);
    GuiIdleGenerator idle(60.0);
    idle.addListener(&a);
    const double start = idle.limiter().lastTime;
    idle.generateIdleAt(start + 0.010);  // accumulates 10 ms
    idle.generateIdleAt(start + 2.010);  // a 2-second stall
    ASSERT_EQ(log.size(), 1u);
    // The 2000 ms step is cut to one interval of 16.67 ms and added to the 10 ms already waiting,
    // which gives 26.67 ms.
    EXPECT_NEAR(log[0].second, 10.0 + 1000.0 / 60.0, 1e-6);
    EXPECT_LT(log[0].second, 2000.0 / 60.0 + 1e-6);

    // Time never runs backwards.
    idle.generateIdleAt(start);
    // The earlier time above must bring no call of its own. These 17 ms are longer than one
    // interval, so they too are cut to 16.67 ms.
    idle.generateIdleAt(start + 2.010 + 0.017);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NEAR(log[1].second, 1000.0 / 60.0, 1e-6);
}

TEST(GuiIdleGenerator, AListenerThatLeavesDuringAPassDoesNotCostAnotherItsCall)
{
    std::vector<std::pair<std::string, double>> log;
    IdleListener a("a", &log), b("b", &log);
    GuiIdleGenerator idle(60.0);
    idle.addListener(&a);
    idle.addListener(&b);
    // Erasing a while the list is being walked moves b into its place, where a plain index loop
    // would step over it.
    a.onIdle = [&] { idle.removeListener(&a); };
    idle.generateIdleAt(idle.limiter().lastTime + 1.0);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].first, "b");
    EXPECT_FALSE(idle.removeListener(&a));
    EXPECT_FALSE(idle.removeListener(nullptr));
}

TEST(NonGuiIdleGenerator, APassRunningElsewhereMakesOtherCallsReturn)
{
    NonGuiIdleGenerator idle;
    WorkListener work;
    idle.addListener(&work);
    idle.addListener(nullptr);

    // Nested call from inside a listener.
    work.during = [&] { idle.generateIdle(); };
    idle.generateIdle();
    // The nested call has to return without waiting: the pass it would wait for cannot end before
    // this listener does.
    EXPECT_EQ(work.calls, 1);

    // A call from another thread while a pass runs returns at once.
    std::promise<void> otherReturned;
    std::future<void> returned = otherReturned.get_future();
    bool otherFinishedDuringPass = false;
    work.during = [&] {
        std::thread other([&] {
            idle.generateIdle();
            otherReturned.set_value();
        });
        // The listener keeps the pass open until the other thread reports back, so ready means
        // that the second call returned while the pass still ran. The 30 seconds are only an upper
        // limit.
        otherFinishedDuringPass = returned.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        other.join();
    };
    idle.generateIdle();
    EXPECT_TRUE(otherFinishedDuringPass);
    EXPECT_EQ(work.calls, 2);

    // The hook must not run again, since a second set_value on the same promise throws. The plain
    // pass then shows that the generator accepts calls again.
    work.during = nullptr;
    idle.generateIdle();
    EXPECT_EQ(work.calls, 3);
    EXPECT_TRUE(idle.removeListener(&work));
    EXPECT_FALSE(idle.removeListener(&work));
    idle.generateIdle();
    EXPECT_EQ(work.calls, 3);
}
