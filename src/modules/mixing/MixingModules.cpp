// The module classes of the mixing family, offered to the built-in factory.
#include "factory/BuiltinModuleClasses.h"
#include "modules/mixing/AudioMatrix.h"
#include "modules/mixing/AudioMatrix2.h"
#include "modules/mixing/Gain.h"
#include "modules/mixing/MixerITUOut.h"
#include "modules/mixing/MixerStereoOut.h"
#include "modules/mixing/MixerStraightOut.h"

namespace taviro {

void registerMixingModules(BuiltinModuleClasses& classes)
{
    classes.add<Gain>("Gain");
    classes.add<Gain, bool>("Gain");
    classes.add<MixerStereoOut, unsigned short, unsigned short>("MixerStereoOut");
    classes.add<MixerITUOut, unsigned short, unsigned short>("MixerITUOut");
    classes.add<MixerStraightOut, unsigned short>("MixerStraightOut");
    classes.add<AudioMatrix>("AudioMatrix");
    classes.add<AudioMatrix2, int>("AudioMatrix2");
    classes.add<AudioMatrix2, int, bool>("AudioMatrix2");
}

}  // namespace taviro
