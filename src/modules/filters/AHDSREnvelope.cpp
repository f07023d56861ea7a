#include "modules/filters/AHDSREnvelope.h"

namespace taviro {

AHDSREnvelope::AHDSREnvelope() : GateEnvelope(true)
{
    setTypeId("com.taviro.AHDSREnvelope");
    assignName("AHDSR");
}

}  // namespace taviro
