#pragma once
// Turns the followed transport into MIDI clock for outside gear: Start,
// Continue and Stop when the transport changes, a Song Position Pointer
// when it jumps, and 24 Timing Clocks per quarter note, each at the sample
// where it falls within the block.
//
// Every clock position k / 24 belongs to the one block whose span
// [position, position + block length) holds it. The next clock to send is
// carried from block to block, so a clock on a block boundary is sent once
// even when the next block's position is a rounding step off the end of
// the previous one. Audio thread, except construction and parameter
// changes (any thread, through an atomic).
#include "core/Modlet.h"

#include <atomic>
#include <cstdint>

namespace taviro {

class SyncToMIDI : public Modlet {
public:
    enum : int32_t { stopAndStartId = 0 };
    SyncToMIDI();
    void parameterChanged(int id, Parameter* parameter) override;
    // Blocks of any size, including 0.
    void process() override;

private:
    void append(uint8_t status, int32_t offset, int64_t timestamp, uint8_t data1 = 0, uint8_t data2 = 0);

    std::atomic<bool> stopAndStart_{false};
    double lastPosition_ = 0.0;
    double runningNanos_ = 0.0;
    uint8_t lastPlaying_ = 255;
    int64_t nextClock_ = 0;  // index of the next clock, in 24ths of a quarter note
};

}  // namespace taviro
