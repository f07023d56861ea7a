#pragma once
// Remappers that turn messages of one kind into another: the message
// remapper (one choice per source kind: notes, controllers, key pressure,
// program changes, pitch bend, channel pressure) and the message-to-pitch-
// bend remapper (one field through a 128-entry table of bend amounts).
// System messages are dropped. Where a mapping makes a note-off before a
// note-on one sample earlier, the block's output is put back in offset
// order (stably, so a pair at one offset keeps its order). A note made by
// swapping number and velocity is remembered, so its note-off ends that
// note and never starts another.
#include "core/Modlet.h"

#include <array>
#include <atomic>

namespace taviro {

// "com.taviro.MIDIMessageRemapper": 0 "Note", 1 "CC", 2 "Aftertouch",
// 3 "Program Change", 4 "Pitchbend", 5 "Channel Pressure".
class MIDIMessageRemapper : public Modlet {
public:
    MIDIMessageRemapper();
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread.
    void process() override;

    // 7-bit value to a 14-bit bend (x 129) and back (/ 129, rounded).
    static uint16_t toBend(uint8_t value);
    static uint8_t fromBend(uint8_t data1, uint8_t data2);

private:
    void remap(const MIDIEvent& e, std::vector<MIDIEvent>& out);

    std::array<std::atomic<int32_t>, 6> modes_;
    int32_t lastProgramNote_ = -1;
    uint8_t lastProgramChannel_ = 0;
    // Swapped notes sounding: the note each input note became, or -1.
    int8_t swapped_[16][128];
};

// "com.taviro.MIDIMessageRemapperToPitchbend": 0 "Source", 1..128 "Value
// for %3d" (bend amounts -8192..8191).
class MIDIMessageRemapperToPitchbend : public Modlet {
public:
    MIDIMessageRemapperToPitchbend();
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread.
    void process() override;

private:
    std::atomic<int32_t> source_{0};
    std::array<std::atomic<int16_t>, 128> amounts_;
};

}  // namespace taviro
