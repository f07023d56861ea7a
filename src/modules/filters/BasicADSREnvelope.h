#pragma once
// The basic ADSR envelope ("com.taviro.BasicADSREnvelope"): the ADSR stage
// machine with its times and sustain taken from sample inputs.
#include "modules/filters/BasicGateEnvelope.h"

namespace taviro {

class BasicADSREnvelope : public BasicGateEnvelope {
public:
    BasicADSREnvelope();
};

}  // namespace taviro
