#include "ModuleTestSupport.h"
#include "modules/filters/BasicADSREnvelope.h"
#include "modules/filters/BasicAHDSREnvelope.h"
#include "modules/filters/ExpEnvelope.h"
#include "modules/filters/ModletAR.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace taviro;
using namespace taviro::test;

namespace {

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

// A basic envelope at 48 kHz (48 samples per ms) with constant stage inputs.
struct Basic {
    explicit Basic(bool hold) : h(48000, 64)
    {
        env = hold ? static_cast<BasicGateEnvelope*>(h.add<BasicAHDSREnvelope>()) : h.add<BasicADSREnvelope>();
    }
    // attack, [hold,] decay, sustain, release
    void times(std::vector<float> values)
    {
        for (uint32_t k = 0; k < values.size(); ++k)
            h.feedConstant(env, k, values[k]);
    }
    std::vector<std::vector<float>> run(const std::vector<float>& gate, const std::vector<float>& retrigger = {})
    {
        h.feed(env, env->gateInput(), gate);
        h.feed(env, env->gateInput() + 1, retrigger);
        return h.render(env, gate.size());
    }
    Harness h;
    BasicGateEnvelope* env;
};

}  // namespace

TEST(BasicEnvelope, StageLengthsInSamplesComeFromTheInputsWhateverTheirSign)
{
    for (float sign : {1.0f, -1.0f}) {
        Basic e(false);
        e.times({10.0f * sign, 5.0f * sign, 50.0f * sign, 20.0f * sign});
        const auto out = e.run(gateFor(2000, 4000));
        const auto& v = out[0];
        EXPECT_FLOAT_EQ(v[0], 1.0f / 480) << sign;
        const size_t peak = firstIndex(v, 1.0f);
        EXPECT_NEAR(double(peak), 479.0, 1.0) << sign;
        const size_t sustain = firstIndex(v, 0.5f, peak);
        EXPECT_NEAR(double(sustain - peak), 240.0, 1.0) << sign;
        const size_t end = firstIndex(v, 0.0f, 2000);
        EXPECT_NEAR(double(end - 2000), 960.0, 1.0) << sign;
        EXPECT_EQ(out[1][end], 1.0f);
        EXPECT_EQ(out[1][end + 1], 0.0f);
    }
    // AHDSR: the peak is held for H samples more.
    Basic a(true);
    a.times({1.0f, 2.0f, 5.0f, 50.0f, 20.0f});
    const auto v = a.run(gateFor(2000, 2000))[0];
    const size_t peak = firstIndex(v, 1.0f);
    size_t ones = 0;
    for (size_t i = peak; v[i] == 1.0f; ++i)
        ++ones;
    EXPECT_EQ(ones, 96u + 1u);
    EXPECT_EQ(a.env->getChannels(0)[1].name, "Hold Time (ms) [0,...]");
    EXPECT_EQ(a.env->getChannels(0)[6].name, "Retrigger Input");
}

