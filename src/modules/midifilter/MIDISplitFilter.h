#pragma once
// The frame of the MIDI filters that send each event, unchanged, to one of
// two outputs ("Filtered Output", "Rejected Output") by a rule that looks
// at the event alone (its kind, a value inside it, or a value cable at its
// sample): the rule is choose(); the frame copies every event whole, in
// input order, and, where asked, sends a note-off to the output its
// note-on took (NoteRouteMemory.h).
#include "core/Modlet.h"
#include "modules/midifilter/NoteRouteMemory.h"

#include <cstdint>

namespace taviro {

class MIDISplitFilter : public Modlet {
public:
    enum Output : uint32_t { filtered = 0, rejected = 1, dropped = 2 };

    void nameChannels() override;
    // Audio thread.
    void process() override;

protected:
    // sampleInputs value cables come before the MIDI input.
    MIDISplitFilter(const char* typeId, const char* displayName, uint32_t sampleInputs, bool notesFollowNoteOn);
    // Audio thread: filtered, rejected or dropped.
    virtual uint32_t choose(const MIDIEvent& event) = 0;

private:
    bool notesFollowNoteOn_;
    NoteRouteMemory notes_;
};

}  // namespace taviro
