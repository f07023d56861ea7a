#include "ModuleRoundTrip.h"
#include "ModuleTestSupport.h"
#include "modules/generators/ToneGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace taviro;
using namespace taviro::test;

namespace {

constexpr double twoPiValue = 6.283185307179586;

struct Oscillator {
    explicit Oscillator(int rate = 48000, int block = 64) : h(rate, block) { osc = h.add<ToneGenerator>(); }
    void wave(int code, bool bandLimited = true)
    {
        Harness::set(osc, ToneGenerator::waveTypeId, code);
        Harness::setBool(osc, ToneGenerator::bandLimitedId, bandLimited);
    }
    Harness h;
    ToneGenerator* osc;
};

// The gain the oscillator applies to the rows it reads at a frequency.
double rowGain(int code, double rate, double frequency)
{
    const double m = rate / 2.0 / frequency - 2.0;
    const double cross[] = {0, 0.8120640231275834, 1.0705491917353602, 1.0599058803578243};
    const double single[] = {0, 0.8120640231275834, 1.0, 1.0};
    return (m < 0.0 || m >= 399.0) ? single[code] : cross[code];
}

}  // namespace

TEST(ToneGenerator, PortsParametersAndIdentity)
{
    Oscillator o(44100);
    EXPECT_EQ(o.osc->getTypeId(), "com.taviro.Oscillator");
    EXPECT_EQ(o.osc->getDisplayName(), "Oscillator");
    EXPECT_TRUE(o.osc->hasFlags(ModletFlags::singleSample));
    EXPECT_EQ(o.osc->getChannels(0)[0].name, "Frequency Input (Hz) [0, 22050]");
    EXPECT_EQ(o.osc->getChannels(0)[3].name, "Phase Offset [0, 1[");
    Parameter* type = o.osc->getParameter(ToneGenerator::waveTypeId);
    EXPECT_EQ(type->getChoices(), (std::vector<std::string>{"Sine", "Triangular", "Saw", "Square", "Noise", "Ramp"}));
    // Band Limited only means something for triangle, saw and square.
    EXPECT_FALSE(o.osc->getParameter(ToneGenerator::bandLimitedId)->isActive());
    o.wave(ToneGenerator::saw);
    EXPECT_TRUE(o.osc->getParameter(ToneGenerator::bandLimitedId)->isActive());
    o.wave(ToneGenerator::ramp);
    EXPECT_FALSE(o.osc->getParameter(ToneGenerator::bandLimitedId)->isActive());
}

TEST(ToneGenerator, SineAtAFiveHundredTwelfthOfTheRateStepsThroughTheTableExactly)
{
    for (int rate : {44100, 48000, 96000}) {
        Oscillator o(rate);
        o.h.feedConstant(o.osc, 0, float(rate / 512.0));
        o.h.feedConstant(o.osc, 1, 1.0f);
        const auto out = o.h.render(o.osc, 5000, 0);
        for (size_t k = 0; k < out.size(); ++k)
            ASSERT_EQ(out[k], static_cast<float>(std::sin(twoPiValue * double((k + 1) % 512) / 512.0)))
                << rate << " " << k;
    }
}

TEST(ToneGenerator, BandLimitedWavesHoldOnlyHarmonicsBelowTheNyquistFrequency)
{
    const int rate = 48000;
    TempDir dir;
    const char* names[] = {"", "triangle", "sawtooth", "square"};
    for (int code : {ToneGenerator::triangular, ToneGenerator::saw, ToneGenerator::square}) {
        for (int frequency : {50, 1100, 3100, 7300, 13000}) {
            Oscillator o(rate);
            o.wave(code);
            o.h.feedConstant(o.osc, 0, float(frequency));
            o.h.feedConstant(o.osc, 1, 1.0f);
            const std::string path = dir.file("wave.f32");
            writeFloats(path, o.h.render(o.osc, rate, 0));
            std::string report;
            const int rc =
                runPython(MODLET_TEST_DATA_DIR "/band_limited_spectrum.py",
                          {path, std::to_string(rate), std::to_string(frequency), names[code],
                           std::to_string(rowGain(code, rate, frequency))},
                          report);
            EXPECT_EQ(rc, 0) << names[code] << " at " << frequency << " Hz: " << report;
        }
    }
}

TEST(ToneGenerator, HighBandLimitedSquareAndSawAreSines)
{
    // Above half the Nyquist frequency only the fundamental fits: a square
    // plays a sine of amplitude 1, a saw one of amplitude 0.5.
    for (auto [code, peak] : {std::pair{int(ToneGenerator::square), 1.0}, std::pair{int(ToneGenerator::saw), 0.5}}) {
        Oscillator o(48000);
        o.wave(code);
        o.h.feedConstant(o.osc, 0, 12500.0f);
        o.h.feedConstant(o.osc, 1, 2.0f);
        const auto out = o.h.render(o.osc, 4800, 0);
        for (size_t k = 0; k < out.size(); ++k) {
            const double expected = 2.0 * peak * std::sin(twoPiValue * 12500.0 * double(k) / 48000.0);
            ASSERT_NEAR(out[k], expected, 2e-5 * peak) << code << " " << k;
        }
    }
}

