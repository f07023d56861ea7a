#pragma once
// Four filters that select by item: polyphonic key pressure by note, control
// changes by controller, every message by its channel, and channel pressure
// by channel. Messages of the other kinds go to the output the extra
// parameter chooses (the channel filter has none: it selects everything).
#include "modules/midifilter/MIDIItemFilter.h"

namespace taviro {

// "com.taviro.MIDIAftertouchFilter": items "C0 Aftertouch:  0" ... , off.
class MIDIAftertouchFilter : public MIDIItemFilter {
public:
    MIDIAftertouchFilter();

protected:
    int32_t itemOf(const MIDIEvent& e) const override { return e.type() == 0xA0 ? (e.data1 & 0x7F) : otherKind; }
};

// "com.taviro.MIDICCFilter": items " CC#  7 : Channel Volume" ... , off.
class MIDICCFilter : public MIDIItemFilter {
public:
    MIDICCFilter();

protected:
    int32_t itemOf(const MIDIEvent& e) const override { return e.type() == 0xB0 ? (e.data1 & 0x7F) : otherKind; }
};

// "com.taviro.MidiChannelFilter": items "Channel 1" ... "Channel 16", on.
// System messages follow the item of their low status nibble.
class MIDIChannelFilter : public MIDIItemFilter {
public:
    MIDIChannelFilter();

protected:
    int32_t itemOf(const MIDIEvent& e) const override { return e.status & 0x0F; }
};

// "com.taviro.MIDIChannelPressureFilter": items "Channel Pressure 1" ...
// "Channel Pressure 16", on; a channel pressure message is selected by its
// channel.
class MIDIChannelPressureFilter : public MIDIItemFilter {
public:
    MIDIChannelPressureFilter();

protected:
    int32_t itemOf(const MIDIEvent& e) const override { return e.type() == 0xD0 ? e.channel() : otherKind; }
};

}  // namespace taviro
