#pragma once
// The size the audio buffers' size parameter asks for, in milliseconds.
// GUI thread (the size change is applied there).
#include "core/Modlet.h"
#include "core/Parameter.h"

#include <optional>

namespace taviro {

// The size asked for; none when it is outside the parameter's range, and
// the parameter goes back to the size in use. Before any memory exists that
// is no size at all, so the default stands in (else every tick would
// revert).
inline std::optional<double> requestedBufferMs(Modlet& module, Parameter& size, float allocatedMs, double defaultMs)
{
    double v = 0.0;
    size.getValue(v);
    if (v >= size.getMin() && v <= size.getMax())
        return v;
    const double back = allocatedMs >= size.getMin() ? allocatedMs : defaultMs;
    module.setParameter(&size, static_cast<float>(back));
    module.fireParameterUpdate(&size, true);
    return std::nullopt;
}

}  // namespace taviro
