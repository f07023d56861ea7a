#pragma once
// A step sequencer for gates and triggers: each rising edge of the input
// moves to the next step between the start and end points (backward when
// the start is not before the end, wrapping to the start) and lets the
// gate through when that step is on. A reset trigger (exactly 1.0) goes
// back to the start point. Blocks and single samples run the same rule.
//
// Threads: parameterChanged (any thread) writes the step flags and the
// range as atomics; the audio thread reads them sample by sample. The
// current step is published for the panel.
#include "core/Modlet.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace taviro {

class GateTriggerSequencer : public Modlet {
public:
    explicit GateTriggerSequencer(int steps = 32);

    int steps() const { return steps_; }
    int startPointId() const { return steps_; }
    int endPointId() const { return steps_ + 1; }
    // The step id last reached (any thread).
    int32_t currentStep() const { return current_.load(std::memory_order_relaxed); }

    void nameChannels() override;
    void process() override;
    void processSample() override;
    void parameterChanged(int id, Parameter* parameter) override;

private:
    float step(float gate, float reset);
    int32_t rangeValue(int id, int32_t fallback);

    const int steps_;
    std::unique_ptr<std::atomic<bool>[]> on_;
    std::atomic<int32_t> start_{0};
    std::atomic<int32_t> end_;
    std::atomic<int32_t> current_{0};
    float output_ = 0.0f;
    bool armed_ = true;
};

}  // namespace taviro