TEST(ToneGenerator, ResetHeldAtOneFreezesThePhase)
{
    Oscillator plain(48000);
    plain.h.feedConstant(plain.osc, 0, 48000.0f / 512);
    plain.h.feedConstant(plain.osc, 1, 1.0f);
    plain.h.feedConstant(plain.osc, 2, 1.0f);
    for (float v : plain.h.render(plain.osc, 256, 0))
        ASSERT_EQ(v, static_cast<float>(std::sin(twoPiValue / 512)));

    // The band-limited triangle rests at 0.75 of a cycle: a zero crossing.
    Oscillator triangle(48000);
    triangle.wave(ToneGenerator::triangular);
    triangle.h.feedConstant(triangle.osc, 0, 440.0f);
    triangle.h.feedConstant(triangle.osc, 1, 1.0f);
    triangle.h.feedConstant(triangle.osc, 2, std::nanf(""));  // not a number counts as 1.0
    for (float v : triangle.h.render(triangle.osc, 256, 0))
        ASSERT_NEAR(v, 0.0f, 1e-6);
}

TEST(ToneGenerator, PlainWavesAboveTheNyquistFrequencyAreSilentInBlocksOnly)
{
    Oscillator o(44100);
    o.wave(ToneGenerator::saw, false);
    o.h.feedConstant(o.osc, 0, 30000.0f);
    o.h.feedConstant(o.osc, 1, 1.0f);
    EXPECT_EQ(o.h.render(o.osc, 512, 0), std::vector<float>(512, 0.0f));
    // Single samples have no Nyquist test: the saw keeps moving.
    const auto samples = Harness::renderSamples(o.osc, {{30000.0f, 30000.0f, 30000.0f}, {1, 1, 1}}, 3)[0];
    EXPECT_NE(samples[0], samples[1]);
}

// Band-limited blocks at exactly the Nyquist frequency are silent and hold
// the phase, as a zero frequency does, on the steady loop too; single
// samples still play there.
TEST(ToneGenerator, BandLimitedBlocksAtTheNyquistFrequencyAreSilentButSingleSamplesPlay)
{
    const size_t block = 64;
    for (int code : {ToneGenerator::triangular, ToneGenerator::saw, ToneGenerator::square}) {
        auto run = [&](float middle) {
            std::vector<float> f(block, 1000.0f);
            f.insert(f.end(), 2 * block, middle);
            f.insert(f.end(), 2 * block, 1000.0f);
            Oscillator o(48000, static_cast<int>(block));
            o.wave(code);
            o.h.feed(o.osc, 0, f);
            o.h.feedConstant(o.osc, 1, 1.0f);
            return o.h.render(o.osc, f.size(), 0);
        };
        EXPECT_EQ(run(24000.0f), run(0.0f)) << code;
        const auto below = run(23990.0f);
        EXPECT_NE(std::vector<float>(below.begin() + block, below.begin() + 3 * block),
                  std::vector<float>(2 * block, 0.0f))
            << code;
        Oscillator samples(48000, static_cast<int>(block));
        samples.wave(code);
        std::vector<float> f(block, 1000.0f), a(block + 4, 1.0f), zero(block + 4, 0.0f);
        f.insert(f.end(), 4, 24000.0f);
        const auto y = Harness::renderSamples(samples.osc, {f, a, zero, zero}, f.size())[0];
        EXPECT_NE(std::vector<float>(y.end() - 4, y.end()), std::vector<float>(4, 0.0f)) << code;
    }
}

TEST(ToneGenerator, RampIsUnipolarAndNoiseStaysWithinTheAmplitude)
{
    Oscillator ramp(44100);
    ramp.wave(ToneGenerator::ramp);
    ramp.h.feedConstant(ramp.osc, 0, 100.0f);
    ramp.h.feedConstant(ramp.osc, 1, 1.0f);
    const auto r = ramp.h.render(ramp.osc, 4410, 0);
    EXPECT_GE(*std::min_element(r.begin(), r.end()), 0.0f);
    EXPECT_GT(*std::max_element(r.begin(), r.end()), 0.99f);
    EXPECT_LT(*std::max_element(r.begin(), r.end()), 1.0f);

    Oscillator noise(44100);
    noise.wave(ToneGenerator::noise);
    noise.h.feed(noise.osc, 0, hostileSignal(8192));  // ignored
    noise.h.feedConstant(noise.osc, 1, 0.25f);
    const auto n = noise.h.render(noise.osc, 8192, 0);
    double sum = 0.0;
    for (float v : n) {
        ASSERT_LE(std::fabs(v), 0.25f);
        sum += v;
    }
    EXPECT_NEAR(sum / n.size(), 0.0, 0.01);
    EXPECT_GT(*std::max_element(n.begin(), n.end()), 0.2f);
}

// Block by block, the noise is the generator's single draws in order, each
// times its amplitude sample, bit for bit; whatever the amplitude holds.
TEST(ToneGenerator, NoiseBlocksAreTheGeneratorsDrawsTimesTheAmplitude)
{
    for (int block : {64, 37}) {
        Oscillator o(48000, block);
        o.wave(ToneGenerator::noise);
        std::vector<float> amplitude = hostileSignal(3000);
        const std::vector<float> quiet = quietSignal(3000);
        amplitude.insert(amplitude.end(), quiet.begin(), quiet.end());
        o.h.feed(o.osc, 1, amplitude);
        o.osc->seedNoise(2024);
        const auto out = o.h.render(o.osc, amplitude.size(), 0);
        Random reference(2024);
        for (size_t i = 0; i < out.size(); ++i) {
            const float expected = reference.nextBipolar() * amplitude[i];
            ASSERT_EQ(std::memcmp(&out[i], &expected, sizeof expected), 0)
                << "block " << block << ", sample " << i << ": " << out[i] << " vs " << expected;
        }
    }
}

