#pragma once
// The Moog filter: a four-pole resonant low-pass of four cascaded one-pole
// sections with inverted feedback from the last to the input. The full
// variant ("com.taviro.MoogVCF") takes the cutoff factor and resonance from
// parameters; the basic variant ("com.taviro.BasicMoogVCF") takes the cutoff
// in Hz and the resonance 0..1 from sample inputs at every sample.
//
// High resonance with a loud input can make the recursion overflow; a
// section history that is no longer finite is cleared, so the filter never
// stays poisoned.
#include "core/Modlet.h"

#include <atomic>

namespace taviro {

class MoogVCF : public Modlet {
public:
    explicit MoogVCF(bool basic = false);
    enum : int { cutoffId = 0, resonanceId = 1 };
    enum Input : uint32_t { signalInput = 0, cutoffInput = 1, resonanceInput = 2 };

    struct Coefficients {
        double f = 0, r = 0, fb = 0, g = 0;
    };
    // From a cutoff factor (1.16 is the Nyquist frequency) and a resonance
    // 0..4; pure.
    static Coefficients coefficients(double cutoff, double resonance);

    // GUI thread.
    void prepare() override;
    void nameChannels() override;
    void stop() override;
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size.
    void process() override;
    void processSample() override;

    Coefficients current() const;

private:
    float step(float x, const Coefficients& c);
    Coefficients fromInputs(float cutoff, float resonance) const;
    void clearHistory();

    bool basic_;
    std::atomic<double> f_{0}, fb_{0}, g_{0};
    std::atomic<bool> clearRequest_{false};
    double in_[4] = {0, 0, 0, 0}, out_[4] = {0, 0, 0, 0};
    Coefficients last_;
};

}  // namespace taviro
