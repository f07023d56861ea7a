#pragma once
// The process-wide waveform tables of the oscillators.
//
// Basic tables: one table of 512 points per oscillator wave code (sine,
// triangle, saw, square, noise (empty), ramp), each point a value and the
// difference to the next value, for linear interpolation. Built once, on
// first use; read-only afterwards.
//
// Band-limited tables: for the square, sawtooth and triangle, 400 rows of
// 4096 points per cycle, row r holding the sum of harmonics 1 to r + 1, so
// that an oscillator can read the richest row whose harmonics all stay
// below the Nyquist frequency. Each row is the previous row plus one
// partial, and a partial's samples come from a rotating phasor, so a table
// costs one sine and cosine pair per partial. Each row is followed by a
// copy of its first points, so point j + 1 of a row is always the value
// after point j, also at the end of the cycle, and a reader needs no wrap:
// the two rows a crossfade reads lie one row stride apart and are read where
// they lie, shared by every oscillator. 12.8 MiB each: a wave's table
// is built when an oscillator first needs it, off the audio thread, and
// then kept for the life of the process and shared by every oscillator.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace taviro {

struct WaveTableEntry {
    float value;
    float delta;  // value of the next point (cyclically) minus this value
};

constexpr uint32_t basicWaveTableLength = 512;
constexpr int basicWaveCodeCount = 6;

// The 512-point table of an oscillator wave code (0 to 5; other codes give
// the empty noise table). Any thread.
const WaveTableEntry* basicWaveTable(int code);

// The constant description from which a band-limited table is built: the
// amplitude of harmonic k is (p0 + p1 k + p2 k^2 + p3 k^3) /
// (q0 + q1 k + q2 k^2 + q3 k^3) for k = 1, 1 + step, 1 + 2 step, ...
struct WaveformDescriptor {
    int32_t harmonicCount;
    int32_t harmonicStep;    // 1 every harmonic, 2 odd harmonics only
    double phaseOffset;      // phase of harmonic 1, in cycles
    double phaseIncrement;   // phase added per further harmonic, in cycles
    double numerator[4];
    double denominator[4];
    int64_t index;
    const char* name;
};

enum class BandLimitedWave : int { square = 0, sawtooth = 1, triangle = 2 };
constexpr int bandLimitedWaveCount = 3;
const WaveformDescriptor& waveformDescriptor(BandLimitedWave wave);

struct HarmonicSpectrum {
    int32_t count = 0;
    std::vector<double> amplitudes;
    std::vector<double> phases;  // in cycles
};

// Gives back the pages a table's values were mapped in.
struct TableMemoryRelease {
    size_t bytes = 0;
    void operator()(double* values) const noexcept;
};

constexpr int32_t bandLimitedRows = 400;
constexpr int32_t bandLimitedLength = 4096;
// Points from the start of a row to the start of the next: the cycle and
// the copy of its first points after it, a whole number of cache lines.
constexpr int32_t bandLimitedGuard = 8;
constexpr int32_t bandLimitedStride = bandLimitedLength + bandLimitedGuard;

struct BandLimitedTable {
    int32_t rowCount = 0;
    int32_t length = 0;  // points per cycle
    int32_t stride = 0;  // length and the guard points, row(r + 1) - row(r)
    std::unique_ptr<double[], TableMemoryRelease> data;  // rowCount * stride values, row by row
    // Points 0 to stride - 1; point length + i is point i.
    const double* row(int32_t r) const { return data.get() + static_cast<size_t>(r) * static_cast<size_t>(stride); }
};

// Pure builders; they allocate (GUI thread).
HarmonicSpectrum buildHarmonicSpectrum(const WaveformDescriptor& descriptor);
std::unique_ptr<BandLimitedTable> buildBandLimitedTable(const HarmonicSpectrum& spectrum);

// The shared table of a wave, built by the first call for that wave only.
// Null when the memory for it could not be had (logged). Any thread but the
// audio thread (it may build); concurrent first calls build a table once.
const BandLimitedTable* bandLimitedTable(BandLimitedWave wave);
// The table if it has been built, else null. Any thread; never waits.
const BandLimitedTable* builtBandLimitedTable(BandLimitedWave wave) noexcept;
// Asks the table builder thread for a wave's table (for a wave chosen on the
// audio thread); builtBandLimitedTable then finds it a few milliseconds
// later. Audio thread; never waits or allocates. Does nothing before
// startBandLimitedTableBuilder.
void requestBandLimitedTable(BandLimitedWave wave) noexcept;
// Starts the builder thread once per process. GUI thread.
void startBandLimitedTableBuilder();

}  // namespace taviro
