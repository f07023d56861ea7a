#pragma once
// A learn source for control changes: 2048 parameters, one per controller
// (0..127) and channel (1..16), the option "Assume Channel 1" (every
// channel drives the channel-1 parameters), and a CC type per slot that
// says how a controller value acts. The types chosen while learning are
// saved with the module as custom data "CCTypes" (slot,type pairs).
#include "parameters/MIDIParamsSource.h"

#include <array>
#include <atomic>

namespace taviro {

// How a controller value acts (the numbers are stored in files).
enum class CCType : int32_t {
    absolute7Bit = 0,         // the parameter becomes v / 127
    relativeTwosComplement = 1,  // 0..63 up by v, 64..127 down by 128 - v
    relativeBinaryOffset = 2,    // 65..127 up by v - 64, 0..64 down by 64 - v
    relativeMSB = 3,             // 0..64 up by v, 65..127 down by v - 64
    absolute14Bit = 4            // with the next event (controller + 32) as LSB
};

// The labels of the CC types, in type order (the learn dialogs' choices).
extern const char* const ccTypeLabels[5];
// 128 controller names; 32..63 repeat the names of 0..31.
extern const char* const midiControllerNames[128];

class MIDICCSource : public MIDIParamsSource {
public:
    static constexpr int slotCount = 2048;

    MIDICCSource();

    // GUI thread: the type a slot captured by learning gets (unchecked).
    virtual void setLearnCCType(int type) { learnCCType_.store(type, std::memory_order_release); }
    virtual int getFirstCCParameterId() const { return firstCCParameterId_; }
    // Audio thread: applies one block of a MIDI port's events. One pass,
    // one parameter lookup per control change, no allocation.
    virtual void handleCCEvents(const std::vector<MIDIEvent>& events);
    // Construction: the 2048 slot parameters from id first, then "Assume
    // Channel 1" at first + 2048; an id already taken keeps its parameter.
    virtual void buildCCParameters(int first);

    bool canLearn() override { return ccParametersBuilt_; }
    void preSave() override;
    void postLoad() override;
    void parameterChanged(int id, Parameter* parameter) override;

    int32_t ccTypeOfSlot(int slot) const
    {
        return slot >= 0 && slot < slotCount ? ccTypes_[static_cast<size_t>(slot)].load(std::memory_order_relaxed) : 0;
    }
    void setCCTypeOfSlot(int slot, int32_t type)
    {
        if (slot >= 0 && slot < slotCount)
            ccTypes_[static_cast<size_t>(slot)].store(type, std::memory_order_relaxed);
    }
    bool assumesChannel1() const { return assumeChannel1_.load(std::memory_order_relaxed); }

protected:
    int32_t firstCCParameterId_ = 0;
    int32_t assumeChannel1ParameterId_ = 0;
    bool ccParametersBuilt_ = false;
    std::atomic<bool> assumeChannel1_{false};
    std::atomic<int32_t> learnCCType_{0};
    std::array<std::atomic<int32_t>, slotCount> ccTypes_{};

private:
    void applyValue(Parameter* p, int32_t type, const MIDIEvent& e, const MIDIEvent* next, uint8_t controller, uint8_t v);
};

}  // namespace taviro
