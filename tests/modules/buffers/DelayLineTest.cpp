#include "ModuleTestSupport.h"
#include "core/DSPInfo.h"
#include "modules/buffers/DelayLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace taviro;
using namespace taviro::test;

namespace {

std::vector<float> ramp(size_t n, float step = 0.001f)
{
    std::vector<float> v(n);
    for (size_t k = 0; k < n; ++k)
        v[k] = step * float(k + 1);
    return v;
}

}  // namespace

TEST(DelayLine, VariantsHaveTheirPortsAndParameters)
{
    Harness h(44100, 64);
    auto* a = h.add<DelayLine>(0);
    auto* b = h.add<DelayLine>(1);
    EXPECT_EQ(a->getTypeId(), "com.taviro.DelayLine");
    EXPECT_EQ(b->getTypeId(), "com.taviro.DelayLine2");
    EXPECT_EQ(b->getDisplayName(), "Delay Line");
    EXPECT_TRUE(a->hasFlags(ModletFlags::singleSample));
    EXPECT_EQ(a->getChannels(0)[1].name, "Delay Length (in samples) [0, 4194304]");
    EXPECT_EQ(a->getChannels(0)[2].name, "Clear Contents Trigger");
    EXPECT_EQ(b->getChannels(0)[1].name, "Clear Contents Trigger");
    EXPECT_EQ(a->getParameter(DelayLine::delayTimeId), nullptr);
    EXPECT_EQ(a->getParameter(DelayLine::interpolationId)->getChoices(),
              (std::vector<std::string>{"Truncation", "Rounding", "2-point linear", "4-point spline4",
                                        "4-point hermite", "6-point spline"}));
    EXPECT_EQ(a->ringSize(), DelayLine::initialSize);
}

// A ramp is a line, which every interpolating mode reproduces: the output
// is the ramp moved by the delay each mode actually uses (after its lower
// bound, or with the fraction dropped).
TEST(DelayLine, EveryModeDelaysARampByItsEffectiveDelay)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int mode;
        float delay;
        double effective;
    } cases[] = {
        {0, 0.0f, 0.0},  {0, 2.7f, 2.0},  {1, 2.7f, 2.0},  {2, 2.5f, 2.5},   {2, 0.25f, 0.25},
        {3, 0.3f, 1.0},  {4, 0.3f, 1.0},  {5, 1.5f, 2.0},  {3, 7.25f, 7.25}, {4, 7.25f, 7.25},
        {5, 7.25f, 7.25}, {2, -5.0f, 0.0}, {0, nan, 0.0},   {5, nan, 2.0},    {2, 300.75f, 300.75},
    };
    for (const Case& c : cases) {
        for (bool single : {false, true}) {
            Harness h(44100, 64);
            auto* d = h.add<DelayLine>(0);
            Harness::set(d, DelayLine::interpolationId, c.mode);
            const auto in = ramp(2000);
            std::vector<float> out;
            if (single) {
                out = Harness::renderSamples(d, {in, std::vector<float>(2000, c.delay)}, 2000)[0];
            } else {
                h.feed(d, 0, in);
                h.feedConstant(d, 1, c.delay);
                out = h.render(d, 2000, 0);
            }
            for (size_t k = 400; k < 2000; ++k)
                ASSERT_NEAR(out[k], 0.001 * (double(k + 1) - c.effective), 2e-5)
                    << "mode " << c.mode << " delay " << c.delay << " single " << single << " at " << k;
        }
    }
}

TEST(DelayLine, HermiteOnAToneMatchesTheCubicThroughItsNeighbours)
{
    // Off a line the modes differ; check the Hermite reading of a sine
    // against the cubic written out from its four neighbours.
    Harness h(48000, 64);
    auto* d = h.add<DelayLine>(0);
    Harness::set(d, DelayLine::interpolationId, DelayLine::hermite4Point);
    std::vector<float> in(1000);
    for (size_t k = 0; k < in.size(); ++k)
        in[k] = float(std::sin(0.05 * double(k)));
    h.feed(d, 0, in);
    h.feedConstant(d, 1, 10.4f);
    const auto out = h.render(d, 1000, 0);
    const double t = double(10.4f) - 10.0;
    for (size_t k = 20; k < 1000; ++k) {
        const double p0 = in[k - 10], p1 = in[k - 11], pm1 = in[k - 9], p2 = in[k - 12];
        const double expected = p0 + 0.5 * t * (p1 - pm1 + t * (2 * pm1 - 5 * p0 + 4 * p1 - p2 +
                                                                  t * (3 * (p0 - p1) + p2 - pm1)));
        ASSERT_NEAR(out[k], expected, 1e-6) << k;
    }
}

TEST(DelayLine, MillisecondVariantFollowsTheSampleRate)
{
    DSPInfo faster(48000, 64, 512, 2, 0, false);  // outlives the modules using it
    Harness h(44100, 64);
    auto* d = h.add<DelayLine>(1);
    const auto in = ramp(4000);
    h.feed(d, 0, in);
    auto out = h.render(d, 2944, 0);
    for (size_t k = 0; k < 2944; ++k)
        ASSERT_FLOAT_EQ(out[k], k < 441 ? 0.0f : in[k - 441]) << k;

    d->setDSPInfo(&faster);
    Harness::set(d, DelayLine::interpolationId, DelayLine::spline6Point);
    Harness::set(d, DelayLine::delayTimeId, 0.02);  // below the 6-point bound of 2 samples
    out = h.render(d, 200, 0);
    for (size_t k = 10; k < 200; ++k)
        ASSERT_NEAR(out[k], in[2944 + k - 2], 2e-5) << k;
}

