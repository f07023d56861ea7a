#pragma once
// Modules that turn MIDI into value cables: controller number and value
// (optionally from 14-bit pairs), key pressure note and value, channel
// pressure, the channel of the latest message, and one value per
// controller. Each output holds its value from the sample of the message
// that changed it until the next change, across blocks.
#include "core/MIDISplit.h"
#include "core/Modlet.h"

#include <atomic>
#include <vector>

namespace taviro {

class MIDIValueExtractor : public Modlet {
public:
    void nameChannels() override;
    // Audio thread.
    void process() override;

    float held(uint32_t output) const { return output < held_.size() ? held_[output] : 0.0f; }

protected:
    MIDIValueExtractor(const char* typeId, const char* displayName, std::vector<std::string> outputNames,
                       uint32_t flags);
    // Audio thread: updates held_ for one message.
    virtual void apply(const MIDIEvent& event) = 0;
    // Whether output k is written (the multi extractor skips unconnected ones).
    virtual bool writes(uint32_t) const { return true; }

    std::vector<float> held_;

private:
    void fill(uint32_t from, uint32_t count);

    std::vector<std::string> outputNames_;
    std::vector<MIDISegment> segments_;
};

// "com.taviro.MIDICCExtractor": "CC Number [0, 127]", "Normalized Value
// Output [0, 1]"; 0 "14bit CCs Mode".
class MIDICCExtractor : public MIDIValueExtractor {
public:
    MIDICCExtractor();
    void parameterChanged(int id, Parameter* parameter) override;

protected:
    void apply(const MIDIEvent& event) override;

private:
    std::atomic<bool> fourteenBit_{false};
    bool pending_ = false;
    uint8_t pendingController_ = 0;
    uint8_t pendingValue_ = 0;
};

// "com.taviro.MIDIAftertouchExtractor": note number and value.
class MIDIAftertouchExtractor : public MIDIValueExtractor {
public:
    MIDIAftertouchExtractor();

protected:
    void apply(const MIDIEvent& event) override;
};

// "com.taviro.MIDIChannelPressureExtractor".
class MIDIChannelPressureExtractor : public MIDIValueExtractor {
public:
    MIDIChannelPressureExtractor();

protected:
    void apply(const MIDIEvent& event) override;
};

// "com.taviro.MIDIChannelExtractor": the channel of every message.
class MIDIChannelExtractor : public MIDIValueExtractor {
public:
    explicit MIDIChannelExtractor(int32_t unused = 0);

protected:
    void apply(const MIDIEvent& event) override;
};

// "com.taviro.MIDICCExtractorMulti": 128 outputs, one per controller.
class MIDICCExtractorMulti : public MIDIValueExtractor {
public:
    MIDICCExtractorMulti();

protected:
    void apply(const MIDIEvent& event) override;
    bool writes(uint32_t output) const override;
};

}  // namespace taviro
