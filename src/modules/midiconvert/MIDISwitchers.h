#pragma once
// Two switchers that send a MIDI stream to one of several outputs, the
// active output. MIDISwitcher (16 outputs) is switched by "Active Output"
// or by the program changes inside the stream it switches (program & 15);
// MIDISwitcher2 (16, 32, 64 or 128 outputs) by "Active Output" or by the
// program changes of its second, control input (program modulo N). Both
// publish the active output as one processing-mode parameter per output
// (0 for the active one, 1 for the others) for other parameters to link
// to, and can close the notes and sustain pedals left on the output they
// leave; MIDISwitcher2 can instead remember which output each note went to
// and send its note-off there.
//
// Closing events are placed at the switch's own sample offset (offset 0
// for a switch made between blocks), so every output stays in sample
// order.
//
// Threads: process on the audio thread; parameter changes on any thread
// store atomic flags, and requests (forget the remembered notes, release
// the sustain memory) that the next block carries out.
#include "core/Modlet.h"
#include "media/MIDINoteMonitor.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace taviro {

// The part both switchers share.
class MIDISwitcherBase : public Modlet, public MIDINoteMonitor {
public:
    void parameterChanged(int id, Parameter* parameter) override;

    uint32_t outputCount() const { return outputs_; }
    int32_t activeOutput() const { return active_.load(std::memory_order_relaxed); }

protected:
    MIDISwitcherBase(uint32_t outputs, int32_t closeNotesId, int32_t keepTrackId, int32_t closeSustainId);
    void buildParameters();
    // Sets "Active Output" and the processing-mode parameters, announcing
    // each to linked parameters (not to this module).
    void applyOutputModes(int32_t output);
    // Audio thread: the start of a block (a switch made between blocks and
    // the re-announcement after skipped blocks).
    void beginBlock();
    // Audio thread: closing for a switch away from output `left` at offset.
    void closeForSwitch(uint32_t left, int32_t offset, const MIDIEvent* programChange);
    // Audio thread: routes one event to output `target` and tracks it.
    void send(const MIDIEvent& event, uint32_t target);
    void switchTo(int32_t output);

    uint32_t outputs_;
    int32_t closeNotesId_, keepTrackId_, closeSustainId_;
    std::atomic<int32_t> active_{0};
    int32_t previous_ = 0;
    uint64_t lastCycle_ = 0;
    std::atomic<bool> closeNotes_{true};
    std::atomic<bool> keepTrack_{false};
    std::atomic<bool> closeSustain_{false};
    std::atomic<bool> forgetNoteOutputs_{false};
    std::atomic<bool> forgetSustain_{false};
    uint32_t sustainMask_ = 0;
};

// "com.taviro.MIDISwitcher": one MIDI input, 16 MIDI outputs.
class MIDISwitcher : public MIDISwitcherBase {
public:
    MIDISwitcher();
    // Audio thread.
    void process() override;
};

// "com.taviro.MIDISwitcher2" (16 outputs) and "com.taviro.MIDISwitcher2_<n>":
// input 1 the data, input 2 the control.
class MIDISwitcher2 : public MIDISwitcherBase {
public:
    explicit MIDISwitcher2(unsigned outputs = 16);
    void nameChannels() override;
    // Audio thread.
    void process() override;

    size_t rememberedNotes() const;

private:
    struct NoteOutput {
        uint8_t note;
        float detune;
        int32_t output;
    };
    struct WorkItem {
        MIDIEvent event;
        bool control;
    };
    // The remembered output of a note, or -1 (removing it when found).
    int32_t takeNoteOutput(uint8_t channel, uint8_t note, float detune);
    void rememberNoteOutput(uint8_t channel, uint8_t note, float detune, int32_t output);

    std::vector<WorkItem> work_;
    std::vector<NoteOutput> noteOutputs_[16];
};

}  // namespace taviro
