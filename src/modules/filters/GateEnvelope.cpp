#include "modules/filters/GateEnvelope.h"

#include "core/DSPInfo.h"
#include "base/Lanes.h"
#include "base/Sanitize.h"
#include "base/TextUtils.h"
#include "base/Translate.h"

#include <algorithm>
#include <cstring>
#include <immintrin.h>

namespace taviro {
namespace {

// Range and default of the stage parameters, in milliseconds (and percent).
struct Range {
    double min, max, fallback;
};
constexpr Range attackRange{0.2, 60000.0, 5.0};
constexpr Range holdRange{0.2, 60000.0, 5.0};
constexpr Range decayRange{1.0, 60000.0, 5.0};
constexpr Range sustainRange{0.0, 100.0, 75.0};
constexpr Range releaseRange{10.0, 60000.0, 10.0};

Parameter* timeParameter(ParameterSource* owner, int id, const char* name, const Range& r, const char* unit)
{
    return new Parameter(owner, id, tr(name), ParameterGUIKind::slider, true, r.fallback, r.min, r.max, 0.01, unit, 3,
                         ParameterCurve::linear);
}

inline bool on(float x) { return x == 1.0f; }

// What a run of samples keeps: a held gate with no retrigger (sustain,
// attack, decay), the gate off (idle) or both off (release).
enum class Run { held, gateOff, bothOff };

// Whether samples from to n - 1 all keep the run; no early exit, so that it
// vectorises.
[[gnu::always_inline]] inline bool runsToEndLoop(Run run, const float* gate, const float* retrigger, uint32_t from,
                                                 uint32_t n)
{
    uint32_t moved = 0;
    switch (run) {
    case Run::held:
        for (uint32_t i = from; i < n; ++i)
            moved |= static_cast<uint32_t>(gate[i] != 1.0f) | static_cast<uint32_t>(retrigger[i] == 1.0f);
        break;
    case Run::gateOff:
        for (uint32_t i = from; i < n; ++i)
            moved |= static_cast<uint32_t>(gate[i] == 1.0f);
        break;
    case Run::bothOff:
        for (uint32_t i = from; i < n; ++i)
            moved |= static_cast<uint32_t>(gate[i] == 1.0f) | static_cast<uint32_t>(retrigger[i] == 1.0f);
        break;
    }
    return moved == 0;
}

// A whole block that keeps a still run: the scan and the two fills, built
// for the plain x86-64 set and for AVX2 (twice the width), V being one
// register of floats. False, with nothing written, when an input changes
// inside the block. The scan keeps its compare masks in a register and the
// fills, both constants, share one pass. Inlined into the kernels of one
// target each, so the vector ABI never applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
// The lanes whose input leaves the run, over the whole vectors of n.
template <class V, class Mask>
[[gnu::always_inline]] inline void scanLoop(Run run, const float* gate, const float* retrigger, size_t whole,
                                            Mask& moved)
{
    constexpr size_t w = sizeof(V) / sizeof(float);
    const V one = V{} + 1.0f;
    switch (run) {
    case Run::held:
#pragma GCC unroll 8
        for (size_t i = 0; i < whole; i += w)
            moved |= (lanes::loadFloats<V>(gate + i) != one) | (lanes::loadFloats<V>(retrigger + i) == one);
        break;
    case Run::gateOff:
#pragma GCC unroll 8
        for (size_t i = 0; i < whole; i += w)
            moved |= lanes::loadFloats<V>(gate + i) == one;
        break;
    case Run::bothOff:
#pragma GCC unroll 8
        for (size_t i = 0; i < whole; i += w)
            moved |= (lanes::loadFloats<V>(gate + i) == one) | (lanes::loadFloats<V>(retrigger + i) == one);
        break;
    }
}

// The rest of a still block once the whole vectors kept the run: the tail
// checked, then both fills in one pass.
template <class V>
[[gnu::always_inline]] inline bool finishStillBlock(Run run, const float* gate, const float* retrigger, uint32_t n,
                                                    size_t whole, float* value, float* activity, float v, float a)
{
    constexpr size_t w = sizeof(V) / sizeof(float);
    if (whole < n && !runsToEndLoop(run, gate, retrigger, static_cast<uint32_t>(whole), n))
        return false;
    const V vv = V{} + v;
    const V va = V{} + a;
    size_t i = 0;
#pragma GCC unroll 8
    for (; i < whole; i += w) {
        std::memcpy(value + i, &vv, sizeof vv);
        std::memcpy(activity + i, &va, sizeof va);
    }
    for (; i < n; ++i) {
        value[i] = v;
        activity[i] = a;
    }
    return true;
}

// Any lane set: one test of the whole register (a move of the sign bits in
// the plain set, which has no ptest) rather than the lanes through memory.
template <uint32_t fixed>
bool stillBlockPlainOf(Run run, const float* gate, const float* retrigger, uint32_t count, float* value,
                       float* activity, float v, float a)
{
    const uint32_t n = fixed != 0 ? fixed : count;
    const size_t whole = n - n % 4;
    lanes::Ints4 moved{};
    scanLoop<lanes::Floats4>(run, gate, retrigger, whole, moved);
    if (_mm_movemask_ps(reinterpret_cast<__m128>(moved)) != 0)
        return false;
    return finishStillBlock<lanes::Floats4>(run, gate, retrigger, n, whole, value, activity, v, a);
}

template <uint32_t fixed>
__attribute__((target("avx2"))) bool stillBlockAvx2Of(Run run, const float* gate, const float* retrigger,
                                                      uint32_t count, float* value, float* activity, float v, float a)
{
    const uint32_t n = fixed != 0 ? fixed : count;
    const size_t whole = n - n % 8;
    lanes::Ints moved{};
    scanLoop<lanes::Floats>(run, gate, retrigger, whole, moved);
    const __m256i m = reinterpret_cast<__m256i>(moved);
    if (!_mm256_testz_si256(m, m))
        return false;
    return finishStillBlock<lanes::Floats>(run, gate, retrigger, n, whole, value, activity, v, a);
}

// The usual block size gets loops of a known length (unrolled, no tails).
bool stillBlockPlain(Run run, const float* gate, const float* retrigger, uint32_t n, float* value, float* activity,
                     float v, float a)
{
    if (n == 64)
        return stillBlockPlainOf<64>(run, gate, retrigger, 64, value, activity, v, a);
    return stillBlockPlainOf<0>(run, gate, retrigger, n, value, activity, v, a);
}

__attribute__((target("avx2"))) bool stillBlockAvx2(Run run, const float* gate, const float* retrigger, uint32_t n,
                                                    float* value, float* activity, float v, float a)
{
    if (n == 64)
        return stillBlockAvx2Of<64>(run, gate, retrigger, 64, value, activity, v, a);
    return stillBlockAvx2Of<0>(run, gate, retrigger, n, value, activity, v, a);
}
// Whether the whole block keeps the run, with the scan of a still block
// (a ramp's block checks its inputs so before its loop).
template <uint32_t fixed>
bool keepsPlainOf(Run run, const float* gate, const float* retrigger, uint32_t count)
{
    const uint32_t n = fixed != 0 ? fixed : count;
    const size_t whole = n - n % 4;
    lanes::Ints4 moved{};
    scanLoop<lanes::Floats4>(run, gate, retrigger, whole, moved);
    return _mm_movemask_ps(reinterpret_cast<__m128>(moved)) == 0 &&
           (whole == n || runsToEndLoop(run, gate, retrigger, static_cast<uint32_t>(whole), n));
}

template <uint32_t fixed>
__attribute__((target("avx2"))) bool keepsAvx2Of(Run run, const float* gate, const float* retrigger, uint32_t count)
{
    const uint32_t n = fixed != 0 ? fixed : count;
    const size_t whole = n - n % 8;
    lanes::Ints moved{};
    scanLoop<lanes::Floats>(run, gate, retrigger, whole, moved);
    const __m256i m = reinterpret_cast<__m256i>(moved);
    return _mm256_testz_si256(m, m) &&
           (whole == n || runsToEndLoop(run, gate, retrigger, static_cast<uint32_t>(whole), n));
}

bool keepsPlain(Run run, const float* gate, const float* retrigger, uint32_t n)
{
    return n == 64 ? keepsPlainOf<64>(run, gate, retrigger, 64) : keepsPlainOf<0>(run, gate, retrigger, n);
}

__attribute__((target("avx2"))) bool keepsAvx2(Run run, const float* gate, const float* retrigger, uint32_t n)
{
    return n == 64 ? keepsAvx2Of<64>(run, gate, retrigger, 64) : keepsAvx2Of<0>(run, gate, retrigger, n);
}
#pragma GCC diagnostic pop

using StillBlock = bool (*)(Run, const float*, const float*, uint32_t, float*, float*, float, float);

StillBlock chooseStillBlock()
{
    return lanes::bestLaneTarget() == lanes::LaneTarget::plain ? stillBlockPlain : stillBlockAvx2;
}

const StillBlock stillBlock = chooseStillBlock();

using Keeps = bool (*)(Run, const float*, const float*, uint32_t);

const Keeps keepsBlock = lanes::bestLaneTarget() == lanes::LaneTarget::plain ? keepsPlain : keepsAvx2;

bool runsToEnd(Run run, const float* gate, const float* retrigger, uint32_t from, uint32_t n)
{
    return runsToEndLoop(run, gate, retrigger, from, n);
}

// The end of the run that starts at from: n when it lasts the block.
uint32_t runEnd(Run run, const float* gate, const float* retrigger, uint32_t from, uint32_t n)
{
    if (runsToEnd(run, gate, retrigger, from, n))
        return n;
    uint32_t end = from;
    if (run == Run::held) {
        while (end < n && on(gate[end]) && !on(retrigger[end]))
            ++end;
    } else {
        while (end < n && !on(gate[end]))
            ++end;
    }
    return end;
}

}  // namespace

GateEnvelope::GateEnvelope(bool hasHold) : hasHold_(hasHold)
{
    PortCounts counts;
    counts.sampleIn = 2;
    counts.sampleOut = 2;
    setPortCounts(counts);
    setFlags(ModletFlags::defaults | ModletFlags::singleSample);
    const int h = hasHold ? 1 : 0;
    ids_ = {0, hasHold ? 1 : -1, 1 + h, 2 + h, 3 + h, 4 + h, 5 + h, 6 + h};
    addParameter(timeParameter(this, ids_.attack, "Attack", attackRange, "ms"));
    if (hasHold)
        addParameter(timeParameter(this, ids_.hold, "Hold", holdRange, "ms"));
    addParameter(timeParameter(this, ids_.decay, "Decay", decayRange, "ms"));
    addParameter(timeParameter(this, ids_.sustain, "Sustain", sustainRange, "%"));
    addParameter(timeParameter(this, ids_.release, "Release", releaseRange, "ms"));
    addParameter(new Parameter(this, ids_.zeroOnRetrigger, tr("Zero on Retrigger"), false, ParameterGUIKind::checkbox,
                               true, ParameterCurve::linear));
    addParameter(new Parameter(this, ids_.smoothZero, tr("Smooth Zero on Retrigger"), false,
                               ParameterGUIKind::checkbox, true, ParameterCurve::linear));
    addParameter(new Parameter(this, ids_.releaseFromCurrent, tr("Release time from current value"), false,
                               ParameterGUIKind::checkbox, true, ParameterCurve::linear));
}

void GateEnvelope::nameChannels()
{
    if (inputChannels_.size() < 2 || outputChannels_.size() < 2)
        return;
    inputChannels_[gateInput].name = tr("Gate Input");
    inputChannels_[retriggerInput].name = tr("Retrigger Input");
    outputChannels_[envelopeOutput].name = tr("Envelope Output");
    outputChannels_[activityOutput].name = tr("Activity gate");
}

// A parameter value inside its range; a value that is not a number gives
// the default.
double GateEnvelope::time(int id, double fallback) const
{
    Parameter* p = const_cast<GateEnvelope*>(this)->getParameter(id);
    double v = fallback;
    if (p)
        p->getValue(v);
    return p ? clampOr(v, p->getMin(), p->getMax(), fallback) : fallback;
}

void GateEnvelope::updateAttack()
{
    const int32_t a = saturatingCast<int32_t>(time(ids_.attack, attackRange.fallback) * dspInfo_->samplesPerMs);
    attackStep_.store(1.0 / a, std::memory_order_relaxed);
}

void GateEnvelope::updateHold()
{
    if (!hasHold_)
        return;
    holdSamples_.store(saturatingCast<int32_t>(time(ids_.hold, holdRange.fallback) * dspInfo_->samplesPerMs),
                       std::memory_order_relaxed);
}

void GateEnvelope::updateReleaseStep()
{
    const double s = sustain_.load(std::memory_order_relaxed);
    const int32_t r = releaseSamples_.load(std::memory_order_relaxed);
    // With no sustain the release runs from full scale, so a release that
    // starts above 0 still ends within R samples.
    releaseStep_.store(s > 0.0 ? -(s / r) : -(1.0 / r), std::memory_order_relaxed);
}

void GateEnvelope::updateDecayAndRelease()
{
    const double perMs = dspInfo_->samplesPerMs;
    const int32_t d = saturatingCast<int32_t>(time(ids_.decay, decayRange.fallback) * perMs);
    const double s = time(ids_.sustain, sustainRange.fallback) * 0.01;
    const int32_t r = saturatingCast<int32_t>(time(ids_.release, releaseRange.fallback) * perMs);
    decaySamples_.store(d, std::memory_order_relaxed);
    sustain_.store(s, std::memory_order_relaxed);
    releaseSamples_.store(r, std::memory_order_relaxed);
    decayStep_.store((s - 1.0) / d, std::memory_order_relaxed);
    updateReleaseStep();
}

void GateEnvelope::updateFlags()
{
    auto flag = [this](int id) {
        bool v = false;
        if (Parameter* p = getParameter(id))
            p->getValue(v);
        return v;
    };
    zeroOnRetrigger_.store(flag(ids_.zeroOnRetrigger), std::memory_order_relaxed);
    smoothZero_.store(flag(ids_.smoothZero), std::memory_order_relaxed);
    releaseFromCurrent_.store(flag(ids_.releaseFromCurrent), std::memory_order_relaxed);
}

void GateEnvelope::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id == -1) {
        updateAttack();
        updateHold();
        updateDecayAndRelease();
        updateFlags();
    } else if (id == ids_.attack) {
        updateAttack();
    } else if (id == ids_.hold && hasHold_) {
        updateHold();
    } else if (id == ids_.decay || id == ids_.sustain || id == ids_.release) {
        updateDecayAndRelease();
    } else if (id == ids_.zeroOnRetrigger || id == ids_.smoothZero) {
        updateFlags();
    } else if (id == ids_.releaseFromCurrent) {
        updateFlags();
        if (!releaseFromCurrent_.load(std::memory_order_relaxed))
            updateReleaseStep();
    }
}

