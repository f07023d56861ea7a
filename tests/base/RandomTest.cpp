#include "base/Random.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

using namespace taviro;

TEST(Random, FollowsTheXoshiro128PlusSequenceSeededBySplitMix)
{
    // Computed by an independent Python transcription of SplitMix64 and
    // xoshiro128+ for seed 12345.
    const std::array<uint32_t, 6> expected{3728731781u, 3131324368u, 1839595756u,
                                           3849988644u, 2486733506u, 774382209u};
    Random random(12345);
    for (uint32_t value : expected)
        EXPECT_EQ(random.nextU32(), value);
    random.reseed(12345);
    EXPECT_EQ(random.nextU32(), expected[0]);
}

TEST(Random, FreshSeedsGiveDistinctStreams)
{
    std::set<uint32_t> firsts;
    for (int i = 0; i < 1000; ++i)
        firsts.insert(Random().nextU32());
    EXPECT_GT(firsts.size(), 995u);
}

TEST(Random, ValuesStayInTheirRangesAndSpreadEvenly)
{
    Random random(7);
    std::array<int, 16> buckets{};
    double sum = 0.0;
    constexpr int n = 160000;
    for (int i = 0; i < n; ++i) {
        const double unit = random.nextUnit();
        ASSERT_GE(unit, 0.0);
        ASSERT_LT(unit, 1.0);
        const float bipolar = random.nextBipolar();
        ASSERT_GE(bipolar, -1.0f);
        ASSERT_LT(bipolar, 1.0f);
        sum += bipolar;
        const uint32_t index = random.below(16);
        ASSERT_LT(index, 16u);
        ++buckets[index];
    }
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    // Chi-square with 15 degrees of freedom; 37.7 is the 0.1 % tail.
    double chi = 0.0;
    for (int count : buckets)
        chi += (count - n / 16.0) * (count - n / 16.0) / (n / 16.0);
    EXPECT_LT(chi, 37.7);
    EXPECT_EQ(random.below(0), 0u);
}

namespace {

// nextBipolar's own arithmetic for one drawn word.
float doubleBipolar(uint32_t word) { return static_cast<float>((word >> 8) * (1.0 / 16777216.0) * 2.0 - 1.0); }

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Scales the noise is multiplied by, ordinary and not.
const float scales[] = {1.0f, 0.25f, -1.0f, 0.0f, -0.0f, 3.0e38f, -1.0e-40f, std::numeric_limits<float>::denorm_min(),
                        std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 0.999f};

// Runs f once with each conversion the machine can take.
template <class F>
void withEachConversion(F f)
{
    for (bool wide : {false, true}) {
        const bool was = Random::useWideBlocks(wide);
        SCOPED_TRACE(wide ? "wide conversion" : "plain conversion");
        f();
        Random::useWideBlocks(was);
    }
}

}  // namespace

// The block conversion in float gives the double arithmetic's bits for
// every value of the word's top 24 bits (the rest is dropped), at the
// edges and whichever of its low bits are set.
TEST(Random, BlockConversionMatchesTheDoubleArithmeticForEveryWord)
{
    withEachConversion([] {
        const std::vector<uint32_t> edges{0u, 1u, 255u, 256u, 0xFFFFFFu << 8, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u,
                                          0x800000FFu, 0x007FFFFFu, 0x00800000u};
        std::vector<float> ones(edges.size(), 1.0f), out(edges.size());
        Random::bipolarOfWords(edges.data(), ones.data(), out.data(), static_cast<uint32_t>(edges.size()));
        for (size_t i = 0; i < edges.size(); ++i)
            EXPECT_TRUE(sameBits(out[i], doubleBipolar(edges[i]))) << std::hex << edges[i] << ": " << out[i];
        EXPECT_EQ(out[0], -1.0f);
        EXPECT_EQ(out[5], 1.0f - 0x1p-23f);

        constexpr uint32_t chunk = 4099;  // not a whole number of vectors
        std::vector<uint32_t> words(chunk);
        std::vector<float> scale(chunk), got(chunk);
        size_t mismatches = 0;
        for (uint32_t top = 0; top < (1u << 24);) {
            const uint32_t m = std::min(chunk, (1u << 24) - top);
            for (uint32_t k = 0; k < m; ++k) {
                words[k] = ((top + k) << 8) | ((top + k) * 37u & 0xFFu);
                scale[k] = scales[(top + k) % (sizeof scales / sizeof scales[0])];
            }
            Random::bipolarOfWords(words.data(), scale.data(), got.data(), m);
            for (uint32_t k = 0; k < m; ++k)
                mismatches += !sameBits(got[k], doubleBipolar(words[k]) * scale[k]);
            top += m;
        }
        EXPECT_EQ(mismatches, 0u);
    });
}

// A block fill is the same stream as the single draws: same values in the
// same order, the generator left in the same state, for blocks of every
// length (none, shorter than a vector, longer than the fill's own chunk)
// and in place.
TEST(Random, BlockFillDrawsTheSameStreamAsSingleValues)
{
    withEachConversion([] {
        const std::vector<uint32_t> lengths{0, 1, 7, 8, 9, 63, 64, 65, 200, 1000, 3, 64, 4096};
        Random blocks(424242), singles(424242);
        std::vector<float> scale(4096), out(4096), inPlace(4096);
        for (size_t k = 0; k < scale.size(); ++k)
            scale[k] = scales[(k * 5 + k / 11) % (sizeof scales / sizeof scales[0])];
        for (int round = 0; round < 20; ++round) {
            for (uint32_t n : lengths) {
                const bool place = (round + n) % 2 == 0;
                float* target = place ? inPlace.data() : out.data();
                if (place)
                    std::copy(scale.begin(), scale.begin() + n, inPlace.begin());
                blocks.bipolarBlock(target, place ? target : scale.data(), n);
                for (uint32_t k = 0; k < n; ++k) {
                    const float expected = singles.nextBipolar() * scale[k];
                    ASSERT_TRUE(sameBits(target[k], expected))
                        << "round " << round << ", block of " << n << ", sample " << k << ": " << target[k] << " vs "
                        << expected;
                }
            }
        }
        EXPECT_EQ(blocks.nextU32(), singles.nextU32());
    });
}
