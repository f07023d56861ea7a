#pragma once
// The biquad's block loop for up to lanes::width filters at once, each in
// its own lane with its own coefficients and history: the same arithmetic
// as Filter::process(), so each lane's samples are the same bits.
#include "base/Lanes.h"

namespace taviro {

struct BiquadLaneBlock {
    uint32_t active = 0;  // lanes in use, from lane 0
    const float* in[lanes::width] = {};
    float* out[lanes::width] = {};
    double b0[lanes::width] = {}, b1[lanes::width] = {}, b2[lanes::width] = {};
    double a1[lanes::width] = {}, a2[lanes::width] = {};
    double x1[lanes::width] = {}, x2[lanes::width] = {}, y1[lanes::width] = {}, y2[lanes::width] = {};
};

// Runs n samples of every active lane; the history is updated in place.
void runBiquadLanes(BiquadLaneBlock& block, uint32_t n);

}  // namespace taviro
