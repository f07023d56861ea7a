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
#define MODLET_BIQUAD_AVX512 0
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
#undef MODLET_BIQUAD_AVX512
// With the vector length extension the 256-bit work has all 32 registers.
#define MODLET_BIQUAD_AVX512 1
#define MODLET_BIQUAD_TARGET __attribute__((target("avx512f,avx512vl,avx512dq")))
namespace avx512Set {
#include "modules/filters/BiquadLanesLoop.inc"
}
#undef MODLET_BIQUAD_TARGET
#undef MODLET_BIQUAD_AVX
#undef MODLET_BIQUAD_QUADS
#endif
#undef MODLET_BIQUAD_AVX512

using Loop = void (*)(BiquadLaneBlock&, uint32_t);

Loop chooseLoop()
{
    switch (bestLaneTarget()) {
#ifndef MODLET_LANES_PLAIN_ONLY
    case LaneTarget::avx512:
        if (__builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq"))
            return avx512Set::biquadLoop;
        return avx2Set::biquadLoop;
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
