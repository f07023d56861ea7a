#include "ModuleRoundTrip.h"
#include "ModuleTestSupport.h"
#include "modules/filters/ADSREnvelope.h"
#include "modules/filters/AHDSREnvelope.h"
#include "modules/filters/LinearEnvelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace taviro;
using namespace taviro::test;

namespace {

// An envelope driven sample by sample in blocks (of 64 unless told) from a
// gate and a retrigger signal.
struct Envelope {
    explicit Envelope(bool hold = false, int rate = 48000, uint32_t block = 64) : h(rate, block)
    {
        env = hold ? static_cast<GateEnvelope*>(h.add<AHDSREnvelope>()) : h.add<ADSREnvelope>();
    }
    void times(double attack, double decay, double sustain, double release, double hold = 5.0)
    {
        const GateEnvelope::Ids& id = env->ids();
        Harness::set(env, id.attack, attack);
        if (id.hold >= 0)
            Harness::set(env, id.hold, hold);
        Harness::set(env, id.decay, decay);
        Harness::set(env, id.sustain, sustain);
        Harness::set(env, id.release, release);
    }
    void option(int id, bool on) { Harness::setBool(env, id, on); }
    // Runs the signals; returns {envelope, activity}.
    std::vector<std::vector<float>> run(const std::vector<float>& gate, const std::vector<float>& retrigger = {})
    {
        h.feed(env, GateEnvelope::gateInput, gate);
        h.feed(env, GateEnvelope::retriggerInput, retrigger);
        return h.render(env, gate.size());
    }
    Harness h;
    GateEnvelope* env;
};

std::vector<float> gateFor(size_t on, size_t total, float level = 1.0f)
{
    std::vector<float> g(total, 0.0f);
    std::fill(g.begin(), g.begin() + static_cast<ptrdiff_t>(on), level);
    return g;
}

size_t firstIndex(const std::vector<float>& v, float x, size_t from = 0)
{
    for (size_t i = from; i < v.size(); ++i)
        if (v[i] == x)
            return i;
    return v.size();
}

}  // namespace

TEST(Envelope, StageLengthsAreTheTimesInSamples)
{
    // 48 samples per millisecond: attack 10 ms = 480, decay 5 ms = 240,
    // release 20 ms = 960 from the sustain level 0.5.
    Envelope e;
    e.times(10.0, 5.0, 50.0, 20.0);
    const auto out = e.run(gateFor(2000, 4000));
    const auto& v = out[0];
    EXPECT_FLOAT_EQ(v[0], 1.0f / 480);
    EXPECT_FLOAT_EQ(v[99], 100.0f / 480);
    const size_t peak = firstIndex(v, 1.0f);
    EXPECT_GE(peak, 479u);
    EXPECT_LE(peak, 480u);
    const size_t sustain = firstIndex(v, 0.5f, peak);
    EXPECT_GE(sustain - peak, 240u);
    EXPECT_LE(sustain - peak, 241u);
    EXPECT_FLOAT_EQ(v[1999], 0.5f);
    const size_t end = firstIndex(v, 0.0f, 2000);
    EXPECT_GE(end - 2000, 959u);
    EXPECT_LE(end - 2000, 961u);
    EXPECT_EQ(out[1][end], 1.0f);  // the sample on which the release ends is still active
    EXPECT_EQ(out[1][end + 1], 0.0f);
    EXPECT_EQ(e.env->getChannels(1)[1].name, "Activity gate");
}

TEST(Envelope, HoldKeepsThePeakForHoldSamples)
{
    for (double holdMs : {0.2, 2.0}) {
        Envelope e(true);
        e.times(1.0, 5.0, 50.0, 20.0, holdMs);
        const auto v = e.run(gateFor(2000, 2000))[0];
        const size_t peak = firstIndex(v, 1.0f);
        size_t ones = 0;
        for (size_t i = peak; i < v.size() && v[i] == 1.0f; ++i)
            ++ones;
        const size_t hold = static_cast<size_t>(holdMs * 48.0);
        EXPECT_EQ(ones, std::max<size_t>(hold, 1) + 1) << holdMs;  // the peak and the hold samples
    }
}

