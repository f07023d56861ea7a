#pragma once
// A walk over the bytes of a Standard MIDI File that follows the grammar
// exactly as the Standard MIDI File reader consumes it (header and track
// chunks, variable-length quantities, running status, system exclusive and
// meta events) and finds where the reader has to stop to stay safe: before
// a meta event shorter than the fields the reader takes from it, and
// before an event longer than maxMessageBytes (the reader grows its message
// buffer in small steps, so one huge event would cost time quadratic in its
// length). Everything before that point is read as usual. Pure; any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace taviro {

struct SMFScanResult {
    size_t safeLength = 0;  // bytes the reader may see
    bool cut = false;       // true when safeLength stops before a bad event
    std::string reason;     // why it was cut
    // Chunks of types other than MTrk met where a track chunk was expected
    // (offset of the chunk's tag, bytes with its 8-byte header). Readers
    // skip chunks they do not know; the SMF reader does not, so they are
    // taken out before it sees the data.
    std::vector<std::pair<size_t, size_t>> foreignChunks;
};

constexpr size_t maxMessageBytes = size_t(1) << 18;

SMFScanResult scanStandardMIDIFile(const uint8_t* data, size_t size);

// The first safeLength bytes without the foreign chunks the scan found.
std::vector<uint8_t> withoutForeignChunks(const uint8_t* data, const SMFScanResult& scan);

// Bytes the reader takes from a meta event of the type (0 when it reads
// none beyond the event's own length).
int metaEventFieldBytes(int type);

}  // namespace taviro
