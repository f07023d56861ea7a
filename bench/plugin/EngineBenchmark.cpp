// Cost per host block of a layout of 100 pass-through modules between the
// host device's first output and first input, called directly (host block
// = engine block), through the router that chooses the way as the plug-in
// has it (direct, so its own cost per block shows against Direct), and
// through the re-blocking adapter.
#include "core/ModletGroup.h"
#include "plugin/engine/HostBlockRouter.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/ModletInstance.h"
#include "plugin/engine/PluginDevice.h"
#include "plugin/engine/SlaveAdapter.h"
#include "support/TestModules.h"

#include "BenchHome.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

using namespace taviro;

namespace {

std::unique_ptr<ModletInstance> layout(int engineBlock)
{
    bench::privateHome(MODLET_RESOURCES_DIR);
    auto inst = std::make_unique<ModletInstance>();
    inst->clientBlockSize.store(engineBlock);
    inst->init();
    auto* device = dynamic_cast<PluginDevice*>(inst->pluginDevice.load());
    ModletGroup* root = inst->document->getRoot();
    root->unlinkModlets({device->uniqueName(), 0, device->uniqueName(), 0}, true);
    std::string previous = device->uniqueName();
    for (int i = 0; i < 100; ++i) {
        auto* p = new test::PassThrough(1, 0);
        p->init(inst.get(), inst->getDSPInfo());
        root->addModlet(p);
        root->linkModlets({previous, 0, p->uniqueName(), 0}, true);
        previous = p->uniqueName();
    }
    root->linkModlets({previous, 0, device->uniqueName(), 0}, true);
    return inst;
}

// Hands engine blocks over as the plug-in object does: in place when
// aligned, else through aligned copies.
class AlignedCopy : public SlaveAdapterListener {
public:
    explicit AlignedCopy(PluginDeviceInterface* d) : device(d)
    {
        for (int c = 0; c < 2; ++c) {
            in[c] = static_cast<float*>(std::aligned_alloc(16, 2048 * sizeof(float)));
            out[c] = static_cast<float*>(std::aligned_alloc(16, 2048 * sizeof(float)));
        }
    }
    ~AlignedCopy() override
    {
        for (int c = 0; c < 2; ++c) {
            std::free(in[c]);
            std::free(out[c]);
        }
    }
    void process(float** inputs, float** outputs, int frames, std::vector<HostMIDIEvent>& midiIn,
                 std::vector<HostMIDIEvent>& midiOut, SyncInfo& sync) override
    {
        auto aligned = [](float* const* p) {
            return ((reinterpret_cast<uintptr_t>(p[0]) | reinterpret_cast<uintptr_t>(p[1])) & 15u) == 0;
        };
        if (aligned(inputs) && aligned(outputs)) {
            device->duplexCallback(inputs, outputs, frames, midiIn, midiOut, sync);
            return;
        }
        for (int c = 0; c < 2; ++c)
            std::memcpy(in[c], inputs[c], static_cast<size_t>(frames) * sizeof(float));
        device->duplexCallback(in, out, frames, midiIn, midiOut, sync);
        for (int c = 0; c < 2; ++c)
            std::memcpy(outputs[c], out[c], static_cast<size_t>(frames) * sizeof(float));
    }
    PluginDeviceInterface* device;
    float* in[2];
    float* out[2];
};

struct HostBuffers {
    explicit HostBuffers(int n) : a(static_cast<size_t>(n), 0.1f), b(static_cast<size_t>(n), 0.2f), c(static_cast<size_t>(n)), d(static_cast<size_t>(n))
    {
        midiOut.reserve(64);
    }
    std::vector<float> a, b, c, d;
    float* in[2] = {a.data(), b.data()};
    float* out[2] = {c.data(), d.data()};
    std::vector<HostMIDIEvent> midiIn, midiOut;
    SyncInfo sync;
};

void Direct(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    auto inst = layout(n);
    PluginDeviceInterface* device = inst->pluginDevice.load();
    HostBuffers h(n);
    for (auto _ : state) {
        device->duplexCallback(h.in, h.out, n, h.midiIn, h.midiOut, h.sync);
        benchmark::DoNotOptimize(h.c.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void Routed(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    auto inst = layout(n);
    PluginDeviceInterface* device = inst->pluginDevice.load();
    SlaveAdapter adapter(2, 2, n, n, device);
    HostBlockRouter router(adapter, *device, 2, 2, true, inst.get(), "bench");
    HostBuffers h(n);
    for (auto _ : state) {
        h.midiOut.clear();
        router.process(h.in, h.out, n, h.midiIn, h.sync, false, 48000.0, h.midiOut);
        benchmark::DoNotOptimize(h.c.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void Reblocked(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    int engine = 32;
    while (engine < n)
        engine <<= 1;
    auto inst = layout(engine);
    AlignedCopy listener(inst->pluginDevice.load());
    SlaveAdapter adapter(2, 2, engine, n, &listener);
    HostBuffers h(n);
    for (auto _ : state) {
        h.midiOut.clear();
        adapter.process(h.in, h.out, n, h.midiIn, h.sync, h.midiOut);
        benchmark::DoNotOptimize(h.c.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(Direct)->Arg(64)->Arg(512);
BENCHMARK(Routed)->Arg(64)->Arg(512);
BENCHMARK(Reblocked)->Arg(64)->Arg(441)->Arg(512);
BENCHMARK_MAIN();
