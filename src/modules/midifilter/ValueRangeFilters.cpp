#include "modules/midifilter/ValueRangeFilters.h"

#include "core/NoteTables.h"
#include "modules/midifilter/MIDIFilterSupport.h"

#include <cstdio>

namespace taviro {

using namespace midifilter;

namespace {

void addSliderBounds(Modlet* m, double max)
{
    addNumber(m, 0, tr("Min Value"), ParameterGUIKind::slider, 0.0, 0.0, max);
    addNumber(m, 1, tr("Max Value"), ParameterGUIKind::slider, max, 0.0, max);
}

}  // namespace

MIDIValueRangeFilter::MIDIValueRangeFilter(const char* typeId, const char* displayName, uint8_t kindMask,
                                           uint8_t kind, Field field, int32_t maxValue)
    : MIDISplitFilter(typeId, displayName, 0, true),
      kindMask_(kindMask),
      kind_(kind),
      field_(field),
      maxValue_(maxValue),
      high_(maxValue)
{
}

void MIDIValueRangeFilter::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    if (id != -1 && id != 0 && id != 1)
        return;
    const int32_t a = intOf(getParameter(0), 0, maxValue_, 0);
    const int32_t b = intOf(getParameter(1), 0, maxValue_, maxValue_);
    low_.store(std::min(a, b), std::memory_order_relaxed);
    high_.store(std::max(a, b), std::memory_order_relaxed);
}

uint32_t MIDIValueRangeFilter::choose(const MIDIEvent& e)
{
    if ((e.status & kindMask_) != kind_)
        return otherKind();
    int32_t value = 0;
    switch (field_) {
    case Field::data1:
        value = e.data1 & 0x7F;
        break;
    case Field::data2:
        value = e.data2 & 0x7F;
        break;
    case Field::noteOnVelocity:
        // A note-off without a remembered note-on has nothing to test.
        if (!e.isNoteOn())
            return rejected;
        value = e.data2 & 0x7F;
        break;
    case Field::pitchBend:
        value = e.data2 * 128 + e.data1;
        break;
    }
    const bool inside = value >= low_.load(std::memory_order_relaxed) && value <= high_.load(std::memory_order_relaxed);
    return inside ? filtered : rejected;
}

MIDIAftertouchPressureFilter::MIDIAftertouchPressureFilter()
    : MIDIValueRangeFilter("com.taviro.MIDIAftertouchPressureFilter", "Aftertouch Pressure Filter", 0xF0, 0xA0,
                           Field::data2, 127)
{
    addSliderBounds(this, 127.0);
}

MIDICCValueFilter::MIDICCValueFilter()
    : MIDIValueRangeFilter("com.taviro.MIDICCValueFilter", "CC Value Filter", 0xF0, 0xB0, Field::data2, 127)
{
    addSliderBounds(this, 127.0);
}

MIDIChannelPressurePressureFilter::MIDIChannelPressurePressureFilter()
    : MIDIValueRangeFilter("com.taviro.MIDIChannelPressurePressureFilter", "Channel Pressure Pressure Filter", 0xF0,
                           0xD0, Field::data1, 127)
{
    addSliderBounds(this, 127.0);
}

MIDINoteFilterRange::MIDINoteFilterRange()
    : MIDIValueRangeFilter("com.taviro.MIDINoteFilterRange", "Note Filter (Range)", 0xE0, 0x80, Field::data1, 127)
{
    std::vector<std::string> notes;
    char text[32];
    for (int n = 0; n < 128; ++n) {
        std::snprintf(text, sizeof text, "%s Note:%3d", noteNames()[n], n);
        notes.emplace_back(text);
    }
    const char* names[2] = {"Min Note", "Max Note"};
    for (int id = 0; id < 2; ++id) {
        Parameter* p = add(this, new Parameter(this, id, tr(names[id]), static_cast<int32_t>(id * 127),
                                               ParameterGUIKind::choice, true, "", 0, 127, ParameterCurve::linear));
        if (!p)
            continue;
        p->addChoices(notes);
        p->setAttribute("useCachedChoice", "1");
        p->setAttribute("cachedChoiceName", "MIDINotes");
    }
    addBool(this, 2, tr("Send non-Note messages to rejected output"), false);
}

void MIDINoteFilterRange::parameterChanged(int id, Parameter* p)
{
    MIDIValueRangeFilter::parameterChanged(id, p);
    if (id == -1 || id == 2)
        othersToRejected_.store(boolOf(pick(this, id, p, 2), false), std::memory_order_relaxed);
}

uint32_t MIDINoteFilterRange::otherKind() const
{
    return othersToRejected_.load(std::memory_order_relaxed) ? rejected : filtered;
}

MIDINoteVelocityFilter::MIDINoteVelocityFilter()
    : MIDIValueRangeFilter("com.taviro.MIDINoteVelocityFilter", "Note Velocity Filter", 0xE0, 0x80,
                           Field::noteOnVelocity, 127)
{
    addSliderBounds(this, 127.0);
}

MIDIPitchbendValueFilter::MIDIPitchbendValueFilter()
    : MIDIValueRangeFilter("com.taviro.MIDIPitchbendValueFilter", "Pitchbend Value Filter", 0xF0, 0xE0,
                           Field::pitchBend, 16383)
{
    addSliderBounds(this, 16383.0);
}

}  // namespace taviro
