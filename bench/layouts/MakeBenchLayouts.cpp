// modlet-bench-layouts: writes the benchmark layouts.
//
//   modlet-bench-layouts RESOURCES_DIR OUT_DIR
//
// W1: a step sequencer holds a chord of 16 notes over every bar; a
// polyphonic container of 16 voices (note extractor -> band-limited saw
// whose amplitude is an ADSR envelope -> biquad low-pass -> gain), all
// sounding, into a stereo mixer and the host outputs.
// W1b: W1 as a user wires it by hand, without the container: 16 chains
// (frequency constant -> band-limited saw, ADSR on a held gate, multiply,
// biquad low-pass, gain of 0.5) into a 16-input mixer, about 100 modules.
// W1n: W1b with "Band Limited" off, the saws reading the plain table.
// W2: white noise through 256 gains of 0.999 in series, to both outputs.
// W2-1: the same with one gain, for the cost of a block outside the chain.
// W3: 250 voices of 16 modules (frequency constant -> saw -> low-pass ->
// multiply by an ADSR -> 11 gains of 0.9) into a tree of 16-input mixers,
// about 4000 modules.
#include "LayoutBuilder.h"

#include "core/ModletGroup.h"
#include "core/PolyphonicModlet.h"
#include "modules/control/BinaryOperator.h"
#include "modules/generators/ToneGenerator.h"
#include "modules/midisequence/MIDIStepSequencer.h"
#include "modules/mixing/Gain.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/ModletInstance.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace taviro;

