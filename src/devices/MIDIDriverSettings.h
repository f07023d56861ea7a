#pragma once
// What the application start-up tells the MIDI driver before the device
// lists are first built: the client name and our virtual ports (as many
// destinations as sources, "MIDI.virtualPorts" of each), with the base of
// their unique IDs. The driver raises the base by 32 at every collision for
// the rest of the process. Main thread.
#include <cstdint>
#include <string>
#include <vector>

namespace taviro {

struct MIDIVirtualPortSettings {
    std::string clientName;
    std::vector<std::string> destinationNames;
    std::vector<std::string> sourceNames;
    int32_t destinationCount = 0;
    int32_t sourceCount = 0;
    int32_t uniqueIdBase = 0;
};

MIDIVirtualPortSettings& midiVirtualPortSettings();

}  // namespace taviro
