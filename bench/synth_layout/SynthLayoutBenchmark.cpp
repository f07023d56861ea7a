// Sixty seconds of the example synth at 48 kHz in 64-frame blocks, through
// the host device as the plug-in calls it: the step sequencer holds a
// chord of 16 notes over every bar, and the synth's voice (note extractor
// -> oscillator -> ADSR -> biquad -> gain) runs in a polyphonic container
// of 16 voices, all sounding. Reports the real-time factor and the cost per
// sample of each voice module.
#include "LayoutBuilder.h"

#include "core/ModletGroup.h"
#include "core/Parameter.h"
#include "core/PolyphonicModlet.h"
#include "modules/midisequence/MIDIStepSequencer.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/ModletInstance.h"
#include "plugin/engine/PluginDevice.h"

#include "BenchHome.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace taviro;

namespace {

constexpr int rate = 48000;
constexpr int block = 64;
constexpr int voices = 16;
constexpr int seconds = 60;
constexpr int modulesPerVoice = 5;

struct PolySynth {
    std::unique_ptr<ModletInstance> instance;
    PolyphonicModlet* poly = nullptr;
    bool ok = false;
};

PolySynth build()
{
    bench::privateHome(MODLET_RESOURCES_DIR);
    PolySynth s;
    s.instance = std::make_unique<ModletInstance>();
    ModletInstance& inst = *s.instance;
    inst.clientSampleRate = rate;
    inst.clientBlockSize.store(block);
    inst.init();
    ModletGroup* root = inst.document->getRoot();
    Modlet* host = layouts::hostDevice(inst);
    const std::vector<ModletLink> links = root->getLinks();
    for (const ModletLink& l : links)
        root->unlinkModlets(l, true);

    layouts::Builder b(inst, root);
    auto* sequencer = dynamic_cast<MIDIStepSequencer*>(b.add("com.taviro.MidiStepSequencer", "Sequencer"));
    if (!sequencer)
        return s;
    // Sixteen notes struck on the first step and tied to the bar's end.
    const int32_t sequence = sequencer->sequenceOfChannel(0);
    for (int k = 0; k < voices; ++k) {
        const int note = 48 + 2 * k;
        sequencer->setCell(sequence, 0, note, 100);
        for (int t = 1; t < MIDIStepSequencer::stepCount; ++t)
            sequencer->setCell(sequence, t, note, -1);
    }

    // The voice group: MIDI in; the voice on output 0, the envelope's
    // activity on the last output, as the container expects.
    auto* group = new ModletGroup(root);
    group->init(&inst, root->getDSPInfo());
    group->setUniqueName("Voice");
    group->setChannels(0, 2, 1, 0, 0, 0, 0, 0);
    if (!root->addModlet(group))
        return s;
    layouts::Builder v(inst, group);
    const layouts::Voice voice = layouts::addVoice(v, "", group->uniqueName(), 0);
    v.link(voice.gain, 0, group, 0);
    v.link(voice.envelope, 1, group, 1);
    if (!v.ok())
        return s;
    root->removeModlet(group->uniqueName(), true, false);
    s.poly = new PolyphonicModlet(&inst, group, voices);
    s.poly->setUniqueName("Voices");
    s.poly->init(&inst, root->getDSPInfo());
    if (!root->addModlet(s.poly))
        return s;
    Modlet* mixer = b.add("com.taviro.MonoMixer4", "Mixer");
    b.link(sequencer, 0, s.poly, 0);
    b.link(s.poly, 0, mixer, 0);
    b.link(mixer, 0, host, 0);
    b.link(mixer, 1, host, 1);
    b.set(sequencer, MIDIStepSequencer::play, "true");
    s.ok = b.ok();
    return s;
}

struct HostBuffers {
    std::vector<float> a = std::vector<float>(block), b = std::vector<float>(block), c = std::vector<float>(block),
                       d = std::vector<float>(block);
    float* in[2] = {a.data(), b.data()};
    float* out[2] = {c.data(), d.data()};
    std::vector<HostMIDIEvent> midiIn, midiOut;
    SyncInfo sync;
    HostBuffers() { midiOut.reserve(64); }
};

int soundingVoices(const PolyphonicModlet& poly)
{
    int n = 0;
    for (size_t i = 0; i < poly.voiceCount(); ++i)
        if (const VoiceRecord* r = poly.getVoiceRecord(i); r && r->state == VoiceState::held)
            ++n;
    return n;
}

void SynthLayout(benchmark::State& state)
{
    PolySynth s = build();
    if (!s.ok) {
        state.SkipWithError("the synth could not be built");
        return;
    }
    PluginDeviceInterface* device = s.instance->pluginDevice.load();
    HostBuffers h;
    constexpr long blocks = static_cast<long>(seconds) * rate / block;
    // Past the first note-ons and the envelopes' attacks.
    for (int i = 0; i < 100; ++i)
        device->duplexCallback(h.in, h.out, block, h.midiIn, h.midiOut, h.sync);
    if (soundingVoices(*s.poly) != voices) {
        const std::string why = "only " + std::to_string(soundingVoices(*s.poly)) + " voices sound";
        state.SkipWithError(why.c_str());
        return;
    }
    int fewest = voices;
    double wallSeconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < blocks; ++i) {
            h.midiOut.clear();
            device->duplexCallback(h.in, h.out, block, h.midiIn, h.midiOut, h.sync);
            benchmark::DoNotOptimize(h.c.data());
        }
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        fewest = std::min(fewest, soundingVoices(*s.poly));
    }
    const double frames = static_cast<double>(state.iterations()) * blocks * block;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    // Seconds of audio per second of processing.
    state.counters["realtime_factor"] = frames / rate / wallSeconds;
    state.counters["ns_per_sample"] = wallSeconds * 1e9 / frames;
    state.counters["ns_per_sample_per_voice_module"] = wallSeconds * 1e9 / (frames * voices * modulesPerVoice);
    // Voices held at the end of each minute: 16 when all still sound.
    state.counters["fewest_sounding_voices"] = fewest;
}

}  // namespace

BENCHMARK(SynthLayout)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_MAIN();
