#include "modules/filters/BasicADSREnvelope.h"

namespace taviro {

BasicADSREnvelope::BasicADSREnvelope() : BasicGateEnvelope(false)
{
    setTypeId("com.taviro.BasicADSREnvelope");
    assignName("Basic ADSR");
}

}  // namespace taviro
