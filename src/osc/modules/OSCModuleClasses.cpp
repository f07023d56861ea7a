// Offers the OSC modules to the built-in factory.
#include "factory/BuiltinModuleClasses.h"
#include "osc/modules/OSCCreator.h"
#include "osc/modules/OSCCreator2.h"
#include "osc/modules/OSCExtractor.h"
#include "osc/modules/OSCExtractor2.h"
#include "osc/modules/OSCMIDI.h"

namespace taviro {

// GUI thread, once, when the built-in factory first builds its list.
void registerOSCModules(BuiltinModuleClasses& classes)
{
    // (value count, unused); the count is 8 for the identifiers without suffix.
    classes.add<OSCExtractor, unsigned, int>("OSCExtractor");
    classes.add<OSCExtractor2, unsigned, int>("OSCExtractor2");
    classes.add<OSCCreator, unsigned, int>("OSCCreator");
    classes.add<OSCCreator2, unsigned, int>("OSCCreator2");
    classes.add<OSCMIDI>("OSCMIDI");
}

}  // namespace taviro
