#pragma once
// The biquad's block loop for up to BiquadLaneBlock::maxLanes filters at
// once, each in its own lane with its own coefficients and history: the
// same arithmetic as Filter::process(), so each lane's samples are the same
// bits. Lanes go four to a recursion, and the recursions of all the lanes
// run in one loop, so their latencies overlap.
#include "base/Lanes.h"

namespace taviro {

// Not initialised by itself (a stage fills only the lanes it uses; a
// whole block cleared on every call would cost more than the fields used).
struct BiquadLaneBlock {
    static constexpr uint32_t maxLanes = 32;
    uint32_t active;  // lanes in use, from lane 0
    const float* in[maxLanes];
    float* out[maxLanes];
    double b0[maxLanes], b1[maxLanes], b2[maxLanes];
    double a1[maxLanes], a2[maxLanes];
    double x1[maxLanes], x2[maxLanes], y1[maxLanes], y2[maxLanes];
};

// Audio thread: runs n samples (any number, 0 too) of every active lane;
// the history is updated in place. Only the active lanes' fields are read;
// the others up to the next multiple of four are overwritten.
void runBiquadLanes(BiquadLaneBlock& block, uint32_t n);

}  // namespace taviro