void GateEnvelope::prepare()
{
    heldOutputs_.forget();
    heldInputs_.reset();
}

void GateEnvelope::stop()
{
    Modlet::stop();
    heldOutputs_.forget();
    heldInputs_.reset();
}

void GateEnvelope::dspInfoChanged()
{
    heldOutputs_.forget();
    heldInputs_.reset();
    envelope_.reset();
    updateAttack();
    updateHold();
    updateDecayAndRelease();
}

void GateEnvelope::loadSettings(LinearEnvelopeSettings& s) const
{
    s.holdSamples = holdSamples_.load(std::memory_order_relaxed);
    s.sustain = sustain_.load(std::memory_order_relaxed);
    s.attackStep = attackStep_.load(std::memory_order_relaxed);
    s.decayStep = decayStep_.load(std::memory_order_relaxed);
    s.releaseStep = releaseStep_.load(std::memory_order_relaxed);
    s.releaseSamples = releaseSamples_.load(std::memory_order_relaxed);
    s.zeroOnRetrigger = zeroOnRetrigger_.load(std::memory_order_relaxed);
    s.smoothZero = smoothZero_.load(std::memory_order_relaxed);
    s.releaseFromCurrent = releaseFromCurrent_.load(std::memory_order_relaxed);
    s.hasHold = hasHold_;
}

