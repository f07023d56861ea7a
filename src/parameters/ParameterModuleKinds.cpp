#include "parameters/ParameterModuleKinds.h"

#include "parameters/MIDICCSource.h"
#include "persistence/LayoutServices.h"

namespace taviro {
namespace {

class Kinds : public ModuleKinds {
public:
    bool controllerIdOffset(Modlet* module, int& offset) override
    {
        auto* source = dynamic_cast<MIDICCSource*>(module);
        if (!source)
            return false;
        offset = source->getFirstCCParameterId();
        return true;
    }
    // No VST 2 plug-ins or Audio Units are hosted in this build.
    bool isHostedVST2(Modlet*) override { return false; }
    bool isHostedAudioUnit(Modlet*) override { return false; }
};

}  // namespace

ModuleKinds& parameterModuleKinds()
{
    static Kinds kinds;
    return kinds;
}

void installParameterModuleKinds()
{
    if (!layoutServices::moduleKinds())
        layoutServices::setModuleKinds(&parameterModuleKinds());
}

void uninstallParameterModuleKinds()
{
    if (layoutServices::moduleKinds() == &parameterModuleKinds())
        layoutServices::setModuleKinds(nullptr);
}

}  // namespace taviro