namespace {

// One count serves three places: the notes of the W1 chord, the voices of its container and the
// chains of W1b and W1n. Each hand-wired chain takes its own input of a 16-input mixer, so a
// larger value would run past the last input.
constexpr int voices = 16;
constexpr int stages = 256;
// 250 voices fill 15 mixers and 10 inputs of a sixteenth, and the 16 mixers take all the inputs of
// the master. 256 is therefore the most this two-level tree can hold.
constexpr int bigVoices = 250;
// With the constant, saw, filter, envelope and multiply this makes 5 + 11 = 16 modules per voice.
constexpr int bigVoiceGains = 11;
constexpr int mixerInputs = 16;

// Parameter ids and inputs the hand-wired chains set.
constexpr int attackMs = 0, decayMs = 1, sustainPercent = 2, releaseMs = 3;
constexpr int filterType = 0, lowPass = 0;
constexpr uint32_t filterSignal = 0, filterFrequency = 1;
constexpr uint32_t envelopeGate = 0;

// Equal temperament around note 69 at 440 Hz: note 48 gives about 130.8 Hz and note 78 about 740
// Hz. Fractions are allowed, and W3 uses quarter semitones.
double noteFrequency(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// Drops the links only. No module is removed here, and the builders look up the host device after
// this call.
ModletGroup* emptyRoot(ModletInstance& inst)
{
    ModletGroup* root = inst.document->getRoot();
    for (const ModletLink& l : root->getLinks())
        root->unlinkModlets(l, true);
    return root;
}

// The voice is first built as an ordinary group inside the root, then taken out and handed to the
// polyphonic container, which goes into the root in its place.
bool buildW1(ModletInstance& inst)
{
    ModletGroup* root = emptyRoot(inst);
    Modlet* host = layouts::hostDevice(inst);
    layouts::Builder b(inst, root);
    auto* sequencer = dynamic_cast<MIDIStepSequencer*>(b.add("com.taviro.MidiStepSequencer", "Sequencer"));
    // The cast yields null both for a module that was not made and for one of another type, so
    // this one test covers both.
    if (!sequencer || !host)
        return false;
    const int32_t sequence = sequencer->sequenceOfChannel(0);
    // The chord is 16 whole tones, notes 48, 50 and so on up to 78. Step 0 gets the value 100 and
    // each later step gets -1, which is why the inner loop starts at 1.
    for (int k = 0; k < voices; ++k) {
        const int note = 48 + 2 * k;
        sequencer->setCell(sequence, 0, note, 100);
        for (int t = 1; t < MIDIStepSequencer::stepCount; ++t)
            sequencer->setCell(sequence, t, note, -1);
    }
    auto* group = new ModletGroup(root);
    group->init(&inst, root->getDSPInfo());
    group->setUniqueName("Voice");
    group->setChannels(0, 2, 1, 0, 0, 0, 0, 0);
    if (!root->addModlet(group))
        return false;
    layouts::Builder v(inst, group);
    // The name is read back from the group after it was added, so the voice gets the one the group
    // really holds.
    const layouts::Voice voice = layouts::addVoice(v, "", group->uniqueName(), 0);
    // Output 0 of the group carries the sound and output 1 the envelope. Only output 0 of the
    // container is linked to the mixer below.
    v.link(voice.gain, 0, group, 0);
    v.link(voice.envelope, 1, group, 1);
    if (!v.ok())
        return false;
    // The group is used again on the next line, so taking it out of the root has to leave the
    // object itself alive.
    root->removeModlet(group->uniqueName(), true, false);
    auto* poly = new PolyphonicModlet(&inst, group, voices);
    poly->setUniqueName("Voices");
    poly->init(&inst, root->getDSPInfo());
    if (!root->addModlet(poly))
        return false;
    // The container delivers its voices on one output, so a single mixer input is enough here,
    // unlike the 16 of the hand-wired layout.
    Modlet* mixer = b.add("com.taviro.MonoMixer4", "Mixer");
    b.link(sequencer, 0, poly, 0);
    b.link(poly, 0, mixer, 0);
    b.link(mixer, 0, host, 0);
    b.link(mixer, 1, host, 1);
    // Plays with the host's transport.
    b.follow(sequencer, host);
    return b.ok();
}

// The modules every hand-wired chain shares: a held gate, the saws' level
// and the filters' cutoff.
struct Shared {
    // Constant 1.0 into the gate of each envelope, so no envelope ever gets to its release.
    Modlet* gate = nullptr;
    Modlet* level = nullptr;
    Modlet* cutoff = nullptr;
};

Shared addShared(layouts::Builder& b)
{
    // The braces fill the fields in the order they are declared, so reordering Shared without this
    // line would swap the constants silently.
    return {b.constant("Gate", 1.0), b.constant("Level", 1.0), b.constant("Cutoff", 1800.0)};
}

// As the gate is held, the 4 ms attack and 150 ms decay run once and the level then stays at the
// 50 percent sustain.
Modlet* addEnvelope(layouts::Builder& b, const Shared& shared, const std::string& name)
{
    Modlet* envelope = b.add("com.taviro.ADSREnvelope", name);
    b.set(envelope, attackMs, "4");
    b.set(envelope, decayMs, "150");
    b.set(envelope, sustainPercent, "50");
    b.set(envelope, releaseMs, "60");
    b.link(shared.gate, 0, envelope, envelopeGate);
    return envelope;
}

// Frequency constant and saw at full level, band-limited unless plain.
Modlet* addSaw(layouts::Builder& b, const Shared& shared, const std::string& prefix, double frequency,
               bool plain = false)
{
    Modlet* f = b.constant(prefix + "Frequency", frequency);
    Modlet* saw = b.add("com.taviro.Oscillator", prefix + "Saw");
    // Parameters are set as text, so the enum value is turned into its number first.
    b.set(saw, ToneGenerator::waveTypeId, std::to_string(static_cast<int>(ToneGenerator::saw)));
    // The parameter is written only to switch band limiting off. The other layouts rely on the
    // module having it on by default.
    if (plain)
        b.set(saw, ToneGenerator::bandLimitedId, "0");
    b.link(f, 0, saw, ToneGenerator::frequencyInput);
    b.link(shared.level, 0, saw, ToneGenerator::amplitudeInput);
    return saw;
}

Modlet* addMultiply(layouts::Builder& b, const std::string& name, Modlet* x, Modlet* y)
{
    Modlet* m = b.add("com.taviro.BinaryOperator", name);
    b.set(m, BinaryOperator::operatorId, std::to_string(static_cast<int>(BinaryOperator::multiply)));
    b.link(x, 0, m, 0);
    b.link(y, 0, m, 1);
    return m;
}

// Only the signal and the cutoff are linked; whatever other inputs the filter has keep their
// unlinked state.
Modlet* addLowPass(layouts::Builder& b, const Shared& shared, const std::string& name, Modlet* from)
{
    Modlet* filter = b.add("com.taviro.BiquadFilter", name);
    b.set(filter, filterType, std::to_string(lowPass));
    b.link(from, 0, filter, filterSignal);
    b.link(shared.cutoff, 0, filter, filterFrequency);
    return filter;
}

Modlet* addGain(layouts::Builder& b, const std::string& name, const char* factor, Modlet* from)
{
    Modlet* g = b.add("com.taviro.Gain", name);
    b.set(g, Gain::amplitudeId, factor);
    b.link(from, 0, g, 0);
    return g;
}

// Each chain has 6 modules, so the total is 16 * 6 + 3 shared constants + 1 mixer = 100. The notes
// are those of W1, which keeps the two layouts comparable.
bool buildW1Wired(ModletInstance& inst, bool plainSaws)
{
    ModletGroup* root = emptyRoot(inst);
    Modlet* host = layouts::hostDevice(inst);
    layouts::Builder b(inst, root);
    if (!host)
        return false;
    const Shared shared = addShared(b);
    Modlet* mixer = b.add("com.taviro.MonoMixer16", "Mixer");
    // Testing ok() on each turn ends the loop at the first failure, and the return value then
    // reports it.
    for (int k = 0; k < voices && b.ok(); ++k) {
        const std::string prefix = "Chain " + std::to_string(k + 1) + " ";
        Modlet* saw = addSaw(b, shared, prefix, noteFrequency(48 + 2 * k), plainSaws);
        Modlet* envelope = addEnvelope(b, shared, prefix + "Envelope");
        Modlet* shaped = addMultiply(b, prefix + "Multiply", saw, envelope);
        Modlet* filter = addLowPass(b, shared, prefix + "Filter", shaped);
        Modlet* gain = addGain(b, prefix + "Gain", "0.5", filter);
        b.link(gain, 0, mixer, static_cast<uint32_t>(k));
    }
    b.link(mixer, 0, host, 0);
    b.link(mixer, 1, host, 1);
    return b.ok();
}

// Each voice filters the saw before the envelope multiplies it, the reverse of the order in
// buildW1Wired.
bool buildW3(ModletInstance& inst)
{
    ModletGroup* root = emptyRoot(inst);
    Modlet* host = layouts::hostDevice(inst);
    layouts::Builder b(inst, root);
    if (!host)
        return false;
    const Shared shared = addShared(b);
    Modlet* master = b.add("com.taviro.MonoMixer16", "Master");
    Modlet* mixer = nullptr;
    for (int k = 0; k < bigVoices && b.ok(); ++k) {
        // Starts a new mixer at k = 0, 16, 32 and so on up to 240, before the first voice that
        // needs it. The index m is also its input on the master.
        if (k % mixerInputs == 0) {
            const int m = k / mixerInputs;
            mixer = b.add("com.taviro.MonoMixer16", "Mixer " + std::to_string(m + 1));
            b.link(mixer, 0, master, static_cast<uint32_t>(m));
        }
        const std::string prefix = "Voice " + std::to_string(k + 1) + " ";
        // A quarter semitone per voice, from note 36 (about 65 Hz) to 98.25 (about 2.38 kHz), so
        // no two voices share a frequency.
        Modlet* saw = addSaw(b, shared, prefix, noteFrequency(36.0 + 0.25 * k));
        Modlet* filter = addLowPass(b, shared, prefix + "Filter", saw);
        Modlet* envelope = addEnvelope(b, shared, prefix + "Envelope");
        Modlet* previous = addMultiply(b, prefix + "Multiply", filter, envelope);
        for (int g = 0; g < bigVoiceGains; ++g)
            previous = addGain(b, prefix + "Gain " + std::to_string(g + 1), "0.9", previous);
        // Voice 17 has k = 16 and so lands on input 0 of the second mixer.
        b.link(previous, 0, mixer, static_cast<uint32_t>(k % mixerInputs));
    }
    b.link(master, 0, host, 0);
    b.link(master, 1, host, 1);
    return b.ok();
}

// Each gain is fed by the one before it, so the chain has to be computed in sequence. After 256
// gains of 0.999 the level is still about 0.77, so the signal does not fade towards silence.
bool buildNoiseChain(ModletInstance& inst, int gains)
{
    ModletGroup* root = emptyRoot(inst);
    Modlet* host = layouts::hostDevice(inst);
    layouts::Builder b(inst, root);
    Modlet* noise = b.add("com.taviro.Oscillator", "Noise");
    Modlet* level = b.constant("Level", 1.0);
    if (!noise || !level || !host)
        return false;
    b.set(noise, ToneGenerator::waveTypeId, std::to_string(static_cast<int>(ToneGenerator::noise)));
    b.link(level, 0, noise, ToneGenerator::amplitudeInput);
    Modlet* previous = noise;
    for (int k = 0; k < gains; ++k) {
        Modlet* g = b.add("com.taviro.Gain", "Gain " + std::to_string(k + 1));
        if (!g)
            return false;
        b.set(g, Gain::amplitudeId, "0.999");
        b.link(previous, 0, g, 0);
        previous = g;
    }
    b.link(previous, 0, host, 0);
    b.link(previous, 0, host, 1);
    return b.ok();
}

// write() takes a plain function pointer with one parameter, so these wrappers fix the second
// argument.
bool buildW1b(ModletInstance& inst) { return buildW1Wired(inst, false); }
bool buildW1n(ModletInstance& inst) { return buildW1Wired(inst, true); }
bool buildW2(ModletInstance& inst) { return buildNoiseChain(inst, stages); }
bool buildW2Short(ModletInstance& inst) { return buildNoiseChain(inst, 1); }

// Each layout gets an instance of its own, released on every return path, so nothing carries over
// from one document to the next.
bool write(const std::string& path, bool (*build)(ModletInstance&))
{
    auto instance = std::make_unique<ModletInstance>();
    instance->init();
    if (!build(*instance)) {
        std::fprintf(stderr, "modlet-bench-layouts: %s could not be built\n", path.c_str());
        return false;
    }
    if (!instance->document->saveDocument(path, nullptr, false, false, false, true)) {
        std::fprintf(stderr, "modlet-bench-layouts: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: modlet-bench-layouts RESOURCES_DIR OUT_DIR\n");
        return 2;
    }
    // mkdtemp replaces the X's in place, so this must be a writable array, and home points into
    // it.
    char pattern[] = "/tmp/modlet-bench-layouts-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (!home) {
        std::perror("modlet-bench-layouts: mkdtemp");
        return 3;
    }
    // Both variables are set before the first instance is created, so that code which honours them
    // works in the temporary directory and not in the user's own.
    setenv("XDG_DATA_HOME", home, 1);
    setenv("XDG_CONFIG_HOME", home, 1);
    setBundleResourcesPath(argv[1]);
    const std::string out = argv[2];
    // The chain stops at the first failure: later layouts are not tried, and files already written
    // stay in place.
    const bool ok = write(out + "/W1.modlet", buildW1) && write(out + "/W2.modlet", buildW2) &&
                    write(out + "/W2-1.modlet", buildW2Short) && write(out + "/W1b.modlet", buildW1b) &&
                    write(out + "/W1n.modlet", buildW1n) && write(out + "/W3.modlet", buildW3);
    std::error_code ec;
    // Runs after write() has destroyed its instances. Errors go into ec, which does not affect the
    // exit code.
    std::filesystem::remove_all(home, ec);
    return ok ? 0 : 1;
}
