// W1, W1b, W2, W2-1 and W3 (see MakeBenchLayouts.cpp) and the example synth
// rendered through modletvst.so as a host loads it: 48 kHz, 64-frame
// blocks. Reports ns per voice per block (W1), per module per block (W1b,
// W3), per gain stage per block (W2) and the time from handing over a
// layout (the host's chunk) to the end of its first block.
// MODLET_BENCH_PLUGIN=PATH measures another build's modletvst.so instead,
// in the same program (a before and after).
#include "platform/vst2/HostedPlugin.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace taviro;
using namespace taviro::vst2;

namespace {

constexpr int rate = 48000;
constexpr int block = 64;

class BenchHost : public HostServices {
public:
    double position = 0.0;
    VstTimeInfo time{};
    intptr_t hostCallback(AEffect*, int32_t opcode, int32_t, intptr_t, void* ptr, float) override
    {
        switch (opcode) {
        case HostOpcode::version:
            return vstVersion;
        case HostOpcode::getSampleRate:
            return rate;
        case HostOpcode::getBlockSize:
            return block;
        case HostOpcode::getCurrentProcessLevel:
            return ProcessLevel::realtime;
        case HostOpcode::getTime:
            time = VstTimeInfo{};
            time.samplePos = position;
            time.sampleRate = rate;
            time.tempo = 120.0;
            time.ppqPos = position / rate * 2.0;
            time.barStartPos = std::floor(time.ppqPos / 4.0) * 4.0;
            time.timeSigNumerator = 4;
            time.timeSigDenominator = 4;
            time.flags = TimeFlags::transportPlaying | TimeFlags::ppqPosValid | TimeFlags::tempoValid |
                         TimeFlags::barsValid | TimeFlags::timeSigValid;
            return reinterpret_cast<intptr_t>(&time);
        case HostOpcode::canDo:
            return ptr && std::strcmp(static_cast<const char*>(ptr), "sendVstTimeInfo") == 0;
        default:
            return 0;
        }
    }
};

double threadCPUSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

std::vector<uint8_t> chunkOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> layout{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (layout.empty())
        return {};
    uLongf bound = compressBound(static_cast<uLong>(layout.size()));
    std::vector<uint8_t> chunk(bound + 8);
    if (compress(chunk.data() + 8, &bound, layout.data(), static_cast<uLong>(layout.size())) != Z_OK)
        return {};
    const uint32_t magic = 0x4D646C43;
    const int32_t length = static_cast<int32_t>(layout.size());
    std::memcpy(chunk.data(), &magic, 4);
    std::memcpy(chunk.data() + 4, &length, 4);
    chunk.resize(bound + 8);
    return chunk;
}

// One loaded plug-in playing one layout.
struct Session {
    BenchHost host;
    HostedPlugin plugin;
    std::vector<float> store = std::vector<float>(4 * block);
    float* in[2] = {store.data(), store.data() + block};
    float* out[2] = {store.data() + 2 * block, store.data() + 3 * block};
    std::string error;
    double startupSeconds = 0.0;
    double startupCPUSeconds = 0.0;  // of this thread, which loads the layout

    explicit Session(const std::string& layout)
    {
        // The plug-in keeps its settings and log in a home of its own.
        static const bool home = [] {
            char pattern[] = "/tmp/modlet-bench-XXXXXX";
            const char* dir = mkdtemp(pattern);
            setenv("XDG_DATA_HOME", dir ? dir : "/tmp", 1);
            setenv("XDG_CONFIG_HOME", dir ? dir : "/tmp", 1);
            return true;
        }();
        (void)home;
        const std::vector<uint8_t> chunk = chunkOf(layout);
        if (chunk.empty()) {
            error = "cannot read " + layout;
            return;
        }
        // MODLET_BENCH_PLUGIN names another build's library, to compare.
        const char* other = std::getenv("MODLET_BENCH_PLUGIN");
        if (!plugin.load(other && *other ? other : MODLET_PLUGIN_PATH, &host)) {
            error = plugin.error();
            return;
        }
        plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        plugin.dispatch(EffectOpcode::setBlockSize, 0, block);
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCPUSeconds();
        if (!plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()),
                             const_cast<uint8_t*>(chunk.data()))) {
            error = "the plug-in refused " + layout;
            return;
        }
        plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
        plugin.dispatch(EffectOpcode::startProcess);
        run(1);
        startupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        startupCPUSeconds = threadCPUSeconds() - cpuStart;
    }
    ~Session()
    {
        if (plugin.isLoaded()) {
            plugin.dispatch(EffectOpcode::stopProcess);
            plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
            plugin.unload();
        }
    }
    void run(long blocks)
    {
        for (long i = 0; i < blocks; ++i) {
            plugin.processReplacing(in, out, block);
            host.position += block;
        }
    }
    double peak() const
    {
        double p = 0.0;
        for (int i = 0; i < block; ++i)
            p = std::max(p, static_cast<double>(std::fabs(out[0][i])));
        return p;
    }
};

std::string benchLayout(const char* name) { return std::string(MODLET_BENCH_LAYOUTS) + "/" + name; }

// units: what one block is divided by (voices, stages).
void Render(benchmark::State& state, const std::string& layout, double units, const char* counter)
{
    Session s(layout);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    s.run(200);  // past the attacks
    if (s.peak() == 0.0) {
        state.SkipWithError("the layout is silent");
        return;
    }
    constexpr long blocksPerRound = 750;  // one second
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        s.run(blocksPerRound);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(s.out[0][0]);
    }
    const double blocks = static_cast<double>(state.iterations()) * blocksPerRound;
    state.counters["ns_per_block"] = seconds * 1e9 / blocks;
    state.counters[counter] = seconds * 1e9 / blocks / units;
    state.counters["realtime_factor"] = blocks * block / rate / seconds;
}

// The first of a process: the tables the layout needs are built here.
void Startup(benchmark::State& state, const std::string& layout)
{
    double first = -1.0, firstCPU = -1.0;
    for (auto _ : state) {
        Session s(layout);
        if (!s.error.empty()) {
            state.SkipWithError(s.error.c_str());
            return;
        }
        if (first < 0.0) {
            first = s.startupSeconds;
            firstCPU = s.startupCPUSeconds;
        }
        state.SetIterationTime(s.startupSeconds);
    }
    state.counters["first_ms"] = first * 1e3;
    state.counters["first_cpu_ms"] = firstCPU * 1e3;
}

}  // namespace

BENCHMARK_CAPTURE(Startup, synth, std::string(MODLET_SOURCE_DIR) + "/resources/layouts/synth.modlet")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(Startup, W1, benchLayout("W1.modlet"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(Startup, W2, benchLayout("W2.modlet"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(Startup, W3, benchLayout("W3.modlet"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Render, W1, benchLayout("W1.modlet"), 16.0, "ns_per_voice_per_block")
    ->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Modules: the shared constants, the chains and the mixers (not the host's
// device module).
BENCHMARK_CAPTURE(Render, W1b, benchLayout("W1b.modlet"), 100.0, "ns_per_module_per_block")
    ->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(Render, W3, benchLayout("W3.modlet"), 4020.0, "ns_per_module_per_block")
    ->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(Render, W2, benchLayout("W2.modlet"), 256.0, "ns_per_stage_per_block")
    ->Unit(benchmark::kMillisecond)->MinTime(2.0);
// W2 with one gain: what a block costs outside the chain (shell, device,
// noise).
BENCHMARK_CAPTURE(Render, W2_1, benchLayout("W2-1.modlet"), 1.0, "ns_per_block_with_one_stage")
    ->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
