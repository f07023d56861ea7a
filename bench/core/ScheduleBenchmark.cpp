// A chain of N gains run by a flat schedule and by the recursive pull at
// block sizes of 64 and 512: nanoseconds per gain stage per block, the
// in-process measure of W2 without the plug-in around it.
//
// flatSpreadChain: the same flat chain with the gains made apart in memory,
// as a loaded layout leaves them (W3's 4020 modules span about 86 MB of
// heap, one page or more each, against a few kilobytes apart here): what the
// scattered module state costs a stage, apart from the kernel's own work.
#include "core/FlatSchedule.h"
#include "core/ModletGroup.h"
#include "modules/mixing/Gain.h"
#include "support/ModuleGraph.h"
#include "support/TestModules.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace taviro;
using namespace taviro::test;

namespace {

struct GainChain : ModuleGraph {
    std::vector<Gain*> gains;
    // Heap held between the gains (spread bytes after each).
    std::vector<std::vector<char>> apart;
    GainChain(int64_t count, int64_t block, size_t spread = 0) : ModuleGraph(48000, static_cast<int>(block))
    {
        Modlet* previous = add(new ConstantSource(0.5f));
        for (int64_t k = 0; k < count; ++k) {
            Gain* g = add(new Gain);
            if (spread)
                apart.emplace_back(spread, char{1});
            set(g, Gain::amplitudeId, 0.999);
            link(previous, 0, g, 0);
            previous = g;
            gains.push_back(g);
        }
    }
    void block(FlatSchedule* schedule)
    {
        if (schedule)
            schedule->run(context.cycle, 0);
        const float* out = nullptr;
        std::vector<MIDIEvent> midi;
        const float* f[8] = {};
        Modlet* sink = gains.back();
        sink->pullProcess(sink->getChannels(1)[0], context.cycle, &out, &midi, f, f);
        benchmark::DoNotOptimize(out);
        context.advance();
    }
};

void run(benchmark::State& state, bool flat, size_t spread = 0)
{
    GainChain chain(state.range(0), state.range(1), spread);
    FlatSchedule schedule;
    if (flat)
        schedule.refresh({chain.gains.back()}, 0);
    for (int b = 0; b < 100; ++b)  // past the gains' first ramps
        chain.block(flat ? &schedule : nullptr);
    for (auto _ : state)
        chain.block(flat ? &schedule : nullptr);
    state.counters["ns_per_stage_per_block"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void flatChain(benchmark::State& state) { run(state, true); }
void pulledChain(benchmark::State& state) { run(state, false); }
// About what a loaded layout leaves between two modules.
void flatSpreadChain(benchmark::State& state) { run(state, true, 20 * 1024); }

}  // namespace

BENCHMARK(flatChain)->ArgsProduct({{16, 256, 1000, 4000}, {64, 512}});
BENCHMARK(pulledChain)->ArgsProduct({{16, 256, 1000, 4000}, {64, 512}});
BENCHMARK(flatSpreadChain)->ArgsProduct({{16, 256, 1000, 4000}, {64}});

BENCHMARK_MAIN();
