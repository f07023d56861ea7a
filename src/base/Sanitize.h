#pragma once
// Sanitising values that come from sample cables or parameters before they
// index a table, bound a loop or size a step. Such values may be NaN,
// infinite, huge or denormal; every module turns them into safe values
// through these few functions instead of its own checks. Any thread; no
// allocation, no loops that depend on the value.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace taviro {

// x when it is finite, else the fallback.
constexpr float sanitized(float x, float fallback) noexcept
{
    return (x - x == 0.0f) ? x : fallback;
}
constexpr double sanitized(double x, double fallback) noexcept
{
    return (x - x == 0.0) ? x : fallback;
}

// x clamped into [lo, hi]; NaN gives the fallback, infinities the bounds.
template <class T>
constexpr T clampOr(T x, T lo, T hi, T fallback) noexcept
{
    if (!(x == x))
        return fallback;
    return x < lo ? lo : (x > hi ? hi : x);
}

// x brought into [0, period) by the remainder of a division (never by
// repeated steps, so a huge x costs nothing more); a value that is not
// finite gives 0. period must be positive and finite.
inline double wrapInto(double x, double period) noexcept
{
    if (!(x - x == 0.0))
        return 0.0;
    if (x >= 0.0 && x < period)
        return x;
    double r = std::fmod(x, period);
    if (r < 0.0)
        r += period;
    // A remainder a hair below zero rounds up to the period itself.
    return r < period ? r : 0.0;
}

// The index of position x in a table of size entries: the integer part of
// x clamped into [0, size - 1]; NaN gives 0. size must be at least 1.
inline uint32_t indexInto(double x, uint32_t size) noexcept
{
    if (!(x >= 1.0))
        return 0;
    if (x >= static_cast<double>(size - 1))
        return size - 1;
    return static_cast<uint32_t>(x);
}

// Denormal floats (which cost a multiple of a normal operation on the
// processors we run on) become 0; every other value is kept.
inline float flushDenormal(float x) noexcept { return std::fabs(x) < FLT_MIN ? 0.0f : x; }

// The largest level audio from outside (a host's buffers) is taken at:
// anything beyond is garbage, and a square of it is still finite.
constexpr float audioLevelLimit = 1e18f;

// What a block of outside audio holds besides plain levels: bit 0 a
// sample that is not finite or beyond ±limit, bit 1 a subnormal one.
// n samples; any n, 0 too.
constexpr unsigned audioBlockUnfit = 1u, audioBlockSubnormal = 2u;
inline unsigned unusualAudio(const float* x, size_t n, float limit = audioLevelLimit) noexcept
{
    // On the bits of each magnitude, which order as the magnitudes do (a
    // NaN's above all others): a loop of integer compares, run four or
    // eight samples at a time, and blind to the processor's denormal mode.
    // A limit below 0 (or NaN) holds no sample.
    const int32_t most = limit >= 0.0f ? (std::bit_cast<int32_t>(limit) & 0x7fffffff) : -1;
    int32_t unfit = 0, subnormal = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t magnitude = std::bit_cast<int32_t>(x[i]) & 0x7fffffff;
        unfit |= magnitude > most;
        subnormal |= (magnitude > 0) & (magnitude < 0x00800000);
    }
    return (unfit ? audioBlockUnfit : 0u) | (subnormal ? audioBlockSubnormal : 0u);
}

// in copied to out (which may be in), each sample that is not finite,
// beyond ±limit or subnormal read as 0.
inline void copyAudioLevels(const float* in, float* out, size_t n, float limit = audioLevelLimit) noexcept
{
    for (size_t i = 0; i < n; ++i) {
        const float a = std::fabs(in[i]);
        out[i] = a <= limit && a >= FLT_MIN ? in[i] : 0.0f;
    }
}

}  // namespace taviro
