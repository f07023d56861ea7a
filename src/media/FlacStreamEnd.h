#pragma once
// Ending a FLAC stream whose encoder stopped part way (a full disk, a write
// error): the stream is cut after its last whole frame and its STREAMINFO
// made to say how many samples it holds, so that every decoder reads it to
// its end with its length.
//
// The encoder writes one frame at a time, so what a failed write leaves is
// whole frames followed by at most one frame's beginning. Frames are found
// from the end: a candidate starts with the fixed-blocksize sync code and
// a header whose CRC-8 holds; it is whole when the CRC-16 over it, up to
// the next candidate or the end of the file, holds too. The last whole
// frame's number (or first sample) and block size give the samples kept.
// The MD5 of the audio, which covered samples that never reached the file,
// is cleared ("not known", as the format allows).
#include <cstdint>
#include <string>

namespace taviro {

// Cuts the FLAC file at path after its last whole frame and brings its
// STREAMINFO up to date; returns the frames (samples per channel) it holds
// now, or -1 when the file is no FLAC stream this can end (why says so).
// Reads at most the last few frames. Not the audio thread.
int64_t endFlacStreamAtLastWholeFrame(const std::string& path, std::string* why = nullptr);

}  // namespace taviro
