#pragma once
// A reader of Standard MIDI Files (formats 0 and 1) for the command-line
// host: channel messages of every track with their time in seconds,
// following the file's tempo changes. System exclusive and meta events
// other than tempo are skipped. Every length is checked against the file.
#include <cstdint>
#include <string>
#include <vector>

namespace taviro::host {

struct TimedMidiEvent {
    double seconds = 0.0;
    uint8_t bytes[3] = {0, 0, 0};
};

// False with a reason when the file cannot be read or is malformed; the
// events come back sorted by time (stable for equal times).
bool readMidiFile(const std::string& path, std::vector<TimedMidiEvent>& events, std::string& error);
bool parseMidiFile(const std::vector<uint8_t>& data, std::vector<TimedMidiEvent>& events, std::string& error);

}  // namespace taviro::host
