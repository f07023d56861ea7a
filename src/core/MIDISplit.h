#pragma once
// Splitting a block at its MIDI events: an ordered plan of alternating runs
// of samples and events, so a module changes its output exactly at the
// sample where a message arrives. Audio thread; the plan is reused from
// block to block and allocates nothing once it has grown.
#include "core/ModletTypes.h"

#include <cstdint>
#include <vector>

namespace taviro {

struct MIDISegment {
    enum Kind : int32_t { runKind = 0, eventKind = 1 };
    int32_t kind = runKind;
    MIDIEvent event;     // kind event: the event with its quantized offset
    int32_t length = 0;  // kind run: samples in the run
};

// Events are expected in non-decreasing offset order within 0..blockSize.
// A plan never covers more than blockSize samples: an event past the block
// is logged and placed at the block's end.
void splitAtMIDIEvents(const std::vector<MIDIEvent>& events, std::vector<MIDISegment>& plan, uint64_t blockSize,
                       uint32_t quantum);

}  // namespace taviro
