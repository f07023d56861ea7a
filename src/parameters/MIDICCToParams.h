#pragma once
// Control changes to parameters: the 2048 controller slot parameters
// (ids 0..2047) and "Assume Channel 1" (id 2048), with learn and the CC
// types of every slot.
#include "parameters/MIDICCSource.h"
#include "parameters/MIDIToParamsClock.h"

namespace taviro {

class MIDICCToParams : public MIDIToParamsModule<MIDICCSource> {
public:
    explicit MIDICCToParams(bool passthrough);
    void parameterChanged(int id, Parameter* parameter) override { MIDICCSource::parameterChanged(id, parameter); }

protected:
    void handleEvents(const std::vector<MIDIEvent>& events) override { handleCCEvents(events); }
    // Runs whether or not its input is connected.
    bool requiresConnectedInput() const override { return false; }
};

}  // namespace taviro
