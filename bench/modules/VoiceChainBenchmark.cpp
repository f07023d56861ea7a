// Sixteen synth voices sounding at once, each a chain of note extractor,
// oscillator, ADSR envelope, biquad low pass and gain, mixed by a 16-strip
// mono mixer and pulled block by block through the core's pull step, at
// 48 kHz with 64-frame blocks. ns_per_voice_sample is what one voice costs
// per sample (modules and pull); realtime_factor is how many times faster
// than real time the whole layout runs on one core.
#include "core/ModletGroup.h"
#include "modules/control/Constant.h"
#include "modules/filters/ADSREnvelope.h"
#include "modules/filters/Filter.h"
#include "modules/generators/ToneGenerator.h"
#include "modules/midiconvert/NoteExtractor.h"
#include "modules/mixing/Gain.h"
#include "modules/mixing/MixerStereoOut.h"
#include "support/ModuleGraph.h"
#include "support/TestModules.h"

#include <benchmark/benchmark.h>

using namespace taviro;
using namespace taviro::test;

namespace {

constexpr int sampleRate = 48000;
constexpr int blockSize = 64;
constexpr unsigned voices = 16;

struct VoiceChain : ModuleGraph {
    Modlet* mixer = nullptr;

    VoiceChain(int waveType, int firstNote) : ModuleGraph(sampleRate, blockSize)
    {
        mixer = add(new MixerStereoOut(voices, 1));
        auto* cutoff = add(new Constant);
        set(cutoff, Constant::valueId, 2400.0);
        for (unsigned v = 0; v < voices; ++v) {
            auto* notes = add(new MIDISource);
            MIDIEvent on;
            on.status = 0x90;
            on.data1 = static_cast<uint8_t>(firstNote + 2 * static_cast<int>(v));
            on.data2 = 100;
            notes->script.push_back(on);
            notes->once = true;
            auto* extractor = add(new ModletMIDIToFreqAmp);
            auto* osc = add(new ToneGenerator);
            set(osc, ToneGenerator::waveTypeId, waveType);
            auto* envelope = add(new ADSREnvelope);
            auto* filter = add(new Filter);
            auto* gain = add(new Gain);
            set(gain, Gain::amplitudeId, 0.5);
            link(notes, 0, extractor, 0);
            link(extractor, ModletMIDIToFreqAmp::frequency, osc, ToneGenerator::frequencyInput);
            link(extractor, ModletMIDIToFreqAmp::gate, envelope, GateEnvelope::gateInput);
            link(extractor, ModletMIDIToFreqAmp::trigger, envelope, GateEnvelope::retriggerInput);
            link(envelope, GateEnvelope::envelopeOutput, osc, ToneGenerator::amplitudeInput);
            link(osc, 0, filter, Filter::signalInput);
            link(cutoff, 0, filter, Filter::frequencyInput);
            link(filter, 0, gain, 0);
            link(filter, 0, gain, 1);
            link(gain, 0, mixer, v);
        }
        // Past attack, decay and every ramp: all voices sustain.
        for (int b = 0; b < sampleRate / blockSize; ++b)
            block();
    }
    void block()
    {
        benchmark::DoNotOptimize(context.pullSample(mixer, 0));
        context.advance();
    }
};

void run(benchmark::State& state, int firstNote)
{
    VoiceChain chain(static_cast<int>(state.range(0)), firstNote);
    for (auto _ : state)
        chain.block();
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        voices * blockSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(blockSize) / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

void voiceChain(benchmark::State& state) { run(state, 40); }

// The notes of the synth layout's benchmark (48, 50, ... 78): a saw's cost
// depends on the pitch, as higher notes read two rows more often, so this
// is the figure to hold bench_synth_layout against.
void voiceChainLayoutNotes(benchmark::State& state) { run(state, 48); }

}  // namespace

BENCHMARK(voiceChain)->ArgName("wave")->Arg(ToneGenerator::saw)->Arg(ToneGenerator::sine);
BENCHMARK(voiceChainLayoutNotes)->ArgName("wave")->Arg(ToneGenerator::saw);
BENCHMARK_MAIN();
