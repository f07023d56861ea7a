#pragma once
// Triggers and gates on value cables. A trigger is one sample of exactly
// 1.0; a gate is 1.0 while open. All four modules run sample by sample,
// in blocks and in single samples alike.
//   Trigger        one trigger on demand ("Send Trigger"), at the start of
//                  processing, at every bar start of the followed source,
//                  or after loading.
//   TriggerToGate  stretches each trigger into a gate of a given length.
//   TriggerClock   a trigger every N samples.
//   GateClock      a gate of N samples at every reset.
// Parameter changes may come from any thread; they reach the audio thread
// through atomics.
#include "core/Clock.h"
#include "core/Modlet.h"
#include "modules/timing/ClockRegistration.h"

#include <atomic>
#include <cstdint>

namespace taviro {

class Trigger : public Modlet, public ClockListener {
public:
    enum Param : int32_t { triggerAtId = 0, sendTriggerId = 1 };
    enum Mode : int32_t { manualOnly = 0, startOfProcessing = 1, startOfMeasure = 2, atLoad = 3 };

    Trigger();
    ~Trigger() override;
    void nameChannels() override;
    void prepare() override { clockRegistration_.attach(); }
    void dspInfoChanged() override { clockRegistration_.dspInfoChanged(); }
    void start() override;
    void postLoad() override;
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread, before every block.
    void clockTick(uint64_t cycle, bool preBlock) override;
    void process() override;
    void processSample() override;

private:
    void afterTrigger();

    ClockRegistration clockRegistration_{*this, *this, ClockRegistration::When::beforeBlock};
    std::atomic<int32_t> mode_{manualOnly};
    std::atomic<int32_t> pending_{-1};
    std::atomic<bool> manualPending_{false};
    bool outputDirty_ = false;  // audio thread
};

class TriggerToGate : public Modlet {
public:
    TriggerToGate();
    void nameChannels() override;
    void process() override;
    void processSample() override;

private:
    float step(float trigger, float length);
    bool open_ = false;
    int32_t count_ = 0;
};

// What the two clocks share: the "Activate" switch and the reset request.
class CountingClock : public Modlet {
public:
    void parameterChanged(int id, Parameter* parameter) override;
    void stop() override;

protected:
    CountingClock(const char* typeId, const char* name);
    std::atomic<bool> active_{false};
    std::atomic<bool> resetPending_{false};
};

class TriggerClock : public CountingClock {
public:
    TriggerClock();
    void nameChannels() override;
    void process() override;
    void processSample() override;

private:
    float step(float length, float reset);
    int64_t countdown_ = 0;
};

class GateClock : public CountingClock {
public:
    GateClock();
    void nameChannels() override;
    void process() override;
    void processSample() override;

private:
    float step(float length, float reset, bool lengthConnected);
    int64_t remaining_ = 0;
};

}  // namespace taviro
