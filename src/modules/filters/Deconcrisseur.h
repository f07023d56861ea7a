#pragma once
// The sample-rate and bit-depth reducer ("com.taviro.Deconcrisseur"): a
// stereo pair whose taken samples are held for H further samples (one
// counter for both channels) and quantised to S steps per unit by adding
// 0.5 and truncating toward zero.
#include "core/Modlet.h"

#include <atomic>

namespace taviro {

class Deconcrisseur : public Modlet {
public:
    Deconcrisseur();
    enum : int { sampleRateId = 0, bitDepthId = 1 };

    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size.
    void process() override;

    int32_t holdLength() const { return hold_.load(std::memory_order_relaxed); }
    int32_t steps() const { return steps_.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> hold_{1}, steps_{1};
    std::atomic<float> inverseSteps_{1.0f};
    int32_t counter_ = 0;
    float held_[2] = {0.0f, 0.0f};
};

}  // namespace taviro
