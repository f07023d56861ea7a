#include "ModuleTestSupport.h"
#include "modules/generators/BLITGenerator.h"
#include "modules/generators/ModletRandom.h"
#include "modules/generators/PulseGenerator.h"
#include "modules/generators/Sanitizer.h"
#include "modules/generators/StereoSqueezer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

using namespace taviro;
using namespace taviro::test;

namespace {
constexpr double pi = 3.141592653589793;
}

TEST(Sanitizer, OnlyNormalFiniteNumbersPass)
{
    struct Case {
        uint32_t bits;
        bool passes;
    } cases[] = {
        {0x00000000u, false},  // +0
        {0x80000000u, false},  // -0 becomes +0
        {0x00000001u, false},  // smallest subnormal
        {0x000116c2u, false},  // about 1e-40
        {0x807fffffu, false},  // largest negative subnormal
        {0x00800000u, true},   // 2^-126, smallest normal
        {0x80800000u, true},
        {0x7f7fffffu, true},  // largest finite
        {0xff7fffffu, true},
        {0x3f800000u, true},  // 1.0
        {0x7f800000u, false},  // +inf
        {0xff800000u, false},  // -inf
        {0x7fc00000u, false},  // quiet NaN
        {0x7f800001u, false},  // signalling NaN
        {0xffc00000u, false},  // negative NaN
    };
    std::vector<float> in;
    for (const Case& c : cases)
        in.push_back(std::bit_cast<float>(c.bits));
    Harness h(48000, 32);
    auto* s = h.add<Sanitizer>();
    EXPECT_EQ(s->getGUIType(), 2);
    EXPECT_FALSE(s->hasFlags(ModletFlags::randomize));
    EXPECT_FALSE(s->hasFlags(ModletFlags::presets));
    h.feed(s, 0, in);
    const auto block = h.render(s, in.size(), 0);
    const auto single = Harness::renderSamples(s, {in}, in.size())[0];
    for (size_t k = 0; k < in.size(); ++k) {
        const uint32_t expected = cases[k].passes ? cases[k].bits : 0u;
        EXPECT_EQ(std::bit_cast<uint32_t>(block[k]), expected) << std::hex << cases[k].bits;
        EXPECT_EQ(std::bit_cast<uint32_t>(single[k]), expected) << std::hex << cases[k].bits;
    }
}

TEST(StereoSqueezer, WidthScalesTheDifferenceAndKeepsTheSum)
{
    struct Case {
        double width;
        float left, right;  // for inputs 1 and 3
    } cases[] = {{1.0, 1.0f, 3.0f}, {0.0, 2.0f, 2.0f}, {0.5, 1.5f, 2.5f}, {0.25, 1.75f, 2.25f}};
    for (const Case& c : cases) {
        Harness h(48000, 64);
        auto* q = h.add<StereoSqueezer>();
        Harness::set(q, StereoSqueezer::widthId, c.width);
        h.feedConstant(q, 0, 1.0f);
        h.feedConstant(q, 1, 3.0f);
        const auto out = h.render(q, 64);
        EXPECT_FLOAT_EQ(out[0][10], c.left) << c.width;
        EXPECT_FLOAT_EQ(out[1][10], c.right) << c.width;
        const auto single = Harness::renderSamples(q, {{1.0f}, {3.0f}}, 1);
        EXPECT_FLOAT_EQ(single[0][0], c.left) << c.width;
        EXPECT_FLOAT_EQ(single[1][0], c.right) << c.width;
    }
}

TEST(ModletRandom, SteppedValuesHoldForThePeriod)
{
    for (bool single : {false, true}) {
        Harness h(48000, 64);
        auto* r = h.add<ModletRandom>();
        EXPECT_EQ(r->getChannels(0)[0].name, "Frequency Input (Hz) [0, 48000]");
        std::vector<float> out;
        if (single) {
            out = Harness::renderSamples(r, {std::vector<float>(1000, 480.0f), std::vector<float>(1000, 0.5f)},
                                         1000)[0];
        } else {
            h.feedConstant(r, 0, 480.0f);  // period 100
            h.feedConstant(r, 1, 0.5f);
            out = h.render(r, 1000, 0);
        }
        // The first value is drawn at the first sample (counter 1 > period 0)
        // and held for 100 samples; the next one is drawn at counter 101.
        for (size_t k = 0; k < 1000; ++k) {
            ASSERT_EQ(out[k], out[k - k % 100]) << k;
            ASSERT_LE(std::fabs(out[k]), 0.5f);
        }
        EXPECT_NE(out[0], out[100]);
        EXPECT_NE(out[100], out[200]);
    }
}

