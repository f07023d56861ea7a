#pragma once
// The min/max summary of one channel that waveform views draw: two signed
// bytes per block of 32 samples. Any thread; no allocation except the
// model's own.
#include <cstdint>
#include <vector>

namespace taviro {

// The peak data of one channel of a waveform view.
struct PeaksModel {
    uint64_t sampleCount = 0;
    uint32_t blockLength = 32;
    int32_t remainder = 0;
    // 2 × blockCount bytes: per block the extreme that comes first, then
    // the other, each floor(v × 127 + 0.5) of v clamped to -1..1.
    std::vector<int8_t> peaks;
    uint32_t blockCount = 0;

    // Counts and buffer for a channel of sampleCount samples.
    static PeaksModel forSamples(uint32_t sampleCount);
};

// The block count the model uses for count samples (single precision, as
// the models are sized).
uint32_t peakBlockCount(uint32_t count);

// Fills the model from count contiguous samples. False, and the model left
// untouched, when its block count, remainder or buffer does not fit count.
bool computePeakBlocks(PeaksModel& model, const float* samples, uint32_t count);

}  // namespace taviro
