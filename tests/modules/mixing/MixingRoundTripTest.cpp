#include "ModuleRoundTrip.h"
#include "modules/mixing/Matrix2.h"
#include "modules/mixing/Mixer.h"

#include <gtest/gtest.h>

using namespace taviro;
using namespace taviro::test;

TEST(MixingRoundTrip, EveryMixingTypeSurvivesSaveLoadSave)
{
    expectFamilyRoundTrips({"Gain", "MixerStereoOut", "MixerITUOut", "MixerStraightOut", "AudioMatrix", "AudioMatrix2"},
                           [](Modlet* m) {
                               if (auto* mixer = dynamic_cast<Mixer*>(m))
                                   mixer->setStripName(1, "Keys & <Bass>");
                               if (auto* matrix = dynamic_cast<Matrix2*>(m)) {
                                   matrix->setIOName(0, true, "Mic \"1\"");
                                   matrix->setIOName(matrix->getSize() - 1, false, "Last");
                               }
                           });
}