TEST(Envelope, OnlyAGateOfExactlyOneCounts)
{
    Envelope e;
    e.times(1.0, 5.0, 50.0, 20.0);
    auto out = e.run(gateFor(500, 500, 0.5f));
    EXPECT_EQ(out[0], std::vector<float>(500, 0.0f));
    EXPECT_EQ(out[1], std::vector<float>(500, 0.0f));
    std::vector<float> gate = gateFor(500, 600);
    std::fill(gate.begin() + 500, gate.end(), 0.999f);
    out = e.run(gate);
    EXPECT_FLOAT_EQ(out[0][499], 0.5f);
    EXPECT_LT(out[0][500], 0.5f);  // 0.999 is off: the release begins
}

TEST(Envelope, ARetriggerDuringTheReleaseRestartsTheAttackForOneSample)
{
    Envelope e;
    e.times(10.0, 5.0, 50.0, 20.0);
    std::vector<float> gate = gateFor(1000, 1400);
    std::vector<float> retrigger(1400, 0.0f);
    retrigger[1200] = 1.0f;
    const auto v = e.run(gate, retrigger)[0];
    EXPECT_LT(v[1199], v[1198]);
    EXPECT_NEAR(v[1200], v[1199] + 1.0 / 480, 1e-6);  // one attack step
    EXPECT_NEAR(v[1201], v[1200] - 0.5 / 960, 1e-6);  // and a new release from there
}

TEST(Envelope, RetriggerHeldAtOneByOption)
{
    struct Case {
        bool zero, smooth;
        float value, activity;  // after the first hundred samples
    } cases[] = {{false, false, 1.0f, 1.0f},
                 {true, false, 1.0f / 480, 1.0f},
                 {true, true, 0.0f, 0.0f},
                 {false, true, 1.0f, 1.0f}};  // smoothing alone changes nothing
    for (const Case& c : cases) {
        Envelope e;
        e.times(10.0, 5.0, 50.0, 20.0);
        e.option(e.env->ids().zeroOnRetrigger, c.zero);
        e.option(e.env->ids().smoothZero, c.smooth);
        const auto out = e.run(gateFor(3000, 3000), std::vector<float>(3000, 1.0f));
        for (size_t i = 600; i < 3000; ++i) {
            ASSERT_FLOAT_EQ(out[0][i], c.value) << c.zero << c.smooth << " " << i;
            ASSERT_EQ(out[1][i], c.activity) << c.zero << c.smooth << " " << i;
        }
    }
}

TEST(Envelope, SmoothZeroFadesAtMostOneFadeLengthWithActivityOff)
{
    Envelope e;
    e.times(1.0, 5.0, 100.0, 20.0);
    e.option(e.env->ids().zeroOnRetrigger, true);
    e.option(e.env->ids().smoothZero, true);
    std::vector<float> retrigger(2000, 0.0f);
    retrigger[1000] = 1.0f;
    const auto out = e.run(gateFor(2000, 2000), retrigger);
    const uint32_t fade = e.h.dsp().fadeLength;  // 288 at 48 kHz
    const double* T = e.h.dsp().fadeCurve();
    EXPECT_EQ(out[0][1000], 1.0f);  // the first fade step multiplies by 1 - T[0]
    EXPECT_FLOAT_EQ(out[0][1001], static_cast<float>(1.0 - T[1]));
    size_t gap = 0;
    for (size_t i = 1000; i < 2000 && out[1][i] == 0.0f; ++i)
        ++gap;
    // Each step multiplies by 1 - T[i]: the product falls below the attack
    // step well before the fade length.
    EXPECT_LE(gap, fade);
    EXPECT_GT(gap, 2u);
    EXPECT_EQ(out[0][1000 + gap - 1], 0.0f);
    EXPECT_FLOAT_EQ(out[0][1000 + gap], 1.0f / 48);  // the attack begins on the next sample
}

TEST(Envelope, SustainChangesApplyFromTheNextDecay)
{
    Envelope e;
    e.times(1.0, 1.0, 100.0, 20.0);
    // Sustain 100: the decay step is 0 and the decay ends on its first sample.
    // (Whole blocks, so that the gate stays on between the runs.)
    auto v = e.run(gateFor(256, 256))[0];
    EXPECT_EQ(v[255], 1.0f);
    Harness::set(e.env, e.env->ids().sustain, 30.0);
    v = e.run(gateFor(128, 128))[0];
    EXPECT_EQ(v, std::vector<float>(128, 1.0f));  // sustain does not move
}

