#pragma once
// libsndfile opened when a file is read or written, with its symbols kept
// to itself: the plug-in's symbol look-ups at load do not search it or the
// codec libraries behind it. Also the loader for other libraries the host
// opens only for an option (libX11 for the editor session).
#include <sndfile.h>

#include <string>

namespace taviro::host {

class RuntimeLibrary {
public:
    explicit RuntimeLibrary(const char* soname);
    ~RuntimeLibrary();
    RuntimeLibrary(const RuntimeLibrary&) = delete;
    RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

    // False (and error() says which) when the library or a function is missing.
    template <class F>
    bool get(const char* name, F*& f)
    {
        f = reinterpret_cast<F*>(symbol(name));
        return f != nullptr;
    }
    const std::string& error() const { return error_; }
    void* handle() const { return handle_; }

private:
    void* symbol(const char* name);

    void* handle_;
    std::string error_;
};

struct SoundFiles {
    RuntimeLibrary library{"libsndfile.so.1"};
    decltype(::sf_open)* open = nullptr;
    decltype(::sf_readf_float)* readFloat = nullptr;
    decltype(::sf_writef_float)* writeFloat = nullptr;
    decltype(::sf_close)* close = nullptr;
    decltype(::sf_strerror)* strerror = nullptr;
    // Optional: used only to leave out the PEAK chunk.
    decltype(::sf_command)* command = nullptr;
    bool load();
};

// A 32-bit float WAV file written as a render goes. Single thread.
class WavWriter {
public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter();

    // False with error() set when the library or the file cannot be opened
    // or the format cannot hold the render (more than 4 GiB of samples).
    bool open(const std::string& path, int channels, int rate, uint64_t expectedFrames);
    // frames interleaved frames of channels() samples each.
    bool write(const float* interleaved, size_t frames);
    // False when any write or the close failed.
    bool close();

    int channels() const { return channels_; }
    const std::string& error() const { return error_; }

    // The largest number of frames a file of this many channels can hold.
    static uint64_t maxFrames(int channels);

private:
    SoundFiles sound_;
    SNDFILE* file_ = nullptr;
    int channels_ = 0;
    uint64_t frames_ = 0;
    bool failed_ = false;
    std::string error_;
};

}  // namespace taviro::host
