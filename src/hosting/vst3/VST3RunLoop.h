#pragma once
// The run loop a hosted VST 3 editor on Linux finds on its plug frame: the
// editor registers its display connection's descriptor and its timers, and
// the GUI idle pumps them (pump), since the plug-in has no loop of its own.
// GUI thread only; handlers may register and unregister from inside their
// own callbacks.
#include "platform/vst3/Vst3.h"

#include <cstdint>
#include <vector>

namespace taviro {

class VST3RunLoop : public vst3::IRunLoop {
public:
    // Owned by its module: the editor holds it without a count.
    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    vst3::tresult registerEventHandler(vst3::IEventHandler* handler, vst3::FileDescriptor fd) override;
    vst3::tresult unregisterEventHandler(vst3::IEventHandler* handler) override;
    vst3::tresult registerTimer(vst3::ITimerHandler* handler, vst3::TimerInterval milliseconds) override;
    vst3::tresult unregisterTimer(vst3::ITimerHandler* handler) override;

    // Calls the handlers of descriptors that are readable now (never waits)
    // and the timers that are due at nowMs.
    void pump(uint64_t nowMs);
    // Forgets every handler (the view is gone).
    void clear();
    size_t handlerCount() const { return events_.size(); }
    size_t timerCount() const { return timers_.size(); }

private:
    struct Event {
        vst3::IEventHandler* handler;
        vst3::FileDescriptor fd;
    };
    struct Timer {
        vst3::ITimerHandler* handler;
        uint64_t interval;
        uint64_t due;
    };
    std::vector<Event> events_;
    std::vector<Timer> timers_;
    uint64_t now_ = 0;
};

}  // namespace taviro
