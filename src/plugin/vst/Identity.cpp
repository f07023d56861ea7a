// Compiled once per build with the build's identity as definitions.
#include "plugin/vst/BuildIdentity.h"

namespace taviro {

const BuildIdentity& buildIdentity()
{
    static const BuildIdentity identity{MODLET_DELIVERABLE, MODLET_INSTRUMENT != 0, MODLET_CHANNELS, MODLET_UNIQUE_ID,
                                        MODLET_BUNDLE_ID};
    return identity;
}

}  // namespace taviro
