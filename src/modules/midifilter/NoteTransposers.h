#pragma once
// Two note transposers over the same machinery (NoteTransposer.h):
// MIDITranspose takes its offsets from parameters, BasicMIDINoteTranspose
// from three value inputs read at each event's own sample.
#include "core/Modlet.h"
#include "modules/midifilter/NoteTransposer.h"

#include <atomic>

namespace taviro {

// "com.taviro.MIDITranspose": parameters 0 "Note Transpose" (semitones),
// 1 "Note Detune" (cents), 2 "Note Wrap Around", 3 "Velocity Transpose",
// 4 "Velocity Wrap Around".
class MIDITranspose : public Modlet {
public:
    MIDITranspose();
    // Audio thread.
    void process() override;
    void parameterChanged(int id, Parameter* parameter) override;

    size_t rememberedNotes() const { return transposer_.rememberedCount(); }

private:
    std::atomic<int32_t> noteTranspose_{0};
    std::atomic<float> noteDetune_{0.0f};
    std::atomic<bool> noteWrap_{true};
    std::atomic<int32_t> velocityTranspose_{0};
    std::atomic<bool> velocityWrap_{false};
    NoteTransposer transposer_;
};

// "com.taviro.BasicMIDINoteTranspose": sample inputs 1 note offset, 2 detune
// offset, 3 velocity offset, then the MIDI input; parameters 0 "Note Wrap
// Around", 1 "Velocity Wrap Around".
class BasicMIDINoteTranspose : public Modlet {
public:
    BasicMIDINoteTranspose();
    void nameChannels() override;
    // Audio thread. Events outside the block read the nearest sample.
    void process() override;
    void parameterChanged(int id, Parameter* parameter) override;

    size_t rememberedNotes() const { return transposer_.rememberedCount(); }

private:
    std::atomic<bool> noteWrap_{true};
    std::atomic<bool> velocityWrap_{false};
    NoteTransposer transposer_;
};

}  // namespace taviro
