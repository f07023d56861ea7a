#pragma once
// The band-limited oscillator's steady block (one frequency, no reset, no
// offset, no silent amplitude) for up to lanes::width oscillators at once,
// each in its own lane with its own rows, weights and phase: the same
// arithmetic as the oscillator's own steady loop, so the same bits.
#include "base/Lanes.h"

namespace taviro {

struct OscillatorLaneBlock {
    uint32_t active = 0;  // lanes in use, from lane 0
    const double* lower[lanes::width] = {};
    const double* upper[lanes::width] = {};  // the lower row again for one row
    const float* amplitude[lanes::width] = {};
    float* out[lanes::width] = {};
    double lowerWeight[lanes::width] = {}, upperWeight[lanes::width] = {};
    double step[lanes::width] = {};   // the increment in table points
    double point[lanes::width] = {};  // the phase in table points, updated
    bool twoRows[lanes::width] = {};
};

// Runs n samples of every active lane.
void runOscillatorLanes(OscillatorLaneBlock& block, uint32_t n);

}  // namespace taviro
