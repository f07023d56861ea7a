#include "ModuleTestSupport.h"
#include "modules/mixing/Gain.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace taviro;
using namespace taviro::test;

namespace {

// Index of the first sample at which out reaches `target` and stays there.
size_t settledAt(const std::vector<float>& out, float target)
{
    size_t i = out.size();
    while (i > 0 && out[i - 1] == target)
        --i;
    return i;
}

}  // namespace

TEST(Gain, NewGainFadesInOverExactlyOneRampAtEveryRateAndBlockSize)
{
    struct Case {
        int rate, block;
        size_t ramp;
    } cases[] = {{44100, 512, 256}, {44100, 128, 256}, {44100, 2, 256},
                 {48000, 64, 279},  {96000, 64, 558},  {192000, 256, 1115}};
    for (const Case& c : cases) {
        Harness h(c.rate, c.block);
        auto* gain = h.add<Gain>();
        h.feedConstant(gain, 0, 1.0f);
        h.feedConstant(gain, 1, -0.5f);
        const auto out = h.render(gain, 3 * c.ramp);
        // Sample k of the ramp is k / L of the target; the first sample after
        // it is exactly the target.
        EXPECT_EQ(settledAt(out[0], 1.0f), c.ramp) << c.rate << "/" << c.block;
        EXPECT_EQ(settledAt(out[1], -0.5f), c.ramp) << c.rate << "/" << c.block;
        for (size_t k = 0; k < c.ramp; ++k) {
            ASSERT_NEAR(out[0][k], double(k) / c.ramp, 1e-5) << k;  // single-precision sums
            ASSERT_NEAR(out[1][k], -0.5 * double(k) / c.ramp, 1e-5) << k;
        }
    }
}

TEST(Gain, SingleSamplesRampForExactlyRampLengthSamples)
{
    Harness h(44100, 64);
    auto* gain = h.add<Gain>();
    std::vector<float> ones(1000, 1.0f);
    auto out = Harness::renderSamples(gain, {ones, ones}, 600);
    EXPECT_EQ(settledAt(out[0], 1.0f), 256u);
    for (size_t k = 0; k < 256; ++k)
        ASSERT_NEAR(out[0][k], double(k) / 256, 1e-9);

    Harness::set(gain, Gain::amplitudeId, 0.5);
    out = Harness::renderSamples(gain, {ones, ones}, 300);
    EXPECT_EQ(settledAt(out[0], 0.5f), 256u);
    EXPECT_FLOAT_EQ(out[0][0], 1.0f);
    EXPECT_NEAR(out[0][128], 0.75, 1e-6);
}

TEST(Gain, AChangeDuringARampStartsAFullRampFromTheGainReached)
{
    Harness h(44100, 128);
    auto* gain = h.add<Gain>();
    h.feedConstant(gain, 0, 1.0f);
    const auto first = h.render(gain, 128, 0);
    const float reached = first[127] + 1.0f / 256;  // the factor after 128 ramp samples
    Harness::set(gain, Gain::amplitudeId, 0.0);
    const auto out = h.render(gain, 512, 0);
    EXPECT_EQ(settledAt(out, 0.0f), 256u);
    for (size_t k = 0; k < 256; ++k)
        ASSERT_NEAR(out[k], reached * (1.0 - double(k) / 256), 2e-6) << k;
}

TEST(Gain, ASampleRateChangeEndsTheRampAtTheNextBlock)
{
    // Declared first: the modules that use it are destroyed before it.
    DSPInfo faster(48000, 64, 512, 2, 0, false);
    Harness h(44100, 64);
    auto* gain = h.add<Gain>();
    auto* source = h.feedConstant(gain, 0, 1.0f);
    h.render(gain, 64);
    gain->setDSPInfo(&faster);
    source->setDSPInfo(&faster);
    const auto out = h.render(gain, 64, 0);
    EXPECT_EQ(out.front(), 1.0f);

    // The next ramp has the new length.
    Harness::set(gain, Gain::amplitudeId, 2.0);
    EXPECT_EQ(settledAt(h.render(gain, 1000, 0), 2.0f), 279u);
}

