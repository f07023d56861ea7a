#include "modules/filters/BiquadLanes.h"

#include <immintrin.h>

namespace taviro {
namespace {

using namespace lanes;

// The target pragma does not define the instruction set's macros, so each
// inclusion says whether the AVX instructions are there.
#define MODLET_BIQUAD_AVX 0
namespace plainSet {
#include "modules/filters/BiquadLanesLoop.inc"
}
#undef MODLET_BIQUAD_AVX
#define MODLET_BIQUAD_AVX 1

#ifndef MODLET_LANES_PLAIN_ONLY
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2Set {
#include "modules/filters/BiquadLanesLoop.inc"
}
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f")
namespace avx512Set {
#include "modules/filters/BiquadLanesLoop.inc"
}
#pragma GCC pop_options
#endif
#undef MODLET_BIQUAD_AVX

using Loop = void (*)(BiquadLaneBlock&, uint32_t);

Loop chooseLoop()
{
    switch (bestLaneTarget()) {
#ifndef MODLET_LANES_PLAIN_ONLY
    case LaneTarget::avx512:
        return avx512Set::biquadLoop;
    case LaneTarget::avx2:
        return avx2Set::biquadLoop;
#endif
    default:
        return plainSet::biquadLoop;
    }
}

// Chosen while the library loads, never on the audio thread.
const Loop chosenLoop = chooseLoop();

}  // namespace

void runBiquadLanes(BiquadLaneBlock& block, uint32_t n)
{
    if (block.active > width)
        block.active = width;
    chosenLoop(block, n);
}

}  // namespace taviro
