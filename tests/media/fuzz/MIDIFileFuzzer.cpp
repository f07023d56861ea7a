// Feeds arbitrary bytes to the Standard MIDI File reader and builds the
// bar table, as a pool load does.
#include "media/MIDIFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    taviro::MIDIFile file("fuzz.mid");
    file.parse(data, size);
    file.init();
    for (const auto& [time, event] : file.mergedTrack.events) {
        uint8_t status = 0, d1 = 0, d2 = 0;
        event->getMIDIBytes(&status, &d1, &d2);
    }
    return 0;
}
