#pragma once
// The ladder filter ("com.taviro.LadderFilter"): a non-linear model of the
// four-stage transistor ladder, a tanh saturation at each stage input,
// resonance by feedback of the averaged last stage, tuning and resonance
// corrected by polynomials of the normalised cutoff, two model steps per
// sample with the input held. Cutoff (Hz) and resonance (0..1) are sample
// inputs read at every sample.
//
// The state is never reset, except that a state an input that is not
// finite has poisoned starts again from 0.
#include "core/Modlet.h"

namespace taviro {

class LadderFilter : public Modlet {
public:
    LadderFilter();
    enum Input : uint32_t { signalInput = 0, cutoffInput = 1, resonanceInput = 2 };

    void nameChannels() override;
    // Audio thread; blocks of any size.
    void process() override;
    void processSample() override;

private:
    float step(float x, float cutoff, float resonance);
    void recoverIfPoisoned();
    double s_[4] = {0, 0, 0, 0};
    double d4_ = 0.0, d5_ = 0.0;
};

}  // namespace taviro
