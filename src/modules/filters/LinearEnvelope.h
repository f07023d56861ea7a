#pragma once
// The stage machine of the gate-driven linear envelopes (ADSR, AHDSR and
// their basic forms): one step per sample from a gate and a retrigger
// input, each on only at exactly 1.0. Attack, hold, decay and release are
// straight segments; sustain holds; a retrigger with "Zero on Retrigger"
// and "Smooth Zero on Retrigger" first fades the value to 0 along the
// engine's fade curve (activity 0 meanwhile). Every comparison is written
// so that a value that is not a number leaves its stage. Pure; the owner
// calls it on the audio thread.
#include <cstdint>

namespace taviro {

struct LinearEnvelopeSettings {
    int32_t holdSamples = 0;
    double sustain = 0.0;
    double attackStep = 0.0;
    double decayStep = 0.0;
    double releaseStep = 0.0;
    int32_t releaseSamples = 0;
    bool zeroOnRetrigger = false;
    bool smoothZero = false;
    bool releaseFromCurrent = false;
    bool hasHold = false;
};

class LinearEnvelope {
public:
    enum class Stage : int { idle, attack, hold, decay, sustain, release, smoothZero };

    // One sample. settings.releaseStep is replaced at a release start while
    // releaseFromCurrent is set. fade: the fade curve of fadeLength entries.
    void step(bool gate, bool retrigger, LinearEnvelopeSettings& settings, const double* fade, uint32_t fadeLength);

    void reset()
    {
        value_ = target_ = 0.0;
        stage_ = Stage::idle;
        fadeIndex_ = 0;
    }
    // Whether a step with this gate and retrigger would leave the state as
    // it is (idle with the gate off, sustain with the gate on and no
    // retrigger), and such a step. Lets a block fill a still run at once.
    bool stillFor(bool gate, bool retrig) const
    {
        return stage_ == Stage::idle ? !gate : (stage_ == Stage::sustain && gate && !retrig);
    }
    void stillStep()
    {
        if (stage_ == Stage::idle) {
            value_ = 0.0;
            activity_ = 0.0f;
        } else {
            activity_ = 1.0f;
        }
    }
    // Whether a step with this gate and retrigger would be a plain step of
    // a straight segment (attack, hold, decay or release).
    bool rampsFor(bool gate, bool retrig) const
    {
        switch (stage_) {
        case Stage::attack:
        case Stage::hold:
        case Stage::decay:
            return gate && !retrig;
        case Stage::release:
            return !gate && !retrig;
        default:
            return false;
        }
    }
    // Such steps for up to count samples of gate and retrigger input (on at
    // exactly 1.0) while they keep rampsFor true, the values as floats to
    // out; stops after the step that leaves the segment and returns the
    // steps taken. The same arithmetic as step(), without its dispatch.
    uint32_t rampRun(const LinearEnvelopeSettings& s, const float* gate, const float* retrigger, float* out,
                     uint32_t count);
    double value() const { return value_; }
    float activity() const { return activity_; }
    Stage stage() const { return stage_; }

private:
    void attackStep(const LinearEnvelopeSettings& s);
    void attackEnd(const LinearEnvelopeSettings& s);
    void releaseStep(const LinearEnvelopeSettings& s);
    void releaseStart(LinearEnvelopeSettings& s);
    void retrigger(const LinearEnvelopeSettings& s, const double* fade, uint32_t fadeLength);
    void smoothZeroStep(const double* fade, uint32_t fadeLength);