TEST(BasicEnvelope, UnconnectedTimesGiveOneSampleStagesAndSustainHasNoUpperLimit)
{
    struct Case {
        float sustain;
        std::vector<float> expected;  // gate on for 3 samples, then off
    } cases[] = {
        {0.0f, {1.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
        {50.0f, {1.0f, 0.5f, 0.5f, 0.0f, 0.0f}},
        {150.0f, {1.0f, 1.5f, 1.5f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        Basic e(false);
        e.times({0.0f, 0.0f, c.sustain, 0.0f});
        const auto v = e.run(gateFor(3, 5))[0];
        EXPECT_EQ(v, c.expected) << c.sustain;
    }
}

TEST(BasicEnvelope, AReleaseWithoutSustainStillEnds)
{
    // The gate falls during the attack with sustain 0: the release runs
    // from full scale over R samples instead of never ending.
    for (bool fromCurrent : {false, true}) {
        Basic e(false);
        e.times({10.0f, 5.0f, 0.0f, 10.0f});
        Harness::setBool(e.env, BasicGateEnvelope::releaseFromCurrentId, fromCurrent);
        const auto v = e.run(gateFor(240, 2000))[0];
        const size_t end = firstIndex(v, 0.0f, 240);
        EXPECT_LE(end - 240, 481u) << fromCurrent;
        EXPECT_GT(end - 240, 200u) << fromCurrent;
        EXPECT_EQ(e.env->envelope().stage(), LinearEnvelope::Stage::idle);
    }
}

TEST(BasicEnvelope, TimeInputsAreTakenPerBlockInBlocksAndPerSampleInSingleSamples)
{
    // The attack time jumps from 10 ms to 1 ms at sample 10: blocks keep the
    // slope of their first sample, single samples follow at once.
    std::vector<float> attack(64, 1.0f);
    std::fill(attack.begin(), attack.begin() + 10, 10.0f);
    Basic b(false);
    b.h.feed(b.env, 0, attack, 1.0f);
    b.times({});
    const auto blocks = b.run(gateFor(64, 64))[0];
    EXPECT_FLOAT_EQ(blocks[20], 21.0f / 480);

    Basic s(false);
    std::vector<std::vector<float>> in(6, std::vector<float>(64, 0.0f));
    in[0] = attack;
    in[2] = std::vector<float>(64, 50.0f);
    in[4] = std::vector<float>(64, 1.0f);
    const auto samples = Harness::renderSamples(s.env, in, 64)[0];
    EXPECT_FLOAT_EQ(samples[9], 10.0f / 480);
    EXPECT_FLOAT_EQ(samples[10], 10.0f / 480 + 1.0f / 48);
}

TEST(BasicEnvelope, ReleaseFromCurrentValueKeepsTheSlopeSetAtItsStart)
{
    // Gate falls at 0.25 of the attack; during the release the release
    // input jumps from 10 ms to 100 ms. With the option the release still
    // lasts 480 samples; without it the slope follows the input.
    auto releaseLength = [](bool fromCurrent) {
        Basic e(false);
        std::vector<float> release(4000, 100.0f);
        std::fill(release.begin(), release.begin() + 256, 10.0f);
        e.h.feedConstant(e.env, 0, 10.0f);
        e.h.feedConstant(e.env, 1, 5.0f);
        e.h.feedConstant(e.env, 2, 50.0f);
        e.h.feed(e.env, 3, release, 100.0f);
        Harness::setBool(e.env, BasicGateEnvelope::releaseFromCurrentId, fromCurrent);
        const auto v = e.run(gateFor(119, 8000))[0];
        return firstIndex(v, 0.0f, 119) - 119;
    };
    EXPECT_NEAR(double(releaseLength(true)), 480.0, 2.0);
    EXPECT_GT(releaseLength(false), 1000u);
}

TEST(ExponentialEnvelope, FallsToOneHundredthInTheDecayTimePlusOneMillisecond)
{
    struct Case {
        bool basic;
        double decayMs;
        int rate;
    } cases[] = {{false, 0.0, 44100}, {false, 100.0, 48000}, {true, 0.0, 44100}, {true, 40.0, 48000}};
    for (const Case& c : cases) {
        Harness h(c.rate, 64);
        Modlet* m;
        if (c.basic) {
            m = h.add<BasicExpEnvelope>();
            if (c.decayMs != 0.0)
                h.feedConstant(m, BasicExpEnvelope::decayInput, static_cast<float>(-c.decayMs));
        } else {
            m = h.add<ExpEnvelope>();
            Harness::set(m, ExpEnvelope::decayId, c.decayMs);
        }
        std::vector<float> trigger(16384, 0.0f);
        trigger[10] = 1.0f;
        h.feed(m, 0, trigger);
        const auto out = h.render(m, trigger.size());
        const double c0 = std::exp(-std::log(100.0) / ((c.decayMs + 1.0) * c.rate / 1000.0));
        if (c.decayMs == 0.0 && c.rate == 44100) {
            EXPECT_NEAR(c0, 0.9008, 1e-4);
        }
        EXPECT_EQ(out[0][9], 0.0f);
        EXPECT_EQ(out[0][10], 1.0f);
        for (size_t k = 1; k < 2000; ++k)
            ASSERT_NEAR(out[0][10 + k], std::pow(c0, double(k)), 1e-6) << k;
        const size_t hundredth = static_cast<size_t>((c.decayMs + 1.0) * c.rate / 1000.0);
        EXPECT_NEAR(out[0][10 + hundredth], 0.01, 0.0005);
        // The activity tells whether the next output is above 0.0001.
        for (size_t i = 10; i + 1 < out[0].size(); ++i) {
            if (std::fabs(out[0][i + 1] - 0.0001f) > 1e-9f) {  // rounding to single precision at the edge
                ASSERT_EQ(out[1][i], out[0][i + 1] > 0.0001f ? 1.0f : 0.0f) << i;
            }
        }
    }
}

TEST(ExponentialEnvelope, AnyNonZeroTriggerHoldsTheOutputAtOne)
{
    for (float t : {0.001f, -1.0f, 2.0f}) {
        Harness h(44100, 64);
        auto* m = h.add<ExpEnvelope>();
        std::vector<float> trigger(200, 0.0f);
        std::fill(trigger.begin() + 5, trigger.begin() + 50, t);
        h.feed(m, 0, trigger);
        const auto v = h.render(m, 200, 0);
        for (size_t i = 5; i < 50; ++i)
            ASSERT_EQ(v[i], 1.0f) << t << " " << i;
        EXPECT_FLOAT_EQ(v[50], static_cast<float>(m->coefficient()));
    }
}

TEST(ExponentialEnvelope, BasicDecayInputIsReadPerBlockOrPerSample)
{
    std::vector<float> decay(64, 0.0f);
    std::fill(decay.begin() + 32, decay.end(), 1000.0f);
    std::vector<float> trigger(64, 0.0f);
    trigger[40] = 1.0f;
    Harness h(48000, 64);
    auto* b = h.add<BasicExpEnvelope>();
    h.feed(b, 0, trigger);
    h.feed(b, 1, decay);
    const auto blocks = h.render(b, 64, 0);
    EXPECT_FLOAT_EQ(blocks[41], static_cast<float>(expDecayCoefficient(0.0, 48.0)));
    auto* s = h.add<BasicExpEnvelope>();
    const auto samples = Harness::renderSamples(s, {trigger, decay}, 64)[0];
    EXPECT_FLOAT_EQ(samples[41], static_cast<float>(expDecayCoefficient(1000.0, 48.0)));
}

namespace {

struct AR {
    AR() : h(48000, 64) { ar = h.add<ModletAR>(); }
    std::vector<std::vector<float>> run(float attack, float release, std::vector<float> gate,
                                        std::vector<float> trigger = {})
    {
        const size_t n = gate.size();
        h.feedConstant(ar, ModletAR::attackInput, attack);
        h.feedConstant(ar, ModletAR::releaseInput, release);
        h.feed(ar, ModletAR::gateInput, std::move(gate));
        h.feed(ar, ModletAR::triggerInput, std::move(trigger));
        return h.render(ar, n);
    }
    Harness h;
    ModletAR* ar;
};

size_t indexOfOne(const std::vector<float>& v, size_t from = 0) { return firstIndex(v, 1.0f, from); }

}  // namespace

TEST(AttackRelease, EachCurveRisesToTheGateLevelHoldsAndFallsInItsTimes)
{
    struct Case {
        int curve;
        double (*level)(double phase);
        double attackStart, attackStep;
    } cases[] = {
        {0, [](double p) { return p; }, 0.0, 1.0},
        {1, [](double p) { return std::log(p); }, 1.0, 1.718281828459045},
        {2, [](double p) { return 0.5819767068693265 * (std::exp(p) - 1.0); }, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        AR e;
        Harness::set(e.ar, ModletAR::attackCurveId, c.curve);
        Harness::set(e.ar, ModletAR::releaseCurveId, c.curve);
        const auto out = e.run(100.0f, 200.0f, gateFor(400, 1000, 0.5f));
        for (size_t i = 0; i < 90; ++i)
            ASSERT_NEAR(out[0][i], 0.5 * c.level(c.attackStart + (i + 1) * c.attackStep / 100.0), 1e-5)
                << c.curve << " " << i;
        const size_t endOfAttack = indexOfOne(out[2]);
        EXPECT_NEAR(double(endOfAttack), 100.0, 1.0) << c.curve;
        for (size_t i = endOfAttack; i < 400; ++i)
            ASSERT_EQ(out[0][i], 0.5f) << c.curve << " " << i;
        const size_t endOfRelease = indexOfOne(out[3]);
        EXPECT_NEAR(double(endOfRelease - 400), 199.0, 1.0) << c.curve;
        EXPECT_LE(out[0][endOfRelease], 0.0001f);
        EXPECT_EQ(out[0][endOfRelease + 1], 0.0f);
        EXPECT_EQ(out[1][endOfRelease - 1], 1.0f);
        EXPECT_EQ(out[1][endOfRelease + 1], 0.0f);
    }
}

TEST(AttackRelease, ATriggerGivesAFullAttackAndAnImmediateRelease)
{
    AR e;
    std::vector<float> trigger(600, 0.0f);
    trigger[0] = 1.0f;
    const auto out = e.run(-5.0f, 0.0f, std::vector<float>(600, 0.0f), trigger);
    // Times below one sample count as one: the first sample rises with the
    // gate level of 0, the second reaches 1.0, the attack ends and the
    // release of one sample ends at once.
    EXPECT_EQ(out[0][0], 0.0f);
    EXPECT_EQ(out[0][1], 1.0f);  // not beyond the gate level
    EXPECT_EQ(out[0][2], 0.0f);
    EXPECT_EQ(out[2][2], 1.0f);
    EXPECT_EQ(out[3][2], 1.0f);
    EXPECT_EQ(out[0][3], 0.0f);
    AR f;
    const auto slow = f.run(100.0f, 100.0f, std::vector<float>(600, 0.0f), trigger);
    const size_t endOfAttack = indexOfOne(slow[2]);
    EXPECT_GT(slow[0][endOfAttack - 1], 0.99f);
    EXPECT_LT(slow[0][endOfAttack + 1], 1.0f);  // no hold
}

TEST(AttackRelease, CycleModeLoopsAttackAndReleaseWithTriggersEachCycle)
{
    AR e;
    Harness::setBool(e.ar, ModletAR::cycleModeId, true);
    const auto out = e.run(50.0f, 150.0f, std::vector<float>(2000, 0.0f));
    std::vector<size_t> attacks, releases;
    for (size_t i = 0; i < 2000; ++i) {
        if (out[2][i] == 1.0f)
            attacks.push_back(i);
        if (out[3][i] == 1.0f)
            releases.push_back(i);
    }
    ASSERT_GE(attacks.size(), 8u);
    ASSERT_GE(releases.size(), 8u);
    for (size_t k = 1; k < attacks.size(); ++k)
        EXPECT_NEAR(double(attacks[k] - attacks[k - 1]), 200.0, 1.0) << k;
    // Switching it off returns to Idle.
    Harness::setBool(e.ar, ModletAR::cycleModeId, false);
    const auto off = e.h.render(e.ar, 64, 0);
    EXPECT_EQ(off, std::vector<float>(64, 0.0f));
}
