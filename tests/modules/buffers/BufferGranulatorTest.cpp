#include "ModuleTestSupport.h"
#include "modules/buffers/BufferGranulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace taviro;
using namespace taviro::test;

namespace {

constexpr float step = 1.0f / 65536.0f;

// Records a ramp (value = ring index × step) over the whole ring, freezes it
// and returns the granulator ready to play it; setup runs before the first block.
template <class Setup>
BufferGranulator* frozenRamp(Harness& h, Setup setup)
{
    auto* g = h.add<BufferGranulator>();
    setup(g);
    const size_t ring = BufferGranulator::ringBlocks * h.block();
    std::vector<float> ramp(ring);
    for (size_t k = 0; k < ring; ++k)
        ramp[k] = float(k) * step;
    h.feed(g, 0, ramp);
    h.feed(g, 1, ramp);
    h.render(g, ring);
    Harness::setBool(g, BufferGranulator::freezeId, true);
    return g;
}

// Sample indices where the read position jumps: anywhere the ramp does not
// go on by one step.
std::vector<size_t> jumps(const std::vector<float>& out)
{
    std::vector<size_t> at;
    for (size_t k = 1; k < out.size(); ++k)
        if (std::fabs(out[k] - out[k - 1] - step) > step * 0.05f)
            at.push_back(k);
    return at;
}

}  // namespace

TEST(BufferGranulator, RingAndFadeFollowTheBlockSize)
{
    Harness h(44100, 512);
    auto* g = h.add<BufferGranulator>();
    EXPECT_EQ(g->engine().loopLength(), 51199.0);
    h.render(g, 512);
    EXPECT_EQ(g->engine().crossfadeLength(), 51200);
    Harness::set(g, BufferGranulator::fadeId, 0.0);
    h.render(g, 512);
    EXPECT_EQ(g->engine().crossfadeLength(), 1);
}

// With one solo length, a fixed forward pitch, no scatter and a one-sample
// fade, every grain sounds for exactly solo + 2 samples (solo + 1 alone,
// one as the old voice of the next crossfade), whatever the rate and block.
TEST(BufferGranulator, GrainsFollowEachOtherAtTheSoloLength)
{
    struct Case {
        int rate, block;
        double staticBlocks;
        size_t solo;
    } cases[] = {{44100, 512, 0.5, 256}, {48000, 64, 2.0, 128}, {96000, 256, 1.25, 320}, {48000, 128, 0.1, 12}};
    for (const Case& c : cases) {
        Harness h(c.rate, c.block);
        BufferGranulator* g = frozenRamp(h, [&](BufferGranulator* m) {
            Harness::set(m, BufferGranulator::minStaticId, c.staticBlocks);
            Harness::set(m, BufferGranulator::maxStaticId, c.staticBlocks);
            Harness::set(m, BufferGranulator::zeroPercentId, 1.0);
            Harness::set(m, BufferGranulator::minPitchId, 1.0);
            Harness::set(m, BufferGranulator::maxPitchId, 1.0);
            Harness::set(m, BufferGranulator::stretch1Id, 0.0);
            Harness::set(m, BufferGranulator::stretch2Id, 0.01);
            Harness::set(m, BufferGranulator::fadeId, 0.0);
        });
        const auto out = h.render(g, 40 * (c.solo + 2) + 4 * c.block, 0);
        const auto at = jumps(out);
        ASSERT_GT(at.size(), 20u) << c.block;
        // Skip the grains that started under the default settings.
        for (size_t k = 3; k + 1 < at.size(); ++k)
            ASSERT_EQ(at[k + 1] - at[k], c.solo + 2) << "block " << c.block << " grain " << k;
        // Each grain starts (solo + 1) × "Stretch 2" samples after the one
        // before, read one sample after its start.
        for (size_t k = 3; k + 1 < at.size(); ++k)
            ASSERT_NEAR((out[at[k + 1]] - out[at[k]]) / step, (1.0 + c.solo) * 0.01, 1e-2) << c.block;
    }
}

TEST(BufferGranulator, SilentGrainsAndBackwardsPlayWrapAroundTheRing)
{
    // "Zero Percent" 0: (nearly) every grain is silent.
    {
        Harness h(48000, 64);
        BufferGranulator* g = frozenRamp(h, [](BufferGranulator* m) {
            Harness::set(m, BufferGranulator::zeroPercentId, 0.0);
            Harness::set(m, BufferGranulator::fadeId, 0.0);
            Harness::set(m, BufferGranulator::maxStaticId, 1.0);
        });
        for (float v : h.render(g, 4000, 0))
            ASSERT_EQ(v, 0.0f);
    }
    // Pitch -1 from position 0 continues at the end of the ring: the first
    // block holds ones, the rest of the ring is still silent.
    {
        Harness h(48000, 64);
        auto* g = h.add<BufferGranulator>();
        Harness::set(g, BufferGranulator::minPitchId, -1.0);
        Harness::set(g, BufferGranulator::maxPitchId, -1.0);
        Harness::set(g, BufferGranulator::zeroPercentId, 1.0);
        Harness::set(g, BufferGranulator::stretch1Id, 0.0);
        Harness::set(g, BufferGranulator::stretch2Id, 0.0);
        Harness::set(g, BufferGranulator::fadeId, 0.0);
        h.feedConstant(g, 0, 1.0f);
        h.feedConstant(g, 1, 1.0f);
        const auto out = h.render(g, 64, 0);
        EXPECT_EQ(out[0], 1.0f);  // voice A at 0
        for (size_t k = 1; k < out.size(); ++k)
            ASSERT_EQ(out[k], 0.0f) << k;  // then from the end of the ring downwards
    }
}
