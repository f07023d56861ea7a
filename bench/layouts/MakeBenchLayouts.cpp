// modlet-bench-layouts: writes the two benchmark layouts.
//
//   modlet-bench-layouts RESOURCES_DIR OUT_DIR
//
// W1: a step sequencer holds a chord of 16 notes over every bar; a
// polyphonic container of 16 voices (note extractor -> band-limited saw
// whose amplitude is an ADSR envelope -> biquad low-pass -> gain), all
// sounding, into a stereo mixer and the host outputs.
// W2: white noise through 256 gains of 0.999 in series, to both outputs.
// W2-1: the same with one gain, for the cost of a block outside the chain.
#include "LayoutBuilder.h"

#include "core/ModletGroup.h"
#include "core/PolyphonicModlet.h"
#include "modules/generators/ToneGenerator.h"
#include "modules/midisequence/MIDIStepSequencer.h"
#include "modules/mixing/Gain.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/ModletInstance.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace taviro;

namespace {

constexpr int voices = 16;
constexpr int stages = 256;

ModletGroup* emptyRoot(ModletInstance& inst)
{
    ModletGroup* root = inst.document->getRoot();
    for (const ModletLink& l : root->getLinks())
        root->unlinkModlets(l, true);
    return root;
}

bool buildW1(ModletInstance& inst)
{
    ModletGroup* root = emptyRoot(inst);
    Modlet* host = layouts::hostDevice(inst);
    layouts::Builder b(inst, root);
    auto* sequencer = dynamic_cast<MIDIStepSequencer*>(b.add("com.taviro.MidiStepSequencer", "Sequencer"));
    if (!sequencer || !host)
        return false;
    const int32_t sequence = sequencer->sequenceOfChannel(0);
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
    const layouts::Voice voice = layouts::addVoice(v, "", group->uniqueName(), 0);
    v.link(voice.gain, 0, group, 0);
    v.link(voice.envelope, 1, group, 1);
    if (!v.ok())
        return false;
    root->removeModlet(group->uniqueName(), true, false);
    auto* poly = new PolyphonicModlet(&inst, group, voices);
    poly->setUniqueName("Voices");
    poly->init(&inst, root->getDSPInfo());
    if (!root->addModlet(poly))
        return false;
    Modlet* mixer = b.add("com.taviro.MonoMixer4", "Mixer");
    b.link(sequencer, 0, poly, 0);
    b.link(poly, 0, mixer, 0);
    b.link(mixer, 0, host, 0);
    b.link(mixer, 1, host, 1);
    // Plays with the host's transport.
    b.follow(sequencer, host);
    return b.ok();
}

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

bool buildW2(ModletInstance& inst) { return buildNoiseChain(inst, stages); }
bool buildW2Short(ModletInstance& inst) { return buildNoiseChain(inst, 1); }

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
    char pattern[] = "/tmp/modlet-bench-layouts-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (!home) {
        std::perror("modlet-bench-layouts: mkdtemp");
        return 3;
    }
    setenv("XDG_DATA_HOME", home, 1);
    setenv("XDG_CONFIG_HOME", home, 1);
    setBundleResourcesPath(argv[1]);
    const std::string out = argv[2];
    const bool ok = write(out + "/W1.modlet", buildW1) && write(out + "/W2.modlet", buildW2) &&
                    write(out + "/W2-1.modlet", buildW2Short);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return ok ? 0 : 1;
}
