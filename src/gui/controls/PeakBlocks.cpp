#include "gui/controls/PeakBlocks.h"

#include "base/Sanitize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace taviro {
namespace {

// The share of the meter a level lights: a little under the cube root, so
// a level of 0.125 lights about half of it.
double litShare(float level)
{
    const float l = clampOr(level, 0.0f, 1.0f, 0.0f);
    return std::pow(static_cast<double>(l), 0.333333333333);
}

}  // namespace

PeakMeterRows peakMeterRows(float level, float holdLevel, bool horizontal, int width, int height)
{
    PeakMeterRows r;
    const double f = litShare(level);
    if (horizontal) {
        r.unlit = static_cast<int>((1.0 - f) * width);
        r.lit = r.unlit < width - 1;
        return r;
    }
    r.unlit = static_cast<int>((1.0 - f) * height);
    r.lit = r.unlit < height - 1;
    const int k = static_cast<int>((1.0 - litShare(holdLevel)) * height);
    r.holdRow = k < height - 1 ? k : -1;
    return r;
}

void composePeakMeter(const PixelRows& on, const PixelRows& off, uint8_t* out, int outBytesPerRow, float level,
                      float holdLevel, bool horizontal)
{
    const int W = off.width, H = off.height;
    if (!out || !on.data || !off.data || W <= 0 || H <= 0 || on.height < H)
        return;
    const size_t N = static_cast<size_t>(std::min({std::abs(outBytesPerRow), on.bytesPerRow, off.bytesPerRow}));
    auto row = [&](const PixelRows& from, int y, size_t bytes) {
        std::memcpy(out + static_cast<std::ptrdiff_t>(y) * outBytesPerRow,
                    from.data + static_cast<std::ptrdiff_t>(y) * from.bytesPerRow, bytes);
    };
    const PeakMeterRows r = peakMeterRows(level, holdLevel, horizontal, W, H);
    if (horizontal) {
        for (int y = 0; y < H; ++y)
            row(off, y, N);
        if (r.lit) {
            const size_t bytes = std::min(
                N, static_cast<size_t>(static_cast<int64_t>(on.bytesPerRow) * (W - r.unlit) / W));
            for (int y = 0; y < H; ++y)
                row(on, y, bytes);
        }
        return;
    }
    // A level that would light the bottom row alone lights none: that row
    // shows the off picture too, never what an earlier paint left there.
    for (int y = 0; y < H; ++y)
        row(r.lit && y >= r.unlit ? on : off, y, N);
    if (r.holdRow >= 0)
        row(on, r.holdRow, N);
}

}  // namespace taviro
