#include "ModuleTestSupport.h"
#include "modules/filters/Clip.h"
#include "modules/filters/Smoothers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace taviro;
using namespace taviro::test;

TEST(EnvelopeFollower, ReachesNinetyNinePercentInTheSetTimeAndFollowsTheMagnitude)
{
    for (float input : {1.0f, -1.0f}) {
        Harness h(48000, 64);
        auto* f = h.add<EnvelopeFollower>();
        h.feedConstant(f, 0, input);
        const auto out = h.render(f, 24000);
        EXPECT_NEAR(out[0][23999], 0.99, 1e-5) << input;
        EXPECT_EQ(out[1][0], 1.0f);
    }
    // Separate release: attack 1 ms, release 10 ms, on a burst of -0.5.
    Harness h(48000, 64);
    auto* f = h.add<EnvelopeFollower>();
    Harness::set(f, EnvelopeFollower::attackId, 1.0);
    Harness::set(f, EnvelopeFollower::releaseId, 10.0);
    std::vector<float> burst(2000, 0.0f);
    std::fill(burst.begin(), burst.begin() + 1000, -0.5f);
    h.feed(f, 0, burst);
    const auto v = h.render(f, 2000, 0);
    EXPECT_NEAR(v[47], 0.5 * 0.99, 1e-4);
    EXPECT_NEAR(v[999 + 480], 0.5 * 0.01, 1e-4);
}

TEST(EnvelopeFollower, GateThresholdFlushAndStop)
{
    Harness h(48000, 64);
    auto* f = h.add<EnvelopeFollower>();
    Harness::set(f, EnvelopeFollower::attackId, 1.0);
    Harness::set(f, EnvelopeFollower::releaseId, 1.0);
    std::vector<float> in(64, 0.0f);
    in[0] = 1.0f;
    h.feed(f, 0, in);
    const auto out = h.render(f, 64 * 20);
    for (size_t i = 0; i < out[0].size(); ++i)
        ASSERT_EQ(out[1][i], out[0][i] > 0.0001f ? 1.0f : 0.0f) << i;
    // The level falls 100-fold every 48 samples: by the end it is flushed to 0.
    EXPECT_EQ(f->level(), 0.0);
    h.feedConstant(f, 0, 1.0f);
    h.render(f, 64);
    EXPECT_GT(f->level(), 0.5);
    f->stop();
    EXPECT_EQ(f->level(), 0.0);
    EXPECT_EQ(f->sampleOutput(0)[10], 0.0f);
    EXPECT_EQ(f->sampleOutput(1)[10], 0.0f);
}

TEST(Smoother, IsAOnePoleLowPassWithTheTimeConstant)
{
    Harness h(44100, 64);
    auto* s = h.add<Smoother>();
    Harness::set(s, Smoother::timeId, 1.0);
    EXPECT_DOUBLE_EQ(s->coefficient(), std::exp(-4.605170185988091 / 44.1));
    std::vector<float> in(512);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin(0.01f * float(i) * float(i));
    h.feed(s, 0, in);
    const auto out = h.render(s, in.size(), 0);
    double level = 0.0;
    const double c = s->coefficient();
    for (size_t i = 0; i < in.size(); ++i) {
        level = in[i] + c * (level - in[i]);
        ASSERT_FLOAT_EQ(out[i], static_cast<float>(level)) << i;
    }
}

TEST(BasicSmoother, TimeZeroPassesTheInputAndTheTimeActsAtItsOwnSample)
{
    Harness h(44100, 64);
    auto* s = h.add<BasicSmoother>();
    std::vector<float> in(256);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float(i % 7) - 3.0f;
    h.feed(s, 0, in);
    EXPECT_EQ(h.render(s, in.size(), 0), in);
    EXPECT_EQ(s->getChannels(0)[1].name, "Smooth time in samples");

    // Time 100 for 10 samples, then 1000: blocks and single samples agree
    // and the coefficient changes at sample 10 itself.
    std::vector<float> time(64, 1000.0f);
    std::fill(time.begin(), time.begin() + 10, 100.0f);
    std::vector<float> one(64, 1.0f);
    auto* b = h.add<BasicSmoother>();
    h.feed(b, 0, one);
    h.feed(b, 1, time);
    const auto blocks = h.render(b, 64, 0);
    auto* p = h.add<BasicSmoother>();
    const auto samples = Harness::renderSamples(p, {one, time}, 64)[0];
    EXPECT_EQ(blocks, samples);
    const double c100 = std::exp(-4.605170185988091 / 100), c1000 = std::exp(-4.605170185988091 / 1000);
    const double at9 = 1.0 - std::pow(c100, 10);
    EXPECT_NEAR(blocks[9], at9, 1e-6);
    EXPECT_NEAR(blocks[10], 1.0 + c1000 * (at9 - 1.0), 1e-6);
}