void GateEnvelope::process()
{
    const uint32_t n = dspInfo_->blockSize;
    const float* gate = sampleInput(gateInput);
    const float* retrigger = sampleInput(retriggerInput);
    // Most blocks hold a sustain or stay idle throughout: one scan of the
    // inputs (the first sample included) and one fill, with no settings to
    // read; the step such a block takes is then applied to the stage
    // machine itself.
    // When the block before was such a block with the same values, the
    // outputs still hold them: the scan alone.
    const LinearEnvelope::Stage stage = envelope_.stage();
    const bool held = stage == LinearEnvelope::Stage::sustain;
    if (n > 0 && (held || stage == LinearEnvelope::Stage::idle)) {
        const Run run = held ? Run::held : Run::gateOff;
        float* value = sampleOutput(envelopeOutput);
        const float values[2] = {held ? static_cast<float>(envelope_.value()) : 0.0f, held ? 1.0f : 0.0f};
        const uint64_t cycle = getCurrentCycle();
        if (!heldOutputs_.holds(cycle, value, values)) {
            stillOrSteps(static_cast<int>(run), n, value, values[0], values[1], cycle);
            return;
        }
        // Inputs that their producers left held since the block before
        // found them so need no scan.
        const float* const inputs[2] = {gate, retrigger};
        if (heldInputs_.still(cycle, n, inputs, static_cast<uint32_t>(run))) [[likely]] {
            envelope_.stillStep();
            heldOutputs_.keepHeld(*this, steadyWord(*this) >> 32 == 0, cycle, n);
            heldInputs_.moveOn(cycle, n);
            return;
        }
        // Out of line otherwise, so that this way keeps few registers.
        if (keepsBlock(run, gate, retrigger, n)) {
            envelope_.stillStep();
            heldOutputs_.keepHeld(*this, steadyWord(*this) >> 32 == 0, cycle, n);
            heldInputs_.note(*this, cycle, n, inputs, static_cast<uint32_t>(run));
            return;
        }
        steps();
        return;
    }
    heldOutputs_.forget();
    processSteps(n, gate, retrigger);
}

