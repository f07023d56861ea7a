#include "modules/audiofile/AudioRegionStreamer.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace taviro;
using namespace taviro::test;

namespace {

// A channel array as the pool keeps it: 2 guard frames before, 39 after.
struct Channel {
    explicit Channel(std::vector<float> frames) : storage(frames.size() + 41, 0.0f)
    {
        std::copy(frames.begin(), frames.end(), storage.begin() + 2);
        if (frames.size() >= 8)
            for (int k = 0; k < 39; ++k)
                storage[2 + frames.size() + k] = frames[static_cast<size_t>(k) % frames.size()];
    }
    const float* data() const { return storage.data() + 2; }
    double lastFrame() const { return static_cast<double>(storage.size() - 42); }
    std::vector<float> storage;
};

std::vector<float> ramp(size_t n)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(i) * 0.001f;
    return v;
}

RegionSegment playSegment(double start, double length, const Channel& c1, const Channel* c2, double first,
                          double last)
{
    RegionSegment s;
    s.start = start;
    s.length = length;
    s.kind = RegionSegment::play;
    s.channel1 = c1.data();
    s.channel2 = c2 ? c2->data() : nullptr;
    s.firstFrame = first;
    s.lastFrame = last;
    return s;
}

}  // namespace

TEST(AudioRegionStreamer, InterpolationsHitTheSamplesAndFollowLinesAndParabolas)
{
    for (int kind = 0; kind < 6; ++kind) {
        SCOPED_TRACE(kind);
        float line[6], parabola[6];
        for (int k = 0; k < 6; ++k) {
            line[k] = 3.0f + 0.5f * static_cast<float>(k - 2);
            parabola[k] = static_cast<float>((k - 2) * (k - 2));
        }
        for (float f : {0.0f, 0.25f, 0.5f, 0.75f, 0.999f}) {
            const float got = interpolateSample(kind, line + 2, f);
            float want = 3.0f + 0.5f * f;
            if (kind == 0)
                want = 3.0f;
            if (kind == 1)
                want = f >= 0.5f ? 3.5f : 3.0f;
            EXPECT_NEAR(got, want, 1e-5) << f;
            if (kind >= 4) {
                EXPECT_NEAR(interpolateSample(kind, parabola + 2, f), f * f, 1e-5) << f;
            }
        }
    }
}

TEST(AudioRegionStreamer, ASegmentPlaysItsFramesWithAFadeInThatContinuesAcrossBlocks)
{
    const Channel c(ramp(5000));
    for (int kind = 0; kind < 6; ++kind) {
        SCOPED_TRACE(kind);
        AudioRegionStreamer r(44100.0);
        r.interpolation = kind;
        // 4 quarter notes over frames 0..4096: a block of 256 samples and
        // 0.25 quarter notes reads exactly one frame per sample.
        r.plan[0.0] = playSegment(0.0, 4.0, c, nullptr, 0.0, 4096.0);
        r.planLength = 4.0;
        std::vector<float> out(256);
        float env = 1.0f;
        double position = 0.0;
        for (int b = 0; b < 3; ++b) {
            r.setPosition(out.data(), nullptr, 256, 0.25, position);
            ASSERT_EQ(r.pieces().size(), 1u);
            for (int s = 0; s < 256; ++s) {
                const float want = c.data()[b * 256 + s] * (1.0f - env);
                ASSERT_NEAR(out[s], want, 1e-6) << "block " << b << " sample " << s;
                env *= r.decay;
            }
            position += 0.25;
        }
        EXPECT_NEAR(r.readPosition, 512.0, 1e-9);
    }
}

TEST(AudioRegionStreamer, TheBlockAcrossThePlanEndFadesOutAndRestartsAtTheStart)
{
    const Channel c(ramp(5000));
    AudioRegionStreamer r(44100.0);
    r.plan[0.0] = playSegment(0.0, 4.0, c, nullptr, 0.0, 4096.0);
    r.planLength = 4.0;
    std::vector<float> out(256);
    r.setPosition(out.data(), nullptr, 256, 0.25, 3.875);
    ASSERT_EQ(r.pieces().size(), 2u);
    EXPECT_DOUBLE_EQ(r.pieces()[0].start, 3.875);
    EXPECT_DOUBLE_EQ(r.pieces()[0].length, 0.125);
    EXPECT_DOUBLE_EQ(r.pieces()[1].start, 0.0);
    EXPECT_TRUE(r.pieces()[1].restart);
    // The first 128 samples fade the end out from full level, the rest
    // fades the start in from zero.
    EXPECT_NEAR(out[0], c.data()[3968], 1e-6);
    EXPECT_NEAR(out[128], 0.0f, 1e-6);
    EXPECT_GT(out[255], 0.0f);
}

