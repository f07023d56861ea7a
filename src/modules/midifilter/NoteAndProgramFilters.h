#pragma once
// Two filters that select by item: notes (note-on and note-off) by note
// number, and program changes by program number. Messages of other kinds
// go to "Filtered Output" unless parameter 128 sends them to "Rejected
// Output".
#include "modules/midifilter/MIDIItemFilter.h"

namespace taviro {

// "com.taviro.MidiNoteFilter": items "C5 Note: 60" ..., off.
class MIDINoteFilter : public MIDIItemFilter {
public:
    MIDINoteFilter();

protected:
    int32_t itemOf(const MIDIEvent& e) const override
    {
        return (e.status & 0xE0) == 0x80 ? (e.data1 & 0x7F) : otherKind;
    }
};

// "com.taviro.MIDIPCFilter": items "Program Change #  5" ..., off; a program
// number of 128 or more selects nothing.
class MIDIPCFilter : public MIDIItemFilter {
public:
    MIDIPCFilter();

protected:
    int32_t itemOf(const MIDIEvent& e) const override
    {
        if (e.type() != 0xC0)
            return otherKind;
        return e.data1 < 128 ? e.data1 : noItem;
    }
};

}  // namespace taviro
