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
    // Steps of an attack or decay with the gate on and no retrigger, or of
    // a release with both off (the caller has checked the inputs), up to
    // count samples: each value as step() computes it, stopping before the
    // sample that would leave the stage. Returns how many were written to
    // out; the activity of each is 1.
    uint32_t rampRun(const LinearEnvelopeSettings& s, float* out, uint32_t count);
    double value() const { return value_; }
    float activity() const { return activity_; }
    Stage stage() const { return stage_; }

private:
    void attackStep(const LinearEnvelopeSettings& s);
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

namespace detail {

// How many steps of `step` from v (at most count) surely keep the sum on
// its side of bound (above it, or below it when `below`), each sum rounded
// as the loop rounds it, so that they need no test: 0 when unsure (a step
// away from the bound or not a number). Each rounding moves a sum by less
// than 2^-52 of the largest magnitude on the way, which stays within v,
// bound and the step.
inline uint32_t sureRampSteps(double v, double step, double bound, bool below, uint32_t count)
{
    const double room = below ? bound - v : v - bound;
    if (below ? !(step >= 0.0) : !(step <= 0.0))
        return 0;
    const double magnitude = (v < 0.0 ? -v : v) + (bound < 0.0 ? -bound : bound) + (step < 0.0 ? -step : step);
    const double per = (step < 0.0 ? -step : step) + magnitude * 0x1p-52 + 0x1p-1000;
    const double k = room / per * (1.0 - 0x1p-20) - 2.0;
    if (!(k > 0.0))
        return 0;
    return k >= static_cast<double>(count) ? count : static_cast<uint32_t>(k);
}

// The steps of a ramp that stay on their side for sure, with no test.
[[gnu::always_inline]] inline void sureRamp(double& v, double step, float* out, uint32_t& i, uint32_t sure)
{
    double x = v;
#pragma GCC unroll 4
    for (; i < sure; ++i) {
        x += step;
        out[i] = static_cast<float>(x);
    }
    v = x;
}

}  // namespace detail

[[gnu::always_inline]] inline uint32_t LinearEnvelope::rampRun(const LinearEnvelopeSettings& s, float* out, uint32_t count)
{
    // A local value keeps the chain of additions in a register. The steps
    // that surely stay inside the stage go first, without the test; the
    // same sums, so the same values.
    double v = value_;
    uint32_t i = 0;
    switch (stage_) {
    case Stage::attack:
        detail::sureRamp(v, s.attackStep, out, i, detail::sureRampSteps(v, s.attackStep, target_, true, count));
        for (; i < count; ++i) {
            const double next = v + s.attackStep;
            if (!(next < target_))
                break;
            v = next;
            out[i] = static_cast<float>(v);
        }
        break;
    case Stage::decay:
        detail::sureRamp(v, s.decayStep, out, i, detail::sureRampSteps(v, s.decayStep, target_, false, count));
        for (; i < count; ++i) {
            const double next = v + s.decayStep;
            if (!(next > target_))
                break;
            v = next;
            out[i] = static_cast<float>(v);
        }
        break;
    case Stage::release:
        detail::sureRamp(v, s.releaseStep, out, i, detail::sureRampSteps(v, s.releaseStep, 0.0, false, count));
        for (; i < count; ++i) {
            const double next = v + s.releaseStep;
            if (!(next > 0.0))
                break;
            v = next;
            out[i] = static_cast<float>(v);
        }
        break;
    default:
        break;
    }
    if (i > 0) {
        value_ = v;
        activity_ = 1.0f;
    }
    return i;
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
