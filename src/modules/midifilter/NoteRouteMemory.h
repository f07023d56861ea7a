#pragma once
// How many notes each of two outputs holds open, per channel and note: a
// note-off leaves on an output its note-on took, so a filter whose choice
// changed while a note sounded (a parameter, a cable, a selection) leaves
// no note hanging. A note-off without a remembered note-on keeps the output
// the filter chose for it. Audio thread, one owner; fixed size.
#include "core/ModletTypes.h"

#include <cstdint>

namespace taviro {

class NoteRouteMemory {
public:
    // The output (0 or 1) the event takes, given the one the filter chose;
    // any other choice (a dropped event) is returned as it is.
    uint32_t route(const MIDIEvent& e, uint32_t chosen)
    {
        const uint8_t type = e.type();
        if (type != 0x80 && type != 0x90)
            return chosen;
        uint8_t* open = open_[e.channel()][e.data1 & 0x7F];
        if (e.isNoteOn()) {
            if (chosen < 2 && open[chosen] < 255)
                ++open[chosen];
            return chosen;
        }
        for (uint32_t out = 0; out < 2; ++out)
            if (open[out] > 0) {
                --open[out];
                return out;
            }
        return chosen;
    }

private:
    uint8_t open_[16][128][2] = {};
};

}  // namespace taviro
