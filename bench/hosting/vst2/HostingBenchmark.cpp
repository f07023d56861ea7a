// Hosting overhead per block: Debian's plug-ins run as modules (time
// information, event list, input copies, the guarded call, the pull)
// against the same plug-ins called directly with the same buffers, at 64
// frames. Both read silent inputs, so only the hosting differs.
//
//   bench_hosting_vst2 [--benchmark_filter=...]
#include "support/TestContext.h"
#include "support/TestModules.h"

#include "hosting/vst2/ModletVST.h"
#include "hosting/vst2/VSTHostCallback.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using namespace taviro;

namespace {

constexpr int frames = 64;

// The direct caller answers the time request as the module does, so that
// plug-ins which follow the transport do the same work in both cases.
vst2::VstTimeInfo directTime{};

intptr_t directHost(vst2::AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    if (opcode == 7) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        directTime.sampleRate = 44100.0;
        directTime.nanoSeconds = static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
        directTime.tempo = 120.0;
        directTime.timeSigNumerator = directTime.timeSigDenominator = 4;
        directTime.flags = 0x2F00;
        return reinterpret_cast<intptr_t>(&directTime);
    }
    if (opcode == 17)
        return frames;
    return vst2host::hostCallback(e, opcode, index, value, ptr, opt);
}

const char* const bundles[] = {"/usr/lib/vst/ZamTube-vst.so", "/usr/lib/lxvst/DragonflyEarlyReflections-vst.so",
                               "/usr/lib/vst/MVerb-vst.so"};

void BM_DirectCall(benchmark::State& state)
{
    const char* path = bundles[state.range(0)];
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    auto entry = lib ? reinterpret_cast<vst2::EntryProc>(dlsym(lib, "VSTPluginMain")) : nullptr;
    if (!entry && lib)
        entry = reinterpret_cast<vst2::EntryProc>(dlsym(lib, "main"));
    vst2::AEffect* e = entry ? entry(&directHost) : nullptr;
    if (!e) {
        state.SkipWithError("plug-in not installed");
        return;
    }
    state.SetLabel(path);
    e->dispatcher(e, vst2::EffectOpcode::open, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, vst2::EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
    e->dispatcher(e, vst2::EffectOpcode::setBlockSize, 0, frames, nullptr, 0.0f);
    e->dispatcher(e, vst2::EffectOpcode::mainsChanged, 0, 1, nullptr, 0.0f);
    const int ins = std::max(e->numInputs, 2), outs = std::max(e->numOutputs, 2);
    std::vector<std::vector<float>> in(static_cast<size_t>(ins), std::vector<float>(frames)),
        out(static_cast<size_t>(outs), std::vector<float>(frames));
    std::vector<float*> ip, op;
    for (auto& v : in)
        ip.push_back(v.data());
    for (auto& v : out)
        op.push_back(v.data());
    for (auto _ : state) {
        e->processReplacing(e, ip.data(), op.data(), frames);
        benchmark::DoNotOptimize(op[0][0]);
    }
    e->dispatcher(e, vst2::EffectOpcode::mainsChanged, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, vst2::EffectOpcode::close, 0, 0, nullptr, 0.0f);
}

void BM_HostedModule(benchmark::State& state)
{
    const char* path = bundles[state.range(0)];
    test::TestContext context(44100, frames);
    auto m = std::make_unique<ModletVST>("0", "Bench", "Bench", path);
    m->setUniqueName("BenchPlug" + std::to_string(state.range(0)));
    if (!m->init(&context, context.getDSPInfo())) {
        state.SkipWithError("plug-in not installed");
        return;
    }
    state.SetLabel(path);
    m->start();
    // Unconnected inputs read silence, as the direct call's zeroed inputs.
    if (state.range(1) == 0) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(context.pullSample(m.get(), 0));
            context.advance();
        }
    } else {
        // The module's own block step alone, without the engine's pull.
        for (auto _ : state) {
            m->process();
            benchmark::DoNotOptimize(m->sampleOutput(0)[0]);
        }
    }
    m->stop();
}

}  // namespace

BENCHMARK(BM_DirectCall)->DenseRange(0, 2)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_HostedModule)->ArgsProduct({{0, 1, 2}, {0, 1}})->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
