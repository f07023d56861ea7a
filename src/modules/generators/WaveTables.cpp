#include "modules/generators/WaveTables.h"

#include "core/base/Log.h"

#include <cmath>
#include <mutex>
#include <new>

namespace taviro {
namespace {

// 2 pi as the table builder takes it.
constexpr double twoPiBuild = 6.283185307179586;

struct BasicTables {
    WaveTableEntry tables[basicWaveCodeCount][basicWaveTableLength] = {};
    BasicTables()
    {
        constexpr uint32_t n = basicWaveTableLength;
        float v[basicWaveCodeCount][n] = {};
        for (uint32_t i = 0; i < n; ++i) {
            v[0][i] = static_cast<float>(std::sin(twoPiBuild * i / n));
            v[2][i] = static_cast<float>(1.0 - i / 256.0);
            v[3][i] = i < 256 ? 1.0f : -1.0f;
            v[5][i] = static_cast<float>(i / 512.0);
        }
        for (uint32_t i = 0; i <= 256; ++i)
            v[1][i] = static_cast<float>(i <= 128 ? i / 128.0 : 1.0 - (i - 128) / 128.0);
        for (uint32_t j = 0; j < 256; ++j)
            v[1][256 + j] = -v[1][j];
        for (int c = 0; c < basicWaveCodeCount; ++c)
            for (uint32_t i = 0; i < n; ++i)
                tables[c][i] = {v[c][i], v[c][(i + 1) % n] - v[c][i]};
    }
};

const WaveformDescriptor descriptors[bandLimitedWaveCount] = {
    {401, 2, 0.0, 0.0, {1, 0, 0, 0}, {0, 1, 0, 0}, 0, "square"},
    {401, 1, 0.0, 0.0, {1, 0, 0, 0}, {0, 2, 0, 0}, 1, "sawtooth"},
    {401, 2, 0.25, 0.0, {1, 0, 0, 0}, {0, 0, 1, 0}, 2, "triangle"},
};

std::mutex tablesMutex;
std::shared_ptr<const BandLimitedTable> sharedTables[bandLimitedWaveCount];

}  // namespace

const WaveTableEntry* basicWaveTable(int code)
{
    static const BasicTables tables;
    return tables.tables[code >= 0 && code < basicWaveCodeCount ? code : 4];
}

const WaveformDescriptor& waveformDescriptor(BandLimitedWave wave) { return descriptors[static_cast<int>(wave)]; }

HarmonicSpectrum buildHarmonicSpectrum(const WaveformDescriptor& d)
{
    HarmonicSpectrum s;
    s.count = d.harmonicCount > 0 ? d.harmonicCount : 0;
    s.amplitudes.assign(static_cast<size_t>(s.count), 0.0);
    s.phases.assign(static_cast<size_t>(s.count), 0.0);
    for (int32_t i = 0; i < s.count; ++i) {
        const double p = i * d.phaseIncrement + d.phaseOffset;
        s.phases[static_cast<size_t>(i)] = p - std::floor(p);
    }
    const int64_t step = d.harmonicStep > 0 ? d.harmonicStep : 1;
    for (int64_t k = 1; k <= s.count; k += step) {
        const double k1 = static_cast<double>(k), k2 = static_cast<double>(k * k), k3 = static_cast<double>(k * k * k);
        const double num = d.numerator[0] + d.numerator[1] * k1 + d.numerator[2] * k2 + d.numerator[3] * k3;
        const double den = d.denominator[0] + d.denominator[1] * k1 + d.denominator[2] * k2 + d.denominator[3] * k3;
        s.amplitudes[static_cast<size_t>(k - 1)] = num / den;
    }
    return s;
}

std::unique_ptr<BandLimitedTable> buildBandLimitedTable(const HarmonicSpectrum& s)
{
    auto t = std::make_unique<BandLimitedTable>();
    t->rowCount = bandLimitedRows;
    t->length = bandLimitedLength;
    const size_t length = static_cast<size_t>(t->length);
    t->data.assign(static_cast<size_t>(t->rowCount) * length, 0.0);
    for (int32_t r = 0; r < t->rowCount; ++r) {
        double* row = t->data.data() + static_cast<size_t>(r) * length;
        if (r > 0) {
            const double* previous = row - length;
            for (size_t n = 0; n < length; ++n)
                row[n] = previous[n];
        }
        if (r >= s.count)
            continue;
        const double a = s.amplitudes[static_cast<size_t>(r)];
        if (a == 0.0)
            continue;
        // sin(2 pi ((r + 1) n / L + phase)) by rotating (c, s) one step per point.
        const double start = twoPiBuild * s.phases[static_cast<size_t>(r)];
        const double step = twoPiBuild * (r + 1) / static_cast<double>(length);
        double c = std::cos(start), z = std::sin(start);
        const double wc = std::cos(step), ws = std::sin(step);
        for (size_t n = 0; n < length; ++n) {
            row[n] += a * z;
            const double nc = c * wc - z * ws;
            z = z * wc + c * ws;
            c = nc;
        }
    }
    return t;
}

std::shared_ptr<const BandLimitedTable> bandLimitedTable(BandLimitedWave wave)
{
    std::lock_guard<std::mutex> lock(tablesMutex);
    if (!sharedTables[0]) {
        try {
            for (int i = 0; i < bandLimitedWaveCount; ++i)
                sharedTables[i] = buildBandLimitedTable(buildHarmonicSpectrum(descriptors[i]));
        } catch (const std::bad_alloc&) {
            LOG_E << "Oscillator: no memory for the band-limited tables; band-limited waves stay silent";
            for (auto& t : sharedTables)
                t.reset();
        }
    }
    return sharedTables[static_cast<int>(wave)];
}

void releaseBandLimitedTables()
{
    std::lock_guard<std::mutex> lock(tablesMutex);
    for (auto& t : sharedTables)
        t.reset();
}

}  // namespace taviro
