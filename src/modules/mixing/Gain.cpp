#include "modules/mixing/Gain.h"

#include "core/DSPInfo.h"
#include "base/Sanitize.h"
#include "base/Translate.h"
#include "modules/mixing/GainRamp.h"

#include "base/Lanes.h"

#include <algorithm>
#include <cstring>

namespace taviro {

namespace {

// A block of 64 samples kept in registers (eight vectors) while it passes
// from stage to stage of a run: each stage multiplies it as scaleWhole does,
// without the store and load between them. All eight are loaded before
// any is stored, so in may be out.
struct Held {
    lanes::Floats a, b, c, d, e, f, h, i;

    [[gnu::always_inline]] void load(const float* in)
    {
        std::memcpy(&a, in, sizeof a);
        std::memcpy(&b, in + 8, sizeof b);
        std::memcpy(&c, in + 16, sizeof c);
        std::memcpy(&d, in + 24, sizeof d);
        std::memcpy(&e, in + 32, sizeof e);
        std::memcpy(&f, in + 40, sizeof f);
        std::memcpy(&h, in + 48, sizeof h);
        std::memcpy(&i, in + 56, sizeof i);
    }
    [[gnu::always_inline]] void scale(float g)
    {
        a *= g;
        b *= g;
        c *= g;
        d *= g;
        e *= g;
        f *= g;
        h *= g;
        i *= g;
    }
    [[gnu::always_inline]] void store(float* out) const
    {
        std::memcpy(out, &a, sizeof a);
        std::memcpy(out + 8, &b, sizeof b);
        std::memcpy(out + 16, &c, sizeof c);
        std::memcpy(out + 24, &d, sizeof d);
        std::memcpy(out + 32, &e, sizeof e);
        std::memcpy(out + 40, &f, sizeof f);
        std::memcpy(out + 48, &h, sizeof h);
        std::memcpy(out + 56, &i, sizeof i);
    }
};

// out = in * g for n a multiple of sixteen (the usual block sizes), sixty-four
// and then sixteen products at a time: element-wise, so every instruction
// set gives the same bits; the wider one halves the loop of a long chain.
// With no rest the steady block saves no register. in may be out.
[[gnu::always_inline]] inline void scaleWhole(const float* in, float* out, uint32_t n, float g)
{
    uint32_t k = 0;
    // Sixty-four at a time first: the usual block is then one pass without
    // the loop's own count and compare per sixteen.
    for (; k + 64 <= n; k += 64) {
        Held x;
        x.load(in + k);
        x.scale(g);
        x.store(out + k);
    }
    for (; k < n; k += 16) {
        lanes::Floats a, b;
        std::memcpy(&a, in + k, sizeof a);
        std::memcpy(&b, in + k + 8, sizeof b);
        a *= g;
        b *= g;
        std::memcpy(out + k, &a, sizeof a);
        std::memcpy(out + k + 8, &b, sizeof b);
    }
}

// Any n: the whole sixteens, then the rest one at a time.
[[gnu::always_inline]] inline void scaleLoop(const float* in, float* out, uint32_t n, float g)
{
    const uint32_t whole = n & ~uint32_t{15};
    scaleWhole(in, out, whole, g);
    for (uint32_t k = whole; k < n; ++k)
        out[k] = in[k] * g;
}

void scalePlain(const float* in, float* out, uint32_t n, float g) { scaleLoop(in, out, n, g); }
__attribute__((target("avx2"))) void scaleAvx2(const float* in, float* out, uint32_t n, float g)
{
    scaleLoop(in, out, n, g);
}

using ScaleBlock = void (*)(const float*, float*, uint32_t, float);

ScaleBlock chooseScale()
{
    return lanes::bestLaneTarget() == lanes::LaneTarget::plain ? scalePlain : scaleAvx2;
}

const ScaleBlock scale = chooseScale();

// Both channels of a steady block of another size than 64 (the same
// products); a null output is left as it is.
[[gnu::noinline]] void scaleOther(const float* in0, float* out0, const float* in1, float* out1, uint32_t n,
                                           float g)
{
    if (out0)
        scale(in0, out0, n, g);
    if (out1)
        scale(in1, out1, n, g);
}

}  // namespace

Gain::Gain(bool unlimited)
{
    setTypeId(unlimited ? "com.taviro.GainUnlimited" : "com.taviro.Gain");
    assignName(unlimited ? "Gain Unltd" : "Gain");
    PortCounts counts;
    counts.sampleIn = 2;
    counts.sampleOut = 2;
    setPortCounts(counts);
    setFlags(ModletFlags::defaults | ModletFlags::singleSample);
    zeroKeeps() = 3;

    auto* amplitude = new Parameter(this, amplitudeId, tr("Amplitude"), ParameterGUIKind::slider, true, 1.0, 0.0,
                                    unlimited ? ParameterGain::plus100dB : ParameterGain::plus10dB, 0.01, "dB", 3,
                                    unlimited ? ParameterCurve::decibelWarped : ParameterCurve::cubedDecibel);
    if (unlimited) {
        amplitude->setUserMin(0.0);
        amplitude->setUserMax(ParameterGain::plus15dB);
        amplitude->setDefaultUserRange(0.0, ParameterGain::plus15dB);
    }
    addParameter(amplitude);
}

void Gain::prepare()
{
    rampLength_ = gainRampLength(dspInfo_->sampleRate);
    rampRemaining_ = 0;
    silentOut() = 0;  // the buffers may be new
}

void Gain::dspInfoChanged() { prepare(); }

void Gain::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id != -1 && id != amplitudeId)
        return;
    Parameter* p = id == -1 ? getParameter(amplitudeId) : parameter;
    double v = 0.0;
    if (p)
        p->getValue(v);
    targetGain_.store(sanitized(v, 0.0), std::memory_order_relaxed);
    rampStart_.store(true, std::memory_order_release);
    // A run of steady gains reads no ramp state: the ramp is taken step by
    // step until it ends.
    holdSteadyState();
}

