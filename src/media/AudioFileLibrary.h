#pragma once
// The one facade through which every audio file is opened: VUDA::Factory.
// Two back ends stand behind it, both bound at run time: libsndfile (code
// 1000, through the Sndfile singleton) and the maker's own audio-file
// library VUDA (code 2000, a shared object "VUDA.bundle" in the resources
// folder, absent on most machines). A file opens on whichever back end
// takes it; the caller gets an AudioFileHandle that says which one owns it
// and dispatches reads and seeks on that code itself (the helpers at the end
// of this header do that in one place). Writing needs libsndfile.
//
// Binding runs once on the main thread at start-up; afterwards open, close
// and the helpers take no lock and may be called from any thread. A handle
// is used by one thread at a time.
#include "base/Singleton.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include <sndfile.h>

namespace taviro {

constexpr int32_t audioBackEndNone = 0;
constexpr int32_t audioBackEndSndfile = 1000;
constexpr int32_t audioBackEndVUDA = 2000;

// Open modes of VUDA::Factory::open. Bit 16 may be added to the read mode.
constexpr uint32_t audioOpenRead = 1;
constexpr uint32_t audioOpenWrite = 2;
constexpr uint32_t audioOpenReadWrite = 3;
constexpr uint32_t audioOpenReadStreamed = 65537;

struct AudioFileLoop {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t count = 0;
    uint8_t mode = 0;  // 0 none, 1 forward, 2 backward, 3 alternating
    uint8_t padding[7] = {};
};

// The description an open fills: the caller owns it, zeroes it and, for a
// write open, sets sample rate, channels and format first. The layout is
// fixed (the VUDA library fills it too).
struct AudioFileInfo {
    SF_INFO sf{};  // frames, samplerate, channels, format, sections, seekable
    uint8_t reserved1[32] = {};
    uint8_t reserved2 = 0;
    uint8_t baseNote = 0;
    int8_t detune = 0;
    uint8_t keyLow = 0;
    uint8_t keyHigh = 0;
    uint8_t velocityLow = 0;
    uint8_t velocityHigh = 0;
    uint8_t loopCount = 0;
    int32_t gain = 0;
    uint8_t reserved3[244] = {};
    union Tail {
        AudioFileLoop loops[16];
        struct {
            uint8_t shared[256];
            char formatInfo[2][128];  // VUDA's format texts (back end 2000)
        } vuda;
        Tail() : loops() {}
    } tail;

    AudioFileLoop* loops() { return tail.loops; }
};

static_assert(sizeof(AudioFileInfo) == 832);
static_assert(offsetof(AudioFileInfo, baseNote) == 65);
static_assert(offsetof(AudioFileInfo, gain) == 72);
static_assert(offsetof(AudioFileInfo, tail) == 320);
static_assert(offsetof(AudioFileInfo, tail.vuda.formatInfo) == 576);

// An open audio file of either back end; made by open, deleted by close.
struct AudioFileHandle {
    uint64_t reserved = 1;
    uint8_t* conversionBuffer = nullptr;
    void** channelBuffers = nullptr;
    int32_t backEnd = audioBackEndNone;
    intptr_t nativeHandle = 0;  // SNDFILE* (1000) or the VUDA handle (2000)

    SNDFILE* sndfile() const { return reinterpret_cast<SNDFILE*>(nativeHandle); }
};

// Called by the VUDA library with its log texts: level 0 info, 3 error.
extern "C" void vudaLogCallback(const char* text, int32_t level);

namespace VUDA {

// The library's nine entry points; null until bound.
using Handle = intptr_t;
using OpenFn = Handle (*)(const char* path, AudioFileInfo* info, uint32_t mode);
using CloseFn = void (*)(Handle handle);
using SeekFn = int64_t (*)(Handle handle, int64_t frame, int32_t origin);
using ReadsFn = int64_t (*)(Handle handle, int16_t* buffer, int64_t frames);
using ReadiFn = int64_t (*)(Handle handle, int32_t* buffer, int64_t frames);
using ReadfFn = int64_t (*)(Handle handle, float* buffer, int64_t frames);
using ReaddFn = int64_t (*)(Handle handle, double* buffer, int64_t frames);
using GetFormatInfoFn = void (*)(Handle handle, char* block);
using LogCallback = void (*)(const char* text, int32_t level);
using SetLogCallbackFn = void (*)(LogCallback callback);

extern OpenFn Open;
extern CloseFn Close;
extern SeekFn Seek;
extern ReadsFn Reads;
extern ReadiFn Readi;
extern ReadfFn Readf;
extern ReaddFn Readd;
extern GetFormatInfoFn GetFormatInfo;
extern SetLogCallbackFn SetLogCallback;

class Factory : public Singleton<Factory> {
public:
    ~Factory() override;

    // Binds VUDA and libsndfile; run once at start-up on the main thread
    // (later calls do nothing).
    void load();
    // A new handle for the file, or null (errno then holds the system's
    // reason, when it gave one); fills info. Any thread.
    AudioFileHandle* open(const std::string& path, AudioFileInfo* info, uint32_t mode);
    // Closes the file on its back end and deletes the handle; null is fine.
    void close(AudioFileHandle* handle);

    bool isVUDALoaded() const { return vudaLoaded; }
    bool isSndfileLoaded() const { return sndfileLoaded; }
    // True when at least one back end can open files.
    bool anyLoaded() const { return vudaLoaded || sndfileLoaded; }

    // The folder that holds the library bundles ("VUDA.bundle"): by default
    // the "resources" folder beside the shared object holding this code.
    static void setResourcesFolder(const std::string& folder);
    static std::string resourcesFolder();

    void* bundle = nullptr;
    bool vudaLoaded = false;
    bool sndfileLoaded = false;

private:
    friend class Singleton<Factory>;
    Factory() = default;
    bool loadDone_ = false;
};

}  // namespace VUDA

// The message start-up shows when neither library could be bound.
constexpr const char* noAudioLibraryMessage = "VUDA nor libsndfile found!, Please Reinstall Modlet!";

// Dispatch on a handle's back end. A handle of any other back end reads
// nothing and seeks nowhere. Any thread, one thread per handle.
int64_t audioReadFloatFrames(AudioFileHandle* handle, float* buffer, int64_t frames);
int64_t audioReadShortFrames(AudioFileHandle* handle, int16_t* buffer, int64_t frames);
// -1 on failure.
int64_t audioSeekFrame(AudioFileHandle* handle, int64_t frame);
// Writes interleaved float samples (libsndfile only; others drop them).
int64_t audioWriteFloatSamples(AudioFileHandle* handle, const float* samples, int64_t count);
int64_t audioWriteFloatFrames(AudioFileHandle* handle, const float* frames, int64_t count);
// Closes the file under a libsndfile handle and leaves the handle, of no
// back end, for Factory::close to delete. The thread that owns the handle.
void audioCloseKeepingHandle(AudioFileHandle* handle);
// sf_command on a libsndfile handle; 0 for other back ends.
int audioCommand(AudioFileHandle* handle, int command, void* data, int size);

// The most frames a file of this size can hold: plain encodings no more
// than their bytes allow, compressed ones within a ratio no codec reaches.
// Header frame counts above it are not believed. Pure.
int64_t plausibleFrameCount(const AudioFileInfo& info, uint64_t fileSize);

// Bytes one stored sample takes in the file for the plain encodings; 0 for
// compressed or unknown ones. Pure.
int storedSampleBytes(int format);

// True when the format's sample subtype is float or double.
inline bool isFloatingSubtype(int format) { return ((format & 0xFFFF) & ~1) == 6; }

}  // namespace taviro
