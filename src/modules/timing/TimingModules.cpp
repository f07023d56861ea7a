// The module classes of the timing family, offered to the built-in factory.
#include "factory/BuiltinModuleClasses.h"
#include "modules/timing/SyncTransport.h"

namespace taviro {

void registerTimingModules(BuiltinModuleClasses& classes) { classes.add<SyncTransport>("SyncTransport"); }

}  // namespace taviro
