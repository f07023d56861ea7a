#pragma once
// What the ADSR and AHDSR envelope modules share: the ports (gate and
// retrigger in; envelope and activity gate out), the stage times in
// milliseconds turned into sample counts and steps, and the per-sample
// stage machine in blocks and single samples.
#include "core/Modlet.h"
#include "modules/HeldOutputs.h"
#include "modules/filters/LinearEnvelope.h"

#include <atomic>

namespace taviro {

class GateEnvelope : public Modlet {
public:
    enum Input : uint32_t { gateInput = 0, retriggerInput = 1 };
    enum Output : uint32_t { envelopeOutput = 0, activityOutput = 1 };

    // GUI thread: back to Idle at 0, counts recomputed for the new rate.
    void dspInfoChanged() override;
    // The outputs may be new or cleared: written whole at the next block.
    void prepare() override;
    void stop() override;
    void nameChannels() override;
    // Any thread that changes a parameter.
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size.
    void process() override;
    bool runsAnywhereAfterInputs() const override { return true; }
    void processSample() override;
    // Both outputs while their blocks are kept.
    const HeldStamp* heldStampOf(const float* block) const override;

    const LinearEnvelope& envelope() const { return envelope_; }

    // Parameter ids of this variant (-1 for the hold of the ADSR).
    struct Ids {
        int attack, hold, decay, sustain, release, zeroOnRetrigger, smoothZero, releaseFromCurrent;
    };
    const Ids& ids() const { return ids_; }

protected:
    explicit GateEnvelope(bool hasHold);

private:
    // The block sample by sample and in runs (what a still block is not).
    [[gnu::noinline]] void processSteps(uint32_t n, const float* gate, const float* retrigger);
    // A still block whose outputs do not hold its values yet (run: the
    // kind of run it keeps), else the steps; and the steps of this block.
    [[gnu::noinline]] void stillOrSteps(int run, uint32_t n, float* value, float v, float a, uint64_t cycle);
    [[gnu::noinline]] void steps();
    double time(int id, double fallback) const;
    void updateAttack();
    void updateHold();
    void updateDecayAndRelease();
    void updateReleaseStep();
    void updateFlags();
    void loadSettings(LinearEnvelopeSettings& s) const;

    bool hasHold_;
    Ids ids_;
    LinearEnvelope envelope_;
    std::atomic<int32_t> holdSamples_{0}, decaySamples_{0}, releaseSamples_{0};
    std::atomic<double> sustain_{0.0}, attackStep_{0.0}, decayStep_{0.0}, releaseStep_{0.0};
    std::atomic<bool> zeroOnRetrigger_{false}, smoothZero_{false}, releaseFromCurrent_{false};
    // What the last still block left in the outputs (envelope, activity).
    HeldOutputs<2> heldOutputs_;
    // What the last still block found of the gate and retrigger inputs.
    HeldInputs<2> heldInputs_;
};

}  // namespace taviro
