#pragma once
// Modules that turn value cables into MIDI on channel 1: control changes
// (optionally as 14-bit pairs), key pressure, channel pressure and one
// control change stream per controller. A message is made at a sample when
// the trigger fires there (a value that truncates to 1) or, with change
// detection, when the converted value differs from the one last sent; a
// per-block limit (1042 messages a second) bounds the output, and what it
// holds back change detection sends in a later block.
#include "core/Modlet.h"

#include <atomic>
#include <cstdint>

namespace taviro {

// max(1, ceil(1042 / (sample rate / block size))); the multi creator uses
// four times that (at least 4).
int32_t creatorMessageLimit(double sampleRate, uint32_t blockSize, bool multi);

class MIDIValueCreator : public Modlet {
public:
    void prepare() override;
    void dspInfoChanged() override;
    void parameterChanged(int id, Parameter* parameter) override;

    int32_t messageLimit() const { return limit_; }

protected:
    MIDIValueCreator(const char* typeId, const char* displayName, uint32_t sampleInputs, bool multi);
    // Any thread: the remembered values are forgotten at the next block.
    void forget() { forgetPending_.store(true, std::memory_order_release); }
    // Audio thread, first thing in process.
    void forgetIfAsked();
    // Audio thread: one message of status at each sample that is due, with
    // the value (0..127, others skipped) as its last data byte. With keys,
    // each sample's key (held to 0..127) leads the value and has its own
    // remembered value; without, the value is the only data byte.
    void makeSevenBitEvents(uint8_t status, const float* keys, const float* values, uint32_t triggerInput);

    int32_t limit_ = 1;
    int32_t remembered_[128] = {};
    std::atomic<bool> detectChanges_{true};
    // Id of the change-detection parameter, -1 when there is none.
    int detectId_ = -1;

private:
    bool multi_;
    std::atomic<bool> forgetPending_{false};
};

// "com.taviro.MIDICCCreator": inputs "CC Number [0,127]", "CC Normalized
// Value [0,1]", "Trigger"; 0 "14bit CCs Mode", 1 change detection.
class MIDICCCreator : public MIDIValueCreator {
public:
    MIDICCCreator();
    void nameChannels() override;
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread.
    void process() override;

private:
    std::atomic<bool> fourteenBit_{false};
};

// "com.taviro.MIDIAftertouchCreator": note, value, trigger; 0 change
// detection. A note outside 0..127 is held to the nearest note.
class MIDIAftertouchCreator : public MIDIValueCreator {
public:
    MIDIAftertouchCreator();
    void nameChannels() override;
    void process() override;
};

// "com.taviro.MIDIChannelPressureCreator": value, trigger; 0 change
// detection.
class MIDIChannelPressureCreator : public MIDIValueCreator {
public:
    MIDIChannelPressureCreator();
    void nameChannels() override;
    void process() override;
};

// "com.taviro.MIDICCCreatorMulti": 128 value inputs, change detection
// always; a value outside 0..127 is held to the nearest.
class MIDICCCreatorMulti : public MIDIValueCreator {
public:
    MIDICCCreatorMulti();
    void nameChannels() override;
    void process() override;
};

}  // namespace taviro