bool Gain::holdsSteadyState() const { return rampStart_.load(std::memory_order_relaxed) || rampPending_; }

void Gain::startRampIfRequested()
{
    // A plain load first spares the audio thread the atomic exchange.
    if (!rampStart_.load(std::memory_order_relaxed) || !rampStart_.exchange(false, std::memory_order_acquire))
        return;
    rampTarget_ = targetGain_.load(std::memory_order_relaxed);
    rampPending_ = true;
    rampRemaining_ = rampLength_;
    gainIncrement_ = (rampTarget_ - currentGain_) * (1.0 / rampLength_);
}

void Gain::settle(double gain)
{
    rampPending_ = false;
    gainIncrement_ = 0.0;
    currentGain_ = gain;
    steadyGain() = static_cast<float>(gain);
    zeroKeeps() = steadyGain() >= 0.0f ? 3 : 0;
}

struct Gain::Steady {
    [[gnu::always_inline]] static void block(Gain& g)
    {
        block(g, g.sampleInputPointers_.data()[0], g.sampleInputPointers_.data(), g.sampleOutputs_.data(),
              g.lentOutputs());
    }
    // The block with the port lists and the lent outputs given.
    [[gnu::always_inline]] static void block(Gain& g, const float* in0, const float* const* ins, float* const* outs,
                                             uint32_t lent)
    {
        const DSPInfo& d = *g.dspInfo_;
        block(g, in0, ins, outs, lent, d.blockSize, d.silentBlock());
    }
    // The same with the block size and the silent block given (a run reads
    // them once: every stage of it shares them).
    [[gnu::always_inline]] static void block(Gain& g, const float* in0, const float* const* ins, float* const* outs,
                                             uint32_t lent, uint32_t n, const float* silent)
    {
        const float constant = g.steadyGain();
        const float* in1 = ins[1];
        const uint32_t still = stillOutputs(g, in0, in1, lent, silent);
        const bool still0 = still & 1;
        const bool still1 = still & 2;
        if (n != 64) [[unlikely]]
            return scaleOther(in0, still0 ? nullptr : outs[0], in1, still1 ? nullptr : outs[1], n, constant);
        // The usual block: straight through, no loop.
        if (!still0)
            scaleWhole(in0, outs[0], 64, constant);
        if (!still1)
            scaleWhole(in1, outs[1], 64, constant);
    }
    // A silent input times a gain of at least 0 gives +0 in every sample,
    // which an output that already holds them (its own block, not a lent
    // one) need not be given again. One mask for both: the outputs left as
    // they are (bit k for output k).
    [[gnu::always_inline]] static uint32_t stillOutputs(Gain& g, const float* in0, const float* in1, uint32_t lent,
                                                        const float* silent)
    {
        const uint32_t silentNow =
            g.zeroKeeps() & (uint32_t{in0 == silent} | uint32_t{in1 == silent} << 1) & ~lent;
        const uint32_t still = silentNow & g.silentOut();
        g.silentOut() = static_cast<uint8_t>(silentNow);
        return still;
    }
    static void plain(Gain& g) { block(g); }
    __attribute__((target("avx2"))) static void avx2(Gain& g) { block(g); }
    static const decltype(&plain) chosen;
    // What process() does when no ramp is due or running, in one call.
    [[gnu::noinline, gnu::cold]] static void viaProcess(Gain& g) { g.process(); }
    [[gnu::always_inline]] static void unlessRamp(Gain& g)
    {
        // A tail call: the steady block keeps no frame of its own.
        if (g.rampStart_.load(std::memory_order_relaxed) || g.rampPending_) [[unlikely]]
            return viaProcess(g);
        block(g);
    }
    static void steadyPlain(Modlet& m, uint64_t) { unlessRamp(static_cast<Gain&>(m)); }
    __attribute__((target("avx2"))) static void steadyAvx2(Modlet& m, uint64_t) { unlessRamp(static_cast<Gain&>(m)); }
    [[gnu::always_inline]] static const float* stage(const SteadyStage& st, const float* carry, uint64_t cycle,
                                                     uint32_t n, const float* silent)
    {
        Gain& g = static_cast<Gain&>(*st.module);
        float* outs[2];
        enterSteadyStage(st, carry, outs[0], outs[1]);
        block(g, st.inputs[0], st.inputs, outs, ~uint32_t{st.ownOutputs}, n, silent);
        return leaveSteadyStage(st, cycle, carry);
    }
    // A stage of 64 samples. `held` is the block `carry` (the stage
    // before's output, read by this one alone) while carry is set: the
    // carried channel stays in registers for as long as each stage hands
    // it on (pass64), and is stored where the carry ends, into the block
    // this stage's step would write. The rest as stage() does.
    [[gnu::always_inline]] static const float* stage64(const SteadyStage& st, const float* carry, Held& held,
                                                       uint64_t cycle, const float* silent)
    {
        Gain& g = static_cast<Gain&>(*st.module);
        float* outs[2];
        enterSteadyStage(st, carry, outs[0], outs[1]);
        const float* const* ins = st.inputs;
        // The carried input (a lent block) and the carried output (lent)
        // are never still.
        const uint32_t still = stillOutputs(g, ins[0], ins[1], ~uint32_t{st.ownOutputs}, silent);
        const float k = g.steadyGain();
        const uint32_t on = st.carried;
        if (carry) {
            // The carry ends here (pass64 takes a stage that hands it on).
            const uint32_t in = st.takes;
            held.scale(k);
            held.store(outs[in]);
            if (st.carries) {
                held.load(ins[on]);
                held.scale(k);
            } else if (!(still & (2u >> in))) {
                scaleWhole(ins[in ^ 1], outs[in ^ 1], 64, k);
            }
            return leaveSteadyStage(st, cycle, carry);
        }
        if (st.carries) {
            held.load(ins[on]);
            held.scale(k);
            if (!(still & (2u >> on)))
                scaleWhole(ins[on ^ 1], outs[on ^ 1], 64, k);
            return leaveSteadyStage(st, cycle, carry);
        }
        if (!(still & 1))
            scaleWhole(ins[0], outs[0], 64, k);
        if (!(still & 2))
            scaleWhole(ins[1], outs[1], 64, k);
        return leaveSteadyStage(st, cycle, carry);
    }
    // A stage that passes the carried block on (SteadyStage::passes): the
    // carried channel is only multiplied; the other one (its input never
    // linked, so usually the silent block) as stage64 takes it.
    [[gnu::always_inline]] static const float* pass64(const SteadyStage& st, const float* carry, Held& held,
                                                      uint64_t cycle, const float* silent)
    {
        Gain& g = static_cast<Gain&>(*st.module);
        enterPassingStage(st, carry);
        const float* in = *st.passIn;
        const float k = g.steadyGain();
        held.scale(k);
        // The usual case in one compare: a silent input, a gain of at least
        // 0, and the output already silent (stillOutputs leaves it so).
        uint16_t bits;
        static_assert(sizeof bits == sizeof g.steadyBits_);
        std::memcpy(&bits, g.steadyBits_, sizeof bits);
        if (in != silent || bits != st.quiet) [[unlikely]] {
            // stillOutputs with the carried channel's bit clear (its input
            // is a lent block, its output lent).
            const uint32_t other = st.takes ^ 1u;
            const uint32_t bit = (1u << other) & st.ownOutputs;
            const uint32_t silentNow = (in == silent ? bit : 0u) & g.zeroKeeps();
            const uint32_t still = silentNow & g.silentOut();
            g.silentOut() = static_cast<uint8_t>(silentNow);
            if (!still)
                scaleWhole(in, *st.writes[other], 64, k);
        }
        return leavePassingStage(st, cycle);
    }
    // The two lines of its module a stage reads and writes (the pull's
    // state, the port line), asked for some stages ahead: in a chain of
    // thousands of modules each is on a page of its own and in no near
    // cache, and the stage could do nothing until both came.
    static constexpr uint32_t fetchAhead = 8;
    [[gnu::always_inline]] static void fetch(const SteadyStage& st)
    {
        const Gain* g = static_cast<const Gain*>(st.module);
        __builtin_prefetch(static_cast<const Modlet*>(g), 1);
        __builtin_prefetch(&g->steadyFactor_, 1);
    }
    // A run of 64-sample stages from the first, which steadyStageMay let
    // through: the carried block in registers (stage64, pass64).
    [[gnu::always_inline]] static uint32_t run64(const SteadyStage* s, uint32_t count, uint64_t cycle,
                                                 const DSPInfo* d)
    {
        const float* silent = d->silentBlock();
        Held held{};
        const float* carry = stage64(s[0], nullptr, held, cycle, silent);
        // By pointer: the count comes back from where the loop stopped.
        const SteadyStage* at = s + 1;
        const SteadyStage* const end = s + count;
        bool stopped = false;
        while (at != end && !stopped) {
            // A span of passing stages in a loop of its own.
            if (const uint32_t span = at->passes) [[likely]] {
                const SteadyStage* const stop = static_cast<size_t>(end - at) > span ? at + span : end;
                do {
                    if (static_cast<size_t>(end - at) > fetchAhead)
                        fetch(at[fetchAhead]);
                    if (!steadyStageMayPass(*at)) [[unlikely]] {
                        stopped = true;
                        break;
                    }
                    carry = pass64(*at, carry, held, cycle, silent);
                } while (++at != stop);
                continue;
            }
            if (static_cast<size_t>(end - at) > fetchAhead)
                fetch(at[fetchAhead]);
            if (!steadyStageMay(*at, cycle, true)) [[unlikely]]
                break;
            carry = stage64(*at, carry, held, cycle, silent);
            ++at;
        }
        // Stopped with a block carried: it goes where the stage before
        // would have written it, for the step that reads it.
        if (carry) {
            held.store(at[-1].carries);
            dropSteadyCarry(at[-1], carry);
        }
        return static_cast<uint32_t>(at - s);
    }
    // Stages [1, count) after the first, for blocks of another size than
    // 64 (run64 takes those): each through memory.
    [[gnu::always_inline]] static uint32_t rest(const SteadyStage* s, uint32_t count, uint64_t cycle,
                                                const DSPInfo* d, const float* carry)
    {
        const uint32_t n = d->blockSize;
        const float* silent = d->silentBlock();
        uint32_t k = 1;
        for (; k < count; ++k) {
            if (!steadyStageMay(s[k], cycle, true)) [[unlikely]]
                break;
            carry = stage(s[k], carry, cycle, n, silent);
        }
        // Stopped before a stage of the run (or before the first one given
        // whose link is not current yet).
        dropSteadyCarry(s[k - 1], carry);
        return k;
    }
    // A run of gains: each stage as steadyPlain would take it. A ramp due
    // or running holds the gain (holdsSteadyState), so the schedule's step
    // takes it.
    [[gnu::always_inline]] static uint32_t stages(const SteadyStage* s, uint32_t count, uint64_t cycle)
    {
        for (uint32_t k = 0; k < count && k <= fetchAhead; ++k)
            fetch(s[k]);
        const DSPInfo* d = count ? s[0].module->getDSPInfo() : nullptr;
        if (!d || !steadyStageMay(s[0], cycle, false))
            return 0;
        if (d->blockSize == 64) [[likely]]
            return run64(s, count, cycle, d);
        const float* carry = stage(s[0], nullptr, cycle, d->blockSize, d->silentBlock());
        return rest(s, count, cycle, d, carry);
    }
    static uint32_t runPlain(const SteadyStage* s, uint32_t count, uint64_t cycle) { return stages(s, count, cycle); }
    __attribute__((target("avx2"))) static uint32_t runAvx2(const SteadyStage* s, uint32_t count, uint64_t cycle)
    {
        return stages(s, count, cycle);
    }
};

