#include "modules/midifilter/MessageFilters.h"

#include "modules/midifilter/MIDIFilterSupport.h"

namespace taviro {

using namespace midifilter;

MIDIMessageFilter::MIDIMessageFilter()
    : MIDISplitFilter("com.taviro.MIDIMessageFilter", "Message Filter", 0, false)
{
    static const char* const names[8] = {"Note On", "Note Off", "Poly Key Pressure", "CCs", "Program Changes",
                                         "Channel Pressure", "Pitch Bend", "Misc Sysex"};
    for (int i = 0; i < 8; ++i) {
        addBool(this, i, names[i], true);
        selection_[i].store(true, std::memory_order_relaxed);
    }
}

void MIDIMessageFilter::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    for (int i = 0; i < 8; ++i)
        if (id == -1 || id == i)
            selection_[i].store(boolOf(pick(this, id, p, i), true), std::memory_order_relaxed);
}

uint32_t MIDIMessageFilter::choose(const MIDIEvent& e)
{
    const uint8_t type = e.type();
    if (type < 0x80)
        return dropped;
    size_t item = 7;
    if (type == 0x80)
        item = 1;
    else if (type == 0x90)
        item = (e.data2 & 0x7F) != 0 ? 0 : 1;
    else if (type < 0xF0)
        item = static_cast<size_t>((type >> 4) - 0x8);
    const uint32_t out = selection_[item].load(std::memory_order_relaxed) ? filtered : rejected;
    const uint32_t routed = notes_.route(e, out);
    const bool agree = selection_[0].load(std::memory_order_relaxed) == selection_[1].load(std::memory_order_relaxed);
    return agree ? routed : out;
}

MIDIMiscSysexFilter::MIDIMiscSysexFilter()
    : MIDISplitFilter("com.taviro.MIDIMiscSysexFilter", "Misc Sysex Filter", 0, false)
{
    static const char* const names[switchCount] = {
        "MTC Quarter Frame", "Song Position", "Song Select", "Tune Request", "Clock", "Start", "Continue",
        "Stop",          "Active Sensing", "Reset",    "0xF4",         "0xF5",  "0xF9",  "0xFD"};
    for (int i = 0; i < switchCount; ++i) {
        addBool(this, i, names[i], true);
        selection_[static_cast<size_t>(i)].store(true, std::memory_order_relaxed);
    }
}

int MIDIMiscSysexFilter::switchOf(uint8_t status)
{
    static const uint8_t statuses[switchCount] = {0xF1, 0xF2, 0xF3, 0xF6, 0xF8, 0xFA, 0xFB,
                                                  0xFC, 0xFE, 0xFF, 0xF4, 0xF5, 0xF9, 0xFD};
    for (int i = 0; i < switchCount; ++i)
        if (statuses[i] == status)
            return i;
    return -1;
}

void MIDIMiscSysexFilter::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    for (int i = 0; i < switchCount; ++i)
        if (id == -1 || id == i)
            selection_[static_cast<size_t>(i)].store(boolOf(pick(this, id, p, i), true), std::memory_order_relaxed);
}

uint32_t MIDIMiscSysexFilter::choose(const MIDIEvent& e)
{
    const int item = switchOf(e.status);
    if (item < 0)
        return rejected;
    return selection_[static_cast<size_t>(item)].load(std::memory_order_relaxed) ? filtered : rejected;
}

}  // namespace taviro
