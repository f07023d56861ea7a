#pragma once
// Tracks which notes are sounding, per channel, so that they can be closed
// later: one ordered set of (note, detune) pairs per channel. Single thread.
#include "core/ModletTypes.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace taviro {

class MIDINoteMonitor {
public:
    explicit MIDINoteMonitor(uint32_t channelCount);

    // Note-ons with velocity add their pair; note-offs (and note-ons with
    // velocity 0) remove it; other events are ignored.
    void trackEvent(const MIDIEvent& event);
    // Appends a note-on with velocity 0 for every open note of the channel,
    // in note order, and forgets them.
    void closeNotes(std::vector<MIDIEvent>& out, int32_t sampleOffset, uint32_t channel);

private:
    std::vector<std::set<std::pair<uint8_t, float>>> open_;
};

}  // namespace taviro
