// The oscillator's steady blocks: band-limited saws at a benchmark
// layout's notes, block by block as each voice's own loop and as the lane
// kernel runs them for voices in lockstep. 16 voices: W1's notes (48 to 78
// in steps of two, each voice its own pair of rows, all of them in the
// second-level cache); 250 voices: W3's (36 up in quarter tones, rows
// from the last-level cache). Reports ns per voice per block. The
// shared-rows series plays every voice at one note (middle C), so that all
// of them read the same two rows from the first-level caches: the gap to the
// layout's notes is the time spent waiting for rows.
#include "core/ModletGroup.h"
#include "modules/control/Constant.h"
#include "modules/generators/ToneGenerator.h"
#include "support/ModuleGraph.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace taviro;
using namespace taviro::test;

namespace {

constexpr int sampleRate = 48000;
constexpr int blockSize = 64;

double noteOf(unsigned voices, unsigned v, bool shared)
{
    return shared ? 60.0 : voices <= 16 ? 48.0 + 2.0 * v : 36.0 + 0.25 * v;
}

struct Oscillators : ModuleGraph {
    std::vector<ToneGenerator*> osc;
    std::vector<LaneMember*> batch;

    Oscillators(unsigned voices, bool sharedRows) : ModuleGraph(sampleRate, blockSize)
    {
        auto* amplitude = add(new Constant);
        set(amplitude, Constant::valueId, 0.5);
        for (unsigned v = 0; v < voices; ++v) {
            auto* frequency = add(new Constant);
            set(frequency, Constant::valueId, 440.0 * std::pow(2.0, (noteOf(voices, v, sharedRows) - 69.0) / 12.0));
            auto* o = add(new ToneGenerator);
            set(o, ToneGenerator::waveTypeId, ToneGenerator::saw);
            link(frequency, 0, o, ToneGenerator::frequencyInput);
            link(amplitude, 0, o, ToneGenerator::amplitudeInput);
            osc.push_back(o);
        }
        batch.reserve(voices);
        // Past the first blocks.
        for (int b = 0; b < 100; ++b)
            block(false);
    }
    void block(bool lanes)
    {
        batch.clear();
        for (ToneGenerator* o : osc) {
            if (lanes)
                o->armLanes();
            benchmark::DoNotOptimize(context.pullSample(o, 0));
            if (lanes && o->disarmLanes())
                batch.push_back(o);
        }
        if (!batch.empty())
            ToneGenerator::processLanes(batch.data(), static_cast<uint32_t>(batch.size()));
        context.advance();
    }
};

void run(benchmark::State& state, bool lanes, bool sharedRows = false)
{
    const auto voices = static_cast<unsigned>(state.range(0));
    Oscillators o(voices, sharedRows);
    for (auto _ : state)
        o.block(lanes);
    state.counters["ns_per_voice_block"] = benchmark::Counter(
        static_cast<double>(voices), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["lanes"] = static_cast<double>(o.batch.size());
}

void perVoice(benchmark::State& state) { run(state, false); }
void laneKernel(benchmark::State& state) { run(state, true); }
void laneKernelSharedRows(benchmark::State& state) { run(state, true, true); }

}  // namespace

BENCHMARK(perVoice)->Arg(16)->Arg(250);
BENCHMARK(laneKernel)->Arg(16)->Arg(250);
BENCHMARK(laneKernelSharedRows)->Arg(16)->Arg(250);
BENCHMARK_MAIN();
