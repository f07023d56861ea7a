#pragma once
// Drive other modules' parameters from a value cable, through ordinary
// parameter links from the modulator's own parameter.
//   ParameterModulator          sets "Modulation" to the block's largest
//                               sample (or, triggered, to the input at the
//                               block's last trigger), limited to its user
//                               range, and propagates it: every linked
//                               parameter takes the same place in its own
//                               user range.
//   ParameterModulatorRelative  steps every linked parameter by the whole
//                               part of the block's largest-magnitude sample.
// The passthrough variants copy their input to an output and are pulled;
// the others have no output and run from the block clock after every
// block, pulling their inputs themselves. Either way the linked modules'
// parameterChanged runs on the audio thread.
#include "core/Clock.h"
#include "core/Modlet.h"
#include "modules/timing/ClockRegistration.h"

#include <cstdint>

namespace taviro {

class ParameterModulator : public Modlet, public ClockListener {
public:
    enum : int32_t { modulationId = 0 };
    // passthrough: 0 or 1 (the number of outputs); trigger: the variant
    // with a trigger input. The last argument is stored by layouts, unused.
    ParameterModulator(unsigned passthrough = 0, bool trigger = false, int unused = 0);
    ~ParameterModulator() override;

    void nameChannels() override;
    void prepare() override;
    void dspInfoChanged() override;
    void process() override;
    // Audio thread, after every block (variants without output).
    void clockTick(uint64_t cycle, bool preBlock) override;

private:
    void step(float* output);

    const unsigned passthrough_;
    const bool trigger_;
    Parameter* modulation_ = nullptr;
    float lastApplied_ = 0.0f;  // audio thread
    ClockRegistration clockRegistration_{*this, *this, ClockRegistration::When::afterBlock};
};

class ParameterModulatorRelative : public Modlet, public ClockListener {
public:
    enum : int32_t { relativeModulationId = 0 };
    ParameterModulatorRelative(unsigned passthrough = 0, int unused = 0);
    ~ParameterModulatorRelative() override;

    void prepare() override;
    void dspInfoChanged() override;
    void process() override;
    void clockTick(uint64_t cycle, bool preBlock) override;

private:
    void step(float* output);

    const unsigned passthrough_;
    Parameter* relative_ = nullptr;
    ClockRegistration clockRegistration_{*this, *this, ClockRegistration::When::afterBlock};
};

}  // namespace taviro