TEST(DelayLine, LongerDelaysGrowTheRingOffTheAudioThread)
{
    struct Case {
        float delay;
        uint32_t ring;
    } cases[] = {{131071.0f, 131072}, {131072.0f, 262144}, {4194304.0f, 8388608},
                 {std::numeric_limits<float>::infinity(), 8388608}};
    for (const Case& c : cases) {
        Harness h(48000, 64);
        auto* d = h.add<DelayLine>(0);
        const size_t lag = static_cast<size_t>(std::min(c.delay, 4194304.0f));
        const size_t total = c.ring == DelayLine::initialSize ? lag + 640 : 640;
        std::vector<float> in(total + 64, 0.5f);
        h.feed(d, 0, in, 0.5f);
        h.feedConstant(d, 1, c.delay);
        auto out = h.render(d, 64, 0);
        // The first block asks for the larger ring and stays silent.
        for (float v : out)
            ASSERT_EQ(v, 0.0f);
        h.context.nonGuiIdle.generateIdle();
        EXPECT_EQ(d->ringSize(), c.ring) << c.delay;
        if (c.ring != DelayLine::initialSize) {
            // The new ring starts empty: silence for the whole delay.
            out = h.render(d, 640, 0);
            for (float v : out)
                ASSERT_EQ(v, 0.0f) << c.delay;
            continue;
        }
        out = h.render(d, total, 0);
        EXPECT_EQ(out[lag - 64 - 1], 0.0f);
        EXPECT_EQ(out[lag - 64], 0.5f);
        EXPECT_EQ(out.back(), 0.5f);
    }
    // The swap itself: after the grown ring arrives, the input reappears
    // after exactly the delay.
    Harness h(48000, 64);
    auto* d = h.add<DelayLine>(0);
    h.feed(d, 0, {}, 1.0f);
    h.feedConstant(d, 1, 131072.0f);
    h.render(d, 64, 0);
    h.context.nonGuiIdle.generateIdle();
    const auto out = h.render(d, 131072 + 128, 0);
    EXPECT_EQ(out[131071], 0.0f);
    EXPECT_EQ(out[131072], 1.0f);
}

TEST(DelayLine, ClearTriggers)
{
    // Deferred: silent from the trigger until the idle tick, nothing
    // recorded meanwhile; then silent for the delay, then the input again.
    {
        Harness h(48000, 64);
        auto* d = h.add<DelayLine>(0);
        h.feed(d, 0, {}, 1.0f);
        h.feedConstant(d, 1, 10.0f);
        std::vector<float> trigger(200, 0.0f);
        trigger[100] = 1.0f;
        trigger[101] = 0.999f;
        trigger[102] = 2.0f;
        h.feed(d, 2, trigger);
        auto out = h.render(d, 192, 0);
        for (size_t k = 0; k < 192; ++k)
            ASSERT_EQ(out[k], k >= 10 && k < 100 ? 1.0f : 0.0f) << k;
        h.context.nonGuiIdle.generateIdle();
        out = h.render(d, 64, 0);
        for (size_t k = 0; k < 64; ++k)
            ASSERT_EQ(out[k], k < 10 ? 0.0f : 1.0f) << k;
    }
    // Immediate with delay 0: the trigger sample goes into the emptied ring.
    {
        Harness h(48000, 64);
        auto* d = h.add<DelayLine>(0);
        Harness::setBool(d, DelayLine::immediateClearId, true);
        const auto in = ramp(256);
        h.feed(d, 0, in);
        std::vector<float> trigger(256, 0.0f);
        trigger[30] = trigger[31] = trigger[77] = 1.0f;
        trigger[50] = std::numeric_limits<float>::quiet_NaN();
        h.feed(d, 2, trigger);
        EXPECT_EQ(h.render(d, 256, 0), in);
    }
    // Values other than exactly 1.0 do nothing; single samples always clear at once.
    {
        Harness h(48000, 64);
        auto* d = h.add<DelayLine>(0);
        std::vector<float> in(40, 1.0f), delay(40, 5.0f), trigger(40, 0.0f);
        trigger[12] = 0.999f;
        trigger[14] = 2.0f;
        trigger[20] = 1.0f;
        const auto out = Harness::renderSamples(d, {in, delay, trigger}, 40)[0];
        for (size_t k = 0; k < 40; ++k)
            ASSERT_EQ(out[k], (k >= 5 && k < 20) || k >= 25 ? 1.0f : 0.0f) << k;
    }
}

TEST(DelayLine, StopAndStartRestartWithAnEmptyInitialRing)
{
    Harness h(48000, 64);
    auto* d = h.add<DelayLine>(0);
    h.feed(d, 0, {}, 1.0f);
    h.feedConstant(d, 1, 200000.0f);
    std::vector<float> trigger(64, 0.0f);
    trigger[3] = 1.0f;
    h.feed(d, 2, trigger);
    h.render(d, 64, 0);  // a clear and a growth are now pending
    d->stop();
    EXPECT_EQ(d->ringSize(), 0u);
    h.context.nonGuiIdle.generateIdle();  // finds no ring: nothing to zero or swap
    EXPECT_EQ(d->ringSize(), 0u);
    for (float v : h.render(d, 64, 0))
        ASSERT_EQ(v, 0.0f);
    d->start();
    EXPECT_EQ(d->ringSize(), DelayLine::initialSize);
}

TEST(DelayLine, HostileInputsNeitherHangNorReadOutside)
{
    for (int variant : {0, 1})
        for (int mode = 0; mode < 6; ++mode) {
            Harness h(48000, 64);
            auto* d = h.add<DelayLine>(variant);
            Harness::set(d, DelayLine::interpolationId, mode);
            survivesHostileInputs(h, d, 2048);
            h.context.nonGuiIdle.generateIdle();
            EXPECT_LE(d->ringSize(), 8388608u);
            survivesHostileInputs(h, d, 512);
        }
}
