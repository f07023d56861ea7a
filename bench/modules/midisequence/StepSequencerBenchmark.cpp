// One block of the step sequencer: its sync source update (the block's
// window of the pattern, with a pattern load at every wrap) and the hand-
// over to its output, with every channel playing a busy sequence.
#include "modules/midisequence/MIDIStepSequencer.h"
#include "support/TestContext.h"

#include <benchmark/benchmark.h>

namespace {

using namespace taviro;

void BM_StepSequencerBlock(benchmark::State& state)
{
    test::TestContext context(48000, static_cast<int>(state.range(0)));
    MIDIStepSequencer sequencer;
    sequencer.init(&context, context.getDSPInfo());
    for (int s = 0; s < 16; ++s)
        for (int t = 0; t < 32; ++t)
            for (int k = 0; k < 4; ++k)
                sequencer.setCell(s, t, 36 + s * 4 + k, t % 4 == 3 ? 0 : static_cast<int8_t>(64 + t));
    Parameter* play = sequencer.getParameter(MIDIStepSequencer::play);
    sequencer.setParameter(play, true);
    sequencer.fireParameterUpdate(play, true);
    std::vector<MIDIEvent> out;
    out.reserve(4096);
    const float* frames[4] = {};
    const ChannelInfo& port = sequencer.getChannels(1)[0];
    int64_t events = 0;
    for (auto _ : state) {
        context.syncSources.updateAll();
        const float* samples = nullptr;
        sequencer.pullProcess(port, context.cycle, &samples, &out, frames, frames);
        events += static_cast<int64_t>(out.size());
        out.clear();
        context.advance();
    }
    state.counters["events/block"] = benchmark::Counter(static_cast<double>(events) / state.iterations());
}
BENCHMARK(BM_StepSequencerBlock)->Arg(64)->Arg(512);

}  // namespace

BENCHMARK_MAIN();
