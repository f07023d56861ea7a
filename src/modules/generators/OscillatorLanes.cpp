#include "modules/generators/OscillatorLanes.h"

#include "modules/generators/WaveTables.h"

namespace taviro {
namespace {

using namespace lanes;

typedef int64_t Longs4 __attribute__((vector_size(half * sizeof(int64_t))));

MODLET_LANE_TARGETS
void oscillatorLoop(OscillatorLaneBlock& s, uint32_t n)
{
    static_assert((bandLimitedLength & (bandLimitedLength - 1)) == 0);
    constexpr double length = bandLimitedLength;
    constexpr uint32_t chunk = 32;
    const uint32_t active = s.active;
    const Doubles4 lengths = Doubles4{} + length;
    Doubles4 p[2] = {loadDoubles4(s.point), loadDoubles4(s.point + half)};
    const Doubles4 step[2] = {loadDoubles4(s.step), loadDoubles4(s.step + half)};
    const Doubles4 lw[2] = {loadDoubles4(s.lowerWeight), loadDoubles4(s.lowerWeight + half)};
    const Doubles4 uw[2] = {loadDoubles4(s.upperWeight), loadDoubles4(s.upperWeight + half)};
    Longs4 two[2];
    for (uint32_t l = 0; l < width; ++l)
        two[l / half][l % half] = s.twoRows[l] ? -1 : 0;
    alignas(32) float as[chunk][width] = {};
    alignas(32) float ys[chunk][width];
    for (uint32_t start = 0; start < n; start += chunk) {
        const uint32_t m = n - start < chunk ? n - start : chunk;
        for (uint32_t l = 0; l < active; ++l) {
            const float* amp = s.amplitude[l] + start;
            for (uint32_t k = 0; k < m; ++k)
                as[k][l] = amp[k];
        }
        for (uint32_t k = 0; k < m; ++k) {
            for (uint32_t h = 0; h < 2; ++h) {
                const Doubles4 x = p[h];
                const Doubles4 u = x + step[h];
                p[h] = u < lengths ? u : u - lengths;
                const Ints4 j = __builtin_convertvector(x, Ints4);
                const Ints4 j2 = (j + 1) & (bandLimitedLength - 1);
                const Doubles4 t = x - __builtin_convertvector(j, Doubles4);
                Doubles4 a0, a1, b0, b1;
                for (uint32_t q = 0; q < half; ++q) {
                    const uint32_t l = h * half + q;
                    a0[q] = s.lower[l][j[q]];
                    a1[q] = s.lower[l][j2[q]];
                    b0[q] = s.upper[l][j[q]];
                    b1[q] = s.upper[l][j2[q]];
                }
                const Doubles4 lower = a0 + (a1 - a0) * t;
                const Doubles4 one = lower * lw[h];
                const Doubles4 both = lower * lw[h] + (b0 + (b1 - b0) * t) * uw[h];
                const Doubles4 w = two[h] ? both : one;
                Floats4 amp;
                std::memcpy(&amp, as[k] + h * half, sizeof amp);
                const Floats4 o = __builtin_convertvector(w * __builtin_convertvector(amp, Doubles4), Floats4);
                std::memcpy(ys[k] + h * half, &o, sizeof o);
            }
        }
        for (uint32_t l = 0; l < active; ++l) {
            float* out = s.out[l] + start;
            for (uint32_t k = 0; k < m; ++k)
                out[k] = ys[k][l];
        }
    }
    storeDoubles4(s.point, p[0]);
    storeDoubles4(s.point + half, p[1]);
}

}  // namespace

void runOscillatorLanes(OscillatorLaneBlock& block, uint32_t n)
{
    if (block.active > width)
        block.active = width;
    // Unused lanes read the first lane's rows at a still phase.
    for (uint32_t l = block.active; l < width && block.active > 0; ++l) {
        block.lower[l] = block.upper[l] = block.lower[0];
        block.step[l] = block.point[l] = 0.0;
    }
    oscillatorLoop(block, n);
}

}  // namespace taviro
