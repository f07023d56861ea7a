#include "plugin/engine/HostGUITimer.h"

#include "platform/hosttime/HostTime.h"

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
    if (nonGuiLimiter && nonGuiIdle && nonGuiLimiter->tick(now) >= 0.0)
        nonGuiIdle->generateIdle();
}

}  // namespace taviro
