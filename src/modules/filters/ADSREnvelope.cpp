#include "modules/filters/ADSREnvelope.h"

namespace taviro {

ADSREnvelope::ADSREnvelope() : GateEnvelope(false)
{
    setTypeId("com.taviro.ADSREnvelope");
    assignName("ADSR");
}

}  // namespace taviro
