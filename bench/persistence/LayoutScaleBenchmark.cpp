// Saving (the host chunk), loading and closing layouts of 1k, 10k and 100k
// gain modules, each with a parameter link to the next: the costs a host
// pays when it saves or reopens a session holding a very large layout.
#include "LayoutBuilder.h"

#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/ModletInstance.h"

#include "BenchHome.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace taviro;

namespace {

std::unique_ptr<ModletInstance> newInstance()
{
    bench::privateHome(MODLET_RESOURCES_DIR);
    auto instance = std::make_unique<ModletInstance>();
    instance->clientSampleRate = 48000;
    instance->clientBlockSize.store(64);
    instance->init();
    return instance;
}

std::unique_ptr<ModletInstance> buildLayout(int modules)
{
    auto instance = newInstance();
    ModletGroup* root = instance->document->getRoot();
    layouts::Builder b(*instance, root);
    Modlet* previous = nullptr;
    for (int i = 0; i < modules; ++i) {
        Modlet* gain = b.add("com.taviro.Gain", "Gain" + std::to_string(i + 1));
        if (!gain)
            return nullptr;
        if (previous)
            ParameterPool::getInstance()->linkParameters(previous->getParameter(0), gain->getParameter(0), nullptr,
                                                         true);
        previous = gain;
    }
    return instance;
}

std::vector<uint8_t> chunkOf(ModletInstance& instance)
{
    const void* data = nullptr;
    size_t size = 0;
    if (!instance.document->saveDocumentChunk(&data, &size))
        return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

void saveChunk(benchmark::State& state)
{
    auto instance = buildLayout(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(chunkOf(*instance).size());
}

void loadChunk(benchmark::State& state)
{
    std::vector<uint8_t> chunk;
    {
        auto built = buildLayout(static_cast<int>(state.range(0)));
        chunk = chunkOf(*built);
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto instance = newInstance();
        state.ResumeTiming();
        benchmark::DoNotOptimize(instance->document->openDocumentChunk(chunk.data(), chunk.size()));
        state.PauseTiming();
        instance.reset();
        state.ResumeTiming();
    }
}

void closeLayout(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto instance = buildLayout(static_cast<int>(state.range(0)));
        state.ResumeTiming();
        instance.reset();
    }
}

}  // namespace

BENCHMARK(saveChunk)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(loadChunk)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(closeLayout)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
