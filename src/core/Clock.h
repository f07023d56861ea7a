#pragma once
// Broadcasters that give modules a regular call outside the pulled graph:
// the per-instance block clock (before and after every block, audio
// thread), GUI idle (at most `rate` times per second, GUI thread) and
// non-GUI idle work.
#include "base/Mutex.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace taviro {

// Guards a list the audio thread walks every block. The walk takes it with
// one atomic exchange and skips its work while anybody else holds it; other
// threads wait (yielding) for a running walk or change to end. A mutex's
// try-lock cost the audio thread several times as much, for the same rule.
// Not recursive: whoever holds it must not take it again.
class ListenerGate {
public:
    // Audio thread; never waits. False: somebody holds it, skip the work.
    bool tryEnter() noexcept { return !held_.exchange(true, std::memory_order_acquire); }
    // Any other thread; waits.
    void enter() noexcept
    {
        while (held_.exchange(true, std::memory_order_acquire))
            while (held_.load(std::memory_order_relaxed))
                std::this_thread::yield();
    }
    void leave() noexcept { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

// Scoped enter() and leave().
class GateLock {
public:
    explicit GateLock(ListenerGate& g) : g_(g) { g_.enter(); }
    ~GateLock() { g_.leave(); }
    GateLock(const GateLock&) = delete;
    GateLock& operator=(const GateLock&) = delete;

private:
    ListenerGate& g_;
};

// Scoped tryEnter(): check held() and skip the work when it is false.
class GateTry {
public:
    explicit GateTry(ListenerGate& g) : g_(g), held_(g.tryEnter()) {}
    ~GateTry()
    {
        if (held_)
            g_.leave();
    }
    bool held() const { return held_; }
    GateTry(const GateTry&) = delete;
    GateTry& operator=(const GateTry&) = delete;

private:
    ListenerGate& g_;
    bool held_;
};

class ClockListener {
public:
    virtual ~ClockListener() = default;
    // Audio thread. preBlock is true before the block, false after it.
    virtual void clockTick(uint64_t cycle, bool preBlock) = 0;
};

class GuiIdleListener {
public:
    virtual ~GuiIdleListener() = default;
    // GUI thread; the milliseconds since the previous call.
    virtual void onGuiIdle(double elapsedMs) = 0;
};

class NonGuiIdleListener {
public:
    virtual ~NonGuiIdleListener() = default;
    virtual void onNonGuiIdle() = 0;
};

// Pacing record of an idle timer, all in seconds.
struct TimerRectifier {
    explicit TimerRectifier(double intervalSeconds);
    double interval;
    double lastTime;
    double accumulated = 0.0;
    double elapsed = 0.0;
    double now = 0.0;

    // Advances to the current time; returns the accumulated seconds when a
    // pass is due (then restarts accumulation), or a negative value.
    double tick(double nowSeconds);
};

class Clock {
public:
    Clock();
    virtual ~Clock();

    // GUI thread; wait for a running pass. Null is ignored; no duplicate check.
    void addPreClockListener(ClockListener* listener);
    bool removePreClockListener(ClockListener* listener);
    void addPostClockListener(ClockListener* listener);
    bool removePostClockListener(ClockListener* listener);

    // Audio thread: call every listener of the list in order; the list is
    // only tried, so a registration in progress skips the block, and an
    // empty list costs one load. A listener must not change the same list
    // from inside clockTick.
    void preClock(uint64_t cycle);
    void postClock(uint64_t cycle);

    size_t preClockListenerCount() const { return pre_.count.load(std::memory_order_relaxed); }
    size_t postClockListenerCount() const { return post_.count.load(std::memory_order_relaxed); }

private:
    struct List {
        std::vector<ClockListener*> listeners;
        // listeners.size(), readable without the gate.
        std::atomic<size_t> count{0};
        ListenerGate gate;
        void add(ClockListener* listener);
        bool remove(ClockListener* listener);
        void tick(uint64_t cycle, bool preBlock);
    };
    List post_;
    List pre_;
};

class GuiIdleGenerator {
public:
    explicit GuiIdleGenerator(double rate);
    ~GuiIdleGenerator();

    void addListener(GuiIdleListener* listener);
    bool removeListener(GuiIdleListener* listener);
    void setLeadingListener(GuiIdleListener* listener) { leadingListener_ = listener; }
    GuiIdleListener* getLeadingListener() const { return leadingListener_; }

    // GUI thread: calls the listeners when an interval has passed.
    void generateIdle();
    // The same with an explicit clock reading in seconds (tests, tools).
    void generateIdleAt(double nowSeconds);

    TimerRectifier& limiter() { return *limiter_; }

private:
    std::vector<GuiIdleListener*> listeners_;
    TimerRectifier* limiter_;
    GuiIdleListener* leadingListener_ = nullptr;
};

class NonGuiIdleGenerator {
public:
    NonGuiIdleGenerator();
    ~NonGuiIdleGenerator();

    void addListener(NonGuiIdleListener* listener);
    bool removeListener(NonGuiIdleListener* listener);
    // Any thread; a pass already running (here or elsewhere) makes it return.
    void generateIdle();

private:
    std::vector<NonGuiIdleListener*> listeners_;
    MutexOLD mutex_{"NGIG"};
    std::atomic<bool> busy_{false};
};

}  // namespace taviro
