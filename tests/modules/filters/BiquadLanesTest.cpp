// The biquad's lane loop against a plain one-filter loop written out here:
// every filter type, lanes in use from one to the most (one recursion of
// four lanes to several run together, the last one part used), blocks
// shorter and longer than the loop's chunk, inputs near and below the smallest
// normal float (where the output is flushed) and single samples that are
// not finite (read as 0). The program is built twice:
// with the run-time choice of instruction set, and with the plain x86-64
// code alone, so the path every machine can take is checked too.
#if defined(MODLET_LANES_PLAIN_ONLY)
#define LANES_SUITE BiquadPlainLanesTest
#else
#define LANES_SUITE BiquadLanesTest
#endif

#include "base/Sanitize.h"
#include "modules/filters/BiquadCoefficients.h"
#include "modules/filters/BiquadLanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace taviro {
namespace {

struct History {
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

void plainBiquad(const BiquadCoefficients& c, History& h, const float* in, float* out, uint32_t n)
{
    for (uint32_t k = 0; k < n; ++k) {
        // A sample that is not finite counts as 0 and spoils nothing else.
        const double x = std::isfinite(in[k]) ? in[k] : 0.0;
        const double y = c.b0 * x + c.b1 * h.x1 + c.b2 * h.x2 - c.a1 * h.y1 - c.a2 * h.y2;
        const float o = flushDenormal(static_cast<float>(y));
        h.x2 = h.x1, h.x1 = x, h.y2 = h.y1, h.y1 = y;
        out[k] = o;
    }
}

float input(uint32_t lane, uint32_t k)
{
    // A tone with an impulse, a stretch of values around FLT_MIN and, in
    // some lanes, single samples that are not finite.
    if (k == 3)
        return 1.0f;
    if (lane % 3 == 1 && (k == 17 || k == 70))
        return k == 17 ? std::nanf("") : (lane % 2 ? 1.0f : -1.0f) * INFINITY;
    if (k % 50 > 40)
        return (k % 2 ? 1.0f : -1.0f) * FLT_MIN * static_cast<float>(k % 7) * 0.25f;
    return static_cast<float>(std::sin(0.07 * (lane + 1) * k));
}

TEST(LANES_SUITE, EveryLaneGivesThePlainLoopsBits)
{
    const uint32_t blocks[] = {0, 1, 3, 31, 32, 33, 64, 100};
    for (uint32_t active = 1; active <= BiquadLaneBlock::maxLanes; ++active)
        for (uint32_t n : blocks) {
            BiquadLaneBlock block{};
            block.active = active;
            std::vector<std::vector<float>> in(active, std::vector<float>(n)), out = in, expected = in;
            std::vector<BiquadCoefficients> c(active);
            std::vector<History> h(active);
            for (uint32_t l = 0; l < active; ++l) {
                for (uint32_t k = 0; k < n; ++k)
                    in[l][k] = input(l, k);
                // Every type, at frequencies from low to near Nyquist.
                const uint32_t spread = l % 8;
                c[l] = biquadCoefficients(static_cast<int>(l + active) % biquadTypeCount, 40.0 + 2900.0 * spread,
                                          0.5 + spread, 6.0, 1.0 / 48000);
                block.in[l] = in[l].data();
                block.out[l] = out[l].data();
                block.b0[l] = c[l].b0, block.b1[l] = c[l].b1, block.b2[l] = c[l].b2;
                block.a1[l] = c[l].a1, block.a2[l] = c[l].a2;
            }
            // Two blocks in a row: the history carries over.
            for (int pass = 0; pass < 2; ++pass) {
                runBiquadLanes(block, n);
                for (uint32_t l = 0; l < active; ++l) {
                    plainBiquad(c[l], h[l], in[l].data(), expected[l].data(), n);
                    // An empty block's buffers may be null, which memcmp must not see.
                    EXPECT_TRUE(n == 0 || std::memcmp(out[l].data(), expected[l].data(), n * sizeof(float)) == 0)
                        << "lane " << l << " of " << active << ", block " << n << ", pass " << pass;
                    EXPECT_EQ(block.y1[l], h[l].y1);
                    EXPECT_EQ(block.x2[l], h[l].x2);
                }
            }
        }
}

// Lanes of one patch share their coefficients, which the loop then holds
// once; one lane set apart (at the start, the middle or the end of the
// lanes in use) takes every lane back to its own set. The sets change
// between blocks while the history carries on.
TEST(LANES_SUITE, SharedCoefficientsGiveThePlainLoopsBitsAndChangeBetweenBlocks)
{
    const BiquadCoefficients shared = biquadCoefficients(0, 2000.0, 1.0 / 0.7, 0.0, 1.0 / 48000);
    const BiquadCoefficients apart = biquadCoefficients(4, 900.0, 2.0, -6.0, 1.0 / 48000);
    // Which lane has the other set in each of the three blocks (none: -1).
    struct Case {
        const char* name;
        int apartLane[3];  // from the first lane; -2 means the last lane in use
    };
    const Case cases[] = {
        {"all shared", {-1, -1, -1}},
        {"the last apart, then shared again", {-2, -2, -1}},
        {"the first apart from the second block", {-1, 0, 0}},
        {"one in the middle apart in the middle block", {-1, 5, -1}},
    };
    const uint32_t blocks[] = {1, 2, 7, 8, 31, 64, 65, 131};
    for (const Case& cs : cases)
        for (uint32_t active = 1; active <= BiquadLaneBlock::maxLanes; ++active)
            for (uint32_t n : blocks) {
                BiquadLaneBlock block{};
                block.active = active;
                std::vector<std::vector<float>> in(active, std::vector<float>(n)), out = in, expected = in;
                std::vector<History> h(active);
                for (uint32_t l = 0; l < active; ++l) {
                    block.out[l] = out[l].data();
                    block.in[l] = in[l].data();
                }
                for (int pass = 0; pass < 3; ++pass) {
                    const int a = cs.apartLane[pass] == -2 ? static_cast<int>(active) - 1 : cs.apartLane[pass];
                    for (uint32_t l = 0; l < active; ++l) {
                        for (uint32_t k = 0; k < n; ++k)
                            in[l][k] = input(l, k + pass * n);
                        const BiquadCoefficients& c = static_cast<int>(l) == a ? apart : shared;
                        block.b0[l] = c.b0, block.b1[l] = c.b1, block.b2[l] = c.b2;
                        block.a1[l] = c.a1, block.a2[l] = c.a2;
                    }
                    runBiquadLanes(block, n);
                    for (uint32_t l = 0; l < active; ++l) {
                        plainBiquad(static_cast<int>(l) == a ? apart : shared, h[l], in[l].data(),
                                    expected[l].data(), n);
                        EXPECT_EQ(std::memcmp(out[l].data(), expected[l].data(), n * sizeof(float)), 0)
                            << cs.name << ": lane " << l << " of " << active << ", block " << n << ", pass " << pass;
                        EXPECT_EQ(block.y2[l], h[l].y2);
                        EXPECT_EQ(block.x1[l], h[l].x1);
                    }
                }
            }
}

// Voices in lanes, each filter of its own type jumping from 1800 Hz to a
// few hertz with a saw flowing, its history carried over to the new
// coefficients as the module does: every lane stays within a small
// multiple of its input for 30 s.
TEST(LANES_SUITE, AJumpToAFewHertzStaysBoundedInEveryLane)
{
    constexpr double rate = 48000.0;
    constexpr uint32_t n = 256;
    const double targets[] = {0.0, 0.25, 1.0, 2.0};
    BiquadLaneBlock block{};
    block.active = 4 * biquadTypeCount;
    std::vector<float> saw(n);
    std::vector<std::vector<float>> out(block.active, std::vector<float>(n));
    std::vector<float> peak(block.active, 0.0f);
    auto set = [&](uint32_t l, const BiquadCoefficients& c) {
        block.b0[l] = c.b0, block.b1[l] = c.b1, block.b2[l] = c.b2, block.a1[l] = c.a1, block.a2[l] = c.a2;
    };
    for (uint32_t l = 0; l < block.active; ++l) {
        block.in[l] = saw.data();
        block.out[l] = out[l].data();
        block.x1[l] = block.x2[l] = block.y1[l] = block.y2[l] = 0.0;
        set(l, biquadCoefficients(static_cast<int>(l % biquadTypeCount), 1800.0, 1.0, 6.0, 1.0 / rate));
    }
    const uint32_t jumpBlock = static_cast<uint32_t>(rate) / n, blocks = 31 * jumpBlock;
    for (uint32_t b = 0; b < blocks; ++b) {
        if (b == jumpBlock)
            for (uint32_t l = 0; l < block.active; ++l) {
                const int type = static_cast<int>(l % biquadTypeCount);
                // The module clamps the frequency to a quarter hertz.
                const double to = std::max(0.25, targets[l / biquadTypeCount]);
                const BiquadCoefficients from = biquadCoefficients(type, 1800.0, 1.0, 6.0, 1.0 / rate);
                const BiquadCoefficients c = biquadCoefficients(type, to, 1.0, 6.0, 1.0 / rate);
                carryBiquadHistory(from, c, block.x1[l], block.x2[l], block.y1[l], block.y2[l]);
                set(l, c);
            }
        for (uint32_t k = 0; k < n; ++k)
            saw[k] = 0.5f * (2.0f * static_cast<float>(std::fmod(220.0 * (b * n + k) / rate, 1.0)) - 1.0f);
        runBiquadLanes(block, n);
        for (uint32_t l = 0; l < block.active; ++l)
            for (float y : out[l])
                peak[l] = std::max(peak[l], std::fabs(y));
    }
    for (uint32_t l = 0; l < block.active; ++l)
        EXPECT_LT(peak[l], 4.0f * 0.5f) << "type " << l % biquadTypeCount << " to "
                                        << targets[l / biquadTypeCount] << " Hz";
}

}  // namespace
}  // namespace taviro
