#pragma once
// Two band-limited impulse trains on the edges of a rectangle wave: a
// unipolar one (a positive unit impulse on every edge) and a bipolar one
// (impulses alternate in sign, so its integral is a band-limited rectangle
// whose duty cycle is the width input). Each impulse is placed to 1/128 of
// a sample by a shared polyphase table of 128 rows of 16 taps, the first
// differences of a band-limited step; taps past the block end carry over.
#include "core/Modlet.h"

#include <array>
#include <vector>

namespace taviro {

constexpr int blitPhases = 128;
constexpr int blitTaps = 16;
using BlitKernelTable = std::array<std::array<double, blitTaps>, blitPhases>;

// The process-wide table, built on first use. Any thread.
const BlitKernelTable& blitKernelTable();

class BLITGenerator : public Modlet {
public:
    BLITGenerator();
    enum Input : uint32_t { frequencyInput = 0, amplitudeInput = 1, widthInput = 2 };

    // GUI thread (may allocate): buffers for the block size, zeroed.
    void prepare() override;
    void dspInfoChanged() override;
    void nameChannels() override;
    // Audio thread; blocks of any size. The frequency and width are read
    // from the first sample of the block.
    void process() override;

private:
    std::array<std::vector<float>, 2> accumulator_;
    std::array<std::vector<float>, 2> tail_;
    double nextImpulse_ = 0.0;
    bool polarity_ = false;
};

}  // namespace taviro
