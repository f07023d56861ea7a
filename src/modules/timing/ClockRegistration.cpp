#include "modules/timing/ClockRegistration.h"

#include "core/DSPInfo.h"
#include "core/Modlet.h"

namespace taviro {

Clock* ClockRegistration::ownClock() const
{
    DSPInfo* d = module_.getDSPInfo();
    return d ? d->clock() : nullptr;
}

void ClockRegistration::add(Clock* clock)
{
    if (clock) {
        if (when_ == When::beforeBlock)
            clock->addPreClockListener(&listener_);
        else
            clock->addPostClockListener(&listener_);
        onOwnClock_ = true;
        joined_ = clock;
        attached_ = true;
        return;
    }
    ModletContext* c = module_.getContext();
    if (!c)
        return;
    if (when_ == When::beforeBlock)
        c->addPreClockListener(&listener_);
    else
        c->addPostClockListener(&listener_);
    onOwnClock_ = false;
    attached_ = true;
}

void ClockRegistration::attach()
{
    if (!attached_)
        add(ownClock());
}

void ClockRegistration::detach()
{
    if (!attached_)
        return;
    attached_ = false;
    Clock* clock = onOwnClock_ ? ownClock() : nullptr;
    if (clock) {
        if (when_ == When::beforeBlock)
            clock->removePreClockListener(&listener_);
        else
            clock->removePostClockListener(&listener_);
    } else if (ModletContext* c = module_.getContext()) {
        if (when_ == When::beforeBlock)
            c->removePreClockListener(&listener_);
        else
            c->removePostClockListener(&listener_);
    }
}

void ClockRegistration::dspInfoChanged()
{
    if (!attached_)
        return;
    Clock* now = ownClock();
    if (onOwnClock_ && now == joined_)
        return;
    if (now) {
        if (!onOwnClock_)
            detach();
        add(now);
    } else if (onOwnClock_) {
        add(nullptr);
    }
}

}  // namespace taviro
