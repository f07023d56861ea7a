#pragma once
// Transposers of data bytes: the aftertouch and controller transposers
// shift the number (data1) and the value (data2) of key pressure or control
// changes, the program change transposers the program number. Offsets come
// from parameters or, in the basic members, from value cables read at each
// message's own sample (truncated, limited to -127..127). A result outside
// 0..127 wraps by 128 or drops the message, chosen per byte. Every other
// message passes unchanged.
#include "core/Modlet.h"

#include <atomic>

namespace taviro {

// n + offset brought into 0..127 by one step of 128 when wrapping; false
// when the result lies outside and wrapping is off.
bool shiftDataByte(int32_t n, int32_t offset, bool wrap, uint8_t& out);

class MIDIDataTransposer : public Modlet {
public:
    // Audio thread.
    void process() override;
    void parameterChanged(int id, Parameter* parameter) override;

protected:
    // kind: 0xA0 or 0xB0; basic: offsets from the two sample inputs.
    MIDIDataTransposer(const char* typeId, const char* displayName, uint8_t kind, bool basic);
    void nameChannels() override;

private:
    uint8_t kind_;
    bool basic_;
    std::atomic<int32_t> numberOffset_{0};
    std::atomic<int32_t> valueOffset_{0};
    std::atomic<bool> wrapNumber_{true};
    std::atomic<bool> wrapValue_{true};
};

// "com.taviro.MIDIAftertouchTransposer": 0 "Offset for Number", 1 "Wrap
// Around", 2 "Offset for Value", 3 "Wrap Around".
class MIDIAftertouchTransposer : public MIDIDataTransposer {
public:
    MIDIAftertouchTransposer();
};

// "com.taviro.MIDICCTransposer": as the aftertouch transposer.
class MIDICCTransposer : public MIDIDataTransposer {
public:
    MIDICCTransposer();
};

// "com.taviro.BasicMIDIAftertouchTransposer": inputs "Number transpose
// [-127, 127]" and "Value transpose [-127, 127]"; 0 "Wrap Around Number",
// 1 "Wrap Around Value".
class BasicMIDIAftertouchTransposer : public MIDIDataTransposer {
public:
    BasicMIDIAftertouchTransposer();
};

// "com.taviro.BasicMIDICCTransposer": as the basic aftertouch transposer.
class BasicMIDICCTransposer : public MIDIDataTransposer {
public:
    BasicMIDICCTransposer();
};

// "com.taviro.MIDIPCTransposer": 0 "Offset", 1 "Wrap Around".
// "com.taviro.MIDIBasicPCTransposer" (basic): input "Number transpose
// [-127, 127]", 0 "Wrap Around".
class MIDIPCTransposer : public Modlet {
public:
    MIDIPCTransposer();
    void process() override;
    void parameterChanged(int id, Parameter* parameter) override;

protected:
    explicit MIDIPCTransposer(bool basic);
    void nameChannels() override;

private:
    bool basic_;
    std::atomic<int32_t> offset_{0};
    std::atomic<bool> wrap_{true};
};

class MIDIBasicPCTransposer : public MIDIPCTransposer {
public:
    MIDIBasicPCTransposer() : MIDIPCTransposer(true) {}
};

}  // namespace taviro
