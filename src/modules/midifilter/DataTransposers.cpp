#include "modules/midifilter/DataTransposers.h"

#include "modules/midifilter/MIDIFilterSupport.h"

namespace taviro {

using namespace midifilter;

bool shiftDataByte(int32_t n, int32_t offset, bool wrap, uint8_t& out)
{
    int32_t v = n + std::clamp(offset, -127, 127);
    if (v < 0 || v > 127) {
        if (!wrap)
            return false;
        v += v > 127 ? -128 : 128;
    }
    out = static_cast<uint8_t>(v);
    return true;
}

MIDIDataTransposer::MIDIDataTransposer(const char* typeId, const char* displayName, uint8_t kind, bool basic)
    : kind_(kind), basic_(basic)
{
    setTypeId(typeId);
    assignName(displayName);
    mutablePortCounts().sampleIn = basic ? 2 : 0;
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().midiOut = 1;
    if (basic) {
        addBool(this, 0, tr("Wrap Around Number"), true);
        addBool(this, 1, tr("Wrap Around Value"), true);
    } else {
        addNumber(this, 0, tr("Offset for Number"), ParameterGUIKind::slider, 0.0, -127.0, 127.0);
        addBool(this, 1, tr("Wrap Around"), true);
        addNumber(this, 2, tr("Offset for Value"), ParameterGUIKind::slider, 0.0, -127.0, 127.0);
        addBool(this, 3, tr("Wrap Around"), true);
    }
}

void MIDIDataTransposer::nameChannels()
{
    if (!basic_ || inputChannels_.size() < 2)
        return;
    inputChannels_[0].name = tr("Number transpose [-127, 127]");
    inputChannels_[1].name = tr("Value transpose [-127, 127]");
}

void MIDIDataTransposer::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    if (basic_) {
        if (id == -1 || id == 0)
            wrapNumber_.store(boolOf(pick(this, id, p, 0), true), std::memory_order_relaxed);
        if (id == -1 || id == 1)
            wrapValue_.store(boolOf(pick(this, id, p, 1), true), std::memory_order_relaxed);
        return;
    }
    if (id == -1 || id == 0)
        numberOffset_.store(intOf(pick(this, id, p, 0), -127, 127, 0), std::memory_order_relaxed);
    if (id == -1 || id == 1)
        wrapNumber_.store(boolOf(pick(this, id, p, 1), true), std::memory_order_relaxed);
    if (id == -1 || id == 2)
        valueOffset_.store(intOf(pick(this, id, p, 2), -127, 127, 0), std::memory_order_relaxed);
    if (id == -1 || id == 3)
        wrapValue_.store(boolOf(pick(this, id, p, 3), true), std::memory_order_relaxed);
}

void MIDIDataTransposer::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    for (const MIDIEvent& e : midiInput(0)) {
        if (e.type() != kind_) {
            out.push_back(e);
            continue;
        }
        int32_t numberOffset = numberOffset_.load(std::memory_order_relaxed);
        int32_t valueOffset = valueOffset_.load(std::memory_order_relaxed);
        if (basic_) {
            numberOffset = truncatedInto(sampleAt(*this, 0, e.sampleOffset), -127, 127);
            valueOffset = truncatedInto(sampleAt(*this, 1, e.sampleOffset), -127, 127);
        }
        MIDIEvent copy = e;
        if (shiftDataByte(e.data1 & 0x7F, numberOffset, wrapNumber_.load(std::memory_order_relaxed), copy.data1) &&
            shiftDataByte(e.data2 & 0x7F, valueOffset, wrapValue_.load(std::memory_order_relaxed), copy.data2))
            out.push_back(copy);
    }
}

MIDIAftertouchTransposer::MIDIAftertouchTransposer()
    : MIDIDataTransposer("com.taviro.MIDIAftertouchTransposer", "Aftertouch Transposer", 0xA0, false)
{
}

MIDICCTransposer::MIDICCTransposer() : MIDIDataTransposer("com.taviro.MIDICCTransposer", "CC Transposer", 0xB0, false)
{
}

BasicMIDIAftertouchTransposer::BasicMIDIAftertouchTransposer()
    : MIDIDataTransposer("com.taviro.BasicMIDIAftertouchTransposer", "Aftertouch Transposer", 0xA0, true)
{
}

BasicMIDICCTransposer::BasicMIDICCTransposer()
    : MIDIDataTransposer("com.taviro.BasicMIDICCTransposer", "CC Transposer", 0xB0, true)
{
}

MIDIPCTransposer::MIDIPCTransposer() : MIDIPCTransposer(false) {}

MIDIPCTransposer::MIDIPCTransposer(bool basic) : basic_(basic)
{
    setTypeId(basic ? "com.taviro.MIDIBasicPCTransposer" : "com.taviro.MIDIPCTransposer");
    assignName("PC Transposer");
    mutablePortCounts().sampleIn = basic ? 1 : 0;
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().midiOut = 1;
    if (basic) {
        addBool(this, 0, tr("Wrap Around"), true);
    } else {
        addNumber(this, 0, tr("Offset"), ParameterGUIKind::slider, 0.0, -127.0, 127.0);
        addBool(this, 1, tr("Wrap Around"), true);
    }
}

void MIDIPCTransposer::nameChannels()
{
    if (basic_ && !inputChannels_.empty())
        inputChannels_[0].name = tr("Number transpose [-127, 127]");
}

void MIDIPCTransposer::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    const int wrapId = basic_ ? 0 : 1;
    if (!basic_ && (id == -1 || id == 0))
        offset_.store(intOf(pick(this, id, p, 0), -127, 127, 0), std::memory_order_relaxed);
    if (id == -1 || id == wrapId)
        wrap_.store(boolOf(pick(this, id, p, wrapId), true), std::memory_order_relaxed);
}

void MIDIPCTransposer::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    for (const MIDIEvent& e : midiInput(0)) {
        if (e.type() != 0xC0) {
            out.push_back(e);
            continue;
        }
        const int32_t amount = basic_ ? truncatedInto(sampleAt(*this, 0, e.sampleOffset), -127, 127)
                                      : offset_.load(std::memory_order_relaxed);
        MIDIEvent copy = e;
        if (shiftDataByte(e.data1 & 0x7F, amount, wrap_.load(std::memory_order_relaxed), copy.data1))
            out.push_back(copy);
    }
}

}  // namespace taviro
