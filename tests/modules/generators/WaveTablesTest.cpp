#include "ModuleTestSupport.h"
#include "core/base/Log.h"
#include "modules/generators/ToneGenerator.h"
#include "modules/generators/WaveTables.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace taviro;
using namespace taviro::test;

// Each row of a band-limited table against the sum of its partials taken
// directly, at points spread over the cycle.
TEST(WaveTables, RowsAreTheSumsOfTheirPartials)
{
    for (BandLimitedWave wave : {BandLimitedWave::square, BandLimitedWave::sawtooth, BandLimitedWave::triangle}) {
        const HarmonicSpectrum s = buildHarmonicSpectrum(waveformDescriptor(wave));
        const auto t = buildBandLimitedTable(s);
        ASSERT_EQ(t->rowCount, bandLimitedRows);
        ASSERT_EQ(t->length, bandLimitedLength);
        for (int32_t r : {0, 1, 2, 3, 4, 5, 6, 7, 198, 199, 200, 201, 202, 203, 396, 397, 398, 399}) {
            for (int32_t n : {0, 1, 511, 1024, 2047, 2048, 3071, 4095}) {
                long double sum = 0.0L;
                for (int32_t k = 0; k <= r && k < s.count; ++k)
                    sum += s.amplitudes[static_cast<size_t>(k)] *
                           std::sin(2.0L * 3.14159265358979323846L *
                                    ((k + 1.0L) * n / bandLimitedLength + s.phases[static_cast<size_t>(k)]));
                ASSERT_NEAR(t->row(r)[n], static_cast<double>(sum), 1e-9)
                    << waveformDescriptor(wave).name << " row " << r << " point " << n;
            }
        }
    }
}

// A layout's oscillators build only the tables of the waves they play. A
// wave chosen on the audio thread is built by the builder thread while the
// oscillator stays silent, and then plays.
TEST(WaveTables, OnlyTheWavesInUseAreBuiltAndOneChosenOnTheAudioThreadComesFromTheBuilder)
{
    Harness h(48000, 64);
    auto* osc = h.add<ToneGenerator>();
    h.feedConstant(osc, 0, 440.0f);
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
    Log::setRealtimeThread(false);
    EXPECT_TRUE(audible);
    EXPECT_NE(builtBandLimitedTable(BandLimitedWave::square), nullptr);
    EXPECT_EQ(builtBandLimitedTable(BandLimitedWave::triangle), nullptr);
}