TEST(Envelope, ReleaseFromTheAttackTakesItsShareOfTheReleaseTime)
{
    // Not from current value: the slope is S / R, so a release from v takes
    // R v / S samples.
    Envelope e;
    e.times(10.0, 5.0, 50.0, 20.0);
    auto v = e.run(gateFor(240, 3000))[0];  // the gate falls at v = 0.5
    EXPECT_NEAR(firstIndex(v, 0.0f, 240) - 240.0, 960.0 * 0.5 / 0.5, 2.0);

    // From current value: R samples from wherever it starts.
    Envelope f;
    f.times(10.0, 5.0, 50.0, 20.0);
    f.option(f.env->ids().releaseFromCurrent, true);
    v = f.run(gateFor(120, 3000))[0];  // v = 0.25
    EXPECT_NEAR(firstIndex(v, 0.0f, 120) - 120.0, 960.0, 2.0);

    // Without sustain the release still ends (within R samples).
    Envelope g;
    g.times(10.0, 5.0, 0.0, 20.0);
    v = g.run(gateFor(240, 3000))[0];
    EXPECT_NEAR(firstIndex(v, 0.0f, 240) - 240.0, 480.0, 2.0);
}

TEST(Envelope, ShortestAttackBelowFiveKilohertzTakesOneSample)
{
    Envelope e(false, 3000);
    e.times(0.2, 5.0, 50.0, 20.0);
    EXPECT_EQ(e.run(gateFor(10, 10))[0][0], 1.0f);
}

TEST(Envelope, ASampleRateChangeReturnsToIdle)
{
    // Declared first: the modules that use it are destroyed before it.
    DSPInfo other(96000, 64, 512, 2, 0, false);
    Envelope e;
    e.times(10.0, 5.0, 50.0, 20.0);
    auto* gate = e.h.feedConstant(e.env, 0, 1.0f);
    EXPECT_EQ(e.h.render(e.env, 2000, 0).back(), 0.5f);
    e.env->setDSPInfo(&other);
    gate->setDSPInfo(&other);
    const auto v = e.h.render(e.env, 64, 0);
    EXPECT_FLOAT_EQ(v[0], 1.0f / 960);  // a new attack at the new rate
}

TEST(Envelope, SingleSamplesAgreeWithBlocks)
{
    for (bool hold : {false, true}) {
        std::vector<float> gate(5000, 0.0f), retrigger(5000, 0.0f);
        for (size_t i = 0; i < gate.size(); ++i) {
            gate[i] = (i / 700) % 2 == 0 ? 1.0f : 0.0f;
            retrigger[i] = i % 333 == 0 ? 1.0f : 0.0f;
        }
        Envelope blocks(hold), samples(hold);
        for (Envelope* e : {&blocks, &samples}) {
            e->times(3.0, 4.0, 40.0, 10.0, 2.0);
            e->option(e->env->ids().zeroOnRetrigger, true);
            e->option(e->env->ids().smoothZero, true);
        }
        const auto x = blocks.run(gate, retrigger);
        const auto y = Harness::renderSamples(samples.env, {gate, retrigger}, 5000);
        EXPECT_EQ(x, y) << hold;
    }
}

// Blocks fill held sustains and silent idles as runs; the sample by sample
// stage machine is the reference. Gates held for random
// lengths, with retriggers, gates of 0.5 and NaN that do not count, and
// stage times short enough to end inside blocks, under every option.
TEST(Envelope, BlockRunsAgreeWithSingleSamplesOverRandomGates)
{
    struct Case {
        bool hold, zero, smooth, fromCurrent;
        double attack, decay, sustain, release;
    };
    const Case cases[] = {
        {false, false, false, false, 0.2, 1.0, 50.0, 10.0},   {false, false, false, true, 3.0, 2.0, 0.0, 10.0},
        {false, true, false, false, 1.0, 4.0, 100.0, 12.0},   {false, true, true, true, 2.5, 1.0, 30.0, 15.0},
        {true, false, false, false, 0.5, 1.0, 60.0, 10.0},    {true, true, true, false, 1.0, 2.0, 0.0, 20.0},
        {true, false, false, true, 4.0, 3.0, 75.0, 11.0},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        const size_t length = 12000;
        std::vector<float> gate(length), retrigger(length, 0.0f);
        for (size_t i = 0; i < length;) {
            const size_t run = 1 + random() % 700;
            const uint32_t kind = random() % 8;
            const float level = kind < 4 ? 1.0f : kind < 6 ? 0.0f : kind == 6 ? 0.5f : std::nanf("");
            for (size_t k = i; k < std::min(length, i + run); ++k)
                gate[k] = level;
            i += run;
        }
        for (size_t i = 0; i < length; ++i)
            if (random() % 150 == 0)
                retrigger[i] = random() % 4 == 0 ? 0.5f : 1.0f;
        Envelope blocks(c.hold), samples(c.hold);
        for (Envelope* e : {&blocks, &samples}) {
            e->times(c.attack, c.decay, c.sustain, c.release, 1.0);
            e->option(e->env->ids().zeroOnRetrigger, c.zero);
            e->option(e->env->ids().smoothZero, c.smooth);
            e->option(e->env->ids().releaseFromCurrent, c.fromCurrent);
        }
        const auto x = blocks.run(gate, retrigger);
        const auto y = Harness::renderSamples(samples.env, {gate, retrigger}, length);
        ASSERT_EQ(x.size(), y.size());
        for (size_t o = 0; o < x.size(); ++o)
            for (size_t i = 0; i < length; ++i)
                ASSERT_EQ(x[o][i], y[o][i]) << "case " << (&c - cases) << " output " << o << " sample " << i;
    }
}

