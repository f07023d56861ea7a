// The module classes of the generator family, offered to the built-in factory.
#include "factory/BuiltinModuleClasses.h"
#include "modules/generators/BLITGenerator.h"
#include "modules/generators/ModletRandom.h"
#include "modules/generators/PulseGenerator.h"
#include "modules/generators/Sanitizer.h"
#include "modules/generators/StereoSqueezer.h"
#include "modules/generators/ToneGenerator.h"

namespace taviro {

void registerGeneratorModules(BuiltinModuleClasses& classes)
{
    classes.add<ToneGenerator>("ToneGenerator");
    classes.add<ModletRandom>("ModletRandom");
    classes.add<PulseGenerator>("PulseGenerator");
    classes.add<BLITGenerator>("BLITGenerator");
    classes.add<Sanitizer>("Sanitizer");
    classes.add<StereoSqueezer>("StereoSqueezer");
}

}  // namespace taviro
