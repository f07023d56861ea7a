#pragma once
// The pictures of audio levels, without a toolkit: the min/max summary of a
// channel that waveform views draw (two signed bytes per block of 32
// samples), and the row copies that make a level meter's picture from its
// unlit and lit images. Any thread; no allocation except PeaksModel's own.
#include "media/PeaksModel.h"

#include <cstdint>

namespace taviro {

// Pixel rows of one image: height rows of bytesPerRow bytes, width pixels.
struct PixelRows {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
};

// The lit rows (or, horizontal, columns) of a meter showing level with a
// one-row hold mark, the shares of the picture being the cube root of the
// level (levels above 1 count as 1, negative or NaN ones as 0).
struct PeakMeterRows {
    int unlit = 0;       // rows (vertical) or columns (horizontal) from off
    bool lit = false;    // whether the rest comes from the on image
    int holdRow = -1;    // the row copied from on for the hold mark, or -1
};
PeakMeterRows peakMeterRows(float level, float holdLevel, bool horizontal, int width, int height);

// Writes the meter's picture into out (rows of outBytesPerRow bytes, the
// size of off). on and off have the same size and layout. Rows the picture
// does not write keep what out held.
void composePeakMeter(const PixelRows& on, const PixelRows& off, uint8_t* out, int outBytesPerRow, float level,
                      float holdLevel, bool horizontal);

}  // namespace taviro