TEST(Smoothers, RecoverFromValuesThatAreNotNumbers)
{
    Harness h(48000, 64);
    std::vector<Modlet*> modules{h.add<EnvelopeFollower>(), h.add<Smoother>(), h.add<BasicSmoother>()};
    std::vector<float> in(128, 0.5f);
    in[3] = std::numeric_limits<float>::quiet_NaN();
    in[4] = std::numeric_limits<float>::infinity();
    for (Modlet* m : modules) {
        h.feed(m, 0, in, 0.5f);
        if (m->portCounts().sampleIn > 1)
            h.feedConstant(m, 1, 50.0f);
        const auto out = h.render(m, 64 * 8, 0);
        EXPECT_TRUE(std::isfinite(out.back())) << m->getTypeId();
    }
}

TEST(Clip, LimitsToTheBoundsLowerTestFirst)
{
    struct Case {
        double lower, higher;
        float in, out;
    } cases[] = {
        {-1, 1, 1.5f, 1.0f},   {-1, 1, -3.0f, -1.0f}, {-1, 1, 0.25f, 0.25f},
        {0.5, -0.5, 0.0f, 0.5f},  // lower above higher: below lower gives lower,
        {0.5, -0.5, 0.7f, -0.5f},  // every other x gives higher
    };
    for (const Case& c : cases) {
        Harness h(44100, 64);
        auto* m = h.add<Clip>();
        Harness::set(m, Clip::lowerId, c.lower);
        Harness::set(m, Clip::higherId, c.higher);
        h.feedConstant(m, 0, c.in);
        EXPECT_EQ(h.render(m, 64, 0)[63], c.out) << c.lower << " " << c.higher << " " << c.in;
        EXPECT_EQ(Harness::renderSamples(m, {{c.in}}, 1)[0][0], c.out);
    }
    Harness h(44100, 64);
    auto* m = h.add<Clip>();
    EXPECT_EQ(m->getParameter(Clip::lowerId)->getMin(), -3.4028234663852886e38);
    EXPECT_FALSE(m->hasFlags(ModletFlags::randomize));
}

// Its bounds are a pair: a command or message that would put the lower
// one at or above the higher is refused, whichever is set first.
TEST(Clip, BoundsSetFromOutsideKeepTheLowerBelowTheHigher)
{
    Harness h(44100, 64);
    auto* m = h.add<Clip>();
    int lower = -1, higher = -1;
    for (int id : {Clip::lowerId, Clip::higherId}) {
        ASSERT_TRUE(m->boundPairOf(id, lower, higher));
        EXPECT_EQ(lower, Clip::lowerId);
        EXPECT_EQ(higher, Clip::higherId);
    }
    EXPECT_FALSE(m->boundPairOf(ModletParameterId::mode, lower, higher));
    struct Case {
        int id;
        double v;
        bool kept;
    };
    const Case cases[] = {
        {Clip::lowerId, 1.0, false}, {Clip::lowerId, 2.0, false},  {Clip::higherId, -1.0, false},
        {Clip::lowerId, 0.5, true},  {Clip::higherId, -0.5, true}, {Clip::higherId, 0.5, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m->keepsBoundsInOrder(c.id, c.v, "test"), c.kept) << c.id << " " << c.v;
    Parameter* low = m->getParameter(Clip::lowerId);
    EXPECT_FALSE(m->setParameterFromCommand(low, 5.0));
    EXPECT_FALSE(m->setParameterFromCommand(low, std::string("5"), "test"));
    double v = 0.0;
    low->getValue(v);
    EXPECT_EQ(v, -1.0);
    EXPECT_TRUE(m->setParameterFromCommand(low, std::string("0.25"), "test"));
    low->getValue(v);
    EXPECT_EQ(v, 0.25);
}

TEST(WaveFolder, ReflectsBetweenTheThresholds)
{
    struct Case {
        float lo, hi;
        bool rescale;
        float in, out;
    } cases[] = {
        {-1, 1, false, 1.5f, 0.5f},   {-1, 1, false, 3.5f, -0.5f},  {-1, 1, false, -2.5f, 0.5f},
        {-0.5f, 0.5f, true, 0.25f, 0.5f}, {-0.5f, 0.5f, true, -0.5f, -1.0f}, {0, 0, true, 0.7f, 0.0f},
        {-1, 1, false, 16.0f, 0.0f},  // five passes
        {-1, 1, false, 30.5f, -1.0f},  // the eighth pass forces the sign's threshold
        {0.2f, 0.6f, false, 1.0f, 0.2f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(waveFold(c.in, c.lo, c.hi, c.rescale), c.out) << c.lo << " " << c.hi << " " << c.in;
        Harness h(44100, 64);
        auto* m = h.add<WaveFolder>();
        Harness::setBool(m, WaveFolder::rescaleId, c.rescale);
        h.feedConstant(m, WaveFolder::signalInput, c.in);
        h.feedConstant(m, WaveFolder::minimumInput, c.lo);
        h.feedConstant(m, WaveFolder::maximumInput, c.hi);
        EXPECT_FLOAT_EQ(h.render(m, 64, 0)[5], c.out);
    }
}
