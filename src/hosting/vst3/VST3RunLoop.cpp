#include "hosting/vst3/VST3RunLoop.h"

#include <poll.h>

#include <algorithm>

namespace taviro {

using namespace vst3;

tresult VST3RunLoop::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (iidFUnknown.equals(iid) || iidIRunLoop.equals(iid)) {
        *obj = static_cast<IRunLoop*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult VST3RunLoop::registerEventHandler(IEventHandler* handler, FileDescriptor fd)
{
    if (!handler || fd < 0)
        return kInvalidArgument;
    for (const Event& e : events_)
        if (e.handler == handler && e.fd == fd)
            return kResultTrue;
    events_.push_back({handler, fd});
    return kResultTrue;
}

tresult VST3RunLoop::unregisterEventHandler(IEventHandler* handler)
{
    if (!handler)
        return kInvalidArgument;
    const size_t before = events_.size();
    events_.erase(std::remove_if(events_.begin(), events_.end(), [&](const Event& e) { return e.handler == handler; }),
                  events_.end());
    return events_.size() != before ? kResultTrue : kResultFalse;
}

tresult VST3RunLoop::registerTimer(ITimerHandler* handler, TimerInterval milliseconds)
{
    if (!handler || milliseconds == 0)
        return kInvalidArgument;
    for (Timer& t : timers_)
        if (t.handler == handler) {
            t.interval = milliseconds;
            t.due = now_ + milliseconds;
            return kResultTrue;
        }
    timers_.push_back({handler, milliseconds, now_ + milliseconds});
    return kResultTrue;
}

tresult VST3RunLoop::unregisterTimer(ITimerHandler* handler)
{
    if (!handler)
        return kInvalidArgument;
    const size_t before = timers_.size();
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.handler == handler; }),
                  timers_.end());
    return timers_.size() != before ? kResultTrue : kResultFalse;
}

void VST3RunLoop::pump(uint64_t nowMs)
{
    now_ = nowMs;
    if (!events_.empty()) {
        std::vector<pollfd> fds;
        fds.reserve(events_.size());
        for (const Event& e : events_)
            fds.push_back({e.fd, POLLIN, 0});
        const std::vector<Event> polled = events_;
        if (::poll(fds.data(), fds.size(), 0) > 0)
            for (size_t k = 0; k < polled.size(); ++k) {
                if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                // A handler an earlier one removed is not called.
                const bool still = std::any_of(events_.begin(), events_.end(), [&](const Event& e) {
                    return e.handler == polled[k].handler && e.fd == polled[k].fd;
                });
                if (still)
                    polled[k].handler->onFDIsSet(polled[k].fd);
            }
    }
    const std::vector<Timer> timers = timers_;
    for (const Timer& t : timers) {
        if (t.due > nowMs)
            continue;
        auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& x) { return x.handler == t.handler; });
        if (it == timers_.end())
            continue;
        // One call however late, then the next interval from now.
        it->due = nowMs + it->interval;
        t.handler->onTimer();
    }
}

void VST3RunLoop::clear()
{
    events_.clear();
    timers_.clear();
}

}  // namespace taviro
