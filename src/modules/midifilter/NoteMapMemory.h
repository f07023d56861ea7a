#pragma once
// What each sounding note-on became (channel and note), by the channel and
// note it came in on: a remapper whose table or target changed while a
// note sounded sends that note's note-off where the note-on went, so no
// note is left hanging. Up to four note-ons of one key are remembered, the
// oldest ended first. Audio thread, one owner; fixed size.
#include "core/ModletTypes.h"

#include <cstdint>

namespace taviro {

class NoteMapMemory {
public:
    static constexpr uint8_t depth = 4;

    // Call with the input event and the copy about to leave.
    void follow(const MIDIEvent& in, MIDIEvent& out)
    {
        const uint8_t type = in.type();
        if (type != 0x80 && type != 0x90)
            return;
        Key& k = keys_[in.channel()][in.data1 & 0x7F];
        if (in.isNoteOn()) {
            if (k.count == depth)
                dropOldest(k);
            k.channel[k.count] = out.status & 0x0F;
            k.note[k.count] = out.data1 & 0x7F;
            ++k.count;
            return;
        }
        if (k.count == 0 || (out.type() != 0x80 && out.type() != 0x90))
            return;
        out.status = static_cast<uint8_t>((out.status & 0xF0) | k.channel[0]);
        out.data1 = k.note[0];
        dropOldest(k);
    }

private:
    struct Key {
        uint8_t count = 0;
        uint8_t channel[depth] = {};
        uint8_t note[depth] = {};
    };
    static void dropOldest(Key& k)
    {
        for (uint8_t i = 1; i < k.count; ++i) {
            k.channel[i - 1] = k.channel[i];
            k.note[i - 1] = k.note[i];
        }
        --k.count;
    }
    Key keys_[16][128];
};

}  // namespace taviro