TEST(AudioRegionStreamer, SilenceEmptyPlansAndHostileInputsGiveSilenceInsideTheGuards)
{
    const Channel c(ramp(600));
    AudioRegionStreamer r(44100.0);
    std::vector<float> a(64, 1.0f), b(64, 1.0f);
    r.setPosition(a.data(), b.data(), 64, 0.1, 0.0);
    for (int s = 0; s < 64; ++s)
        ASSERT_EQ(a[s] + b[s], 0.0f);
    RegionSegment quiet;
    quiet.kind = RegionSegment::silence;
    quiet.length = 1.0;
    r.plan[0.0] = quiet;
    r.plan[1.0] = playSegment(1.0, 1.0, c, &c, 0.0, 599.0);
    r.planLength = 2.0;
    std::fill(a.begin(), a.end(), 1.0f);
    r.setPosition(a.data(), nullptr, 64, 0.5, 0.25);
    for (float v : a)
        EXPECT_EQ(v, 0.0f);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (int mode = 0; mode < 3; ++mode) {
        r.mode = mode;
        for (int kind : {0, 3, 5, 99, -7}) {
            r.interpolation = kind;
            for (double position : {nan, inf, -inf, -1e300, -0.5, -3.0, 0.0, 1.999, 2.0, 1e300})
                for (double q : {nan, inf, -1.0, 0.0, 1e-12, 0.01, 1.0, 7.0, 1e12}) {
                    r.setPosition(a.data(), b.data(), 64, q, position);
                    for (int s = 0; s < 64; ++s)
                        ASSERT_TRUE(std::isfinite(a[s]) && std::isfinite(b[s])) << position << " " << q;
                }
        }
    }
}

TEST(AudioRegionStreamer, BothChannelsOfAStereoSegmentGetTheSameEnvelope)
{
    const Channel c(ramp(3000));
    for (int mode : {0, 1}) {
        AudioRegionStreamer r(44100.0);
        r.mode = mode;
        r.plan[0.0] = playSegment(0.0, 4.0, c, &c, 0.0, 2047.0);
        r.planLength = 4.0;
        std::vector<float> left(128), right(128);
        for (int b = 0; b < 4; ++b) {
            r.setPosition(left.data(), right.data(), 128, 0.25, b * 0.25);
            for (int s = 0; s < 128; ++s)
                ASSERT_EQ(left[s], right[s]) << mode << " block " << b << " sample " << s;
        }
    }
}

TEST(AudioRegionStreamer, TooManySegmentsAreCutAtAHundredPieces)
{
    const Channel c(ramp(3000));
    AudioRegionStreamer r(44100.0);
    for (int k = 0; k < 300; ++k)
        r.plan[k * 0.01] = playSegment(k * 0.01, 0.01, c, nullptr, k, k + 1.0);
    r.planLength = 3.0;
    std::vector<float> out(256);
    LogCapture log;
    r.setPosition(out.data(), nullptr, 256, 2.0, 0.0);
    EXPECT_EQ(r.pieces().size(), AudioRegionStreamer::maxPieces);
    EXPECT_TRUE(log.contains("AudioRegionStreamer::setPosition OUCH, too many segments"));
}

TEST(AudioRegionStreamer, CheapOlaStretchesTheTimeAndKeepsOrShiftsThePitch)
{
    const double rate = 44100.0;
    std::vector<float> sine(44100);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float>(std::sin(2.0 * M_PI * 441.0 * static_cast<double>(i) / rate));
    const Channel c(sine);
    struct Case {
        double pitch;
        double hz;
    } cases[] = {{1.0, 441.0}, {2.0, 882.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pitch);
        AudioRegionStreamer r(rate);
        r.mode = AudioRegionStreamer::cheapOla;
        r.ola[0].pitchRatio = k.pitch;
        // Half speed: 22050 source frames over 1 quarter note = 44100 samples.
        r.plan[0.0] = playSegment(0.0, 1.0, c, nullptr, 0.0, 22050.0);
        r.planLength = 1.0;
        std::vector<float> all;
        std::vector<float> out(441);
        for (int b = 0; b < 80; ++b) {
            r.setPosition(out.data(), nullptr, 441, 0.01, b * 0.01);
            all.insert(all.end(), out.begin(), out.end());
        }
        // Rising zero crossings after the fade-in, over 0.7 s.
        int crossings = 0;
        for (size_t i = 4410; i + 1 < all.size(); ++i)
            if (all[i] <= 0.0f && all[i + 1] > 0.0f)
                ++crossings;
        const double seconds = static_cast<double>(all.size() - 4410) / rate;
        EXPECT_NEAR(crossings / seconds, k.hz, k.hz * 0.08);
        EXPECT_NEAR(r.readPosition, 22050.0 * 0.79, 1.0);
    }
}

TEST(AudioRegionStreamer, CheapOlaHeadsReadTheFirstAndLastFrameAndNothingOutside)
{
    // Frame i holds 1 + i, so a read shows which frame it came from.
    std::vector<float> frames(16);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = 1.0f + static_cast<float>(i);
    const Channel c(frames);
    const double last = c.lastFrame();
    const struct {
        bool headA;  // else head B
        double at;
        float expected;
    } cases[] = {
        {true, -0.5, 0.0f}, {true, 0.0, 1.0f}, {true, last, 16.0f}, {true, last + 0.5, 0.0f},
        {false, -0.5, 0.0f}, {false, 0.0, 1.0f}, {false, last, 16.0f}, {false, last + 0.5, 0.0f},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.headA ? "head A at " : "head B at ") + std::to_string(k.at));
        OlaChannel ola;
        ola.reset = false;
        ola.envelope = 0.0f;  // faded in
        // The window gives all of the first sample to one head: sin² is 1
        // halfway through the grain and 0 at its start.
        ola.phaseA = k.headA ? ola.grainSize / 2.0 : 0.0;
        ola.headA = k.headA ? k.at : -1.0;
        ola.headB = k.headA ? -1.0 : k.at;
        float out = -1.0f;
        ola.render(c.data(), &out, 1, 0, 0.0, 1.0, last, 1.0);
        EXPECT_NEAR(out, k.expected, 1e-4);
    }
}
