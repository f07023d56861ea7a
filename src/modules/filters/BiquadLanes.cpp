#include "modules/filters/BiquadLanes.h"

namespace taviro {
namespace {

using namespace lanes;

// Inlined into one function per instruction set below, so each of them
// lowers the same source to its own registers.
[[gnu::always_inline]] inline void biquadLoop(BiquadLaneBlock& s, uint32_t n)
{
    // Two halves of four lanes, each its own recursion: their latencies
    // overlap, and the coefficients are read from memory as operands.
    alignas(32) double c[5][width];
    std::memcpy(c[0], s.b0, sizeof s.b0);
    std::memcpy(c[1], s.b1, sizeof s.b1);
    std::memcpy(c[2], s.b2, sizeof s.b2);
    std::memcpy(c[3], s.a1, sizeof s.a1);
    std::memcpy(c[4], s.a2, sizeof s.a2);
    Doubles4 x1a = loadDoubles4(s.x1), x2a = loadDoubles4(s.x2), y1a = loadDoubles4(s.y1), y2a = loadDoubles4(s.y2);
    Doubles4 x1b = loadDoubles4(s.x1 + half), x2b = loadDoubles4(s.x2 + half);
    Doubles4 y1b = loadDoubles4(s.y1 + half), y2b = loadDoubles4(s.y2 + half);
    const uint32_t active = s.active;
    constexpr uint32_t chunk = 32;
    // Samples go through lane-major scratch: the recursion then reads and
    // writes whole vectors, and unused lanes run on zeros.
    alignas(32) double xs[chunk][width];
    alignas(32) float ys[chunk][width];
    for (uint32_t k = 0; k < chunk; ++k)
        for (uint32_t l = active; l < width; ++l)
            xs[k][l] = 0.0;
    for (uint32_t start = 0; start < n; start += chunk) {
        const uint32_t m = n - start < chunk ? n - start : chunk;
        for (uint32_t l = 0; l < active; ++l) {
            const float* in = s.in[l] + start;
            for (uint32_t k = 0; k < m; ++k)
                xs[k][l] = in[k];
        }
        for (uint32_t k = 0; k < m; ++k) {
            const Doubles4 xa = loadDoubles4(xs[k]);
            const Doubles4 xb = loadDoubles4(xs[k] + half);
            const Doubles4 ya = loadDoubles4(c[0]) * xa + loadDoubles4(c[1]) * x1a + loadDoubles4(c[2]) * x2a -
                                loadDoubles4(c[3]) * y1a - loadDoubles4(c[4]) * y2a;
            const Doubles4 yb = loadDoubles4(c[0] + half) * xb + loadDoubles4(c[1] + half) * x1b +
                                loadDoubles4(c[2] + half) * x2b - loadDoubles4(c[3] + half) * y1b -
                                loadDoubles4(c[4] + half) * y2b;
            const Floats4 oa = flushDenormals(__builtin_convertvector(ya, Floats4));
            const Floats4 ob = flushDenormals(__builtin_convertvector(yb, Floats4));
            x2a = x1a, x1a = xa, y2a = y1a, y1a = __builtin_convertvector(oa, Doubles4);
            x2b = x1b, x1b = xb, y2b = y1b, y1b = __builtin_convertvector(ob, Doubles4);
            std::memcpy(ys[k], &oa, sizeof oa);
            std::memcpy(ys[k] + half, &ob, sizeof ob);
        }
        for (uint32_t l = 0; l < active; ++l) {
            float* out = s.out[l] + start;
            for (uint32_t k = 0; k < m; ++k)
                out[k] = ys[k][l];
        }
    }
    storeDoubles4(s.x1, x1a), storeDoubles4(s.x2, x2a), storeDoubles4(s.y1, y1a), storeDoubles4(s.y2, y2a);
    storeDoubles4(s.x1 + half, x1b), storeDoubles4(s.x2 + half, x2b);
    storeDoubles4(s.y1 + half, y1b), storeDoubles4(s.y2 + half, y2b);
}

void biquadLoopPlain(BiquadLaneBlock& s, uint32_t n) { biquadLoop(s, n); }

#ifndef MODLET_LANES_PLAIN_ONLY
__attribute__((target("avx2"))) void biquadLoopAvx2(BiquadLaneBlock& s, uint32_t n) { biquadLoop(s, n); }
__attribute__((target("avx512f"))) void biquadLoopAvx512(BiquadLaneBlock& s, uint32_t n) { biquadLoop(s, n); }
#endif

using Loop = void (*)(BiquadLaneBlock&, uint32_t);

Loop chooseLoop()
{
    switch (bestLaneTarget()) {
#ifndef MODLET_LANES_PLAIN_ONLY
    case LaneTarget::avx512:
        return biquadLoopAvx512;
    case LaneTarget::avx2:
        return biquadLoopAvx2;
#endif
    default:
        return biquadLoopPlain;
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
