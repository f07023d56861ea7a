#pragma once
// The ramp every gain-changing module of the mixing family glides along:
// a linear move to the new gain over 256 samples at 44100 Hz, the same
// duration at every other rate. Pure; any thread.
#include <cmath>
#include <cstdint>

namespace taviro {

// 256/44100 of a second.
constexpr double gainRampSeconds = 0.005804988662131519;

// Samples per ramp at a sample rate: 256 at 44100 Hz, 279 at 48000 Hz.
inline int32_t gainRampLength(double sampleRate)
{
    const double n = std::ceil(sampleRate * gainRampSeconds);
    return n >= 1.0 ? static_cast<int32_t>(n) : 1;
}

}  // namespace taviro
