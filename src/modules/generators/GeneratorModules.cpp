// The module classes of the generator family, offered to the built-in factory.
#include "factory/BuiltinModuleClasses.h"
#include "modules/generators/ToneGenerator.h"

namespace taviro {

void registerGeneratorModules(BuiltinModuleClasses& classes) { classes.add<ToneGenerator>("ToneGenerator"); }

}  // namespace taviro
