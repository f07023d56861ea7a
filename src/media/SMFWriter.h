#pragma once
// Writes recorded MIDI to a one-track Standard MIDI File. The caller fills
// the record (file opened "wb", division 960, the "last" values at their
// starting values) and calls write once; write closes the file. Notes still
// sounding at the end are closed in the file. Not for the audio thread.
#include "core/ModletTypes.h"

#include <cstdint>
#include <cstdio>
#include <map>

namespace taviro {

struct SMFTempoSignature {
    int32_t numerator = 4;
    int32_t denominator = 4;
    double tempo = 120.0;  // beats per minute
};

struct SMFWriter {
    std::FILE* file = nullptr;
    uint32_t reserved1 = 0;
    int32_t division = 960;
    double lastTempo = -1.0;
    int32_t lastNumerator = -1;
    int32_t lastDenominator = -1;
    int32_t reserved2 = -99;
    uint8_t reserved3 = 0;
    int64_t lastTick = 0;

    // Writes header, track and end of track, then closes the file. Nothing
    // happens without a file.
    static void write(SMFWriter& writer, const std::multimap<double, MIDIEvent>& events,
                      const std::map<double, SMFTempoSignature>& changes, uint8_t format);
    // One delta time and one channel message; other messages are skipped.
    static void writeEvent(SMFWriter& writer, const MIDIEvent& event, double time);
    // The tempo and time-signature meta events that changed.
    static void writeTempoAndSignature(SMFWriter& writer, const SMFTempoSignature& change, double time);
};

}  // namespace taviro
