#pragma once
// Narrows the stereo image of a channel pair: the sum of the two channels
// passes unchanged, their difference is scaled by "Width".
#include "core/Modlet.h"

#include <atomic>

namespace taviro {

class StereoSqueezer : public Modlet {
public:
    StereoSqueezer();
    enum : int { widthId = 0 };
    // Any thread that changes "Width".
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; a block sees the old or the new pair of gains.
    void process() override;
    void processSample() override;

private:
    std::atomic<double> directGain_{1.0};
    std::atomic<double> crossGain_{0.0};
};

}  // namespace taviro
