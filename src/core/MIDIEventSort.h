#pragma once
// Puts MIDI events in sample-offset order, keeping the order of events at
// the same offset. Audio thread: sorts in place and allocates nothing.
#include "core/ModletTypes.h"

#include <vector>

namespace taviro {

void sortMIDIByOffset(std::vector<MIDIEvent>& events);

}  // namespace taviro
