#pragma once
// Channel pressure to one parameter, "Value" (id 0, 0 to 127); the last
// message of a block wins. Not a learn source and has no window.
#include "parameters/MIDIToParamsClock.h"

namespace taviro {

class MIDICPToParam : public MIDIToParamsModule<Modlet> {
public:
    explicit MIDICPToParam(bool passthrough);
    Parameter* valueParameter() const { return valueParameter_; }

protected:
    void handleEvents(const std::vector<MIDIEvent>& events) override;

private:
    Parameter* valueParameter_ = nullptr;
};

}  // namespace taviro
