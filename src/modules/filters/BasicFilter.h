#pragma once
// The basic filter ("com.taviro.BasicFilter"): six first-order filters
// (one-pole, one-zero and one-pole-one-zero, each high- or low-pass) whose
// frequency comes from a sample input at every sample. State in double
// precision; the output rounded to single precision.
//
// Frequencies that would make a recursive type unstable (negative, at or
// above the Nyquist frequency for the one-pole-one-zero types, not a
// number) are limited, and a state that overflowed is cleared, so that the
// filter never stays silent or poisoned after one bad value.
#include "core/Modlet.h"

#include <atomic>

namespace taviro {

class BasicFilter : public Modlet {
public:
    BasicFilter();

    enum : int { typeId = 0 };
    enum Input : uint32_t { signalInput = 0, frequencyInput = 1 };
    enum Type : int { onePoleHP, onePoleLP, oneZeroHP, oneZeroLP, poleZeroHP, poleZeroLP };

    void nameChannels() override;
    void start() override;
    // Any thread that changes a parameter: the state is cleared by the audio
    // thread before its next sample.
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size.
    void process() override;
    void processSample() override;

private:
    void takeRequests();
    double step(double x, double f, bool blockPath);

    std::atomic<int> typeParam_{0};
    std::atomic<bool> clearRequest_{false};
    int type_ = 0;
    double s_ = 0.0, x1_ = 0.0;
    // Type 4 in blocks: the last frequency t and a were worked out for.
    double lastF_ = 0.0, t_ = 0.0, a_ = 0.0;
    bool fresh_ = true;
};

}  // namespace taviro