TEST(Gain, AmplitudeReadsInDecibels)
{
    Gain gain;
    Parameter* p = gain.getParameter(Gain::amplitudeId);
    struct Case {
        double value;
        const char* text;
    } cases[] = {{0.0, "-oo dB"}, {1.0, "0.000 dB"}, {0.5, "-6.021 dB"}, {3.1622776601683795, "+10.000 dB"}};
    for (const Case& c : cases) {
        p->setValue(c.value);
        std::string text;
        gain.getDisplayText(p, text);
        EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(p->getMax(), 3.1622776601683795);
    EXPECT_EQ(p->getCurve(), ParameterCurve::cubedDecibel);
}

TEST(Gain, UnlimitedGainGoesBeyondItsSliderRange)
{
    Harness h(44100, 64);
    auto* gain = h.add<Gain>(true);
    EXPECT_EQ(gain->getTypeId(), "com.taviro.GainUnlimited");
    Parameter* p = gain->getParameter(Gain::amplitudeId);
    EXPECT_EQ(p->getMax(), 100000.0);
    EXPECT_EQ(p->getUserMax(), 5.623413251903491);
    EXPECT_EQ(p->getDefaultUserMax(), 5.623413251903491);
    EXPECT_EQ(p->getCurve(), ParameterCurve::decibelWarped);
    Harness::set(gain, Gain::amplitudeId, 1000.0);
    h.feedConstant(gain, 1, 0.25f);
    const auto out = h.render(gain, 512, 1);
    EXPECT_EQ(out.back(), 250.0f);
}

TEST(Gain, HostileInputsAndAmplitudesNeverPoisonTheGain)
{
    Harness h(44100, 64);
    auto* gain = h.add<Gain>();
    survivesHostileInputs(h, gain);
    // An amplitude that is not a number counts as silence, and the next
    // ordinary value ramps from there.
    Harness h2(44100, 64);
    auto* clean = h2.add<Gain>();
    Harness::set(clean, Gain::amplitudeId, std::nan(""));
    h2.feedConstant(clean, 0, 1.0f);
    EXPECT_EQ(h2.render(clean, 512, 0).back(), 0.0f);
    Harness::set(clean, Gain::amplitudeId, 1.0);
    EXPECT_EQ(h2.render(clean, 512, 0).back(), 1.0f);
}

TEST(Gain, AnOutputOfAnUnconnectedInputStaysExactlyZeroAndFollowsACableAddedLater)
{
    Harness h(48000, 64);
    auto* gain = h.add<Gain>();
    h.feedConstant(gain, 0, 0.5f);
    Harness::set(gain, Gain::amplitudeId, 2.0);
    // Through the ramp and beyond: output 1 reads the silent input.
    auto out = h.render(gain, 64 * 12);
    for (float v : out[1])
        ASSERT_EQ(std::signbit(v) ? 1 : 0, 0) << "exact +0";
    for (float v : out[1])
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(out[0].back(), 1.0f);
    // Something wrote into the idle output: a cable to input 1 replaces it
    // from its first block on.
    std::fill(gain->sampleOutput(1), gain->sampleOutput(1) + 64, 9.0f);
    h.feedConstant(gain, 1, -0.25f);
    out = h.render(gain, 64 * 2);
    for (float v : out[1])
        ASSERT_EQ(v, -0.5f);
    for (float v : out[0])
        ASSERT_EQ(v, 1.0f);
}

TEST(Gain, ASettledGainScalesEverySampleExactlyAtEveryBlockSize)
{
    // Past the ramp the block loop may take wider instructions; each
    // product must still be the plain single-precision one, tails included.
    for (int block : {1, 3, 7, 8, 13, 64, 67, 512}) {
        Harness h(48000, block);
        auto* gain = h.add<Gain>();
        Harness::set(gain, Gain::amplitudeId, 0.7);
        std::vector<float> a(4096), b(4096);
        for (size_t k = 0; k < a.size(); ++k) {
            a[k] = std::sin(0.01f * static_cast<float>(k)) * 1.5f;
            b[k] = -0.25f + static_cast<float>(k % 97) / 97.0f;
        }
        h.feed(gain, 0, a);
        h.feed(gain, 1, b);
        const auto out = h.render(gain, a.size());
        const float g = static_cast<float>(0.7);
        for (size_t k = 2048; k < a.size(); ++k) {
            ASSERT_EQ(out[0][k], a[k] * g) << block << "/" << k;
            ASSERT_EQ(out[1][k], b[k] * g) << block << "/" << k;
        }
    }
}

TEST(Gain, BlocksOfSixtyFourPassesAndASixteenRestScaleEverySampleExactly)
{
    // A block of whole sixty-fours and sixteens takes both passes of the
    // steady loop, or only the narrow one: no sample may be skipped or
    // written twice at the seam.
    for (int block : {16, 48, 80, 208}) {
        Harness h(48000, block);
        auto* gain = h.add<Gain>();
        Harness::set(gain, Gain::amplitudeId, 1.3);
        std::vector<float> a(block * 40), b(block * 40);
        for (size_t k = 0; k < a.size(); ++k) {
            a[k] = static_cast<float>(k % 211) - 105.0f;
            b[k] = 0.5f - static_cast<float>(k % 53) / 13.0f;
        }
        h.feed(gain, 0, a);
        h.feed(gain, 1, b);
        const auto out = h.render(gain, a.size());
        const float g = static_cast<float>(1.3);
        for (size_t k = a.size() / 2; k < a.size(); ++k) {
            ASSERT_EQ(out[0][k], a[k] * g) << block << "/" << k;
            ASSERT_EQ(out[1][k], b[k] * g) << block << "/" << k;
        }
    }
}

TEST(Gain, AtBlocksBelowSixteenTheIdleOutputStaysZeroAndTheOtherFollowsItsInput)
{
    // Blocks shorter than the sixteen-sample loop take their own steady
    // path, which leaves an idle output alone and must not mix up the
    // channels.
    for (int block : {1, 8}) {
        Harness h(48000, block);
        auto* gain = h.add<Gain>();
        h.feedConstant(gain, 0, 0.5f);
        Harness::set(gain, Gain::amplitudeId, 2.0);
        auto out = h.render(gain, 1024);
        for (size_t k = 512; k < out[1].size(); ++k) {
            ASSERT_EQ(out[1][k], 0.0f) << block << "/" << k;
            ASSERT_FALSE(std::signbit(out[1][k])) << block << "/" << k;
            ASSERT_EQ(out[0][k], 1.0f) << block << "/" << k;
        }
        h.feedConstant(gain, 1, -0.25f);
        out = h.render(gain, static_cast<size_t>(block) * 2);
        for (size_t k = 0; k < out[1].size(); ++k) {
            ASSERT_EQ(out[1][k], -0.5f) << block << "/" << k;
            ASSERT_EQ(out[0][k], 1.0f) << block << "/" << k;
        }
    }
}

TEST(Gain, ARampEndedInSingleSamplesLeavesBlocksTheTargetFactor)
{
    // The block path keeps its own copy of the settled factor: a ramp that
    // ends in the one-sample path must hand it over, zero included.
    for (double target : {0.7, 0.0, 2.5}) {
        Harness h(48000, 64);
        auto* gain = h.add<Gain>();
        std::vector<float> a(64 * 20);
        for (size_t k = 0; k < a.size(); ++k)
            a[k] = 0.3f - static_cast<float>(k % 37) / 17.0f;
        h.feed(gain, 0, a);
        Harness::set(gain, Gain::amplitudeId, target);
        std::vector<float> ones(600, 1.0f);
        const auto samples = Harness::renderSamples(gain, {ones, ones}, ones.size());
        const float g = static_cast<float>(target);
        ASSERT_EQ(samples[0].back(), g) << target;
        const auto out = h.render(gain, a.size());
        for (size_t k = 0; k < a.size(); ++k) {
            ASSERT_EQ(out[0][k], a[k] * g) << target << "/" << k;
            ASSERT_EQ(out[1][k], 0.0f) << target << "/" << k;
            ASSERT_FALSE(std::signbit(out[1][k])) << target << "/" << k;
        }
    }
}
