#include "ModuleTestSupport.h"
#include "base/Log.h"
#include "modules/generators/ToneGenerator.h"
#include "modules/generators/WaveTables.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace taviro;
using namespace taviro::test;

// A layout's oscillators build only the tables of the waves they play. A
// wave chosen on the audio thread is built by the builder thread while the
// oscillator stays silent, and then plays with all the harmonics its
// frequency allows, not the one row it could choose without a table.
TEST(WaveTables, OnlyTheWavesInUseAreBuiltAndOneChosenOnTheAudioThreadComesFromTheBuilder)
{
    Harness h(48000, 64);
    auto* osc = h.add<ToneGenerator>();
    h.feedConstant(osc, 0, 375.0f);  // 128 samples a cycle
    h.feedConstant(osc, 1, 1.0f);
    Harness::set(osc, ToneGenerator::waveTypeId, ToneGenerator::saw);
    EXPECT_NE(builtBandLimitedTable(BandLimitedWave::sawtooth), nullptr);
    EXPECT_EQ(builtBandLimitedTable(BandLimitedWave::square), nullptr);
    EXPECT_EQ(builtBandLimitedTable(BandLimitedWave::triangle), nullptr);

    Log::setRealtimeThread(true);
    Harness::set(osc, ToneGenerator::waveTypeId, ToneGenerator::square);
    bool audible = false;
    for (int round = 0; round < 2000 && !audible; ++round) {
        const auto out = h.render(osc, 64, 0);
        for (float v : out)
            audible = audible || std::fabs(v) > 0.5f;
        if (!audible)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The third harmonic of the square at full strength, with the gain of
    // the two rows it crossfades (64 harmonics fit: the upper row's weight is 0).
    const auto later = h.render(osc, 512, 0);
    Log::setRealtimeThread(false);
    EXPECT_TRUE(audible);
    double re = 0.0, im = 0.0;
    for (size_t k = 0; k < later.size(); ++k) {
        re += later[k] * std::cos(6.283185307179586 * 3.0 * double(k) / 128.0);
        im += later[k] * std::sin(6.283185307179586 * 3.0 * double(k) / 128.0);
    }
    EXPECT_NEAR(2.0 * std::hypot(re, im) / double(later.size()), 1.0599058803578243 / 3.0, 1e-3);
    EXPECT_NE(builtBandLimitedTable(BandLimitedWave::square), nullptr);
    EXPECT_EQ(builtBandLimitedTable(BandLimitedWave::triangle), nullptr);
}