// Blocks that start inside an attack, decay or release whose inputs hold
// to the end take the segment in one loop; the stage machine sample by
// sample is the reference. Segments of many blocks, ending inside a block
// or exactly at its end, under block sizes that do and do not divide them.
TEST(Envelope, WholeBlockRampsAgreeWithSingleSamples)
{
    struct Case {
        bool hold, zero, fromCurrent;
        double attack, decay, sustain, release;
        uint32_t block;
    };
    const Case cases[] = {
        {false, false, false, 20.0, 150.0, 50.0, 60.0, 64}, {false, false, true, 4.0, 40.0, 0.0, 30.0, 64},
        {false, true, false, 8.0, 25.0, 100.0, 45.0, 17},   {true, false, true, 10.0, 30.0, 30.0, 25.0, 128},
        {false, false, false, 12.0, 70.0, 40.0, 90.0, 1},   {true, true, false, 2.0, 60.0, 20.0, 40.0, 256},
    };
    std::mt19937 random(11);
    for (const Case& c : cases) {
        const size_t length = 48000;
        std::vector<float> gate(length), retrigger(length, 0.0f);
        for (size_t i = 0; i < length;) {
            const size_t run = 64 * (1 + random() % 80) + random() % 3 * (random() % 64);
            const float level = random() % 3 == 0 ? 0.0f : 1.0f;
            for (size_t k = i; k < std::min(length, i + run); ++k)
                gate[k] = level;
            i += run;
        }
        for (size_t i = 0; i < length; ++i)
            if (random() % 3000 == 0)
                retrigger[i] = 1.0f;
        Envelope blocks(c.hold, 48000, c.block), samples(c.hold, 48000, c.block);
        for (Envelope* e : {&blocks, &samples}) {
            e->times(c.attack, c.decay, c.sustain, c.release, 15.0);
            e->option(e->env->ids().zeroOnRetrigger, c.zero);
            e->option(e->env->ids().releaseFromCurrent, c.fromCurrent);
        }
        const auto x = blocks.run(gate, retrigger);
        const auto y = Harness::renderSamples(samples.env, {gate, retrigger}, length);
        ASSERT_EQ(x.size(), y.size());
        for (size_t o = 0; o < x.size(); ++o)
            for (size_t i = 0; i < length; ++i)
                ASSERT_EQ(x[o][i], y[o][i]) << "case " << (&c - cases) << " output " << o << " sample " << i;
    }
}

