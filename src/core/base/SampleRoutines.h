#pragma once
// Reading samples out of decoded audio buffers into float blocks: straight
// copies and a 4-point third-order Hermite reader, for float and signed
// 16-bit sources. Audio thread; no allocation.
#include <cstdint>

namespace taviro {

// Copies count values from source[start] on; always returns 0.
int copyFloatSamples(const float* source, float* destination, int count, int64_t start);
// Converts count 16-bit values from source[start] on (each x 2^-15).
int copyShortSamples(const int16_t* source, float* destination, int count, int64_t start);

// Interpolating readers: for each of count outputs read at position, then
// advance by step; returns the position after the last sample. They read one
// sample before and two after the integer position: the caller keeps that
// margin valid.
double readFloatCubic(const float* source, float* destination, int count, double position, float step);
double readShortCubic(const int16_t* source, float* destination, int count, double position, float step);

// The Hermite kernel through y1 and y2 at fraction t.
inline float hermite4(float t, float y0, float y1, float y2, float y3)
{
    const float a3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
    const float a2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
    const float a1 = 0.5f * (y2 - y0);
    return ((a3 * t + a2) * t + a1) * t + y1;
}

}  // namespace taviro
