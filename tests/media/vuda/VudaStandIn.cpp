// A small stand-in for the maker's audio-file library, exporting the nine
// entry points the binding looks up. It reads one format of its own:
// "VRAW", then channels, sample rate and frame count (int32 each), then
// interleaved 16-bit samples. Anything else it refuses.
#include "media/AudioFileLibrary.h"

#include <cstdio>
#include <cstring>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct File {
    std::FILE* f = nullptr;
    int32_t channels = 0;
    int32_t frames = 0;
    int64_t position = 0;
};

taviro::VUDA::LogCallback logCallback = nullptr;

constexpr long dataOffset = 16;

}  // namespace

EXPORT intptr_t Open(const char* path, taviro::AudioFileInfo* info, uint32_t mode)
{
    if (!(mode & 1))
        return 0;
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return 0;
    char magic[4];
    int32_t header[3];
    if (std::fread(magic, 1, 4, f) != 4 || std::memcmp(magic, "VRAW", 4) != 0 || std::fread(header, 4, 3, f) != 3 ||
        header[0] <= 0) {
        std::fclose(f);
        return 0;
    }
    auto* file = new File{f, header[0], header[2], 0};
    info->sf.channels = header[0];
    info->sf.samplerate = header[1];
    info->sf.frames = header[2];
    info->sf.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16;
    info->sf.seekable = 1;
    if (logCallback)
        logCallback("stand-in opened a file", 0);
    return reinterpret_cast<intptr_t>(file);
}

EXPORT void Close(intptr_t handle)
{
    auto* file = reinterpret_cast<File*>(handle);
    if (!file)
        return;
    std::fclose(file->f);
    delete file;
}

EXPORT int64_t Seek(intptr_t handle, int64_t frame, int32_t origin)
{
    auto* file = reinterpret_cast<File*>(handle);
    if (!file || origin != 0 || frame < 0 || frame > file->frames)
        return -1;
    if (std::fseek(file->f, dataOffset + static_cast<long>(frame * file->channels * 2), SEEK_SET) != 0)
        return -1;
    file->position = frame;
    return frame;
}

EXPORT int64_t Reads(intptr_t handle, int16_t* buffer, int64_t frames)
{
    auto* file = reinterpret_cast<File*>(handle);
    if (!file || frames <= 0)
        return 0;
    if (frames > file->frames - file->position)
        frames = file->frames - file->position;
    const size_t got = std::fread(buffer, 2 * file->channels, static_cast<size_t>(frames), file->f);
    file->position += static_cast<int64_t>(got);
    return static_cast<int64_t>(got);
}

EXPORT int64_t Readf(intptr_t handle, float* buffer, int64_t frames)
{
    auto* file = reinterpret_cast<File*>(handle);
    if (!file || frames <= 0)
        return 0;
    int16_t samples[256];
    int64_t done = 0;
    while (done < frames) {
        const int64_t chunk = (frames - done) < (256 / file->channels) ? (frames - done) : (256 / file->channels);
        const int64_t got = Reads(handle, samples, chunk > 0 ? chunk : 1);
        if (got <= 0)
            break;
        for (int64_t i = 0; i < got * file->channels; ++i)
            buffer[done * file->channels + i] = samples[i] / 32768.0f;
        done += got;
    }
    return done;
}

EXPORT int64_t Readi(intptr_t, int32_t*, int64_t) { return 0; }
EXPORT int64_t Readd(intptr_t, double*, int64_t) { return 0; }

EXPORT void GetFormatInfo(intptr_t, char* block)
{
    std::snprintf(block, 128, "VRAW");
    std::snprintf(block + 128, 128, "16-bit");
}

EXPORT void SetLogCallback(taviro::VUDA::LogCallback callback) { logCallback = callback; }
