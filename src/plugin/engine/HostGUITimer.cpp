#include "plugin/engine/HostGUITimer.h"

#include "platform/hosttime/HostTime.h"

#include <algorithm>

namespace taviro {

HostGUITimer::~HostGUITimer()
{
    timerArmed_ = false;
    delete guiIdle;
    delete nonGuiIdle;
    delete nonGuiLimiter;
    guiIdle = nullptr;
    nonGuiIdle = nullptr;
    nonGuiLimiter = nullptr;
}

void HostGUITimer::install()
{
    if (timerArmed_)
        return;
    if (!guiIdle)
        guiIdle = new GuiIdleGenerator(15);
    if (!nonGuiIdle)
        nonGuiIdle = new NonGuiIdleGenerator();
    if (!nonGuiLimiter)
        nonGuiLimiter = new TimerRectifier(0.1);
    timerArmed_ = true;
}

void HostGUITimer::tick() { tickAt(hostTimeSeconds()); }

void HostGUITimer::tickAt(double now)
{
    if (!timerArmed_)
        return;
    if (guiIdle)
        guiIdle->generateIdleAt(now);
    if (TimerRectifier* r = nonGuiLimiter) {
        const double t0 = now < r->lastTime ? r->lastTime : now;
        const double elapsed = std::min(t0 - r->lastTime, r->interval);
        r->lastTime = t0;
        const double t = r->accumulated + elapsed;
        // A hair of tolerance: five 20 ms ticks make one 0.1 s pass even
        // when their sum rounds just below it.
        if (t >= r->interval - 1e-9) {
            r->accumulated = 0.0;
            if (nonGuiIdle)
                nonGuiIdle->generateIdle();
        } else {
            r->accumulated = t;
        }
    }
}

}  // namespace taviro
