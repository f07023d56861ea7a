#pragma once
// Direct convolution of two audio inputs inside each block: output 1 gets
// the full convolution of the first halves of the two input blocks, output
// 2 that of the second halves. Nothing carries over between blocks.
#include "core/Modlet.h"

namespace taviro {

class TimeDomainConvolver : public Modlet {
public:
    TimeDomainConvolver();
    // Audio thread; blocks of any size (below 2 samples nothing is written).
    void process() override;
};

}  // namespace taviro
