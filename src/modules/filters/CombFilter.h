#pragma once
// Feedback comb filters with a one-pole low-pass inside the loop.
// CombFilter ("com.taviro.CombFilter"): whole-sample delay in ms (taken
// once per 8 samples), the loop low-pass set by "Dampening", which also
// scales the input into the loop. CombFilter2 ("com.taviro.CombFilter2"):
// delay in samples read at every sample, the feedback tap at its whole part
// and the output read Hermite-interpolated; the loop low-pass frequency
// from a sample input.
//
// Values that are not finite never enter the delay line or the loop
// filter's state, so one bad sample cannot circulate for ever.
#include "core/Modlet.h"
#include "modules/filters/AllpassFilter.h"
#include "modules/filters/SampleDelayLine.h"

#include <atomic>
#include <memory>

namespace taviro {

class CombFilter : public MillisecondDelayFilter {
public:
    CombFilter();
    enum : int { feedbackId = 0, dampeningId = 1 };

    // GUI thread.
    void prepare() override;
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size.
    void process() override;
    void processSample() override;

    uint32_t bufferLength() const { return static_cast<uint32_t>(delay_.buffer.size()); }

private:
    std::atomic<double> fb_{0.5};
    std::atomic<float> damp_{0.5f}, undamp_{0.5f};
    float store_ = 0.0f;
};

class CombFilter2 : public Modlet {
public:
    CombFilter2();
    enum : int { feedbackId = 0 };
    enum Input : uint32_t { signalInput = 0, delayInput = 1, frequencyInput = 2 };

    // GUI thread.
    void prepare() override;
    void nameChannels() override;
    void start() override;
    void stop() override;
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size. Silent without a delay line.
    void process() override;
    void processSample() override;

private:
    float step(float x, float delay, float frequency, double fb);
    std::atomic<double> fb_{0.5};
    std::unique_ptr<SampleDelayLine> line_;
    double s_ = 0.0;
};

}  // namespace taviro