// Each oscillator draws its own stream: uniform on [-1, 1) (flat deciles,
// variance 1/3), and two oscillators never play the same noise.
TEST(ToneGenerator, NoiseIsUniformAndEachOscillatorHasItsOwnStream)
{
    Oscillator a(48000), b(48000);
    for (Oscillator* o : {&a, &b}) {
        o->wave(ToneGenerator::noise);
        o->h.feedConstant(o->osc, 1, 1.0f);
    }
    constexpr size_t n = 48000;
    const auto x = a.h.render(a.osc, n, 0);
    const auto y = b.h.render(b.osc, n, 0);
    std::vector<size_t> deciles(10, 0);
    double square = 0.0, cross = 0.0;
    size_t same = 0;
    for (size_t i = 0; i < n; ++i) {
        ASSERT_GE(x[i], -1.0f);
        ASSERT_LT(x[i], 1.0f);
        ++deciles[std::min<size_t>(9, static_cast<size_t>((x[i] + 1.0f) * 5.0f))];
        square += x[i] * x[i];
        cross += x[i] * y[i];
        same += x[i] == y[i];
    }
    for (size_t count : deciles)
        EXPECT_NEAR(count, n / 10.0, 0.08 * n / 10.0);
    EXPECT_NEAR(square / n, 1.0 / 3.0, 0.01);
    EXPECT_NEAR(cross / n, 0.0, 0.01);  // uncorrelated
    EXPECT_LT(same, 10u);
}

TEST(ToneGenerator, NegativeOffsetReadsPositionZeroBandLimitedButWrapsPlain)
{
    for (bool bandLimited : {true, false}) {
        Oscillator o(48000);
        o.wave(ToneGenerator::saw, bandLimited);
        o.h.feedConstant(o.osc, 0, 1000.0f);
        o.h.feedConstant(o.osc, 1, 1.0f);
        o.h.feedConstant(o.osc, 3, -1.5f);
        const auto out = o.h.render(o.osc, 480, 0);
        if (bandLimited) {
            for (float v : out)
                ASSERT_NEAR(v, 0.0f, 1e-9);  // every partial of the saw is 0 at phase 0
        } else {
            EXPECT_NEAR(out[0], 1.0 - (1000 * 512 / 48000.0 - 1.5 * 512 + 1024) / 256, 1e-5);
        }
    }
}

TEST(ToneGenerator, SwitchingWavesKeepsEachVoicesPhaseAndStopResetsThem)
{
    Oscillator a(48000), b(48000);
    for (Oscillator* o : {&a, &b}) {
        o->wave(ToneGenerator::triangular);
        o->h.feedConstant(o->osc, 0, 700.0f);
        o->h.feedConstant(o->osc, 1, 1.0f);
    }
    a.h.render(a.osc, 640);
    b.h.render(b.osc, 640);
    // a visits the square for a while; its triangle voice stands still.
    a.wave(ToneGenerator::square);
    a.h.render(a.osc, 333);
    a.wave(ToneGenerator::triangular);
    EXPECT_EQ(a.h.render(a.osc, 256, 0), b.h.render(b.osc, 256, 0));

    a.osc->stop();
    Oscillator fresh(48000);
    fresh.wave(ToneGenerator::triangular);
    fresh.h.feedConstant(fresh.osc, 0, 700.0f);
    fresh.h.feedConstant(fresh.osc, 1, 1.0f);
    EXPECT_EQ(a.h.render(a.osc, 256, 0), fresh.h.render(fresh.osc, 256, 0));
}

TEST(ToneGenerator, SingleSamplesAgreeWithBlocksForBandLimitedWaves)
{
    for (int code : {ToneGenerator::triangular, ToneGenerator::saw, ToneGenerator::square}) {
        std::vector<float> f(2048), a(2048, 0.8f), r(2048, 0.0f), off(2048);
        for (size_t i = 0; i < f.size(); ++i) {
            f[i] = 200.0f + 10.0f * float(i);
            off[i] = 0.001f * float(i % 100);
        }
        r[700] = 1.0f;
        Oscillator blocks(48000), samples(48000);
        blocks.wave(code);
        samples.wave(code);
        blocks.h.feed(blocks.osc, 0, f);
        blocks.h.feed(blocks.osc, 1, a);
        blocks.h.feed(blocks.osc, 2, r);
        blocks.h.feed(blocks.osc, 3, off);
        const auto x = blocks.h.render(blocks.osc, 2048, 0);
        const auto y = Harness::renderSamples(samples.osc, {f, a, r, off}, 2048)[0];
        EXPECT_EQ(x, y) << code;
    }
}

