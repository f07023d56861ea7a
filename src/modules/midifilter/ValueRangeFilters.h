#pragma once
// Filters that pass the messages of one kind whose value lies in an
// inclusive range set by two parameters (ids 0 and 1, used swapped when
// given in reverse): key pressure, controller and channel pressure values,
// note numbers, note-on velocities and pitch-bend values. Messages of other
// kinds go to "Rejected Output" (the note range filter: to "Filtered
// Output" unless its parameter 2 says otherwise). A note-off leaves on the
// output its note-on took, so a range changed under a held note closes it
// where it sounds; the velocity filter tests note-on velocities only.
#include "modules/midifilter/MIDISplitFilter.h"

#include <atomic>

namespace taviro {

class MIDIValueRangeFilter : public MIDISplitFilter {
public:
    void parameterChanged(int id, Parameter* parameter) override;

    int32_t lowValue() const { return low_.load(std::memory_order_relaxed); }
    int32_t highValue() const { return high_.load(std::memory_order_relaxed); }

protected:
    enum class Field { data1, data2, noteOnVelocity, pitchBend };
    MIDIValueRangeFilter(const char* typeId, const char* displayName, uint8_t kindMask, uint8_t kind, Field field,
                         int32_t maxValue);
    // Output of a message of another kind.
    virtual uint32_t otherKind() const { return rejected; }
    uint32_t choose(const MIDIEvent& event) override;

private:
    uint8_t kindMask_;
    uint8_t kind_;
    Field field_;
    int32_t maxValue_;
    std::atomic<int32_t> low_{0};
    std::atomic<int32_t> high_;
};

// "com.taviro.MIDIAftertouchPressureFilter": key pressure by pressure.
class MIDIAftertouchPressureFilter : public MIDIValueRangeFilter {
public:
    MIDIAftertouchPressureFilter();
};

// "com.taviro.MIDICCValueFilter": control changes by value.
class MIDICCValueFilter : public MIDIValueRangeFilter {
public:
    MIDICCValueFilter();
};

// "com.taviro.MIDIChannelPressurePressureFilter": channel pressure by its
// first data byte.
class MIDIChannelPressurePressureFilter : public MIDIValueRangeFilter {
public:
    MIDIChannelPressurePressureFilter();
};

// "com.taviro.MIDINoteFilterRange": notes by number; parameter 2 "Send
// non-Note messages to rejected output".
class MIDINoteFilterRange : public MIDIValueRangeFilter {
public:
    MIDINoteFilterRange();
    void parameterChanged(int id, Parameter* parameter) override;

protected:
    uint32_t otherKind() const override;

private:
    std::atomic<bool> othersToRejected_{false};
};

// "com.taviro.MIDINoteVelocityFilter": note-ons by velocity.
class MIDINoteVelocityFilter : public MIDIValueRangeFilter {
public:
    MIDINoteVelocityFilter();
};

// "com.taviro.MIDIPitchbendValueFilter": pitch bend by its 14-bit value.
class MIDIPitchbendValueFilter : public MIDIValueRangeFilter {
public:
    MIDIPitchbendValueFilter();
};

}  // namespace taviro
