#include "core/Clock.h"

#include "platform/hosttime/HostTime.h"

#include <algorithm>

namespace taviro {

TimerRectifier::TimerRectifier(double intervalSeconds) : interval(intervalSeconds), lastTime(hostTimeSeconds()) {}

double TimerRectifier::tick(double nowSeconds)
{
    now = nowSeconds < lastTime ? lastTime : nowSeconds;
    elapsed = now - lastTime;
    lastTime = now;
    if (elapsed > interval)
        elapsed = interval;
    const double t = accumulated + elapsed;
    if (t >= interval) {
        accumulated = 0.0;
        return t;
    }
    accumulated = t;
    return -1.0;
}

namespace {
template <class T>
bool eraseFirst(std::vector<T*>& v, T* item)
{
    auto it = std::find(v.begin(), v.end(), item);
    if (it == v.end())
        return false;
    v.erase(it);
    return true;
}
}  // namespace

Clock::Clock()
{
    // Registration never allocates during a pass: room for typical layouts.
    pre_.listeners.reserve(64);
    post_.listeners.reserve(64);
}

Clock::~Clock()
{
    for (List* l : {&post_, &pre_}) {
        GateLock lock(l->gate);
        l->listeners.clear();
        l->count.store(0, std::memory_order_relaxed);
    }
}

void Clock::List::add(ClockListener* listener)
{
    if (!listener)
        return;
    GateLock lock(gate);
    listeners.push_back(listener);
    count.store(listeners.size(), std::memory_order_relaxed);
}

bool Clock::List::remove(ClockListener* listener)
{
    if (!listener)
        return false;
    GateLock lock(gate);
    const bool removed = eraseFirst(listeners, listener);
    count.store(listeners.size(), std::memory_order_relaxed);
    return removed;
}

// The audio thread never waits for a registration: while one holds a list,
// that list's listeners skip the block. A count read as zero while a first
// listener joins is the same case; one read as non-zero while the last
// leaves finds the list empty under the gate.
void Clock::List::tick(uint64_t cycle, bool preBlock)
{
    if (count.load(std::memory_order_relaxed) == 0)
        return;
    GateTry lock(gate);
    if (!lock.held())
        return;
    for (ClockListener* l : listeners)
        l->clockTick(cycle, preBlock);
}

void Clock::addPreClockListener(ClockListener* listener) { pre_.add(listener); }
bool Clock::removePreClockListener(ClockListener* listener) { return pre_.remove(listener); }
void Clock::addPostClockListener(ClockListener* listener) { post_.add(listener); }
bool Clock::removePostClockListener(ClockListener* listener) { return post_.remove(listener); }
void Clock::preClock(uint64_t cycle) { pre_.tick(cycle, true); }
void Clock::postClock(uint64_t cycle) { post_.tick(cycle, false); }

GuiIdleGenerator::GuiIdleGenerator(double rate) : limiter_(new TimerRectifier(1.0 / rate)) {}

GuiIdleGenerator::~GuiIdleGenerator() { delete limiter_; }

void GuiIdleGenerator::addListener(GuiIdleListener* listener)
{
    if (listener)
        listeners_.push_back(listener);
}

bool GuiIdleGenerator::removeListener(GuiIdleListener* listener)
{
    if (!listener)
        return false;
    return eraseFirst(listeners_, listener);
}

void GuiIdleGenerator::generateIdle() { generateIdleAt(hostTimeSeconds()); }

void GuiIdleGenerator::generateIdleAt(double nowSeconds)
{
    const double t = limiter_->tick(nowSeconds);
    if (t < 0.0)
        return;
    const double ms = t * 1000.0;
    if (leadingListener_)
        leadingListener_->onGuiIdle(ms);
    // Listeners (windows) may close, and so unregister, while being told:
    // walk a copy and skip those removed meanwhile.
    const std::vector<GuiIdleListener*> snapshot = listeners_;
    for (GuiIdleListener* l : snapshot) {
        if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end())
            l->onGuiIdle(ms);
    }
}

NonGuiIdleGenerator::NonGuiIdleGenerator() = default;

NonGuiIdleGenerator::~NonGuiIdleGenerator() = default;

void NonGuiIdleGenerator::addListener(NonGuiIdleListener* listener)
{
    if (!listener)
        return;
    MutexLock lock(mutex_);
    listeners_.push_back(listener);
}

bool NonGuiIdleGenerator::removeListener(NonGuiIdleListener* listener)
{
    if (!listener)
        return false;
    MutexLock lock(mutex_);
    return eraseFirst(listeners_, listener);
}

void NonGuiIdleGenerator::generateIdle()
{
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true))
        return;
    if (mutex_.lock()) {
        for (NonGuiIdleListener* l : listeners_)
            l->onNonGuiIdle();
        mutex_.unlock();
    }
    busy_.store(false);
}

}  // namespace taviro
