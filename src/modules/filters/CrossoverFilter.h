#pragma once
// The crossover filter ("com.taviro.CrossoverFilter"): splits its input at
// a frequency from a sample input into a low band (half the sum) and a high
// band (half the difference) of two allpass branches, power-complementary.
// First order: one first-order allpass against the plain signal, its
// coefficient from a polynomial for the tangent, taken per 8 samples.
// Fifth order: a third-order against a second-order allpass from the pole
// pairs of a fifth-order Butterworth filter, worked out again (and the
// history cleared) whenever the frequency changes.
#include "core/Modlet.h"

#include <atomic>

namespace taviro {

// The first-order allpass coefficient for frequency f (Hz); pure.
double crossoverFirstOrderK(float f, double nyquist, double samplePeriod);

struct CrossoverFifthOrder {
    double d1 = 0, d2 = 0, d3 = 0, c1 = 0, c2 = 0;
};
// The fifth-order coefficients for frequency f (Hz); pure.
CrossoverFifthOrder crossoverFifthOrder(float f, double nyquist, double samplePeriod);

class CrossoverFilter : public Modlet {
public:
    CrossoverFilter();
    enum : int { typeId = 0 };
    enum Input : uint32_t { signalInput = 0, frequencyInput = 1 };
    enum Output : uint32_t { lowOutput = 0, highOutput = 1 };

    // GUI thread.
    void prepare() override;
    void dspInfoChanged() override;
    void nameChannels() override;
    void stop() override;
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size.
    void process() override;
    void processSample() override;

private:
    void clearAll();
    void clearHistories();
    void takeFifthOrderFrequency(float f);
    void firstOrderStep(float x, float& low, float& high);
    void fifthOrderStep(float x, float& low, float& high);

    std::atomic<int> type_{0};
    std::atomic<bool> clearRequest_{false};
    double k_ = 0.0, a1_ = 0.0, m1_ = 0.0;
    CrossoverFifthOrder c_;
    bool computed_ = false;
    float frequency_ = 0.0f;
    double h1_ = 0, h2_ = 0, h3_ = 0, p1_ = 0, p2_ = 0, p3_ = 0, q1_ = 0, q2_ = 0;
};

}  // namespace taviro
