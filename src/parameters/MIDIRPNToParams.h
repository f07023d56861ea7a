#pragma once
// Registered and non-registered parameter numbers to parameters: 16384
// number parameters ("RPN_%05d" / "NRPN_%05d", id = the number) and
// "Values are 7bit" (id 16384). The controller pair 101/100 (NRPN: 99/98)
// selects a parameter, the value of 100 (98) being the high part; 6 with
// an optional 38 partner enters its value, 96 and 97 step the parameters
// linked from it. One decoder state for all channels. Every selection is a
// learn capture.
#include "parameters/MIDIParamsSource.h"
#include "parameters/MIDIToParamsClock.h"

#include <atomic>

namespace taviro {

class MIDIParameterNumberToParams : public MIDIToParamsModule<MIDIParamsSource> {
public:
    static constexpr int valuesAre7BitId = 16384;

    void parameterChanged(int id, Parameter* parameter) override;
    Parameter* currentParameter() const { return currentParameter_; }
    bool valuesAre7Bit() const { return valuesAre7Bit_.load(std::memory_order_relaxed); }

protected:
    // msb and lsb are the controllers of the number's high and low parts.
    MIDIParameterNumberToParams(const char* className, const char* displayName, const char* nameFormat, uint8_t msb,
                                uint8_t lsb, bool passthrough);
    void handleEvents(const std::vector<MIDIEvent>& events) override;

private:
    uint8_t msbController_;
    uint8_t lsbController_;
    Parameter* currentParameter_ = nullptr;
    std::atomic<bool> valuesAre7Bit_{false};
};

class MIDIRPNToParams : public MIDIParameterNumberToParams {
public:
    explicit MIDIRPNToParams(bool passthrough);
};

class MIDINRPNToParams : public MIDIParameterNumberToParams {
public:
    explicit MIDINRPNToParams(bool passthrough);
};

}  // namespace taviro
