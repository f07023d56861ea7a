#include "parameters/MIDICCToParams.h"

namespace taviro {

MIDICCToParams::MIDICCToParams(bool passthrough) : MIDIToParamsModule("MIDICCToParams", "CC To Params", passthrough)
{
    buildCCParameters(0);
}

}  // namespace taviro
