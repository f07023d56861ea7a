#pragma once
// Two filters driven by a value cable read at each message's own sample:
// the MIDI gate passes a message while its gate is exactly 1.0, the
// comparison filter when a field of the message (number, value or channel)
// compares with the cable by the chosen operator. A note-off leaves on the
// output its note-on took, so a gate that closed or a value that moved
// under a held note still closes it where it sounds.
#include "modules/midifilter/MIDISplitFilter.h"

#include <atomic>

namespace taviro {

// "com.taviro.MIDIGate": sample input "Gate Signal", then the MIDI input.
class MIDIGate : public MIDISplitFilter {
public:
    MIDIGate();
    void nameChannels() override;

protected:
    uint32_t choose(const MIDIEvent& event) override;
};

// "com.taviro.MIDIComparisonFilter": sample input "Value to use for
// comparison", then the MIDI input; 0 "Comparison value" (Number, Value,
// Channel), 1 "Comparison operator" (<, <=, >, >=, ==, !=).
class MIDIComparisonFilter : public MIDISplitFilter {
public:
    MIDIComparisonFilter();
    void nameChannels() override;
    void parameterChanged(int id, Parameter* parameter) override;
    // The compared field of the event, or -1 when it has none.
    static int32_t fieldOf(const MIDIEvent& event, int32_t field);

protected:
    uint32_t choose(const MIDIEvent& event) override;

private:
    std::atomic<int32_t> field_{0};
    std::atomic<int32_t> operator_{0};
};

}  // namespace taviro
