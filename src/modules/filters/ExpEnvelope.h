#pragma once
// The exponential envelopes: any non-zero trigger sample sets the value to
// 1.0, from where it falls geometrically to 1/100 in the decay time plus
// one millisecond. ExpEnvelope ("com.taviro.ExpEnvelope") takes the decay
// time from a parameter, BasicExpEnvelope ("com.taviro.BasicExpEnvelope")
// from the first sample of each block (or every single sample) of an input.
#include "core/Modlet.h"

#include <atomic>

namespace taviro {

// The coefficient for a decay of decayMs at samplesPerMs; pure.
double expDecayCoefficient(double decayMs, double samplesPerMs);

// One sample of both envelopes: returns the output, updates value and the
// activity (whether the next value, barring a trigger, is above 0.0001).
inline float expEnvelopeStep(float trigger, double c, double& value, float& activity)
{
    float out;
    if (trigger != 0.0f) {
        out = 1.0f;
        value = c;
    } else {
        out = static_cast<float>(value);
        value *= c;
    }
    activity = value > 0.0001 ? 1.0f : 0.0f;
    return out;
}

class ExpEnvelope : public Modlet {
public:
    ExpEnvelope();
    enum : int { decayId = 0 };
    enum Output : uint32_t { envelopeOutput = 0, activityOutput = 1 };

    // GUI thread.
    void dspInfoChanged() override;
    void nameChannels() override;
    void start() override;
    // Any thread that changes a parameter.
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size.
    void process() override;
    void processSample() override;

    double coefficient() const { return c_.load(std::memory_order_relaxed); }

private:
    void updateCoefficient();
    std::atomic<double> c_{0.0};
    double value_ = 0.0;
};

class BasicExpEnvelope : public Modlet {
public:
    BasicExpEnvelope();
    enum Input : uint32_t { triggerInput = 0, decayInput = 1 };
    enum Output : uint32_t { envelopeOutput = 0, activityOutput = 1 };

    // GUI thread: c is worked out again before it is next used.
    void dspInfoChanged() override;
    void nameChannels() override;
    void start() override;
    // Audio thread; blocks of any size.
    void process() override;
    void processSample() override;

    double coefficient() const { return c_; }

private:
    void takeDecay(float decayMs);
    std::atomic<bool> recompute_{true};
    double c_ = 0.0;
    double computedFor_ = 0.0;
    double value_ = 0.0;
};

}  // namespace taviro
