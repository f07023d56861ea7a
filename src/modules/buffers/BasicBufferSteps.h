#pragma once
// What the two basic audio buffers do alike: their gates, the wait for
// their memory's lock off the audio thread, the read of a changed
// parameter, and the "Interpolation" choice.
#include "base/Mutex.h"
#include "base/Sanitize.h"
#include "base/Translate.h"
#include "core/Parameter.h"
#include "core/ParameterSource.h"

#include <unistd.h>

namespace taviro {

// Exactly 1.0 is on; so is a value that is not a number. Audio thread.
inline bool isOn(float x) { return !(x < 1.0f) && !(x > 1.0f); }

// Tries until the audio thread lets the lock go (it never waits for it).
// Never the audio thread.
inline void lockWaiting(MutexOLD& lock)
{
    while (!lock.tryLock())
        ::usleep(10000);
}

// The value of parameter `which` in parameterChanged(id, changed): the
// changed one itself, or, when all changed (id -1), the owner's.
inline double changedValue(ParameterSource& owner, int id, Parameter* changed, int which)
{
    Parameter* p = id == -1 ? owner.getParameter(which) : changed;
    double v = 0.0;
    if (p)
        p->getValue(v);
    return v;
}

// The six modes of bufferInterpolate as a choice, defaultMode chosen.
inline Parameter* interpolationParameter(ParameterSource* owner, int id, double defaultMode)
{
    auto* mode = new Parameter(owner, id, tr("Interpolation"), ParameterGUIKind::choice, true, defaultMode, 0.0, 5.0,
                               1.0, "", 0, ParameterCurve::linear);
    mode->addChoices({tr("Truncation"), tr("Rounding"), tr("2-point linear"), tr("4-point spline4"),
                      tr("4-point hermite"), tr("6-point spline")});
    return mode;
}

// The choice's value as a mode of bufferInterpolate; defaultMode for one
// out of range.
inline int interpolationModeOf(double value, double defaultMode)
{
    return static_cast<int>(clampOr(value, 0.0, 5.0, defaultMode));
}

}  // namespace taviro
