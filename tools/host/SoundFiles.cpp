/*
 * Opens libsndfile at run time and streams interleaved float frames through it into a WAV file.
 * RuntimeLibrary owns the handle, SoundFiles takes typed function pointers from it, and WavWriter
 * calls through those pointers, so load() has to succeed before the file is opened. After a failed
 * write the later ones are refused and close() reports false.
 */
#include "SoundFiles.h"

#include <dlfcn.h>

namespace taviro::host {

RuntimeLibrary::RuntimeLibrary(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL))
{
    // The message is copied at once, because a later dl call can replace it.
    if (!handle_)
        error_ = dlerror();
}

RuntimeLibrary::~RuntimeLibrary()
{
    if (handle_)
        dlclose(handle_);
}

void* RuntimeLibrary::symbol(const char* name)
{
    void* f = handle_ ? dlsym(handle_, name) : nullptr;
    // The first message is kept, so after a failed open a look-up does not hide why the library is
    // missing.
    if (!f && error_.empty())
        error_ = std::string("no ") + name + " in the library";
    return f;
}

bool SoundFiles::load()
{
    // Looked up directly rather than through get(), so a library without this function still
    // loads.
    command = reinterpret_cast<decltype(::sf_command)*>(dlsym(library.handle(), "sf_command"));
    return library.get("sf_open", open) && library.get("sf_readf_float", readFloat) &&
           library.get("sf_writef_float", writeFloat) && library.get("sf_close", close) &&
           library.get("sf_strerror", strerror);
}

namespace {
// Room left for libsndfile's header chunks within the 4 GiB the sizes hold.
constexpr uint64_t headerRoom = 4096;
}  // namespace

// The body runs before sound_ is destroyed, so the file is closed while the library is still
// loaded.
WavWriter::~WavWriter()
{
    if (file_)
        sound_.close(file_);
}

uint64_t WavWriter::maxFrames(int channels)
{
    if (channels < 1)
        return 0;
    // Four bytes a sample: two channels give 4294963199 / 8, rounded down to 536870399 frames.
    return (0xFFFFFFFFull - headerRoom) / (static_cast<uint64_t>(channels) * 4);
}

bool WavWriter::open(const std::string& path, int channels, int rate, uint64_t expectedFrames)
{
    if (channels < 1 || channels > 65535 || rate < 1) {
        error_ = "unusable channel count or rate";
        return false;
    }
    if (expectedFrames > maxFrames(channels)) {
        error_ = "the render is too long for a WAV file";
        return false;
    }
    if (!sound_.load()) {
        error_ = "cannot open libsndfile: " + sound_.library.error();
        return false;
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    file_ = sound_.open(path.c_str(), SFM_WRITE, &info);
    if (!file_) {
        // There is no file handle yet, so null asks for the error of the failed open.
        error_ = sound_.strerror(nullptr);
        return false;
    }
    // The host takes its own peaks; libsndfile's PEAK chunk would scan
    // every sample written once more.
    if (sound_.command)
        sound_.command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    channels_ = channels;
    return true;
}

bool WavWriter::write(const float* interleaved, size_t frames)
{
    if (!file_ || failed_)
        return false;
    if (frames_ + frames > maxFrames(channels_)) {
        failed_ = true;
        error_ = "the render is too long for a WAV file";
        return false;
    }
    const sf_count_t wrote = sound_.writeFloat(file_, interleaved, static_cast<sf_count_t>(frames));
    frames_ += frames;
    if (wrote != static_cast<sf_count_t>(frames)) {
        failed_ = true;
        error_ = sound_.strerror(file_);
    }
    return !failed_;
}

bool WavWriter::close()
{
    if (!file_)
        return false;
    const bool ok = sound_.close(file_) == 0 && !failed_;
    file_ = nullptr;
    if (!ok && error_.empty())
        error_ = "writing the file failed";
    return ok;
}

}  // namespace taviro::host
