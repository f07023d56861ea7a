// The table-oscillator resynthesizer: partials of a frame against sines
// computed here, the silence threshold, bins without a frequency, and the
// constant of a zero increment.
#include "SpectralTestSupport.h"
#include "core/NoteTables.h"
#include "modules/spectral/SpectralResynthesizer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace taviro;
using namespace taviro::test;

namespace {

constexpr double pi = 3.141592653589793;

// Bin k has its centre frequency and no magnitude, except the bins set.
struct ResynthRig {
    ResynthRig(int wave, int overlap = 1) : rig(44100, 512, 512, overlap)
    {
        for (uint32_t k = 0; k < 256; ++k)
            freq[k] = static_cast<float>(k * 44100.0 / 512);
        auto* src = rig.add<FrameSource>([this](uint64_t, uint32_t, float* f, float* m) {
            std::copy(freq, freq + 256, f);
            std::copy(mag, mag + 256, m);
        });
        resynth = rig.add<SpectralResynthesizer>();
        Harness::set(resynth, SpectralResynthesizer::waveTypeId, wave);
        Harness::set(resynth, SpectralResynthesizer::windowTypeId, 0);
        rig.link(src, 0, resynth, 0);
        rig.link(src, 1, resynth, 1);
    }
    std::vector<float> render(size_t samples) { return rig.render(resynth, samples); }
    SpectralRig rig;
    float freq[256] = {};
    float mag[256] = {};
    SpectralResynthesizer* resynth;
};

// amplitude x sin of the table phase reached after s + 1 increments.
double partial(double amplitude, double hz, size_t s)
{
    const int64_t increment = std::llround(hz * (65536.0 / 44100.0)) & 0xFFFF;
    const int64_t phase = (increment * static_cast<int64_t>(s + 1)) & 0xFFFF;
    return amplitude * std::sin(2.0 * pi * static_cast<double>(phase) / 65536.0);
}

TEST(SpectralResynthesizer, APartialIsASineWhosePhaseRunsOnAcrossFrames)
{
    ResynthRig r(0);
    r.freq[5] = 1000.0f;
    r.mag[5] = 0.5f;
    const std::vector<float> out = r.render(4 * 512);
    for (size_t s = 0; s < out.size(); ++s)
        ASSERT_NEAR(out[s], partial(0.5, 1000.0, s), 1e-4) << s;
}

TEST(SpectralResynthesizer, ThresholdAndBinsWithoutAFrequency)
{
    {
        ResynthRig r(0);
        r.freq[5] = 1000.0f;
        r.mag[5] = 0.00004f;
        for (float x : r.render(1024))
            ASSERT_EQ(x, 0.0f) << "exactly the threshold is silent";
    }
    {
        ResynthRig r(0);
        r.freq[5] = 1000.0f;
        r.mag[5] = 0.0000401f;
        const std::vector<float> out = r.render(1024);
        EXPECT_NEAR(out[100], partial(0.0000401, 1000.0, 100), 1e-9);
        EXPECT_NE(out[100], 0.0f);
    }
    {
        ResynthRig r(0);  // bin 5 without a frequency plays bin 4's partial again
        r.freq[4] = 700.0f;
        r.mag[4] = 0.25f;
        r.freq[5] = 0.0f;
        const std::vector<float> out = r.render(1024);
        for (size_t s = 0; s < out.size(); ++s)
            ASSERT_NEAR(out[s], 2 * partial(0.25, 700.0, s), 1e-4) << s;
    }
    for (const auto& [wave, want] : {std::pair{0, 0.0f}, std::pair{3, 0.5f}}) {
        ResynthRig r(wave);  // bin 0 at 0 Hz: a zero increment, a constant
        r.freq[0] = 0.0f;
        r.mag[0] = 0.5f;
        for (float x : r.render(1024))
            ASSERT_NEAR(x, want, 1e-6) << "wave " << wave;
    }
    {
        ResynthRig r(0);  // negative frequencies run the table backwards
        r.freq[5] = -1000.0f;
        r.mag[5] = 0.5f;
        const std::vector<float> out = r.render(512);
        for (size_t s = 0; s < out.size(); ++s)
            ASSERT_NEAR(out[s], -partial(0.5, 1000.0, s), 1e-4) << s;
    }
}

TEST(SpectralResynthesizer, OverlappedFramesAddTheirHopsInOrder)
{
    // Overlap 2, rectangular window: each hop is the sum of the second half
    // of one frame and the first half of the next; the first hop has only
    // the first frame's first half.
    ResynthRig r(0, 2);
    r.freq[5] = 1000.0f;
    r.mag[5] = 0.5f;
    const std::vector<float> out = r.render(1024);
    for (size_t s = 0; s < 256; ++s)
        ASSERT_NEAR(out[s], partial(0.5, 1000.0, s), 1e-4) << s;
    for (size_t s = 256; s < 1024; ++s) {
        const size_t hop = s / 256, within = s % 256;
        // Frame f covers phase steps f x 512 + 1 ...; it starts at f x 256.
        const double want = partial(0.5, 1000.0, (hop - 1) * 512 + 256 + within) + partial(0.5, 1000.0, hop * 512 + within);
        ASSERT_NEAR(out[s], want, 1e-4) << s;
    }
}

// Start-up leaves the wavetables unbuilt; the module builds them when it is
// made, so its first frame on the audio thread only reads them.
TEST(SpectralResynthesizer, ItsConstructorBuildsTheWavetables)
{
    if (waveTablesBuilt())
        GTEST_SKIP() << "an earlier test in this process built them";
    buildSharedTables();
    EXPECT_FALSE(waveTablesBuilt());
    SpectralResynthesizer resynth;
    EXPECT_TRUE(waveTablesBuilt());
}

}  // namespace
