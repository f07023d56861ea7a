// The module classes of the filter and envelope family, offered to the
// built-in factory.
#include "factory/BuiltinModuleClasses.h"
#include "modules/filters/ADSREnvelope.h"
#include "modules/filters/AHDSREnvelope.h"
#include "modules/filters/Filter.h"

namespace taviro {

void registerFilterModules(BuiltinModuleClasses& classes)
{
    classes.add<Filter>("Filter");
    classes.add<ADSREnvelope>("ADSREnvelope");
    classes.add<AHDSREnvelope>("AHDSREnvelope");
}

}  // namespace taviro