// A steady frequency takes the block loop's fast path: one row or two,
// blocks longer than its chunk of points, and a phase carried over blocks.
// The highest frequencies wrap the phase every two or three points, with
// one row (23990 Hz) or two rows copied side by side (11000 Hz).
TEST(ToneGenerator, SingleSamplesAgreeWithSteadyBlocks)
{
    for (int block : {64, 200})
        for (float frequency : {40.0f, 130.8f, 440.0f, 11000.0f, 15000.0f, 23990.0f}) {
            const size_t n = 1000;
            Oscillator blocks(48000, block), samples(48000, block);
            blocks.wave(ToneGenerator::saw);
            samples.wave(ToneGenerator::saw);
            blocks.h.feedConstant(blocks.osc, 0, frequency);
            blocks.h.feedConstant(blocks.osc, 1, 0.7f);
            const auto x = blocks.h.render(blocks.osc, n, 0);
            const std::vector<float> f(n, frequency), a(n, 0.7f), zero(n, 0.0f);
            const auto y = Harness::renderSamples(samples.osc, {f, a, zero, zero}, n)[0];
            EXPECT_EQ(x, y) << block << " " << frequency;
        }
}

// The steady loop works on pairs of points with a one-point tail; odd
// blocks, one or two rows and each wave's own gain and start phase must
// still give the single-sample path's samples bit for bit.
TEST(ToneGenerator, OddSteadyBlocksAgreeWithSingleSamplesForEveryBandLimitedWave)
{
    for (int code : {ToneGenerator::triangular, ToneGenerator::saw, ToneGenerator::square})
        for (int block : {1, 3, 63, 65, 127})
            for (float frequency : {27.5f, 311.1f, 2093.0f, 9000.0f}) {
                const size_t n = 700;
                Oscillator blocks(44100, block), samples(44100, block);
                blocks.wave(code);
                samples.wave(code);
                blocks.h.feedConstant(blocks.osc, 0, frequency);
                blocks.h.feedConstant(blocks.osc, 1, 0.6f);
                const auto x = blocks.h.render(blocks.osc, n, 0);
                const std::vector<float> f(n, frequency), a(n, 0.6f), zero(n, 0.0f);
                const auto y = Harness::renderSamples(samples.osc, {f, a, zero, zero}, n)[0];
                EXPECT_EQ(x, y) << "wave " << code << " block " << block << " " << frequency << " Hz";
            }
}