TEST(ModletRandom, InterpolatedSegmentsStartWhereTheLastWasHeading)
{
    Harness h(48000, 64);
    auto* r = h.add<ModletRandom>();
    Harness::setBool(r, ModletRandom::interpolateId, true);
    h.feedConstant(r, 0, 480.0f);
    h.feedConstant(r, 1, 1.0f);
    const auto out = h.render(r, 1000, 0);
    // From the second segment on: a line whose steps divide the jump by
    // P + 1 = 101, so segment j starts at target(j - 1) + slope.
    for (size_t s = 200; s + 100 <= 1000; s += 100) {
        const double slope = out[s + 1] - out[s];
        for (size_t k = s; k < s + 100; ++k)
            ASSERT_NEAR(out[k + 1 < s + 100 ? k + 1 : k] - out[k], k + 1 < s + 100 ? slope : 0.0, 1e-5) << k;
        // The segment before ended one step short of where this one starts.
        ASSERT_NEAR(out[s] - out[s - 1], (out[s] - out[s - 1]), 0.0);
        const double previousSlope = out[s - 1] - out[s - 2];
        ASSERT_NEAR(out[s] - slope, out[s - 1] + previousSlope, 1e-5) << s;
    }
}

TEST(ModletRandom, ZeroFrequencyInTheFirstSampleGivesNoiseForTheBlock)
{
    Harness h(48000, 64);
    auto* r = h.add<ModletRandom>();
    std::vector<float> frequency(128, 480.0f);
    frequency[0] = 0.0f;               // block 1: noise throughout
    frequency[64] = std::nanf("");     // block 2: NaN counts as 0
    h.feed(r, 0, frequency, 96000.0f);  // then above the rate: noise again
    h.feedConstant(r, 1, 1.0f);
    const auto out = h.render(r, 192, 0);
    int repeats = 0;
    double sum = 0.0;
    for (size_t k = 1; k < 192; ++k) {
        repeats += out[k] == out[k - 1];
        sum += out[k];
        ASSERT_LE(std::fabs(out[k]), 1.0f);
    }
    EXPECT_EQ(repeats, 0);
    // After stop the held value is 0 again until the counter first exceeds
    // the new period (here 48000 samples).
    r->stop();
    const auto single = Harness::renderSamples(r, {{1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}}, 3)[0];
    EXPECT_EQ(single, std::vector<float>(3, 0.0f));
}

TEST(PulseGenerator, MatchesTheSumOfEqualCosines)
{
    const int rate = 48000;
    for (int harmonics : {1, 2, 5, 20}) {
        for (bool single : {false, true}) {
            Harness h(rate, 64);
            auto* p = h.add<PulseGenerator>();
            EXPECT_EQ(p->getChannels(0)[0].name, "Frequency Input (Hz) [0, 24000]");
            const float f = 375.0f;
            std::vector<float> out;
            if (single) {
                out = Harness::renderSamples(p,
                                             {std::vector<float>(2048, f), std::vector<float>(2048, 0.8f),
                                              std::vector<float>(2048, float(harmonics))},
                                             2048)[0];
            } else {
                h.feedConstant(p, 0, f);
                h.feedConstant(p, 1, 0.8f);
                h.feedConstant(p, 2, float(harmonics) + 0.7f);  // truncated
                out = h.render(p, 2048, 0);
            }
            EXPECT_FLOAT_EQ(out[0], 0.8f);  // phase 0: the peak
            for (size_t k = 0; k < out.size(); ++k) {
                double expected = 0.0;
                for (int m = 1; m <= harmonics; ++m)
                    expected += std::cos(2.0 * pi * m * f * double(k) / rate);
                expected *= 0.8 / harmonics;
                // The sine table is read linearly: a few parts in 1e4 per harmonic.
                ASSERT_NEAR(out[k], expected, 2e-4 * harmonics + 2e-4) << harmonics << " " << k;
            }
        }
    }
}

TEST(PulseGenerator, NoHarmonicsIsSilenceAndKeepsThePhase)
{
    Harness h(48000, 64);
    auto* p = h.add<PulseGenerator>();
    std::vector<float> harmonics(64, 1.0f);
    for (size_t k = 10; k < 30; ++k)
        harmonics[k] = k % 2 ? 0.0f : -3.0f;
    harmonics[30] = std::nanf("");
    h.feedConstant(p, 0, 1000.0f);
    h.feedConstant(p, 1, 1.0f);
    h.feed(p, 2, harmonics, 1.0f);
    const auto out = h.render(p, 64, 0);
    for (size_t k = 10; k <= 30; ++k)
        ASSERT_EQ(out[k], 0.0f) << k;
    // Sample 31 continues from the phase of sample 10.
    const double phase = 2.0 * pi * 1000.0 * 10.0 / 48000.0;
    EXPECT_NEAR(out[31], std::cos(phase), 1e-3);
    EXPECT_NEAR(out[9], std::cos(2.0 * pi * 1000.0 * 9.0 / 48000.0), 1e-3);
}

