#pragma once
// A 32-bit float WAV file written as a render goes: the RIFF header with
// placeholder sizes first, interleaved frames as they come, the sizes filled
// in at close. Written here rather than through a sound-file library so a
// render loads no codec libraries (and the plug-in's symbol look-ups at load
// do not search them). Single thread.
#include <cstdint>
#include <cstdio>
#include <string>

namespace taviro::host {

class WavWriter {
public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter();

    // False with error() set when the file cannot be made or the format
    // cannot hold the render (more than 4 GiB of samples).
    bool open(const std::string& path, int channels, int rate, uint64_t expectedFrames);
    // frames interleaved frames of channels() samples each.
    bool write(const float* interleaved, size_t frames);
    // Fills in the sizes; false when any write or the close failed.
    bool close();

    int channels() const { return channels_; }
    const std::string& error() const { return error_; }

    // The largest number of frames a file of this many channels can hold.
    static uint64_t maxFrames(int channels);

private:
    std::FILE* file_ = nullptr;
    int channels_ = 0;
    int rate_ = 0;
    uint64_t frames_ = 0;
    bool failed_ = false;
    std::string error_;
};

}  // namespace taviro::host
