#pragma once
// The basic AHDSR envelope ("com.taviro.BasicAHDSREnvelope"): the AHDSR stage
// machine with its times and sustain taken from sample inputs.
#include "modules/filters/BasicGateEnvelope.h"

namespace taviro {

class BasicAHDSREnvelope : public BasicGateEnvelope {
public:
    BasicAHDSREnvelope();
};

}  // namespace taviro