    double value_ = 0.0;
    double target_ = 0.0;
    Stage stage_ = Stage::idle;
    uint32_t fadeIndex_ = 0;
    float activity_ = 0.0f;
};

inline void LinearEnvelope::attackStep(const LinearEnvelopeSettings& s)
{
    value_ += s.attackStep;
    activity_ = 1.0f;
    if (value_ < target_) {
        stage_ = Stage::attack;
        return;
    }
    attackEnd(s);
}

inline void LinearEnvelope::attackEnd(const LinearEnvelopeSettings& s)
{
    value_ = 1.0;
    if (s.hasHold) {
        stage_ = Stage::hold;
        target_ = 0.0;
    } else {
        stage_ = Stage::decay;
        target_ = s.sustain;
    }
}

inline void LinearEnvelope::releaseStep(const LinearEnvelopeSettings& s)
{
    value_ += s.releaseStep;
    activity_ = 1.0f;
    if (value_ > 0.0) {
        stage_ = Stage::release;
        return;
    }
    value_ = 0.0;
    stage_ = Stage::idle;
}

inline void LinearEnvelope::releaseStart(LinearEnvelopeSettings& s)
{
    target_ = 0.0;
    if (s.releaseFromCurrent)
        s.releaseStep = -(value_ / s.releaseSamples);
    releaseStep(s);
}

inline void LinearEnvelope::smoothZeroStep(const double* fade, uint32_t fadeLength)
{
    const double f = fadeIndex_ < fadeLength ? fade[fadeIndex_] : 1.0;
    value_ *= 1.0 - f;
    ++fadeIndex_;
    activity_ = 0.0f;
    if (value_ > target_ && fadeIndex_ < fadeLength) {
        stage_ = Stage::smoothZero;
        return;
    }
    value_ = 0.0;
    target_ = 1.0;
    stage_ = Stage::attack;
}

inline void LinearEnvelope::retrigger(const LinearEnvelopeSettings& s, const double* fade, uint32_t fadeLength)
{
    target_ = 1.0;
    if (!s.zeroOnRetrigger) {
        attackStep(s);
    } else if (!s.smoothZero) {
        value_ = 0.0;
        attackStep(s);
    } else {
        target_ = s.attackStep;
        fadeIndex_ = 0;
        smoothZeroStep(fade, fadeLength);
    }
}

inline uint32_t LinearEnvelope::rampRun(const LinearEnvelopeSettings& s, const float* gate, const float* retrigger,
                                        float* out, uint32_t count)
{
    if (count == 0 || !rampsFor(gate[0] == 1.0f, retrigger[0] == 1.0f))
        return 0;
    // Whether sample i leaves the segment's inputs: the release runs with
    // the gate off, the others with it on; a retrigger leaves any of them.
    const bool gateWanted = stage_ != Stage::release;
    auto moved = [=](uint32_t i) { return (gate[i] == 1.0f) != gateWanted || retrigger[i] == 1.0f; };
    activity_ = 1.0f;
    double v = value_;
    uint32_t i = 0;
    switch (stage_) {
    case Stage::attack: {
        const double step = s.attackStep, target = target_;
        for (; i < count && !moved(i); ++i) {
            v += step;
            if (!(v < target))
                break;
            out[i] = static_cast<float>(v);
        }
        value_ = v;
        if (i < count && !moved(i)) {
            attackEnd(s);
            out[i++] = static_cast<float>(value_);
        }
        return i;
    }
    case Stage::hold: {
        const float held = static_cast<float>(v);
        const double samples = s.holdSamples;
        double t = target_;
        for (; i < count && !moved(i); ++i) {
            t += 1.0;
            out[i] = held;
            if (t >= samples) {
                stage_ = Stage::decay;
                t = s.sustain;
                ++i;
                break;
            }
        }
        target_ = t;
        return i;
    }
    case Stage::decay: {
        const double step = s.decayStep, target = target_;
        for (; i < count && !moved(i); ++i) {
            v += step;
            if (!(v > target)) {
                v = s.sustain;
                stage_ = Stage::sustain;
                out[i++] = static_cast<float>(v);
                break;
            }
            out[i] = static_cast<float>(v);
        }
        value_ = v;
        return i;
    }
    case Stage::release: {
        const double step = s.releaseStep;
        for (; i < count && !moved(i); ++i) {
            v += step;
            if (!(v > 0.0)) {
                v = 0.0;
                stage_ = Stage::idle;
                out[i++] = 0.0f;
                break;
            }
            out[i] = static_cast<float>(v);
        }
        value_ = v;
        return i;
    }
    default:
        return 0;
    }
}

inline void LinearEnvelope::step(bool gate, bool retrig, LinearEnvelopeSettings& s, const double* fade,
                                 uint32_t fadeLength)
{
    switch (stage_) {
    case Stage::idle:
        if (gate) {
            target_ = 1.0;
            attackStep(s);
        } else {
            value_ = 0.0;
            activity_ = 0.0f;
        }
        break;
    case Stage::attack:
        if (!gate)
            releaseStart(s);
        else if (retrig)
            retrigger(s, fade, fadeLength);
        else
            attackStep(s);
        break;
    case Stage::hold:
        if (!gate) {
            releaseStart(s);
        } else if (retrig) {
            retrigger(s, fade, fadeLength);
        } else {
            target_ += 1.0;
            if (target_ >= s.holdSamples) {
                stage_ = Stage::decay;
                target_ = s.sustain;
            }
            activity_ = 1.0f;
        }
        break;
    case Stage::decay:
        if (!gate) {
            releaseStart(s);
        } else if (retrig) {
            retrigger(s, fade, fadeLength);
        } else {
            value_ += s.decayStep;
            if (!(value_ > target_)) {
                value_ = s.sustain;
                stage_ = Stage::sustain;
            }
            activity_ = 1.0f;
        }
        break;
    case Stage::sustain:
        if (!gate)
            releaseStart(s);
        else if (retrig)
            retrigger(s, fade, fadeLength);
        else
            activity_ = 1.0f;
        break;
    case Stage::release:
        if (gate || retrig)
            retrigger(s, fade, fadeLength);
        else
            releaseStep(s);
        break;
    case Stage::smoothZero:
        smoothZeroStep(fade, fadeLength);
        break;
    }
}

}  // namespace taviro
