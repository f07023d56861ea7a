#include "modules/midifilter/GateAndComparisonFilters.h"

#include "modules/midifilter/MIDIFilterSupport.h"

namespace taviro {

using namespace midifilter;

MIDIGate::MIDIGate() : MIDISplitFilter("com.taviro.MIDIGate", "MIDI Gate", 1, true) { setGUIType(2); }

void MIDIGate::nameChannels()
{
    MIDISplitFilter::nameChannels();
    if (!inputChannels_.empty())
        inputChannels_[0].name = tr("Gate Signal");
}

uint32_t MIDIGate::choose(const MIDIEvent& e) { return sampleAt(*this, 0, e.sampleOffset) == 1.0f ? filtered : rejected; }

MIDIComparisonFilter::MIDIComparisonFilter()
    : MIDISplitFilter("com.taviro.MIDIComparisonFilter", "Comparison Filter", 1, true)
{
    addChoice(this, 0, tr("Comparison value"), 0.0, {tr("Number"), tr("Value"), tr("Channel")});
    addChoice(this, 1, tr("Comparison operator"), 0.0,
              {tr("Less than"), tr("Less than or equal"), tr("Greater than"), tr("Greater than or equal"), tr("Equal"),
               tr("Different")});
}

void MIDIComparisonFilter::nameChannels()
{
    MIDISplitFilter::nameChannels();
    if (!inputChannels_.empty())
        inputChannels_[0].name = tr("Value to use for comparison");
}

void MIDIComparisonFilter::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    if (id == -1 || id == 0)
        field_.store(intOf(pick(this, id, p, 0), 0, 2, 0), std::memory_order_relaxed);
    if (id == -1 || id == 1)
        operator_.store(intOf(pick(this, id, p, 1), 0, 5, 0), std::memory_order_relaxed);
}

int32_t MIDIComparisonFilter::fieldOf(const MIDIEvent& e, int32_t field)
{
    const uint8_t type = e.type();
    if (type < 0x80)
        return -1;
    if (field == 2)
        return e.status & 0x0F;
    if (type >= 0xF0)
        return -1;
    if (field == 0) {
        if (type <= 0xC0)
            return e.data1 & 0x7F;
        return -1;
    }
    switch (type) {
    case 0xC0:
        return -1;
    case 0xD0:
        return e.data1 & 0x7F;
    case 0xE0:
        return (e.data2 & 0x7F) * 128 + (e.data1 & 0x7F);
    default:
        return e.data2 & 0x7F;
    }
}

uint32_t MIDIComparisonFilter::choose(const MIDIEvent& e)
{
    const int32_t f = fieldOf(e, field_.load(std::memory_order_relaxed));
    if (f < 0)
        return rejected;
    const float x = static_cast<float>(f);
    const float v = sampleAt(*this, 0, e.sampleOffset);
    bool pass = false;
    switch (operator_.load(std::memory_order_relaxed)) {
    case 0:
        pass = x < v;
        break;
    case 1:
        pass = x <= v;
        break;
    case 2:
        pass = x > v;
        break;
    case 3:
        pass = x >= v;
        break;
    case 4:
        pass = x == v;
        break;
    default:
        pass = x != v;
        break;
    }
    return pass ? filtered : rejected;
}

}  // namespace taviro
