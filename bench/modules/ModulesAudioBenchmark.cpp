// Cost of one block (and of one sample) of each audio-side module at
// 48 kHz with 64-frame blocks, in the steady state: ramps and fades over,
// inputs fed by ordinary signals. The counter ns_per_sample is what one
// module adds per sample of a voice.
#include "core/ModletGroup.h"
#include "modules/control/BinaryOperator.h"
#include "modules/control/Constant.h"
#include "modules/filters/ADSREnvelope.h"
#include "modules/filters/AllpassFilter.h"
#include "modules/filters/CombFilter.h"
#include "modules/filters/AHDSREnvelope.h"
#include "modules/filters/Filter.h"
#include "modules/generators/ToneGenerator.h"
#include "modules/midiconvert/NoteExtractor.h"
#include "modules/mixing/AudioMatrix.h"
#include "modules/mixing/AudioMatrix2.h"
#include "modules/mixing/Gain.h"
#include "modules/mixing/MixerITUOut.h"
#include "modules/mixing/MixerStereoOut.h"
#include "modules/mixing/MixerStraightOut.h"
#include "support/ModuleGraph.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace taviro;
using namespace taviro::test;

namespace {

constexpr int sampleRate = 48000;
constexpr int blockSize = 64;

// A block source with a fixed signal per block.
class BlockSource : public Modlet {
public:
    explicit BlockSource(std::function<float(uint32_t)> f) : f(std::move(f))
    {
        setTypeId("com.taviro.bench.BlockSource");
        mutablePortCounts().sampleOut = 1;
    }
    void process() override
    {
        float* out = sampleOutput(0);
        for (uint32_t i = 0; i < getDSPInfo()->blockSize; ++i)
            out[i] = f(i);
    }
    std::function<float(uint32_t)> f;
};

struct Bench : ModuleGraph {
    Modlet* module = nullptr;
    Bench() : ModuleGraph(sampleRate, blockSize) {}
    void feed(uint32_t input, std::function<float(uint32_t)> f)
    {
        link(add(new BlockSource(std::move(f))), 0, module, input);
    }
    void set(int id, double v) { ModuleGraph::set(module, id, v); }
    // Pulls a second of blocks (ramps and fades end), then times process().
    void run(benchmark::State& state, bool singleSamples = false)
    {
        for (int b = 0; b < sampleRate / blockSize; ++b) {
            context.pullSample(module, 0);
            context.advance();
        }
        if (singleSamples) {
            for (uint32_t k = 0; k < module->portCounts().sampleIn; ++k)
                module->sampleInputValue(k) = module->sampleInput(k)[k % blockSize];
            for (auto _ : state) {
                for (int i = 0; i < blockSize; ++i)
                    module->processSample();
                benchmark::DoNotOptimize(module->sampleOutputValue(0));
            }
        } else {
            for (auto _ : state) {
                module->process();
                benchmark::DoNotOptimize(module->sampleOutput(0)[0]);
            }
        }
        state.counters["ns_per_sample"] =
            benchmark::Counter(blockSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
};

float audio(uint32_t i) { return 0.5f * std::sin(0.05f * float(i)); }

void gain(benchmark::State& state)
{
    Bench b;
    b.module = b.add(new Gain);
    b.feed(0, audio);
    b.feed(1, audio);
    b.set(Gain::amplitudeId, 0.5);
    b.run(state, state.range(0) != 0);
}

template <class M, int strips, int channels>
void mixer(benchmark::State& state)
{
    Bench b;
    if constexpr (channels == 0)
        b.module = b.add(new M(strips));
    else
        b.module = b.add(new M(strips, channels));
    for (uint32_t k = 0; k < b.module->portCounts().sampleIn; ++k)
        b.feed(k, audio);
    b.set(Mixer::panId(1), 0.3);
    b.run(state);
}

void audioMatrix(benchmark::State& state)
{
    Bench b;
    auto* m = b.add(new AudioMatrix);
    b.module = m;
    for (uint32_t k = 0; k < 8; ++k)
        b.feed(k, audio);
    for (int i = 0; i < 8; ++i)
        b.set(i * 8 + (i + 3) % 8, 1.0);
    b.run(state);
}

void audioMatrix64Stereo(benchmark::State& state)
{
    Bench b;
    auto* m = b.add(new AudioMatrix2(64, true));
    b.module = m;
    for (uint32_t k = 0; k < 4; ++k)
        b.feed(k, audio);
    b.set(0 * 64 + 5, 1.0);
    b.set(1 * 64 + 5, 1.0);
    b.run(state);
}

void oscillator(benchmark::State& state)
{
    Bench b;
    b.module = b.add(new ToneGenerator);
    b.set(ToneGenerator::waveTypeId, static_cast<double>(state.range(0)));
    b.feed(ToneGenerator::frequencyInput, [](uint32_t) { return 220.0f; });
    b.feed(ToneGenerator::amplitudeInput, [](uint32_t) { return 0.8f; });
    b.run(state, state.range(1) != 0);
}

// Sixteen band-limited oscillators at sixteen notes, as in a played chord:
// each reads rows of its own, so the tables no longer sit in the nearest
// cache as they do for the single oscillator above. Chord 0 spreads the
// voices by fourths from 110 Hz to 8.4 kHz; chord 1 is the layout
// benchmark's (whole tones from MIDI note 48, 131 to 740 Hz, rows with
// more harmonics). avx2 0 takes the plain x86-64 steady loop. Counter: ns per
// voice per 64-frame block.
void oscillatorVoices(benchmark::State& state)
{
    const bool layoutChord = state.range(1) != 0;
    // The plain x86-64 steady loop against the one chosen at load.
    const bool wide = ToneGenerator::useWideSteadyLoop(state.range(2) != 0);
    constexpr int voices = 16;
    std::vector<std::unique_ptr<Bench>> benches;
    for (int v = 0; v < voices; ++v) {
        auto b = std::make_unique<Bench>();
        b->module = b->add(new ToneGenerator);
        b->set(ToneGenerator::waveTypeId, static_cast<double>(state.range(0)));
        const float note = layoutChord ? 440.0f * std::pow(2.0f, static_cast<float>(48 + 2 * v - 69) / 12.0f)
                                       : 110.0f * std::pow(2.0f, static_cast<float>(v * 5) / 12.0f);
        b->feed(ToneGenerator::frequencyInput, [note](uint32_t) { return note; });
        b->feed(ToneGenerator::amplitudeInput, [](uint32_t) { return 0.8f; });
        for (int k = 0; k < sampleRate / blockSize; ++k) {
            b->context.pullSample(b->module, 0);
            b->context.advance();
        }
        benches.push_back(std::move(b));
    }
    for (auto _ : state)
        for (auto& b : benches) {
            b->module->process();
            benchmark::DoNotOptimize(b->module->sampleOutput(0)[0]);
        }
    state.counters["ns_per_voice_block"] =
        benchmark::Counter(voices, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    ToneGenerator::useWideSteadyLoop(wide);
}

void biquad(benchmark::State& state)
{
    Bench b;
    b.module = b.add(new Filter);
    b.set(Filter::filterTypeId, 0);
    b.feed(Filter::signalInput, audio);
    b.feed(Filter::frequencyInput, [](uint32_t) { return 1200.0f; });
    b.feed(Filter::bandwidthInput, [](uint32_t) { return 0.7f; });
    b.run(state, state.range(0) != 0);
}

template <class E>
void envelope(benchmark::State& state)
{
    Bench b;
    b.module = b.add(new E);
    // The gate is on for half of every block: attacks and releases alternate.
    b.feed(GateEnvelope::gateInput, [](uint32_t i) { return i < blockSize / 2 ? 1.0f : 0.0f; });
    b.run(state, state.range(0) != 0);
}

// A held note: the gate stays on and the envelope sustains.
template <class E>
void heldEnvelope(benchmark::State& state)
{
    Bench b;
    b.module = b.add(new E);
    b.feed(GateEnvelope::gateInput, [](uint32_t) { return 1.0f; });
    b.run(state);
}

// An envelope in a long straight segment for the whole timed run: the
// decay with the gate held (arg 0) or the release after it (arg 1). The
// run is cut to fewer blocks than the segment lasts.
template <class E>
void rampingEnvelope(benchmark::State& state)
{
    const bool release = state.range(0) != 0;
    Bench b;
    b.module = b.add(new E);
    const GateEnvelope::Ids& ids = static_cast<E*>(b.module)->ids();
    b.set(ids.attack, 1.0);
    b.set(ids.decay, 60000.0);
    b.set(ids.sustain, release ? 100.0 : 0.0);
    b.set(ids.release, 60000.0);
    // The gate goes off after the first half second when releasing.
    auto samples = std::make_shared<int64_t>(0);
    b.feed(GateEnvelope::gateInput, [samples, release](uint32_t) {
        return !release || (*samples)++ < sampleRate / 2 ? 1.0f : 0.0f;
    });
    b.run(state);
}

// A note extractor with no MIDI arriving: every output holds its value.
void noteExtractor(benchmark::State& state)
{
    Bench b;
    b.module = b.add(new ModletMIDIToFreqAmp);
    b.run(state);
}

void constant(benchmark::State& state)
{
    Bench b;
    b.module = b.add(new Constant);
    b.set(Constant::valueId, 0.25);
    b.run(state);
}

void binaryOperator(benchmark::State& state)
{
    Bench b;
    b.module = b.add(new BinaryOperator);
    b.set(BinaryOperator::operatorId, static_cast<double>(state.range(0)));
    b.feed(0, audio);
    b.feed(1, [](uint32_t i) { return 0.1f + 0.01f * float(i); });
    b.run(state);
}

}  // namespace

BENCHMARK(gain)->ArgName("single")->Arg(0)->Arg(1);
BENCHMARK(mixer<MixerStereoOut, 8, 1>)->Name("MonoMixer8");
BENCHMARK(mixer<MixerStereoOut, 8, 2>)->Name("StereoMixer8");
BENCHMARK(mixer<MixerStereoOut, 32, 2>)->Name("StereoMixer32");
BENCHMARK(mixer<MixerITUOut, 8, 1>)->Name("MonoITUMixer8");
BENCHMARK(mixer<MixerStraightOut, 8, 0>)->Name("MultiGain8");
BENCHMARK(audioMatrix)->Name("AudioMatrix");
BENCHMARK(audioMatrix64Stereo)->Name("AudioMatrix2S_64");
BENCHMARK(oscillator)->ArgNames({"wave", "single"})->Args({0, 0})->Args({2, 0})->Args({3, 0})->Args({1, 0})->Args({4, 0})
    ->Args({2, 1});
BENCHMARK(oscillatorVoices)
    ->ArgNames({"wave", "chord", "avx2"})
    ->Args({2, 0, 1})
    ->Args({3, 0, 1})
    ->Args({2, 1, 1})
    ->Args({2, 1, 0});
BENCHMARK(biquad)->ArgName("single")->Arg(0)->Arg(1);
BENCHMARK(envelope<ADSREnvelope>)->Name("ADSREnvelope")->ArgName("single")->Arg(0)->Arg(1);
BENCHMARK(envelope<AHDSREnvelope>)->Name("AHDSREnvelope")->ArgName("single")->Arg(0);
BENCHMARK(heldEnvelope<ADSREnvelope>)->Name("ADSREnvelopeHeld");
BENCHMARK(rampingEnvelope<ADSREnvelope>)->Name("ADSREnvelopeRamp")->ArgName("release")->Arg(0)->Arg(1)->Iterations(40000);
BENCHMARK(noteExtractor)->Name("NoteExtractor");
BENCHMARK(mixer<MixerStereoOut, 4, 1>)->Name("MonoMixer4");
BENCHMARK(constant)->Name("Constant");
BENCHMARK(binaryOperator)->ArgName("op")->Arg(0)->Arg(3)->Arg(10);

namespace {
// A mono mixer of four strips with only the first one linked (the others on
// the silent block), as a polyphonic container's sum goes into it.
void mixerOneLinked(benchmark::State& state)
{
    Bench b;
    b.module = b.add(new MixerStereoOut(4, 1));
    b.feed(0, audio);
    b.set(Mixer::panId(0), 0.3);
    b.run(state);
}
}  // namespace
BENCHMARK(mixerOneLinked)->Name("MonoMixer4OneLinked");

namespace {
// The whole-sample delay filters at 10 ms.
template <class F>
void millisecondDelay(benchmark::State& state)
{
    Bench b;
    b.module = b.add(new F);
    b.feed(F::signalInput, audio);
    b.feed(F::delayInput, [](uint32_t) { return 10.0f; });
    b.run(state, state.range(0) != 0);
}
}  // namespace
BENCHMARK(millisecondDelay<AllpassFilter>)->Name("AllpassFilter")->ArgName("single")->Arg(0)->Arg(1);
BENCHMARK(millisecondDelay<CombFilter>)->Name("CombFilter")->ArgName("single")->Arg(0)->Arg(1);

BENCHMARK_MAIN();
