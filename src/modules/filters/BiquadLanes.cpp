#include "modules/filters/BiquadLanes.h"

#include <immintrin.h>

namespace taviro {
namespace {

using namespace lanes;

// Each inclusion names its instruction set as the functions' target, says
// whether AVX instructions may be named and how many recursions one loop
// runs (measured: with more the loop spills or no longer gains).
#define MODLET_BIQUAD_TARGET
#define MODLET_BIQUAD_AVX 0
#define MODLET_BIQUAD_QUADS 3
namespace plainSet {
#include "modules/filters/BiquadLanesLoop.inc"
}
#undef MODLET_BIQUAD_TARGET
#undef MODLET_BIQUAD_AVX
#undef MODLET_BIQUAD_QUADS

#ifndef MODLET_LANES_PLAIN_ONLY
#define MODLET_BIQUAD_AVX 1
#define MODLET_BIQUAD_QUADS 4
#define MODLET_BIQUAD_TARGET __attribute__((target("avx2")))
namespace avx2Set {
#include "modules/filters/BiquadLanesLoop.inc"
}
#undef MODLET_BIQUAD_TARGET
#define MODLET_BIQUAD_TARGET __attribute__((target("avx512f")))
namespace avx512Set {
#include "modules/filters/BiquadLanesLoop.inc"
}
#undef MODLET_BIQUAD_TARGET
#undef MODLET_BIQUAD_AVX
#undef MODLET_BIQUAD_QUADS
#endif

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
    if (block.active > BiquadLaneBlock::maxLanes)
        block.active = BiquadLaneBlock::maxLanes;
    chosenLoop(block, n);
}

}  // namespace taviro
