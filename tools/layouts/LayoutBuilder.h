#pragma once
// Builds the shipped example layouts in an engine instance through the
// module factory, so that the files written from them are what the layout
// writer itself produces. Also used by the synth benchmark, which wraps the
// same voice chain in a polyphonic container. GUI thread.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace taviro {

class Modlet;
class ModletGroup;
class ModletInstance;

namespace layouts {

// The sequence the synth's step sequencer plays: one note per eighth note
// (every four steps of the 32-step bar), each held for three steps.
constexpr int stepsPerNote = 4;
constexpr int heldSteps = 3;
const std::vector<int>& synthNotes();
// The melody of the MIDI-file synth, one note per eighth note.
const std::vector<int>& melodyNotes();
// Tempo of the MIDI file (and of the host transport the tests use).
constexpr double melodyTempo = 120.0;

// Adds modules and cables to one group.
class Builder {
public:
    Builder(ModletInstance& instance, ModletGroup* group);
    // Creates the factory's module of typeId under the unique name; null
    // (and logged to standard error) when the factory cannot.
    Modlet* add(const std::string& typeId, const std::string& name);
    // A Constant module whose output is value.
    Modlet* constant(const std::string& name, double value);
    bool link(Modlet* producer, uint32_t output, Modlet* listener, uint32_t input);
    bool link(const std::string& producer, uint32_t output, const std::string& listener, uint32_t input);
    bool set(Modlet* module, int id, const std::string& value);
    // The listener follows the source's transport.
    bool follow(Modlet* listener, Modlet* source);
    // Places every box in columns by its distance from the sources, so
    // that signal runs left to right: the host's outputs box first, its
    // inputs box last, the modules in between stacked in their column.
    void arrange(Modlet* host);
    ModletGroup* group() const { return group_; }
    bool ok() const { return ok_; }

private:
    ModletInstance& instance_;
    ModletGroup* group_;
    bool ok_ = true;
    int placed_ = 0;
    std::map<std::string, int> addedOrder_;
};

// The voice: note extractor -> oscillator (saw) whose amplitude is an ADSR
// envelope -> low-pass biquad -> gain. MIDI comes from (midiFrom, output);
// the gain's output 0 carries the voice.
struct Voice {
    Modlet* noteExtractor = nullptr;
    Modlet* oscillator = nullptr;
    Modlet* envelope = nullptr;
    Modlet* filter = nullptr;
    Modlet* gain = nullptr;
};
Voice addVoice(Builder& b, const std::string& prefix, const std::string& midiFrom, uint32_t midiOutput);

// Layouts in the instance's root group, which must hold only its host
// device. Each returns false when a module or cable could not be made.
// midiPath: the MIDI file as the layout names it (it is loaded into the
// media pool under that name).
bool buildSynth(ModletInstance& instance);
bool buildMIDIFileSynth(ModletInstance& instance, const std::string& midiPath);
bool buildEffect(ModletInstance& instance);

// The host device module of the instance.
Modlet* hostDevice(ModletInstance& instance);

// A Standard MIDI File (format 0, 480 ticks per quarter note) playing the
// notes one per eighth note, each held for three quarters of it, at the
// tempo in 4/4.
std::vector<uint8_t> melodyFile(const std::vector<int>& notes, double bpm);

}  // namespace layouts
}  // namespace taviro
