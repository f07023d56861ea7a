// Cost per sample of the buffer family's heavier modules at 48 kHz in the
// steady state: the time-domain convolver against its impulse length (half
// the block), the FIR table against its length, and the delay line read
// at an audio-rate modulated delay in every interpolation mode, 64 frames.
#include "core/ModletGroup.h"
#include "modules/buffers/DelayLine.h"
#include "modules/buffers/FIRTable.h"
#include "modules/buffers/TimeDomainConvolver.h"
#include "support/ModuleGraph.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace taviro;
using namespace taviro::test;

namespace {

constexpr int sampleRate = 48000;

// Plays two seconds of a signal, computed beforehand so that the source
// costs a copy and the module's own work dominates the figures.
class BlockSource : public Modlet {
public:
    explicit BlockSource(const std::function<float(uint64_t)>& f) : table(2 * sampleRate)
    {
        setTypeId("com.taviro.bench.BlockSource");
        mutablePortCounts().sampleOut = 1;
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = f(i);
    }
    void process() override
    {
        float* out = sampleOutput(0);
        for (uint32_t i = 0; i < getDSPInfo()->blockSize; ++i) {
            out[i] = table[position];
            position = position + 1 < table.size() ? position + 1 : 0;
        }
    }
    std::vector<float> table;
    size_t position = 0;
};

struct Bench : ModuleGraph {
    explicit Bench(int block) : ModuleGraph(sampleRate, block), block(block) {}
    void feed(uint32_t input, std::function<float(uint64_t)> f) { link(add(new BlockSource(f)), 0, module, input); }
    void set(int id, double v) { ModuleGraph::set(module, id, v); }
    // Pulls whole blocks through the graph (sources included) so the
    // modulated inputs keep moving.
    void run(benchmark::State& state)
    {
        for (int b = 0; b < 64; ++b) {
            context.pullSample(module, 0);
            context.advance();
        }
        for (auto _ : state) {
            context.pullSample(module, 0);
            context.advance();
            benchmark::DoNotOptimize(module->sampleOutput(0)[0]);
        }
        state.counters["ns_per_sample"] =
            benchmark::Counter(block, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
    Modlet* module = nullptr;
    int block;
};

float audio(uint64_t i) { return 0.5f * std::sin(0.05f * float(i % 100000)); }

// Impulse length = block / 2.
void convolver(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0)) * 2;
    Bench b(block);
    b.module = b.add(new TimeDomainConvolver);
    b.feed(0, audio);
    b.feed(1, [](uint64_t i) { return 0.25f * std::cos(0.013f * float(i % 100000)); });
    b.run(state);
    state.counters["impulse_length"] = double(state.range(0));
}

void firTable(benchmark::State& state)
{
    Bench b(64);
    b.module = b.add(new FIRTable);
    b.set(FIRTable::lengthId, double(state.range(0)));
    for (int j = 0; j < state.range(0); j += 7)
        b.set(j, 0.1);
    b.feed(0, audio);
    b.run(state);
}

// Delay swept by a 0.5 Hz sine between 1000 and 3000 samples.
void modulatedDelay(benchmark::State& state)
{
    Bench b(64);
    b.module = b.add(new DelayLine(0));
    b.set(DelayLine::interpolationId, double(state.range(0)));
    b.feed(0, audio);
    b.feed(1, [](uint64_t i) { return 2000.0f + 1000.0f * std::sin(6.2831853f * 0.5f * float(i % 96000) / 48000.0f); });
    b.run(state);
}

}  // namespace

BENCHMARK(convolver)->RangeMultiplier(2)->Range(32, 2048);
BENCHMARK(firTable)->RangeMultiplier(4)->Range(16, 4096);
BENCHMARK(modulatedDelay)->DenseRange(0, 5);

BENCHMARK_MAIN();
