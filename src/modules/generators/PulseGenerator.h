#pragma once
// A band-limited pulse train with N equal harmonics in closed form, the
// normalised Dirichlet kernel amp / (2N) × (sin((2N + 1)θ) / sin θ − 1),
// read from the basic sine table; θ advances by π f / sampleRate, so one
// pulse falls on every period 1/f with its peak at the amplitude.
#include "core/Modlet.h"

namespace taviro {

class PulseGenerator : public Modlet {
public:
    PulseGenerator();
    enum Input : uint32_t { frequencyInput = 0, amplitudeInput = 1, harmonicsInput = 2 };

    void prepare() override;
    void nameChannels() override;
    // GUI thread, nothing processing: outputs cleared, phase back to 0.
    void stop() override;
    // Audio thread; blocks of any size.
    void process() override;
    void processSample() override;

private:
    float value(float harmonics, float amplitude) const noexcept;
    double pulsePhase_ = 0.0;
};

}  // namespace taviro
