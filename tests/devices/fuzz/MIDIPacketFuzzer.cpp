// Bytes from outside into the MIDI receive parser: packets of any content
// and length, two readers (one slow), rings that must never overrun.
#include "devices/MIDIDriver.h"
#include "platform/midi/MIDIBackend.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace taviro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        setMIDIBackendChoice(MIDIBackendChoice::inProcess);
        return true;
    }();
    (void)once;
    MIDIDriver driver(true);
    const int fast = driver.openReader();
    const int slow = driver.openReader();
    std::vector<uint8_t> sysex(MIDIDriver::sysexRingSize);
    size_t i = 0;
    unsigned round = 0;
    while (i < size) {
        // Each packet: one length byte (times 7, so long packets occur),
        // then that many bytes.
        const size_t length = std::min<size_t>(static_cast<size_t>(data[i]) * 7, size - i - 1);
        MIDIPacket p;
        p.timeNs = round;
        p.data = data + i + 1;
        p.length = static_cast<uint32_t>(length);
        driver.handlePacket(p);
        i += 1 + length;
        MIDIInputRingEntry e;
        size_t read = 0;
        while (driver.readEntry(fast, e)) {
            if (e.status < 0x80 || ++read > MIDIDriver::ringSize)
                std::abort();
        }
        if (driver.takeSysex(fast, sysex.data(), sysex.size()) >= MIDIDriver::sysexRingSize)
            std::abort();
        if (++round % 5 == 0) {
            while (driver.readEntry(slow, e)) {
            }
            driver.takeSysex(slow, sysex.data(), sysex.size());
        }
    }
    return 0;
}
