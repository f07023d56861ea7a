#pragma once
// Two filters that split a stream by the kind of each message: the message
// filter has a switch per kind (note on, note off, key pressure, control
// change, program change, channel pressure, pitch bend, system), the
// system-message filter one per system common or real-time status byte.
// Switched on: "Filtered Output", else "Rejected Output".
#include "modules/midifilter/MIDISplitFilter.h"

#include <array>
#include <atomic>

namespace taviro {

// "com.taviro.MIDIMessageFilter": switches 0 "Note On" ... 7 "Misc Sysex",
// all on. A note-on with velocity 0 counts as a note off; an event without
// a status byte is dropped. While "Note On" and "Note Off" agree, a
// note-off leaves where its note-on went (so a switch changed under a held
// note closes it there); set apart, they split note-ons from note-offs.
class MIDIMessageFilter : public MIDISplitFilter {
public:
    MIDIMessageFilter();
    void parameterChanged(int id, Parameter* parameter) override;

protected:
    uint32_t choose(const MIDIEvent& event) override;

private:
    std::array<std::atomic<bool>, 8> selection_;
    NoteRouteMemory notes_;
};

// "com.taviro.MIDIMiscSysexFilter": switches 0 "MTC Quarter Frame" ...
// 13 "0xFD", all on; every other event (system exclusive, 0xF7, channel
// messages) is rejected.
class MIDIMiscSysexFilter : public MIDISplitFilter {
public:
    static constexpr int switchCount = 14;
    MIDIMiscSysexFilter();
    void parameterChanged(int id, Parameter* parameter) override;
    // The switch governing a status byte, or -1.
    static int switchOf(uint8_t status);

protected:
    uint32_t choose(const MIDIEvent& event) override;

private:
    std::array<std::atomic<bool>, switchCount> selection_;
};

}  // namespace taviro