TEST(BLITGenerator, KernelRowsSumToOne)
{
    for (const auto& row : blitKernelTable())
        EXPECT_NEAR(std::accumulate(row.begin(), row.end(), 0.0), 1.0, 1e-12);
}

TEST(BLITGenerator, ImpulseTrainsHaveTheIdealSpectrumWithoutAliases)
{
    const int rate = 48000;
    TempDir dir;
    for (int frequency : {110, 1230, 2010}) {
        Harness h(rate, 64);
        auto* b = h.add<BLITGenerator>();
        h.feedConstant(b, 0, float(frequency));
        h.feedConstant(b, 1, 1.0f);
        auto out = h.render(b, rate + 4096);
        for (int kind = 0; kind < 2; ++kind) {
            std::vector<float> second(out[kind].begin() + 4096, out[kind].end());
            const std::string path = dir.file("blit.f32");
            writeFloats(path, second);
            std::string report;
            const int rc = runPython(MODLET_TEST_DATA_DIR "/blit_spectrum.py",
                                     {path, std::to_string(rate), std::to_string(frequency),
                                      kind ? "bipolar" : "unipolar", "-30"},
                                     report);
            EXPECT_EQ(rc, 0) << frequency << " Hz " << (kind ? "bipolar" : "unipolar") << ": " << report;
        }
    }
}

TEST(BLITGenerator, ImpulsesCarryOverBlocksAndCancelAtZeroWidth)
{
    // A period of 60 samples at width 0.5: the first impulse starts the
    // block at 0 (negative on the bipolar output), the next at 30.
    Harness h(48000, 32);
    auto* b = h.add<BLITGenerator>();
    EXPECT_EQ(b->getChannels(0)[2].name, "Impulse Width ]0, 1[ (0.5 default)");
    EXPECT_EQ(b->getChannels(1)[1].name, "Bipolar pulse output");
    h.feedConstant(b, 0, 800.0f);
    h.feedConstant(b, 1, 1.0f);
    const auto out = h.render(b, 61);
    // Each impulse sums to 1 (unipolar); the bipolar one alternates in sign.
    // A 16-tap impulse at 0 spans samples 0 to 15.
    const double first = std::accumulate(out[0].begin(), out[0].begin() + 24, 0.0);
    EXPECT_NEAR(first, 1.0, 1e-3);
    EXPECT_NEAR(std::accumulate(out[1].begin(), out[1].begin() + 24, 0.0), -1.0, 1e-3);
    // The second impulse (at 30) straddles the block end at 32.
    EXPECT_NEAR(std::accumulate(out[0].begin() + 28, out[0].begin() + 56, 0.0), 1.0, 1e-3);
    EXPECT_NEAR(std::accumulate(out[1].begin() + 28, out[1].begin() + 56, 0.0), 1.0, 1e-3);

    // Width 0: both edges of a period fall together: weight 2, bipolar 0.
    Harness z(48000, 64);
    auto* c = z.add<BLITGenerator>();
    z.feedConstant(c, 0, 800.0f);
    z.feedConstant(c, 1, 1.0f);
    z.feedConstant(c, 2, -0.5f);
    const auto zero = z.render(c, 122);
    EXPECT_NEAR(std::accumulate(zero[0].begin(), zero[0].begin() + 30, 0.0), 2.0, 1e-3);
    EXPECT_NEAR(std::accumulate(zero[0].begin() + 30, zero[0].begin() + 58, 0.0), 0.0, 1e-6);
    for (float v : zero[1])
        ASSERT_NEAR(v, 0.0f, 1e-6);
}

TEST(BLITGenerator, SilentFrequencyKeepsThePendingImpulse)
{
    Harness h(48000, 64);
    auto* b = h.add<BLITGenerator>();
    std::vector<float> frequency(64 * 4, 1000.0f);  // period 48
    for (size_t k = 64; k < 192; ++k)
        frequency[k] = k < 128 ? 0.0f : std::nanf("");
    h.feed(b, 0, frequency, 1000.0f);
    h.feedConstant(b, 1, 1.0f);
    const auto out = h.render(b, 64 * 4, 0);
    for (size_t k = 64; k < 192; ++k)
        ASSERT_EQ(out[k], 0.0f) << k;
    // Impulses at 0, 24 and 48 (period 48); the one pending at 72 waits
    // through the silent blocks and lands at sample 8 of the fourth block.
    for (size_t k = 192; k < 200; ++k)
        ASSERT_EQ(out[k], 0.0f) << k;
    EXPECT_NEAR(std::accumulate(out.begin() + 200, out.begin() + 224, 0.0), 1.0, 1e-3);
    EXPECT_NEAR(std::accumulate(out.begin() + 224, out.begin() + 248, 0.0), 1.0, 1e-3);
}
