#pragma once
// Passes audio through with every sample that is not a normal finite
// number (zeros of either sign, subnormals, infinities, NaN) replaced by
// +0.0, judged by the eight exponent bits alone.
#include "core/Modlet.h"

namespace taviro {

class Sanitizer : public Modlet {
public:
    Sanitizer();
    // Audio thread; blocks of any size.
    void process() override;
    void processSample() override;
};

// The sample itself when its exponent is neither all zeros nor all ones, else +0.0.
float sanitizedSample(float x) noexcept;

}  // namespace taviro
