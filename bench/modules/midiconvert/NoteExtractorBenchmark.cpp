// One block of the note extractor: the block split at its MIDI events and
// the four outputs written sample by sample, with a glide and an amplitude
// ramp under way and a few notes and a pitch bend per block.
#include "modules/midiconvert/NoteExtractor.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <benchmark/benchmark.h>

namespace {

using namespace taviro;

void BM_NoteExtractorBlock(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    test::TestContext context(48000, blockSize);
    test::MIDISource source;
    source.init(&context, context.getDSPInfo());
    ModletMIDIToFreqAmp extractor;
    extractor.init(&context, context.getDSPInfo());
    extractor.addConnection(&source, {source.uniqueName(), 0, extractor.uniqueName(), 0});
    extractor.channelConnectionOperation(0, 0, 0);
    Parameter* glide = extractor.getParameter(1);
    extractor.setParameter(glide, 50.0);
    extractor.fireParameterUpdate(glide, true);
    Parameter* mode = extractor.getParameter(0);
    extractor.setParameter(mode, 3.0);
    extractor.fireParameterUpdate(mode, true);
    auto event = [](uint8_t status, uint8_t d1, uint8_t d2, int32_t offset) {
        MIDIEvent e;
        e.status = status;
        e.data1 = d1;
        e.data2 = d2;
        e.sampleOffset = offset;
        return e;
    };
    const int q = blockSize / 4;
    const std::vector<std::vector<MIDIEvent>> scripts{
        {event(0x90, 60, 100, 0), event(0xE0, 0, 70, q), event(0x90, 67, 90, 2 * q)},
        {event(0x80, 67, 0, q), event(0x90, 64, 80, 3 * q)},
        {event(0x80, 64, 0, 0), event(0x80, 60, 0, 2 * q), event(0xE0, 0, 64, 3 * q)},
        {}};
    const float* frames[4] = {};
    size_t b = 0;
    for (auto _ : state) {
        source.script = scripts[b++ % scripts.size()];
        for (const ChannelInfo& port : extractor.getChannels(1)) {
            const float* samples = nullptr;
            extractor.pullProcess(port, context.cycle, &samples, nullptr, frames, frames);
            benchmark::DoNotOptimize(samples);
        }
        context.advance();
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(BM_NoteExtractorBlock)->Arg(64)->Arg(512);

// The common case of a voice: a held note, its glide and ramp finished, no
// events in the block.
void BM_NoteExtractorHeldNote(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    test::TestContext context(48000, blockSize);
    test::MIDISource source;
    source.init(&context, context.getDSPInfo());
    ModletMIDIToFreqAmp extractor;
    extractor.init(&context, context.getDSPInfo());
    extractor.addConnection(&source, {source.uniqueName(), 0, extractor.uniqueName(), 0});
    extractor.channelConnectionOperation(0, 0, 0);
    MIDIEvent on;
    on.status = 0x90;
    on.data1 = 60;
    on.data2 = 100;
    source.script = {on};
    source.once = true;
    const float* frames[4] = {};
    auto block = [&] {
        for (const ChannelInfo& port : extractor.getChannels(1)) {
            const float* samples = nullptr;
            extractor.pullProcess(port, context.cycle, &samples, nullptr, frames, frames);
            benchmark::DoNotOptimize(samples);
        }
        context.advance();
    };
    for (int i = 0; i < 100; ++i)
        block();
    for (auto _ : state)
        block();
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(BM_NoteExtractorHeldNote)->Arg(64)->Arg(512);

}  // namespace

BENCHMARK_MAIN();
