#pragma once
// The one-pole modules: level = target + c × (level − target), with c
// chosen so that the distance to a constant target shrinks to 1 % (−40 dB)
// in the set time. EnvelopeFollower ("com.taviro.EnvelopeFollower")
// follows the magnitude of its input with separate attack and release
// times; Smoother ("com.taviro.Smoother") low-passes its input with one
// time in ms; BasicSmoother ("com.taviro.Smoother.basic") takes the time,
// in samples, from a second input at every sample.
#include "core/Modlet.h"

#include <atomic>

namespace taviro {

// exp(−ln 100 / samples); pure.
double onePoleCoefficient(double samples);

class EnvelopeFollower : public Modlet {
public:
    EnvelopeFollower();
    enum : int { attackId = 0, releaseId = 1 };
    enum Output : uint32_t { envelopeOutput = 0, activityOutput = 1 };

    // GUI thread.
    void dspInfoChanged() override;
    void nameChannels() override;
    void stop() override;
    // Any thread that changes a parameter.
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size.
    void process() override;
    void processSample() override;

    double level() const { return level_; }

private:
    void updateCoefficient(int id);
    std::atomic<double> attackCoef_{0.0}, releaseCoef_{0.0};
    double level_ = 0.0;
};

class Smoother : public Modlet {
public:
    Smoother();
    enum : int { timeId = 0 };

    void dspInfoChanged() override;
    void stop() override;
    void parameterChanged(int id, Parameter* parameter) override;
    void process() override;
    void processSample() override;

    double coefficient() const { return coef_.load(std::memory_order_relaxed); }

private:
    void updateCoefficient();
    std::atomic<double> coef_{0.0};
    double level_ = 0.0;
};

class BasicSmoother : public Modlet {
public:
    BasicSmoother();
    enum Input : uint32_t { signalInput = 0, timeInput = 1 };

    void nameChannels() override;
    void process() override;
    void processSample() override;

private:
    void takeTime(float t);
    double coef_ = 0.0;
    double level_ = 0.0;
    float lastTime_ = 0.0f;
};

}  // namespace taviro
