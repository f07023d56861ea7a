#pragma once
// Scales a stereo signal by one amplitude factor. Every change of the
// factor glides along the shared gain ramp, in blocks and in single
// samples. Two variants: the ordinary gain (up to +10 dB) and the unlimited
// gain (up to +100 dB, slider over 0 to +15 dB).
#include "core/Modlet.h"

#include <atomic>

namespace taviro {

class Gain : public Modlet {
public:
    // unlimited: the "com.taviro.GainUnlimited" variant.
    explicit Gain(bool unlimited = false);

    enum : int { amplitudeId = 0 };

    // GUI thread (init, settings change).
    void prepare() override;
    void dspInfoChanged() override;
    // Any thread that changes the parameter; stores the target and asks
    // the audio thread for a new ramp.
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size, including 0.
    void process() override;
    bool runsAnywhereAfterInputs() const override { return true; }
    void processSample() override;
    // process() without its call chain: the ramp, when one is due, through
    // process() itself.
    SteadyBlock steadyBlock() const override;
    // Consecutive gains in one call: the steady block of each.
    SteadyRun steadyRun() const override;
    // While a ramp is due or runs.
    bool holdsSteadyState() const override;
    // Both outputs are written whole in every block; nothing reads them later.
    bool usesBlockLocalBuffers() const override { return true; }

private:
    void startRampIfRequested();
    // A ramp ended on `gain`: the settled factor and what follows from it.
    void settle(double gain);
    // The block while the gain glides (rare: kept out of the steady path).
    [[gnu::cold]] void processRamp();
    // The steady block, built for each instruction set (Gain.cpp).
    struct Steady;

    // What a steady block reads of its own lives in the port line
    // (Modlet's steadyFactor_ and steadyBits_), which the block reads
    // anyway: a long chain of gains has no line to spare.
    //
    // currentGain_ as the steady block multiplies by, while no ramp runs.
    float& steadyGain() { return steadyFactor_; }
    // 3 while the settled gain is at least 0 (a silent input then gives +0),
    // else 0; set with steadyGain() whenever a ramp ends.
    uint8_t& zeroKeeps() { return steadyBits_[0]; }
    // Bit k: output k holds +0 in every sample, made from an unconnected
    // (silent) input and a gain of at least 0: while both last it is left as
    // it is (never a block lent for one block only).
    uint8_t& silentOut() { return steadyBits_[1]; }

    std::atomic<bool> rampStart_{false};
    // Audio thread only (and the GUI thread while nothing processes).
    bool rampPending_ = false;
    double currentGain_ = 0.0;

    std::atomic<double> targetGain_{0.0};
    double rampTarget_ = 0.0;
    double gainIncrement_ = 0.0;
    int32_t rampLength_ = 0;
    int32_t rampRemaining_ = 0;
};

}  // namespace taviro
