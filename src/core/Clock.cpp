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
    preBlockListeners_.reserve(64);
    postBlockListeners_.reserve(64);
}

Clock::~Clock()
{
    MutexLock post(postBlockMutex_);
    postBlockListeners_.clear();
    MutexLock pre(preBlockMutex_);
    preBlockListeners_.clear();
}

void Clock::addPreClockListener(ClockListener* listener)
{
    if (!listener)
        return;
    MutexLock lock(preBlockMutex_);
    preBlockListeners_.push_back(listener);
}

bool Clock::removePreClockListener(ClockListener* listener)
{
    if (!listener)
        return false;
    MutexLock lock(preBlockMutex_);
    return eraseFirst(preBlockListeners_, listener);
}

void Clock::addPostClockListener(ClockListener* listener)
{
    if (!listener)
        return;
    MutexLock lock(postBlockMutex_);
    postBlockListeners_.push_back(listener);
}

bool Clock::removePostClockListener(ClockListener* listener)
{
    if (!listener)
        return false;
    MutexLock lock(postBlockMutex_);
    return eraseFirst(postBlockListeners_, listener);
}

// The audio thread never waits for a registration: while one holds a list,
// that list's listeners skip the block.
void Clock::preClock(uint64_t cycle)
{
    MutexTryLock lock(preBlockMutex_);
    if (!lock.held())
        return;
    for (ClockListener* l : preBlockListeners_)
        l->clockTick(cycle, true);
}

void Clock::postClock(uint64_t cycle)
{
    MutexTryLock lock(postBlockMutex_);
    if (!lock.held())
        return;
    for (ClockListener* l : postBlockListeners_)
        l->clockTick(cycle, false);
}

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
