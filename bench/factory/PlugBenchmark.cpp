// One block of the example plug-in's Scaler hosted by ModletPlug: the copy
// of MIDI events into and out of the boundary's buffers with their sort,
// the spectral port tables and the call itself, at 0, 64 and 512 events
// per block and several block sizes.
#include "core/ModletGroup.h"
#include "factory/plug/ModletPlug.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <benchmark/benchmark.h>

using namespace taviro;
using namespace taviro::test;

namespace {

void scalerBlock(benchmark::State& state)
{
    TestContext context(48000, static_cast<int>(state.range(1)));
    ModletGroup root;
    root.init(&context, context.getDSPInfo());
    auto* plug = new ModletPlug("com.example.Scaler", "Scaler", EXAMPLE_BUNDLE);
    if (!plug->init(&context, context.getDSPInfo())) {
        state.SkipWithError("example plug-in not loaded");
        delete plug;
        return;
    }
    root.addModlet(plug);
    auto* source = new ConstantSource(0.5f);
    source->init(&context, context.getDSPInfo());
    root.addModlet(source);
    auto* midi = new MIDISource();
    midi->init(&context, context.getDSPInfo());
    root.addModlet(midi);
    root.linkModlets({source->uniqueName(), 0, plug->uniqueName(), 0}, false);
    root.linkModlets({midi->uniqueName(), 0, plug->uniqueName(), 1}, false);
    const auto events = static_cast<size_t>(state.range(0));
    for (size_t i = 0; i < events; ++i) {
        MIDIEvent e;
        e.status = 0x90;
        e.data1 = static_cast<uint8_t>(i % 128);
        e.data2 = 100;
        e.sampleOffset = static_cast<int32_t>(i % context.dsp->blockSize);
        midi->script.push_back(e);
    }
    const ChannelInfo port = plug->getChannels(1)[0];
    for (auto _ : state) {
        const float* out = nullptr;
        std::vector<MIDIEvent> none;
        const float* frames[16] = {};
        plug->pullProcess(port, context.cycle, &out, &none, frames, frames);
        benchmark::DoNotOptimize(out);
        context.advance();
    }
}

}  // namespace

BENCHMARK(scalerBlock)->ArgsProduct({{0, 64, 512}, {64, 512}});
BENCHMARK_MAIN();
