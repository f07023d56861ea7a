#pragma once
// The disconnection rule of the modules that turn one stream into a pair
// of frames (audio into frequency and magnitude) or the pair back into one:
// losing the lone port, or the last connected port of the pair, leaves
// nothing to work from, and the running state is cleared.
#include "core/Modlet.h"

#include <vector>

namespace taviro {

// Whether losing a connection of (direction, port) leaves the module
// without its stream; pairSide is the direction of its two ports.
inline bool streamLost(Modlet& module, int direction, unsigned port, int pairSide)
{
    if (direction != pairSide)
        return true;
    const std::vector<ChannelInfo>& pair = module.getChannels(pairSide);
    const unsigned other = port == 0 ? 1u : 0u;
    return other >= pair.size() || pair[other].connectionCount <= 0;
}

}  // namespace taviro
