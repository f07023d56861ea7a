#pragma once
// Two modules that react to edges of a control signal, sample by sample
// (blocks and single samples alike); their state carries across blocks.
//   SampleAndHold       takes its value input at each chosen edge (rising,
//                       falling or either) of its trigger input and holds it.
//   GateTriggerDivider  lets every n-th gate or trigger through; a reset
//                       trigger (exactly 1.0) restarts the count.
// Parameter changes may come from any thread (through atomics).
#include "core/Modlet.h"

#include <atomic>
#include <cstdint>

namespace taviro {

class SampleAndHold : public Modlet {
public:
    enum : int32_t { triggerTypeId = 0 };
    enum Edge : int32_t { rising = 0, falling = 1, either = 2 };
    SampleAndHold();
    void process() override;
    void processSample() override;
    void parameterChanged(int id, Parameter* parameter) override;

private:
    float step(float value, float trigger);

    std::atomic<int32_t> type_{rising};
    std::atomic<bool> resetSide_{false};
    float held_ = 0.0f;
    bool armed_ = true;
    int32_t side_ = 1;
};

class GateTriggerDivider : public Modlet {
public:
    enum : int32_t { divideById = 0 };
    GateTriggerDivider();
    void nameChannels() override;
    void process() override;
    void processSample() override;
    void parameterChanged(int id, Parameter* parameter) override;

private:
    float step(float gate, float reset);

    std::atomic<int32_t> divideBy_{0};
    std::atomic<bool> restart_{false};
    int32_t count_ = 0;
    float output_ = 0.0f;
    bool armed_ = true;
};

}  // namespace taviro
