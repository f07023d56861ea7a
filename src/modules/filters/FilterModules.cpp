// The module classes of the filter and envelope family, offered to the
// built-in factory.
#include "factory/BuiltinModuleClasses.h"
#include "modules/filters/ADSREnvelope.h"
#include "modules/filters/AHDSREnvelope.h"
#include "modules/filters/AllpassFilter.h"
#include "modules/filters/BasicADSREnvelope.h"
#include "modules/filters/BasicAHDSREnvelope.h"
#include "modules/filters/BasicFilter.h"
#include "modules/filters/Clip.h"
#include "modules/filters/CombFilter.h"
#include "modules/filters/CrossoverFilter.h"
#include "modules/filters/Deconcrisseur.h"
#include "modules/filters/Dither.h"
#include "modules/filters/Envelope.h"
#include "modules/filters/ExpEnvelope.h"
#include "modules/filters/FIR.h"
#include "modules/filters/Filter.h"
#include "modules/filters/LadderFilter.h"
#include "modules/filters/ModletAR.h"
#include "modules/filters/MoogVCF.h"
#include "modules/filters/MultitapDelay.h"
#include "modules/filters/NoiseGenerator.h"
#include "modules/filters/Smoothers.h"

namespace taviro {

void registerFilterModules(BuiltinModuleClasses& classes)
{
    classes.add<Filter>("Filter");
    classes.add<ADSREnvelope>("ADSREnvelope");
    classes.add<AHDSREnvelope>("AHDSREnvelope");
    classes.add<BasicADSREnvelope>("BasicADSREnvelope");
    classes.add<BasicAHDSREnvelope>("BasicAHDSREnvelope");
    classes.add<ExpEnvelope>("ExpEnvelope");
    classes.add<BasicExpEnvelope>("BasicExpEnvelope");
    classes.add<ModletAR>("ModletAR");
    classes.add<EnvelopeFollower>("EnvelopeFollower");
    classes.add<Smoother>("Smoother");
    classes.add<BasicSmoother>("BasicSmoother");
    classes.add<Clip>("Clip");
    classes.add<WaveFolder>("WaveFolder");
    classes.add<BasicFilter>("BasicFilter");
    classes.add<AllpassFilter>("AllpassFilter");
    classes.add<AllpassFilter2>("AllpassFilter2");
    classes.add<CombFilter>("CombFilter");
    classes.add<CombFilter2>("CombFilter2");
    classes.add<CrossoverFilter>("CrossoverFilter");
    classes.add<Deconcrisseur>("Deconcrisseur");
    classes.add<Dither>("Dither");
    classes.add<MoogVCF>("MoogVCF");
    classes.add<MoogVCF, bool>("MoogVCF");
    classes.add<LadderFilter>("LadderFilter");
    classes.add<NoiseGenerator>("NoiseGenerator");
    classes.add<NoiseGenerator, int>("NoiseGenerator");
    classes.add<MultitapDelay>("MultitapDelay");
    classes.add<FIR>("FIR");
    classes.add<Envelope>("Envelope");
    classes.add<Envelope, int>("Envelope");
    classes.add<EnvelopeSynced>("EnvelopeSynced");
}

}  // namespace taviro
