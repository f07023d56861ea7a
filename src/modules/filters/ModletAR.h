#pragma once
// The attack-release envelope ("com.taviro.ModletAR"): rises to the level
// of its gate along one of three curves (linear, logarithmic, exponential),
// holds while the gate stays up and falls along a second curve when it
// drops; a trigger gives a full attack followed at once by the release.
// Times are sample inputs in samples, read at every sample. Cycle mode
// loops attack and release by itself. One-sample triggers mark the end of
// each attack and each release.
#include "core/Modlet.h"

#include <atomic>

namespace taviro {

class ModletAR : public Modlet {
public:
    ModletAR();

    enum : int { attackCurveId = 0, releaseCurveId = 1, cycleModeId = 2 };
    enum Input : uint32_t { attackInput = 0, releaseInput = 1, gateInput = 2, triggerInput = 3 };
    enum Output : uint32_t { envelopeOutput = 0, activityOutput = 1, endOfAttackOutput = 2, endOfReleaseOutput = 3 };
    enum class Stage : int { idle, attack, hold, release };

    void nameChannels() override;
    // Any thread that changes a parameter: the audio thread applies curve
    // restarts and the cycle reset at its next sample.
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size.
    void process() override;
    void processSample() override;

    Stage stage() const { return stage_; }

private:
    struct Out {
        float level, activity, endOfAttack, endOfRelease;
    };
    void applyRequests();
    Out step(float attackTime, float releaseTime, float gate, float trigger);
    void attackStep(float gateLevel, float attackTime);
    void releaseStart(float releaseTime, Out& o);
    void releaseStep(float releaseTime, Out& o);

    std::atomic<int> attackCurveParam_{0}, releaseCurveParam_{0};
    std::atomic<bool> cycleModeParam_{false};
    std::atomic<bool> attackRestart_{false}, releaseRestart_{false}, cycleReset_{false};

    // Audio thread.
    double phase_ = 0.0;
    float lastLevel_ = 0.0f;
    float levelScale_ = 0.0f;
    double level_ = 0.0;
    Stage stage_ = Stage::idle;
    int attackCurve_ = 0, releaseCurve_ = 0;
    bool cycleMode_ = false;
    bool cycleGate_ = false;
    bool triggered_ = false;
};

}  // namespace taviro