// A still block (held sustain or silent idle) is one scan of both inputs,
// the first sample included: one change at either edge of a block or inside
// it, of every kind, leaves the block to the stage machine, as sample by
// sample. Blocks of 64, of an odd size and of one vector.
TEST(Envelope, StillBlocksSeeAChangeAtAnySampleOfTheBlock)
{
    enum Change { release, retriggerHeld, halfGate, nanGate, attackFromIdle, retriggerInIdle };
    const uint32_t blocks[] = {64, 37, 8};
    for (uint32_t block : blocks)
        for (Change change : {release, retriggerHeld, halfGate, nanGate, attackFromIdle, retriggerInIdle})
            for (uint32_t at : {0u, 1u, 7u, 8u, block - 1}) {
                // Long enough to settle into sustain (or idle), then the
                // change at `at` of a block, then a few still blocks.
                const size_t start = static_cast<size_t>(block) * (4800 / block + 1);
                const size_t length = start + 6 * block;
                const bool idle = change == attackFromIdle || change == retriggerInIdle;
                std::vector<float> gate(length, idle ? 0.0f : 1.0f), retrigger(length, 0.0f);
                const size_t k = start + at;
                switch (change) {
                case release: std::fill(gate.begin() + static_cast<ptrdiff_t>(k), gate.end(), 0.0f); break;
                case retriggerHeld:
                case retriggerInIdle: retrigger[k] = 1.0f; break;
                case halfGate: gate[k] = 0.5f; break;
                case nanGate: gate[k] = std::nanf(""); break;
                case attackFromIdle: std::fill(gate.begin() + static_cast<ptrdiff_t>(k), gate.end(), 1.0f); break;
                }
                Envelope inBlocks(false, 48000, block), samples(false, 48000, block);
                for (Envelope* e : {&inBlocks, &samples})
                    e->times(2.0, 3.0, 40.0, 10.0);
                const auto x = inBlocks.run(gate, retrigger);
                const auto y = Harness::renderSamples(samples.env, {gate, retrigger}, length);
                ASSERT_EQ(x.size(), y.size());
                for (size_t o = 0; o < x.size(); ++o)
                    for (size_t i = 0; i < length; ++i)
                        ASSERT_EQ(x[o][i], y[o][i]) << block << " " << change << " " << at << " " << o << " " << i;
            }
}

TEST(Envelope, HostileInputsAndTimesKeepTheValueBetweenZeroAndOne)
{
    for (bool hold : {false, true}) {
        Envelope e(hold);
        const GateEnvelope::Ids& id = e.env->ids();
        Harness::set(e.env, id.attack, std::nan(""));
        Harness::set(e.env, id.decay, -50.0);
        Harness::set(e.env, id.sustain, 1e9);
        Harness::set(e.env, id.release, std::numeric_limits<double>::infinity());
        survivesHostileInputs(e.h, e.env);
        std::vector<float> gate(3000);
        for (size_t i = 0; i < gate.size(); ++i)
            gate[i] = (i / 100) % 3 ? 1.0f : 0.0f;
        const auto out = e.run(gate);
        for (float v : out[0]) {
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
        }
    }
}

// A still block whose outputs already hold its values leaves them as they
// are. Whatever the engine writes into them meanwhile (a fade, a mute, a
// bypass, a stop) must come out as from a module that writes every block:
// a source of the same values taken through the same changes, compared
// from the change on (in a bypass, once the fade back is over: the source
// has no inputs to pass). Sustain and idle, with and without fades.
TEST(Envelope, HeldStillBlocksAgreeWithAModuleThatWritesEveryBlock)
{
    enum Change { mute, bypass, stop };
    const uint32_t block = 64;
    for (bool sustain : {true, false})
        for (Change change : {mute, bypass, stop})
            for (bool fades : {true, false}) {
                Envelope e(false, 48000, block);
                e.times(2.0, 3.0, 40.0, 10.0);
                e.h.feed(e.env, GateEnvelope::gateInput, {}, sustain ? 1.0f : 0.0f);
                e.h.render(e.env, 20 * block);
                ASSERT_EQ(e.env->envelope().stage(),
                          sustain ? LinearEnvelope::Stage::sustain : LinearEnvelope::Stage::idle);
                const float v = static_cast<float>(e.env->envelope().value());
                auto* value = e.h.add<SignalSource>(std::vector<float>{}, v);
                auto* activity = e.h.add<SignalSource>(std::vector<float>{}, sustain ? 1.0f : 0.0f);
                const std::vector<Modlet*> all = {e.env, value, activity};
                for (Modlet* m : all) {
                    Harness::setBool(m, ModletParameterId::useFades, fades);
                    m->setProcessingMode(ProcessingMode::processing, false);
                }
                std::vector<std::vector<float>> got(2), want(2);
                auto run = [&](int blocks) {
                    for (int b = 0; b < blocks; ++b) {
                        const auto out = e.h.render(e.env, block);
                        for (int o = 0; o < 2; ++o) {
                            Modlet* ref = o == 0 ? value : activity;
                            e.h.context.pullSample(ref, 0);
                            const float* r = ref->sampleOutput(0);
                            got[o].insert(got[o].end(), out[o].begin(), out[o].end());
                            want[o].insert(want[o].end(), r, r + block);
                        }
                    }
                };
                // The sources' pulls within the envelope's cycle: one block each.
                for (Modlet* m : all) {
                    if (change == stop)
                        m->stop();
                    else
                        m->setProcessingMode(change == mute ? ProcessingMode::mute : ProcessingMode::bypass, false);
                }
                run(8);
                for (Modlet* m : all)
                    m->setProcessingMode(ProcessingMode::processing, false);
                run(12);
                const size_t from = change == bypass ? 16 * block : 0;
                for (int o = 0; o < 2; ++o)
                    for (size_t i = from; i < got[o].size(); ++i)
                        ASSERT_EQ(got[o][i], want[o][i]) << sustain << " " << change << " " << fades << " " << o
                                                         << " " << i;
                for (int o = 0; o < 2; ++o)
                    EXPECT_EQ(got[o].back(), o == 0 ? v : (sustain ? 1.0f : 0.0f));
            }
}

