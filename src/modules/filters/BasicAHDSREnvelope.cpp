#include "modules/filters/BasicAHDSREnvelope.h"

namespace taviro {

BasicAHDSREnvelope::BasicAHDSREnvelope() : BasicGateEnvelope(true)
{
    setTypeId("com.taviro.BasicAHDSREnvelope");
    assignName("Basic AHDSR");
}

}  // namespace taviro