// A single sample that breaks a block's steadiness (a zero amplitude, a
// reset, an offset, another frequency), or a whole silent block, sends that
// block down the general loop; every block around it stays steady.
TEST(ToneGenerator, OneUnsteadySampleTakesItsBlockOffTheSteadyLoop)
{
    struct Case {
        uint32_t input;
        float value;
        bool wholeBlock;
    };
    const Case cases[] = {{ToneGenerator::amplitudeInput, 0.0f, false}, {ToneGenerator::amplitudeInput, 0.0f, true},
                          {ToneGenerator::resetInput, 1.0f, false},     {ToneGenerator::offsetInput, 0.25f, false},
                          {ToneGenerator::frequencyInput, 523.0f, false}, {ToneGenerator::frequencyInput, 0.0f, false}};
    const size_t block = 64, n = 12 * block;
    for (const Case& c : cases)
        for (int code : {ToneGenerator::triangular, ToneGenerator::saw}) {
            std::vector<std::vector<float>> in{std::vector<float>(n, 330.0f), std::vector<float>(n, 0.5f),
                                               std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
            // Every third block, at a position that moves from block to block.
            for (size_t b = 1; b < 12; b += 3)
                for (size_t k = 0; k < block; ++k)
                    if (c.wholeBlock || k == (b * 17) % block)
                        in[c.input][b * block + k] = c.value;
            Oscillator blocks(48000, static_cast<int>(block)), samples(48000, static_cast<int>(block));
            blocks.wave(code);
            samples.wave(code);
            for (uint32_t i = 0; i < 4; ++i)
                blocks.h.feed(blocks.osc, i, in[i]);
            const auto x = blocks.h.render(blocks.osc, n, 0);
            const auto y = Harness::renderSamples(samples.osc, in, n)[0];
            EXPECT_EQ(x, y) << "input " << c.input << " value " << c.value << (c.wholeBlock ? " whole block" : "")
                            << " wave " << code;
        }
}

TEST(ToneGenerator, HostileInputsNeverReadOutsideTheTables)
{
    for (int code = -1; code <= 6; ++code)
        for (bool bandLimited : {true, false}) {
            Oscillator o(44100);
            o.wave(code, bandLimited);
            survivesHostileInputs(o.h, o.osc);
        }
    // Hostile frequencies, resets and phase offsets at full amplitude: every
    // value read is a table value, finite and near the unit range.
    for (int code = -1; code <= 6; ++code)
        for (bool bandLimited : {true, false}) {
            const std::vector<float> hostile = hostileSignal(4096), one(4096, 1.0f);
            Oscillator blocks(44100), samples(44100);
            blocks.wave(code, bandLimited);
            samples.wave(code, bandLimited);
            blocks.h.feed(blocks.osc, 0, hostile);
            blocks.h.feedConstant(blocks.osc, 1, 1.0f);
            blocks.h.feed(blocks.osc, 2, hostileSignal(4099));
            blocks.h.feed(blocks.osc, 3, hostileSignal(4103));
            const auto x = blocks.h.render(blocks.osc, 4096, 0);
            const auto y = Harness::renderSamples(samples.osc, {hostile, one, hostileSignal(4099), hostileSignal(4103)},
                                                  4096)[0];
            for (const auto* out : {&x, &y})
                for (size_t i = 0; i < out->size(); ++i)
                    ASSERT_TRUE(std::isfinite((*out)[i]) && std::fabs((*out)[i]) <= 1.5f)
                        << "wave " << code << (bandLimited ? " band-limited" : "") << (out == &x ? " block" : " sample")
                        << " sample " << i << ": " << (*out)[i];
        }
}

TEST(ToneGenerator, SurvivesTheLayoutRoundTrip) { expectFamilyRoundTrips({"ToneGenerator"}); }

// Steady blocks of two rows read a side-by-side copy of the rows once the
// same rows have played a while. Rows that come and go (held, changed,
// held again, or changing too often to be copied) and an unsteady block
// between steady ones must still give the single-sample path's samples.
TEST(ToneGenerator, SteadyBlocksAgreeWithSingleSamplesAsTheRowsComeAndGo)
{
    struct Segment {
        float frequency;
        size_t blocks;
    };
    const struct {
        const char* name;
        std::vector<Segment> segments;
    } cases[] = {
        {"held, changed, held again", {{440.0f, 12}, {1318.5f, 12}, {440.0f, 12}}},
        {"changing every three blocks", {{220.0f, 3}, {233.1f, 3}, {220.0f, 3}, {233.1f, 3}, {220.0f, 3}, {233.1f, 3}}},
        {"a reset between steady blocks", {{659.3f, 10}, {-1.0f, 1}, {659.3f, 10}}},
    };
    const size_t block = 64;
    for (const auto& c : cases)
        for (int code : {ToneGenerator::saw, ToneGenerator::triangular}) {
            std::vector<float> f, r;
            for (const Segment& s : c.segments)
                for (size_t k = 0; k < s.blocks * block; ++k) {
                    // A negative frequency marks a block of the one before with a reset in it.
                    f.push_back(s.frequency < 0.0f ? f.back() : s.frequency);
                    r.push_back(s.frequency < 0.0f && k == 17 ? 1.0f : 0.0f);
                }
            const size_t n = f.size();
            const std::vector<float> a(n, 0.5f), zero(n, 0.0f);
            Oscillator blocks(48000, static_cast<int>(block)), samples(48000, static_cast<int>(block));
            blocks.wave(code);
            samples.wave(code);
            blocks.h.feed(blocks.osc, 0, f);
            blocks.h.feed(blocks.osc, 1, a);
            blocks.h.feed(blocks.osc, 2, r);
            const auto x = blocks.h.render(blocks.osc, n, 0);
            const auto y = Harness::renderSamples(samples.osc, {f, a, r, zero}, n)[0];
            size_t first = n;
            for (size_t k = 0; k < n && first == n; ++k)
                if (std::memcmp(&x[k], &y[k], sizeof(float)) != 0)
                    first = k;
            EXPECT_EQ(first, n) << c.name << ", wave " << code << ": sample " << first;
        }
}

// The steady loop four points at a time gives the plain loop's bits: one
// row (the lowest and highest pitches), two rows apart (the first blocks of
// a pitch) and side by side (once copied), the wrap at the end of the
// cycle (very low pitches dwell on the last point), phases that wrap every
// two or three points, and blocks that are no multiple of four or longer
// than a chunk of points.
TEST(ToneGenerator, FourPointSteadyLoopGivesThePlainLoopsBits)
{
    struct Restore {
        ~Restore() { ToneGenerator::useWideSteadyLoop(wide); }
        bool wide = ToneGenerator::useWideSteadyLoop(true);
    } restore;
    if (!ToneGenerator::useWideSteadyLoop(true))
        GTEST_SKIP() << "no AVX2 on this processor";
    auto render = [](bool wide, int code, int block, float frequency) {
        ToneGenerator::useWideSteadyLoop(wide);
        Oscillator o(48000, block);
        o.wave(code);
        const size_t n = 30 * static_cast<size_t>(block) + 7;
        std::vector<float> f(n, frequency), a(n);
        // The second half a fifth higher: new rows, read apart, then copied.
        std::fill(f.begin() + static_cast<std::ptrdiff_t>(n / 2), f.end(), frequency * 1.5f);
        for (size_t k = 0; k < n; ++k)
            a[k] = 0.9f - 0.4f * static_cast<float>(k % 97) / 97.0f;
        o.h.feed(o.osc, ToneGenerator::frequencyInput, f);
        o.h.feed(o.osc, ToneGenerator::amplitudeInput, a);
        return o.h.render(o.osc, n, 0);
    };
    for (int code : {ToneGenerator::triangular, ToneGenerator::saw, ToneGenerator::square})
        for (int block : {64, 61, 3, 200})
            for (float frequency : {1.3f, 5.0f, 40.0f, 440.0f, 2093.0f, 11000.0f, 15000.0f}) {
                const auto plain = render(false, code, block, frequency);
                const auto wide = render(true, code, block, frequency);
                ASSERT_EQ(plain.size(), wide.size());
                size_t first = plain.size();
                for (size_t k = 0; k < plain.size() && first == plain.size(); ++k)
                    if (std::memcmp(&plain[k], &wide[k], sizeof(float)) != 0)
                        first = k;
                EXPECT_EQ(first, plain.size())
                    << "wave " << code << " block " << block << " " << frequency << " Hz: sample " << first;
            }
}

// Plain waves read their 512-point table at a phase that each sample moves
// by one addition and wraps by the general rule; both steady loops (the
// scalar one and four points at a time) give the samples of that rule, at
// block sizes that leave a tail, across wraps from above and (a negative
// frequency) from below, and at the Nyquist frequency itself.
TEST(ToneGenerator, PlainSteadyBlocksFollowTheOnePhaseChainBitForBit)
{
    struct Restore {
        ~Restore() { ToneGenerator::useWideSteadyLoop(wide); }
        bool wide = ToneGenerator::useWideSteadyLoop(true);
    } restore;
    const bool haveWide = ToneGenerator::useWideSteadyLoop(true);
    constexpr int rate = 48000;
    for (bool wide : {false, true}) {
        if (wide && !haveWide)
            continue;
        ToneGenerator::useWideSteadyLoop(wide);
        for (int code : {ToneGenerator::sine, ToneGenerator::triangular, ToneGenerator::saw, ToneGenerator::square,
                         ToneGenerator::ramp})
            for (int block : {64, 61, 3})
                for (float frequency : {-313.7f, 1.3f, 440.0f, 15001.0f, 24000.0f}) {
                    Oscillator o(rate, block);
                    o.wave(code, false);
                    const size_t n = 9 * static_cast<size_t>(block) + 5;
                    std::vector<float> a(n);
                    for (size_t k = 0; k < n; ++k)
                        a[k] = 0.9f - 0.5f * static_cast<float>(k % 89) / 89.0f;
                    o.h.feedConstant(o.osc, ToneGenerator::frequencyInput, frequency);
                    o.h.feed(o.osc, ToneGenerator::amplitudeInput, a);
                    const auto x = o.h.render(o.osc, n, 0);
                    ASSERT_EQ(x.size(), n);
                    const WaveTableEntry* table = basicWaveTable(code);
                    const double increment = static_cast<double>(frequency) * (512.0 / rate);
                    double phase = 0.0;
                    size_t first = n;
                    for (size_t k = 0; k < n && first == n; ++k) {
                        phase = std::fmod(phase + increment, 512.0);
                        if (phase < 0.0)
                            phase += 512.0;
                        const auto i = static_cast<uint32_t>(phase);
                        const auto y = static_cast<float>((table[i].value + (phase - i) * table[i].delta) * a[k]);
                        if (std::memcmp(&x[k], &y, sizeof y) != 0)
                            first = k;
                    }
                    EXPECT_EQ(first, n) << (wide ? "wide" : "scalar") << " wave " << code << " block " << block << " "
                                        << frequency << " Hz: sample " << first;
                }
    }
}

// The AVX2 block check decides as the plain one: one sample that breaks a
// block's steadiness, in the eight-sample steps or in the tail of a block
// that is no multiple of eight, with values that are not numbers, a
// negative zero amplitude and an infinite frequency, sends its block down
// the same loop, so both give the same bits.
TEST(ToneGenerator, WideBlockCheckDecidesAsThePlainOne)
{
    struct Restore {
        ~Restore() { ToneGenerator::useWideSteadyLoop(wide); }
        bool wide = ToneGenerator::useWideSteadyLoop(true);
    } restore;
    if (!ToneGenerator::useWideSteadyLoop(true))
        GTEST_SKIP() << "no AVX2 on this processor";
    const float nan = std::nanf("");
    struct Case {
        uint32_t input;
        float value;
    };
    const Case cases[] = {{ToneGenerator::amplitudeInput, 0.0f},      {ToneGenerator::amplitudeInput, -0.0f},
                          {ToneGenerator::amplitudeInput, nan},       {ToneGenerator::frequencyInput, nan},
                          {ToneGenerator::frequencyInput, INFINITY},  {ToneGenerator::frequencyInput, 441.0f},
                          {ToneGenerator::resetInput, 1.0f},          {ToneGenerator::resetInput, nan},
                          {ToneGenerator::resetInput, 0.999f},        {ToneGenerator::offsetInput, nan},
                          {ToneGenerator::offsetInput, -0.0f},        {ToneGenerator::offsetInput, 0.125f}};
    auto render = [](bool wide, int block, const std::vector<std::vector<float>>& in, bool feedAll) {
        ToneGenerator::useWideSteadyLoop(wide);
        Oscillator o(48000, block);
        o.wave(ToneGenerator::saw);
        // Reset and offset left open read the shared silent block: the check of two inputs.
        for (uint32_t i = 0; i < (feedAll ? 4u : 2u); ++i)
            o.h.feed(o.osc, i, in[i]);
        return o.h.render(o.osc, in[0].size(), 0);
    };
    for (const Case& c : cases)
        for (int block : {64, 61, 200, 5})
            for (bool tail : {false, true}) {
                const size_t b = static_cast<size_t>(block), n = 24 * b;
                std::vector<std::vector<float>> in{std::vector<float>(n, 440.0f), std::vector<float>(n, 0.5f),
                                                   std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
                // In the last samples of every fourth block, or early in it.
                const size_t at = tail ? b - 1 - b % 8 / 2 : b / 3;
                for (size_t k = 2 * b; k < n; k += 4 * b)
                    in[c.input][k + at] = c.value;
                const bool feedAll = c.input >= ToneGenerator::resetInput;
                const auto plain = render(false, block, in, feedAll);
                const auto wide = render(true, block, in, feedAll);
                ASSERT_EQ(plain.size(), wide.size());
                size_t first = n;
                for (size_t k = 0; k < n && first == n; ++k)
                    if (std::memcmp(&plain[k], &wide[k], sizeof(float)) != 0)
                        first = k;
                EXPECT_EQ(first, n) << "input " << c.input << " value " << c.value << " block " << block
                                    << (tail ? " tail" : "") << ": sample " << first;
            }
}

// Silence is decided by the wide check too: a block of zero amplitudes
// (negative zeros among them) is filled and keeps its phase, while one
// sounding or not-a-number amplitude anywhere in it, in the eight-sample
// steps or the tail, sends it down the sample loop, as the plain check does.
TEST(ToneGenerator, WideBlockCheckFindsSilenceAsThePlainOne)
{
    struct Restore {
        ~Restore() { ToneGenerator::useWideSteadyLoop(wide); }
        bool wide = ToneGenerator::useWideSteadyLoop(true);
    } restore;
    if (!ToneGenerator::useWideSteadyLoop(true))
        GTEST_SKIP() << "no AVX2 on this processor";
    const float nan = std::nanf("");
    auto render = [](bool wide, int block, const std::vector<float>& frequency, const std::vector<float>& amplitude) {
        ToneGenerator::useWideSteadyLoop(wide);
        Oscillator o(48000, block);
        o.wave(ToneGenerator::saw);
        o.h.feed(o.osc, ToneGenerator::frequencyInput, frequency);
        o.h.feed(o.osc, ToneGenerator::amplitudeInput, amplitude);
        return o.h.render(o.osc, amplitude.size(), 0);
    };
    for (float value : {0.0f, -0.0f, nan, 0.25f, -1e-30f})
        for (int block : {64, 61, 16, 5})
            for (size_t at : {size_t{0}, size_t{7}, size_t{9}, size_t(block - 1)}) {
                if (at >= static_cast<size_t>(block))
                    continue;
                const size_t b = static_cast<size_t>(block), n = 24 * b;
                // Sounding blocks between the silent ones move the phase the silence must keep.
                std::vector<float> frequency(n, 440.0f), amplitude(n, 0.0f);
                for (size_t k = 0; k < n; ++k) {
                    if (k / b % 3 == 0)
                        amplitude[k] = 0.5f;
                    else if (k / b % 3 == 2)
                        amplitude[k] = -0.0f;
                }
                for (size_t k = b; k < n; k += 3 * b)
                    amplitude[k + at] = value;
                const auto plain = render(false, block, frequency, amplitude);
                const auto wide = render(true, block, frequency, amplitude);
                ASSERT_EQ(plain.size(), wide.size());
                size_t first = n;
                for (size_t k = 0; k < n && first == n; ++k)
                    if (std::memcmp(&plain[k], &wide[k], sizeof(float)) != 0)
                        first = k;
                EXPECT_EQ(first, n) << "value " << value << " block " << block << " at " << at << ": sample "
                                    << first;
            }
}

// Voices in lockstep leave their steady blocks to the lane kernel, which
// runs up to eight oscillators together. Whatever the set of voices (full
// sets, a set and a few left over, a lone voice), a voice that changes its
// pitch (new rows) or falls silent, voices that
// join and leave, wraps every few samples and blocks of several chunks or
// no multiple of eight, each voice must have the plain loop's bits.
TEST(ToneGenerator, LaneKernelGivesEachVoiceThePlainLoopsBits)
{
    struct Restore {
        ~Restore()
        {
            ToneGenerator::useWideSteadyLoop(wide);
            ToneGenerator::useNarrowLanes(narrow);
        }
        bool wide = ToneGenerator::useWideSteadyLoop(true);
        bool narrow = ToneGenerator::useNarrowLanes(false);
    } restore;
    if (!ToneGenerator::useWideSteadyLoop(true))
        GTEST_SKIP() << "no AVX2 on this processor";
    constexpr size_t blocks = 40;
    // Voice v's frequency and amplitude at sample k of a run of blocks of b.
    using Input = float (*)(size_t v, size_t k, size_t b);
    struct Case {
        const char* name;
        size_t voices;
        Input frequency, amplitude;
        // Voices v with v % plainEvery == 0 play the plain table (none at 0).
        size_t plainEvery = 0;
    };
    const Input notes = [](size_t v, size_t, size_t) { return 130.8f * std::pow(2.0f, static_cast<float>(v) / 6.0f); };
    const Input swell = [](size_t v, size_t k, size_t) {
        return 0.9f - 0.4f * static_cast<float>((k + 13 * v) % 97) / 97.0f;
    };
    const Case cases[] = {
        {"eight voices", 8, notes, swell},
        {"sixteen voices", 16, notes, swell},
        {"eleven voices: a set and three", 11, notes, swell},
        {"nine voices: a set and one alone", 9, notes, swell},
        {"two voices wrapping every few samples", 2,
         [](size_t v, size_t, size_t) { return v == 0 ? 7000.0f : 11000.0f; }, swell},
        {"a voice changing pitch mid-run and inside a block", 8,
         [](size_t v, size_t k, size_t b) {
             const float f = 130.8f * std::pow(2.0f, static_cast<float>(v) / 6.0f);
             if (v == 3 && k >= 12 * b)
                 return k >= 25 * b + b / 2 ? f * 1.25f : f * 1.5f;
             return f;
         },
         swell},
        {"a voice silent for a while and in part of a block", 8, notes,
         [](size_t v, size_t k, size_t b) {
             if (v == 5 && ((k >= 10 * b && k < 20 * b) || (k >= 30 * b && k < 30 * b + 5)))
                 return 0.0f;
             return 0.5f;
         }},
        // Held amplitudes need no transposing: each set held or not
        // chunk by chunk, a step now inside a chunk, now at its start.
        {"held amplitudes stepping now and then", 8, notes,
         [](size_t v, size_t k, size_t) { return 0.2f + 0.1f * static_cast<float>((k / 96 + v) % 5); }},
        {"held amplitudes in some voices, a swell in the others", 11, notes,
         [](size_t v, size_t k, size_t) {
             if (v % 3 == 1)
                 return 0.9f - 0.4f * static_cast<float>((k + 13 * v) % 97) / 97.0f;
             return 0.2f + 0.1f * static_cast<float>((k / 96 + v) % 5);
         }},
        {"voices joining and leaving", 12, notes,
         [](size_t v, size_t k, size_t b) {
             const size_t from = (v % 4) * 6 * b, to = blocks * b - (v % 3) * 7 * b;
             return k >= from && k < to ? 0.25f + 0.05f * static_cast<float>(v) : 0.0f;
         }},
        // Plain voices have lanes of their own: in full sets, mixed with
        // band-limited voices in one batch, with zero amplitudes of either
        // sign inside steady blocks, wrapping from below (a negative
        // frequency) and every few samples, and at the Nyquist frequency.
        {"sixteen plain voices", 16, notes, swell, 1},
        {"plain and band-limited voices taking turns", 13, notes, swell, 2},
        {"plain voices at zero amplitudes of either sign", 9, notes,
         [](size_t v, size_t k, size_t) {
             return k % 7 == 3 ? (v % 2 ? -0.0f : 0.0f) : 0.3f + 0.05f * static_cast<float>(v);
         },
         1},
        {"plain voices wrapping from below, often, and at the Nyquist frequency", 10,
         [](size_t v, size_t k, size_t b) {
             if (v == 9)
                 return 24000.0f;
             const float f = v % 3 == 0 ? -311.1f : v % 3 == 1 ? 9000.0f : 130.8f * static_cast<float>(v + 1);
             return k >= 20 * b ? f * 1.5f : f;
         },
         swell, 1},
    };
    auto render = [&](const Case& c, size_t b, bool lanes) {
        ToneGenerator::useWideSteadyLoop(lanes);
        Harness h(48000, static_cast<int>(b));
        const size_t n = blocks * b;
        std::vector<ToneGenerator*> osc;
        for (size_t v = 0; v < c.voices; ++v) {
            auto* o = h.add<ToneGenerator>();
            Harness::set(o, ToneGenerator::waveTypeId, ToneGenerator::saw);
            if (c.plainEvery && v % c.plainEvery == 0)
                Harness::setBool(o, ToneGenerator::bandLimitedId, false);
            std::vector<float> f(n), a(n);
            for (size_t k = 0; k < n; ++k)
                f[k] = c.frequency(v, k, b), a[k] = c.amplitude(v, k, b);
            h.feed(o, ToneGenerator::frequencyInput, f);
            h.feed(o, ToneGenerator::amplitudeInput, a);
            osc.push_back(o);
        }
        std::vector<std::vector<float>> out(c.voices);
        std::vector<LaneMember*> batch;
        size_t together = 0;
        for (size_t i = 0; i < blocks; ++i) {
            batch.clear();
            for (ToneGenerator* o : osc) {
                if (lanes)
                    o->armLanes();
                h.context.pullSample(o, 0);
                if (lanes && o->disarmLanes())
                    batch.push_back(o);
            }
            if (!batch.empty())
                ToneGenerator::processLanes(batch.data(), static_cast<uint32_t>(batch.size()));
            together += batch.size() >= 2;
            for (size_t v = 0; v < c.voices; ++v) {
                const float* o = osc[v]->sampleOutput(0);
                out[v].insert(out[v].end(), o, o + b);
            }
            h.context.advance();
        }
        return std::make_pair(out, together);
    };
    // Four lanes to a register as well as eight, where the processor has both.
    for (bool narrow : {false, true})
        for (const Case& c : cases)
            for (size_t b : {64, 8, 200, 61}) {
                ToneGenerator::useNarrowLanes(narrow);
                const auto [plain, none] = render(c, b, false);
                const auto [lanes, together] = render(c, b, true);
                const char* set = narrow ? " (narrow)" : "";
                if (b % 8 == 0) {
                    EXPECT_GT(together, 0u) << c.name << set << ", block " << b << ": the lanes never ran";
                }
                for (size_t v = 0; v < c.voices; ++v) {
                    size_t first = plain[v].size();
                    for (size_t k = 0; k < plain[v].size() && first == plain[v].size(); ++k)
                        if (std::memcmp(&plain[v][k], &lanes[v][k], sizeof(float)) != 0)
                            first = k;
                    EXPECT_EQ(first, plain[v].size())
                        << c.name << set << ", block " << b << ", voice " << v << ": sample " << first;
                }
            }
}
