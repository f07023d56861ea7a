#pragma once
// How a module that nothing pulls (or that must run before the pull) joins
// the block clock: on the clock of its processing settings when they have
// one, else through its context. The module keeps one of these, calls
// attach from prepare, follows dspClockChanged / dspInfoChanged, and
// detach from its destructor. GUI thread.
#include "core/Clock.h"

namespace taviro {

class Modlet;

class ClockRegistration {
public:
    enum class When { beforeBlock, afterBlock };
    ClockRegistration(Modlet& module, ClockListener& listener, When when)
        : module_(module), listener_(listener), when_(when)
    {
    }
    ~ClockRegistration() { detach(); }
    ClockRegistration(const ClockRegistration&) = delete;
    ClockRegistration& operator=(const ClockRegistration&) = delete;

    // Idempotent.
    void attach();
    void detach();
    // Moves the registration to the clock of new settings (the old clock
    // goes with the old settings, so it is not touched).
    void dspInfoChanged();

private:
    void add(Clock* clock);
    Clock* ownClock() const;

    Modlet& module_;
    ClockListener& listener_;
    const When when_;
    bool attached_ = false;
    bool onOwnClock_ = false;  // on the settings' clock, not the context's
    const Clock* joined_ = nullptr;  // compared only, never called
};

}  // namespace taviro
