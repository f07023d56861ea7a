#pragma once
// What the basic ADSR and AHDSR envelopes share: the stage machine of the
// gate envelopes with the stage times (ms) and the sustain (%) read from
// sample inputs, once per block from the first sample or at every single
// sample, instead of from parameters. Negative inputs count as positive.
#include "core/Modlet.h"
#include "modules/filters/LinearEnvelope.h"

#include <atomic>

namespace taviro {

class BasicGateEnvelope : public Modlet {
public:
    enum : int { zeroOnRetriggerId = 0, smoothZeroId = 1, releaseFromCurrentId = 2 };

    // Input index of the gate (the retrigger follows it).
    uint32_t gateInput() const { return hasHold_ ? 5u : 4u; }
    enum Output : uint32_t { envelopeOutput = 0, activityOutput = 1 };

    // GUI thread: back to Idle at 0.
    void dspInfoChanged() override;
    void nameChannels() override;
    // Any thread that changes a parameter.
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size.
    void process() override;
    void processSample() override;

    const LinearEnvelope& envelope() const { return envelope_; }

protected:
    explicit BasicGateEnvelope(bool hasHold);

private:
    // Derived values from the time inputs' samples (ms, ms, ms, %, ms).
    void derive(float attack, float hold, float decay, float sustain, float release);
    void loadFlags();

    bool hasHold_;
    LinearEnvelope envelope_;
    LinearEnvelopeSettings settings_;
    // The release step in force while a release from the current value runs.
    bool releaseStepFixed_ = false;
    std::atomic<bool> zeroOnRetrigger_{false}, smoothZero_{false}, releaseFromCurrent_{false};
};

}  // namespace taviro
