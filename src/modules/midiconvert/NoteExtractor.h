#pragma once
// The note extractor: the notes of one MIDI input become four signals for
// a monophonic voice: the frequency of the selected note (with glide,
// per-note detune and pitch bend), an amplitude from its velocity
// (optionally smoothed over the fade length), a gate that is 1 while a
// note is held and a trigger that is 1 for the first sample after a note
// (re)starts. When several keys are held a stealing mode chooses one:
// always the newest key-down ("Always Steal"), the lowest, the highest,
// or the newest still held ("Use Newest", which falls back to the
// previous held key on release).
//
// The block is split at its MIDI events so that every change happens at
// the event's own sample. Audio thread for processing, start and stop;
// parameter changes (any thread) store atomic settings read by the next
// block.
#include "core/MIDISplit.h"
#include "core/Modlet.h"
#include "modules/HeldOutputs.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace taviro {

class ModletMIDIToFreqAmp : public Modlet {
public:
    enum Output : uint32_t { frequency = 0, amplitude = 1, gate = 2, trigger = 3 };
    enum Mode : int32_t { alwaysSteal = 0, useLowest = 1, useHighest = 2, useNewest = 3 };

    ModletMIDIToFreqAmp();

    void dspInfoChanged() override;
    void nameChannels() override;
    // Audio thread.
    void process() override;
    void start() override;
    void stop() override;
    void prepare() override;
    void parameterChanged(int id, Parameter* parameter) override;
    // The four outputs while their blocks are kept (the trigger 0 after
    // its first sample).
    const HeldStamp* heldStampOf(const float* block) const override;
    void getOSCMethodNames(std::vector<std::string>& out) override;
    bool getOSCMethodHelp(const std::string& method, std::string& help) override;
    void handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments) override;

    int32_t selectedNote() const { return selected_; }
    float currentFrequency() const { return currentFrequency_; }

private:
    static int32_t noNoteFor(int32_t mode) { return mode == useHighest ? -1 : 129; }
    void resetVoice();
    void readGlideTime();
    void handleEvent(const MIDIEvent& event, int32_t mode);
    void noteOn(int32_t note, uint8_t velocity, float detune, int32_t mode);
    void noteOff(int32_t note, int32_t mode);
    void retune(int32_t note);
    void render(uint32_t from, uint32_t count);
    // A whole block with both ramps settled: the four outputs constant.
    [[gnu::always_inline]] inline void renderSteadyBlock(uint32_t n);
    // The block that writes them (values by value: the held way keeps
    // them in registers).
    [[gnu::noinline]] void fillSteadyBlock(uint32_t n, float* f, float fv, float av, float gv, uint64_t cycle);
    // Out of line, so that the common blocks (no MIDI, ramps settled) set
    // up a small frame only.
    [[gnu::noinline]] void processEvents(uint32_t blockSize, std::vector<MIDIEvent>& in);
    [[gnu::noinline]] void renderRamps(float* f, float* a, float* g, float* t, uint32_t count);

    // Settings (any thread writes, the audio thread reads).
    std::atomic<int32_t> mode_{alwaysSteal};
    std::atomic<double> glideTimeMs_{1.0};
    std::atomic<int32_t> glideLength_{0};
    std::atomic<float> wheelRange_{1200.0f};
    std::atomic<bool> alwaysRetrig_{false};
    std::atomic<bool> smoothAmplitude_{true};
    std::atomic<bool> pendingAllNotesOff_{false};
    // A change of mode resets the selected note at the next block.
    std::atomic<bool> modeChanged_{false};

    // Voice (audio thread).
    float bendFactor_ = 1.0f;
    float currentFrequency_ = 7.943f;
    float targetFrequency_ = 0.0f;
    float frequencyStep_ = 0.0f;
    bool frequencyRising_ = false;
    float currentAmplitude_ = 0.0f;
    float targetAmplitude_ = 0.0f;
    float amplitudeStep_ = 0.0f;
    bool amplitudeRising_ = false;
    int32_t selected_ = 129;
    bool held_[128] = {};
    float detunes_[128] = {};
    float gate_ = 0.0f;
    float pendingTrigger_ = 0.0f;
    int32_t appliedMode_ = alwaysSteal;
    std::vector<MIDISegment> segments_;
    // Newest-note stack: each held note at most once, newest last.
    std::vector<int32_t> newest_;
    // What the last steady block left in the outputs: frequency, amplitude
    // and gate (the trigger 0 after its first sample).
    HeldOutputs<3> heldOutputs_;
};

}  // namespace taviro
