#include "modules/generators/WaveTables.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace taviro;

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
