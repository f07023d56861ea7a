#pragma once
// The ADSR envelope ("com.taviro.ADSREnvelope"): attack, decay, sustain and
// release times in milliseconds from parameters 0 to 3, options 4 to 6.
#include "modules/filters/GateEnvelope.h"

namespace taviro {

class ADSREnvelope : public GateEnvelope {
public:
    ADSREnvelope();
};

}  // namespace taviro
