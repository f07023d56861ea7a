#include "base/Sanitize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace taviro;

namespace {
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
}  // namespace

TEST(Sanitize, NonFiniteValuesGiveTheFallbackAndFiniteOnesPass)
{
    EXPECT_EQ(sanitized(notANumber, 7.0), 7.0);
    EXPECT_EQ(sanitized(infinity, 7.0), 7.0);
    EXPECT_EQ(sanitized(-infinity, 7.0), 7.0);
    EXPECT_EQ(sanitized(-1e300, 7.0), -1e300);
    EXPECT_EQ(sanitized(std::numeric_limits<float>::quiet_NaN(), 2.0f), 2.0f);
    EXPECT_EQ(sanitized(std::numeric_limits<float>::denorm_min(), 2.0f), std::numeric_limits<float>::denorm_min());

    EXPECT_EQ(clampOr(notANumber, 0.0, 1.0, 0.5), 0.5);
    EXPECT_EQ(clampOr(infinity, 0.0, 1.0, 0.5), 1.0);
    EXPECT_EQ(clampOr(-infinity, 0.0, 1.0, 0.5), 0.0);
    EXPECT_EQ(clampOr(0.25, 0.0, 1.0, 0.5), 0.25);
}

TEST(Sanitize, WrapStaysInsideThePeriodForEveryInput)
{
    struct Case {
        double x, expected;
    } cases[] = {
        {0.0, 0.0},      {511.5, 511.5},  {512.0, 0.0},   {513.25, 1.25}, {-0.5, 511.5},
        {-512.0, 0.0},   {-1e-30, 0.0},   {1e300, std::fmod(1e300, 512.0)},
        {notANumber, 0.0},      {infinity, 0.0},      {-infinity, 0.0},
    };
    for (const Case& c : cases) {
        const double w = wrapInto(c.x, 512.0);
        EXPECT_GE(w, 0.0) << c.x;
        EXPECT_LT(w, 512.0) << c.x;
        EXPECT_EQ(w, c.expected) << c.x;
    }
    // The largest double below 0 must not round up to the period.
    EXPECT_LT(wrapInto(-std::numeric_limits<double>::denorm_min(), 1.0), 1.0);
}

TEST(Sanitize, IndexIsAlwaysInsideTheTable)
{
    EXPECT_EQ(indexInto(notANumber, 16), 0u);
    EXPECT_EQ(indexInto(-infinity, 16), 0u);
    EXPECT_EQ(indexInto(-3.0, 16), 0u);
    EXPECT_EQ(indexInto(0.99, 16), 0u);
    EXPECT_EQ(indexInto(5.7, 16), 5u);
    EXPECT_EQ(indexInto(15.0, 16), 15u);
    EXPECT_EQ(indexInto(1e30, 16), 15u);
    EXPECT_EQ(indexInto(infinity, 16), 15u);
    EXPECT_EQ(indexInto(3.0, 1), 0u);
}

TEST(Sanitize, OnlyDenormalsAreFlushed)
{
    EXPECT_EQ(flushDenormal(std::numeric_limits<float>::denorm_min()), 0.0f);
    EXPECT_EQ(flushDenormal(-1e-39f), 0.0f);
    EXPECT_EQ(flushDenormal(std::numeric_limits<float>::min()), std::numeric_limits<float>::min());
    EXPECT_EQ(flushDenormal(-0.5f), -0.5f);
}

// A block of outside audio: each kind of sample alone and at every place
// of blocks up to 19 long among plain levels, so the loop's wide steps and
// its tail both see it, against limits of every kind.
TEST(Sanitize, UnusualAudioFindsWhatNoLevelHolds)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min(), least = std::numeric_limits<float>::min();
    const float largestSubnormal = std::nextafter(least, 0.0f);
    constexpr unsigned unfit = audioBlockUnfit, sub = audioBlockSubnormal;
    const struct {
        float x, limit;
        unsigned expected;
    } cases[] = {
        {0.5f, audioLevelLimit, 0u},          {-0.0f, audioLevelLimit, 0u},
        {nan, audioLevelLimit, unfit},        {-nan, audioLevelLimit, unfit},
        {inf, audioLevelLimit, unfit},        {-inf, audioLevelLimit, unfit},
        {audioLevelLimit, audioLevelLimit, 0u}, {-audioLevelLimit, audioLevelLimit, 0u},
        {std::nextafter(audioLevelLimit, inf), audioLevelLimit, unfit},
        {-std::nextafter(audioLevelLimit, inf), audioLevelLimit, unfit},
        {tiny, audioLevelLimit, sub},         {-tiny, audioLevelLimit, sub},
        {largestSubnormal, audioLevelLimit, sub}, {-largestSubnormal, audioLevelLimit, sub},
        {least, audioLevelLimit, 0u},         {-least, audioLevelLimit, 0u},
        {inf, inf, 0u},                       {-inf, inf, 0u},
        {nan, inf, unfit},                    {1.0f, 0.5f, unfit},
        {-0.5f, 0.5f, 0u},                    {0.0f, 0.0f, 0u},
        {-0.0f, -0.0f, 0u},                   {tiny, 0.0f, unfit | sub},
        {-tiny, -0.0f, unfit | sub},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sample " << c.x << " limit " << c.limit);
        EXPECT_EQ(unusualAudio(&c.x, 1, c.limit), c.expected);
        for (size_t n = 1; n <= 19; ++n)
            for (size_t at = 0; at < n; ++at) {
                std::vector<float> block(n, 0.0f);
                block[at] = c.x;
                ASSERT_EQ(unusualAudio(block.data(), n, c.limit), c.expected) << at << " of " << n;
            }
    }
    // A limit below 0 or not a number holds no sample, 0 neither.
    for (const float limit : {-1.0f, -inf, nan}) {
        const float zero = 0.0f, half = 0.5f;
        EXPECT_EQ(unusualAudio(&zero, 1, limit), unfit) << limit;
        EXPECT_EQ(unusualAudio(&half, 1, limit), unfit) << limit;
        EXPECT_EQ(unusualAudio(&tiny, 1, limit), unfit | sub) << limit;
    }
    EXPECT_EQ(unusualAudio(nullptr, 0), 0u);
}