// A ramp's steps taken without the stage test must each stay on the
// stage's side of its bound, every sum rounded as the loop rounds it:
// sums that land within a few units in the last place of the bound, steps
// too small to move the value, magnitudes far from 1, steps away from the
// bound and values that are not numbers (none taken then). Random ramps of
// the usual sizes besides, where the bound must not throw away the block.
TEST(Envelope, RampStepsTakenWithoutTheTestStayInsideTheStage)
{
    struct Ramp {
        double v, step, bound;
        bool below;
    };
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const Ramp ramps[] = {
        {1.0, -0.5 / 7200, 0.5, false},          // a decay
        {0.0, 1.0 / 192, 1.0, true},             // an attack
        {0.5, -0.5 / 2880, 0.0, false},          // a release
        {0.5 + 64 * 0x1p-53, -0x1p-53, 0.5, false},
        {std::nextafter(0.5, 1.0), -0x1p-54, 0.5, false},  // a step that leaves the value as it is
        {1.0 - 0x1p-40, 0x1p-46, 1.0, true},
        {1e300, -1e298, 9.9e299, false},
        {1e-300, -1e-303, 0.0, false},
        {4e-320, -1e-322, 0.0, false},           // subnormal sums
        {0.25, 0.01, 0.0, false},                // away from the bound
        {0.25, -0.01, 1.0, true},
        {nan, -0.01, 0.0, false},
        {0.5, nan, 0.0, false},
        {0.5, -inf, 0.0, false},
        {inf, -1.0, 0.0, false},
        {0.5, -0.01, -inf, false},
    };
    auto check = [](const Ramp& r, uint32_t count) {
        const uint32_t sure = detail::sureRampSteps(r.v, r.step, r.bound, r.below, count);
        EXPECT_LE(sure, count);
        double x = r.v;
        for (uint32_t i = 0; i < sure; ++i) {
            x += r.step;
            if (!(r.below ? x < r.bound : x > r.bound)) {
                ADD_FAILURE() << "sum " << i << " of " << sure << " from " << r.v << " by " << r.step << " crosses "
                              << r.bound;
                return sure;
            }
        }
        return sure;
    };
    for (const Ramp& r : ramps)
        for (uint32_t count : {1u, 64u, 4096u})
            check(r, count);
    EXPECT_EQ(check(ramps[0], 64), 64u);
    EXPECT_EQ(check(ramps[1], 64), 64u);
    EXPECT_EQ(check(ramps[9], 64), 0u);
    EXPECT_EQ(check(ramps[11], 64), 0u);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int k = 0; k < 2000; ++k) {
        const bool below = k % 2 == 0;
        const double samples = 1.0 + unit(random) * 20000.0;
        const double bound = below ? 1.0 : unit(random) * 0.9;
        const double span = below ? 1.0 : 1.0 - bound;
        const double step = (below ? span : -span) / samples;
        // Anywhere along the ramp, up to the last step before the bound.
        const double v = below ? unit(random) * (1.0 - step) : bound - step * (1.0 + unit(random) * (samples - 1.0));
        const uint32_t sure = check({v, step, bound, below}, 64);
        const double room = below ? (bound - v) / step : (v - bound) / -step;
        if (room > 70.0) {
            EXPECT_EQ(sure, 64u) << v << " " << step << " " << bound;
        }
    }
}

TEST(Envelope, SurvivesTheLayoutRoundTrip) { expectFamilyRoundTrips({"ADSREnvelope", "AHDSREnvelope"}); }
