// The biquad's lane kernel against a plain loop of the same arithmetic:
// low passes of 64-frame blocks for 8 to 32 voices (the argument), with one
// coefficient set for all or one each.
// Reports ns per voice per block.
#include "base/Sanitize.h"
#include "modules/filters/BiquadLanes.h"
#include "modules/filters/BiquadCoefficients.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

using namespace taviro;

namespace {

constexpr uint32_t block = 64;

// Input and output buffers for each voice. Voice v gets a sine of 0.01 * (v + 1) radians per
// frame, so the lanes carry different signals.
struct Signals {
    std::vector<std::vector<float>> in, out;
    explicit Signals(uint32_t voices) : in(voices, std::vector<float>(block)), out(voices, std::vector<float>(block))
    {
        for (uint32_t v = 0; v < voices; ++v)
            for (uint32_t k = 0; k < block; ++k)
                in[v][k] = static_cast<float>(std::sin(0.01 * (v + 1) * k));
    }
};

// The library multiplies the count by the iterations, divides by the time and inverts the result.
// With 16 voices and 320 ns per iteration that is 20 ns.
void setCounters(benchmark::State& state, uint32_t voices)
{
    state.counters["ns_per_voice_block"] =
        benchmark::Counter(static_cast<double>(voices), benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

void BiquadPlain(benchmark::State& state)
{
    const auto voices = static_cast<uint32_t>(state.range(0));
    Signals s(voices);
    const BiquadCoefficients c = biquadCoefficients(0, 1800.0, 1.0, 0.0, 1.0 / 48000);
    // The history of each voice, in the order x1, x2, y1, y2. It starts at zero and is kept across
    // iterations, so the filters run on without a restart.
    std::vector<std::array<double, 4>> h(voices);
    for (auto _ : state) {
        for (uint32_t v = 0; v < voices; ++v) {
            double x1 = h[v][0], x2 = h[v][1], y1 = h[v][2], y2 = h[v][3];
            const float* in = s.in[v].data();
            float* out = s.out[v].data();
            for (uint32_t k = 0; k < block; ++k) {
                const double x = in[k];
                const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
                // The rounded and flushed float is what goes back into y1, not the double y, so
                // the feedback sees exactly the sample that was written out.
                const float o = flushDenormal(static_cast<float>(y));
                // The older values must be shifted first; setting x1 before x2 would lose the
                // previous input.
                x2 = x1, x1 = x, y2 = y1, y1 = o;
                out[k] = o;
            }
            h[v][0] = x1, h[v][1] = x2, h[v][2] = y1, h[v][3] = y2;
        }
        benchmark::DoNotOptimize(s.out[0].data());
    }
    setCounters(state, voices);
}

// Every voice with the same coefficients (one patch), or each its own
// (the frequencies spread).
void runLanes(benchmark::State& state, bool spread)
{
    const auto voices = static_cast<uint32_t>(state.range(0));
    Signals s(voices);
    // The lanes point into the buffers of s, so s has to outlive every call of the kernel.
    BiquadLaneBlock lanes{};
    lanes.active = voices;
    for (uint32_t l = 0; l < voices; ++l) {
        // When spread, each lane is 10 Hz above the one before: lane 31 is at 2110 Hz.
        const BiquadCoefficients c = biquadCoefficients(0, 1800.0 + (spread ? 10.0 * l : 0.0), 1.0, 0.0, 1.0 / 48000);
        lanes.in[l] = s.in[l].data();
        lanes.out[l] = s.out[l].data();
        lanes.b0[l] = c.b0, lanes.b1[l] = c.b1, lanes.b2[l] = c.b2, lanes.a1[l] = c.a1, lanes.a2[l] = c.a2;
    }
    for (auto _ : state) {
        runBiquadLanes(lanes, block);
        benchmark::DoNotOptimize(s.out[0].data());
    }
    setCounters(state, voices);
}

void BiquadLanes(benchmark::State& state) { runLanes(state, false); }
void BiquadLanesSpread(benchmark::State& state) { runLanes(state, true); }

}  // namespace

// 16 voices is the one count that all three benchmarks share, so compare them there.
BENCHMARK(BiquadPlain)->Arg(16);
BENCHMARK(BiquadLanes)->Arg(8)->Arg(12)->Arg(16)->Arg(24)->Arg(32);
BENCHMARK(BiquadLanesSpread)->Arg(16)->Arg(32);
BENCHMARK_MAIN();