const HeldStamp* GateEnvelope::heldStampOf(const float* block) const
{
    for (uint32_t k = envelopeOutput; k <= activityOutput; ++k)
        if (k < sampleOutputs_.size() && block == sampleOutput(k))
            return &heldOutputs_;
    return nullptr;
}

void GateEnvelope::stillOrSteps(int run, uint32_t n, float* value, float v, float a, uint64_t cycle)
{
    const float* gate = sampleInput(gateInput);
    const float* retrigger = sampleInput(retriggerInput);
    if (stillBlock(static_cast<Run>(run), gate, retrigger, n, value, sampleOutput(activityOutput), v, a)) {
        envelope_.stillStep();
        const float values[2] = {v, a};
        heldOutputs_.keep(*this, cycle, n, value, values);
        const float* const inputs[2] = {gate, retrigger};
        heldInputs_.note(*this, cycle, n, inputs, static_cast<uint32_t>(run));
        return;
    }
    heldOutputs_.forget();
    processSteps(n, gate, retrigger);
}

void GateEnvelope::steps()
{
    heldOutputs_.forget();
    processSteps(dspInfo_->blockSize, sampleInput(gateInput), sampleInput(retriggerInput));
}

void GateEnvelope::processSteps(uint32_t n, const float* gate, const float* retrigger)
{
    float* value = sampleOutput(envelopeOutput);
    float* activity = sampleOutput(activityOutput);
    // A local copy of the stage machine stays in registers (the output
    // stores could otherwise alias it).
    LinearEnvelope e = envelope_;
    LinearEnvelopeSettings s;
    loadSettings(s);
    const double releaseStep = s.releaseStep;
    const double* fade = dspInfo_->fadeCurve();
    const uint32_t fadeLength = dspInfo_->fadeLength;
    uint32_t k = 0;
    while (k < n) {
        const bool g = on(gate[k]);
        const bool r = on(retrigger[k]);
        // A held sustain or a silent idle fills its run in one go.
        if (e.stillFor(g, r)) {
            const uint32_t end =
                runEnd(e.stage() == LinearEnvelope::Stage::sustain ? Run::held : Run::gateOff, gate, retrigger, k, n);
            e.stillStep();
            std::fill(value + k, value + end, static_cast<float>(e.value()));
            std::fill(activity + k, activity + end, e.activity());
            k = end;
            continue;
        }
        // A block that starts inside a straight segment whose inputs hold to
        // its end runs a tight loop up to the sample that ends the segment,
        // which the stage machine then takes. (Segments that start inside a
        // block are left to it: their input changes make the scan a loss.)
        if (k == 0 && !r) {
            const LinearEnvelope::Stage stage = e.stage();
            const bool ramp = stage == LinearEnvelope::Stage::attack || stage == LinearEnvelope::Stage::decay ? g
                              : stage == LinearEnvelope::Stage::release                                         ? !g
                                                                                                                : false;
            if (ramp && keepsBlock(g ? Run::held : Run::bothOff, gate, retrigger, n)) {
                const uint32_t done = e.rampRun(s, value, n);
                if (done > 0) {
                    std::fill(activity, activity + done, 1.0f);
                    k = done;
                    continue;
                }
            }
        }
        e.step(g, r, s, fade, fadeLength);
        value[k] = static_cast<float>(e.value());
        activity[k] = e.activity();
        ++k;
    }
    envelope_ = e;
    if (s.releaseFromCurrent && s.releaseStep != releaseStep)
        releaseStep_.store(s.releaseStep, std::memory_order_relaxed);
}

void GateEnvelope::processSample()
{
    LinearEnvelopeSettings s;
    loadSettings(s);
    const double releaseStep = s.releaseStep;
    envelope_.step(on(sampleInputValue(gateInput)), on(sampleInputValue(retriggerInput)), s, dspInfo_->fadeCurve(),
                   dspInfo_->fadeLength);
    sampleOutputValue(envelopeOutput) = static_cast<float>(envelope_.value());
    sampleOutputValue(activityOutput) = envelope_.activity();
    if (s.releaseFromCurrent && s.releaseStep != releaseStep)
        releaseStep_.store(s.releaseStep, std::memory_order_relaxed);
}

}  // namespace taviro
