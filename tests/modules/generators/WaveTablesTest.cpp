#include "modules/generators/WaveTables.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <vector>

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

namespace {

// Every value of a wave's rows as a single phasor per partial, stepped
// point by point and added row by row, gives it.
void expectRowsOfOnePointAtATime(BandLimitedWave wave)
{
    constexpr double twoPi = 6.283185307179586;
    const HarmonicSpectrum s = buildHarmonicSpectrum(waveformDescriptor(wave));
    const auto t = buildBandLimitedTable(s);
    ASSERT_GT(t->stride, t->length);
    std::vector<double> sum(static_cast<size_t>(bandLimitedLength), 0.0);
    for (int32_t r = 0; r < bandLimitedRows; ++r) {
        if (r < s.count && s.amplitudes[static_cast<size_t>(r)] != 0.0) {
            const double a = s.amplitudes[static_cast<size_t>(r)];
            const double start = twoPi * s.phases[static_cast<size_t>(r)];
            const double step = twoPi * (r + 1) / static_cast<double>(bandLimitedLength);
            double c = std::cos(start), z = std::sin(start);
            const double wc = std::cos(step), ws = std::sin(step);
            for (size_t n = 0; n < sum.size(); ++n) {
                sum[n] = sum[n] + a * z;
                const double nc = c * wc - z * ws;
                z = z * wc + c * ws;
                c = nc;
            }
        }
        for (size_t n = 0; n < sum.size(); ++n)
            ASSERT_EQ(t->row(r)[n], sum[n]) << waveformDescriptor(wave).name << " row " << r << " point " << n;
        // Past the cycle's end a row goes on with its own first points,
        // where the readers take the point after the last one.
        for (int32_t g = 0; g < t->stride - t->length; ++g)
            ASSERT_EQ(t->row(r)[t->length + g], sum[static_cast<size_t>(g)])
                << waveformDescriptor(wave).name << " row " << r << " guard point " << g;
    }
}

}  // namespace

// The rows are made several points and rows at a time; every value must
// still be the reference's.
TEST(WaveTables, RowsHoldTheBitsOfOnePointAtATime)
{
    expectRowsOfOnePointAtATime(BandLimitedWave::sawtooth);
}

// The waves with odd harmonics only: every other row adds nothing and must
// be an exact copy of the row before it.
TEST(WaveTables, OddHarmonicRowsHoldTheBitsOfOnePointAtATime)
{
    for (BandLimitedWave wave : {BandLimitedWave::square, BandLimitedWave::triangle}) {
        SCOPED_TRACE(waveformDescriptor(wave).name);
        expectRowsOfOnePointAtATime(wave);
    }
}

// A table holds 12.8 MiB in a mapping of its own; dropping one must give
// all of it back, or every rebuilt table would leak megabytes.
TEST(WaveTables, DroppedTablesGiveTheirMemoryBack)
{
    const auto mappedBytes = [] {
        std::ifstream statm("/proc/self/statm");
        long long pages = 0;
        statm >> pages;
        return pages * sysconf(_SC_PAGESIZE);
    };
    const HarmonicSpectrum s = buildHarmonicSpectrum(waveformDescriptor(BandLimitedWave::sawtooth));
    buildBandLimitedTable(s);
    const long long before = mappedBytes();
    for (int i = 0; i < 24; ++i)
        ASSERT_NE(buildBandLimitedTable(s), nullptr);
    EXPECT_LT(mappedBytes() - before, 4LL << 20);
}