const decltype(&Gain::Steady::plain) Gain::Steady::chosen =
    lanes::bestLaneTarget() == lanes::LaneTarget::plain ? Gain::Steady::plain : Gain::Steady::avx2;

Modlet::SteadyBlock Gain::steadyBlock() const
{
    return lanes::bestLaneTarget() == lanes::LaneTarget::plain ? Steady::steadyPlain : Steady::steadyAvx2;
}

Modlet::SteadyRun Gain::steadyRun() const
{
    return lanes::bestLaneTarget() == lanes::LaneTarget::plain ? Steady::runPlain : Steady::runAvx2;
}

void Gain::process()
{
    startRampIfRequested();
    if (rampPending_) {
        processRamp();
        return;
    }
    Steady::chosen(*this);
}

void Gain::processRamp()
{
    const uint32_t n = dspInfo_->blockSize;
    const float* in0 = sampleInput(0);
    const float* in1 = sampleInput(1);
    float* out0 = sampleOutput(0);
    float* out1 = sampleOutput(1);
    const uint32_t c = static_cast<uint32_t>(std::max(rampRemaining_, 0));
    const uint32_t f = std::min(n, c);
    rampRemaining_ = static_cast<int32_t>(c - f);
    float g = static_cast<float>(currentGain_);
    const float d = static_cast<float>(gainIncrement_);
    uint32_t k = 0;
    for (; k < f; ++k) {
        out0[k] = in0[k] * g;
        out1[k] = in1[k] * g;
        g += d;
    }
    currentGain_ = g;
    silentOut() = 0;
    if (f < c)
        return;
    settle(rampTarget_);
    const float constant = steadyGain();
    scale(in0 + k, out0 + k, n - k, constant);
    scale(in1 + k, out1 + k, n - k, constant);
}

void Gain::processSample()
{
    startRampIfRequested();
    const double in0 = sampleInputValue(0);
    const double in1 = sampleInputValue(1);
    if (rampPending_ && rampRemaining_ <= 0)
        settle(rampTarget_);
    sampleOutputValue(0) = static_cast<float>(in0 * currentGain_);
    sampleOutputValue(1) = static_cast<float>(in1 * currentGain_);
    if (!rampPending_)
        return;
    --rampRemaining_;
    currentGain_ += gainIncrement_;
    if (rampRemaining_ == 0)
        settle(rampTarget_);
}

}  // namespace taviro
