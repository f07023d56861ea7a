#pragma once
// The note machinery of the note transposers: each note-on is moved by a
// note offset (semitones), a detune offset (cents; a result beyond +-50
// cents moves the note by one and folds the detune back once) and a
// velocity offset, with optional wrap-around of note and velocity. What a
// note-on became is remembered by its channel, note and detune as
// received, so its note-off gets the same note and detune even when the
// offsets changed in between; a note-on moved out of 0..127 is dropped
// and so is its note-off. Other messages pass unchanged.
//
// Audio thread, one owner. The memory is a sorted array with room for 128
// held notes reserved at construction; it grows when more are held at
// once and stops remembering at 4096 (their note-offs are then moved with
// the offsets in force).
#include "core/ModletTypes.h"

#include <cstdint>
#include <vector>

namespace taviro {

struct TransposeOffsets {
    int32_t note = 0;       // -127..127
    float detune = 0.0f;    // -50..50 cents
    int32_t velocity = 0;   // -127..127
    bool noteWrap = true;
    bool velocityWrap = false;
};

class NoteTransposer {
public:
    static constexpr size_t maxRemembered = 4096;

    NoteTransposer();

    // Appends what the event becomes (nothing for a dropped note).
    void transpose(const MIDIEvent& event, const TransposeOffsets& offsets, std::vector<MIDIEvent>& out);

    size_t rememberedCount() const { return entries_.size(); }
    void forget() { entries_.clear(); }

private:
    struct Entry {
        uint8_t channel;
        uint8_t note;
        float detune;
        bool mapped;
        bool dropped;
        uint8_t outNote;
        float outDetune;
    };
    Entry* find(uint8_t channel, uint8_t note, float detune, bool create);
    void erase(Entry* entry);

    std::vector<Entry> entries_;
};

}  // namespace taviro
