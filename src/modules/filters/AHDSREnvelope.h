#pragma once
// The AHDSR envelope ("com.taviro.AHDSREnvelope"): the ADSR with a hold of
// the peak (parameter 1) between attack and decay; the later ids shift.
#include "modules/filters/GateEnvelope.h"

namespace taviro {

class AHDSREnvelope : public GateEnvelope {
public:
    AHDSREnvelope();
};

}  // namespace taviro
