#pragma once
// Turns the record of the followed sync source into twelve value outputs,
// one block at a time, with a one-sample trigger where a bar starts.
// Without a source (or before it publishes) the outputs hold the values of
// a stopped 120 BPM 4/4 transport at 0. Audio thread, except the
// constructor and the settings calls (GUI thread).
#include "core/Modlet.h"

namespace taviro {

class SyncExtractor : public Modlet {
public:
    enum Output : uint32_t {
        playing = 0,
        bpm = 1,
        numerator = 2,
        denominator = 3,
        samplesPerPpq = 4,
        ppqPos = 5,
        lastBarStart = 6,
        barTrigger = 7,
        looping = 8,
        cycleStart = 9,
        cycleEnd = 10,
        samplePos = 11
    };

    SyncExtractor();
    void nameChannels() override;
    void prepare() override;
    void dspInfoChanged() override { prepare(); }
    // Blocks of any size, including 0.
    void process() override;

private:
    float samplesPerPpqAt120_ = 22050.0f;
};

}  // namespace taviro
