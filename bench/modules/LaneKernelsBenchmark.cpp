// The biquad's lane kernel against a plain loop of the same arithmetic:
// sixteen low passes of 64-frame blocks. Reports ns per voice per block.
#include "base/Sanitize.h"
#include "modules/filters/BiquadLanes.h"
#include "modules/filters/BiquadCoefficients.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace taviro;

namespace {

constexpr uint32_t block = 64;
constexpr uint32_t voices = 16;

struct Signals {
    std::vector<std::vector<float>> in, out;
    Signals() : in(voices, std::vector<float>(block)), out(voices, std::vector<float>(block))
    {
        for (uint32_t v = 0; v < voices; ++v)
            for (uint32_t k = 0; k < block; ++k)
                in[v][k] = static_cast<float>(std::sin(0.01 * (v + 1) * k));
    }
};

void setCounters(benchmark::State& state)
{
    state.counters["ns_per_voice_block"] =
        benchmark::Counter(static_cast<double>(voices), benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

void BiquadPlain(benchmark::State& state)
{
    Signals s;
    const BiquadCoefficients c = biquadCoefficients(0, 1800.0, 1.0, 0.0, 1.0 / 48000);
    double h[voices][4] = {};
    for (auto _ : state) {
        for (uint32_t v = 0; v < voices; ++v) {
            double x1 = h[v][0], x2 = h[v][1], y1 = h[v][2], y2 = h[v][3];
            const float* in = s.in[v].data();
            float* out = s.out[v].data();
            for (uint32_t k = 0; k < block; ++k) {
                const double x = in[k];
                const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
                const float o = flushDenormal(static_cast<float>(y));
                x2 = x1, x1 = x, y2 = y1, y1 = o;
                out[k] = o;
            }
            h[v][0] = x1, h[v][1] = x2, h[v][2] = y1, h[v][3] = y2;
        }
        benchmark::DoNotOptimize(s.out[0].data());
    }
    setCounters(state);
}

void BiquadLanes(benchmark::State& state)
{
    Signals s;
    const BiquadCoefficients c = biquadCoefficients(0, 1800.0, 1.0, 0.0, 1.0 / 48000);
    BiquadLaneBlock groups[voices / lanes::width];
    for (uint32_t g = 0; g < voices / lanes::width; ++g) {
        groups[g].active = lanes::width;
        for (uint32_t l = 0; l < lanes::width; ++l) {
            groups[g].in[l] = s.in[g * lanes::width + l].data();
            groups[g].out[l] = s.out[g * lanes::width + l].data();
            groups[g].b0[l] = c.b0, groups[g].b1[l] = c.b1, groups[g].b2[l] = c.b2;
            groups[g].a1[l] = c.a1, groups[g].a2[l] = c.a2;
        }
    }
    for (auto _ : state) {
        for (BiquadLaneBlock& g : groups)
            runBiquadLanes(g, block);
        benchmark::DoNotOptimize(s.out[0].data());
    }
    setCounters(state);
}

}  // namespace

BENCHMARK(BiquadPlain);
BENCHMARK(BiquadLanes);
BENCHMARK_MAIN();
