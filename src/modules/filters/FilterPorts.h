#pragma once
// Port-name pieces shared by the filter family: the " [0, <Nyquist>]" range
// that frequency inputs carry, written by standard stream formatting (six
// significant digits, no trailing zeros), and the text form of a number.
#include "core/DSPInfo.h"

#include <sstream>
#include <string>

namespace taviro {

inline std::string nyquistRange(const DSPInfo* dsp)
{
    std::ostringstream s;
    s << " [0, " << (dsp ? dsp->nyquist : 0.0) << "]";
    return s.str();
}

}  // namespace taviro
