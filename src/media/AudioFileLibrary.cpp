#include "media/AudioFileLibrary.h"

#include "base/Log.h"
#include "media/Sndfile.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace taviro {

extern "C" void vudaLogCallback(const char* text, int32_t level)
{
    if (!text)
        text = "";
    if (level == 3)
        LOG_E << "VUDA:" << text;
    else if (level == 0)
        LOG_I << "VUDA:" << text;
}

namespace VUDA {

OpenFn Open = nullptr;
CloseFn Close = nullptr;
SeekFn Seek = nullptr;
ReadsFn Reads = nullptr;
ReadiFn Readi = nullptr;
ReadfFn Readf = nullptr;
ReaddFn Readd = nullptr;
GetFormatInfoFn GetFormatInfo = nullptr;
SetLogCallbackFn SetLogCallback = nullptr;

namespace {

std::mutex& folderMutex()
{
    static std::mutex m;
    return m;
}

std::string& folderOverride()
{
    static std::string folder;
    return folder;
}

bool isFolder(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "VUDA.bundle" is either the shared object itself or a folder holding
// "VUDA.so". Empty when there is none.
std::string bundleLibraryPath()
{
    const std::string folder = Factory::resourcesFolder();
    if (folder.empty())
        return {};
    const std::string bundle = folder + "/VUDA.bundle";
    if (isRegularFile(bundle))
        return bundle;
    if (isFolder(bundle) && isRegularFile(bundle + "/VUDA.so"))
        return bundle + "/VUDA.so";
    return {};
}

template <class Fn>
bool bindOne(void* library, const char* name, Fn& target)
{
    target = reinterpret_cast<Fn>(dlsym(library, name));
    if (!target) {
        LOG_E << "CFBundleGetFunctionPointerForName failed for " << name;
        return false;
    }
    return true;
}

void clearEntryPoints()
{
    Open = nullptr;
    Close = nullptr;
    Seek = nullptr;
    Reads = nullptr;
    Readi = nullptr;
    Readf = nullptr;
    Readd = nullptr;
    GetFormatInfo = nullptr;
    SetLogCallback = nullptr;
}

uint8_t loopModeCode(int mode, uint8_t previous)
{
    switch (mode) {
    case SF_LOOP_NONE: return 0;
    case SF_LOOP_FORWARD: return 1;
    case SF_LOOP_BACKWARD: return 2;
    case SF_LOOP_ALTERNATING: return 3;
    default: return previous;
    }
}

}  // namespace

void Factory::setResourcesFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(folderMutex());
    folderOverride() = folder;
}

std::string Factory::resourcesFolder()
{
    {
        std::lock_guard<std::mutex> lock(folderMutex());
        if (!folderOverride().empty())
            return folderOverride();
    }
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&vudaLogCallback), &self) == 0 || !self.dli_fname)
        return {};
    std::string path = self.dli_fname;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return "resources";
    return path.substr(0, slash) + "/resources";
}

Factory::~Factory()
{
    // A later start-up re-arms the singleton, so it could be bound again.
    if (Sndfile::exists())
        Sndfile::destroyInstance();
    if (bundle)
        dlclose(bundle);
    bundle = nullptr;
    clearEntryPoints();
}

void Factory::load()
{
    if (loadDone_)
        return;
    loadDone_ = true;
    const std::string library = bundleLibraryPath();
    if (library.empty()) {
        // The maker's library is not shipped on this platform; libsndfile
        // stands in, so its absence is no error.
        LOG_I << "bundleURL failed for VUDA mainBundle";
    } else if (!(bundle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL))) {
        LOG_E << "CFBundleCreate failed for VUDA";
    } else {
        LOG_I << "VUDA loaded";
        vudaLoaded = true;
        // Every missing name is reported, not only the first.
        if (!bindOne(bundle, "Open", Open))
            vudaLoaded = false;
        if (!bindOne(bundle, "Close", Close))
            vudaLoaded = false;
        if (!bindOne(bundle, "Seek", Seek))
            vudaLoaded = false;
        if (!bindOne(bundle, "Reads", Reads))
            vudaLoaded = false;
        if (!bindOne(bundle, "Readi", Readi))
            vudaLoaded = false;
        if (!bindOne(bundle, "Readf", Readf))
            vudaLoaded = false;
        if (!bindOne(bundle, "Readd", Readd))
            vudaLoaded = false;
        if (!bindOne(bundle, "GetFormatInfo", GetFormatInfo))
            vudaLoaded = false;
        if (!bindOne(bundle, "SetLogCallback", SetLogCallback))
            vudaLoaded = false;
        if (SetLogCallback)
            SetLogCallback(&vudaLogCallback);
    }
    Sndfile* sndfile = Sndfile::getInstance();
    sndfileLoaded = sndfile && sndfile->load() && sndfile->bound;
}

AudioFileHandle* Factory::open(const std::string& path, AudioFileInfo* info, uint32_t mode)
{
    auto* handle = new (std::nothrow) AudioFileHandle();
    if (!handle)
        return nullptr;
    Sndfile* sf = sndfileLoaded ? boundSndfile() : nullptr;
    // Why the open failed, kept for the caller across the logging below.
    int openError = errno;

    if (sf && info) {
        const int sfMode = mode == audioOpenWrite ? SFM_WRITE : mode == audioOpenReadWrite ? SFM_RDWR : SFM_READ;
        errno = 0;
        SNDFILE* file = sf->sf_open(path.c_str(), sfMode, &info->sf);
        openError = errno;
        if (file) {
            handle->backEnd = audioBackEndSndfile;
            handle->nativeHandle = reinterpret_cast<intptr_t>(file);
            if (!isFloatingSubtype(info->sf.format))
                sf->sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
            SF_INSTRUMENT instrument;
            std::memset(&instrument, 0, sizeof instrument);
            if (sf->sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE) {
                info->gain = instrument.gain;
                info->baseNote = static_cast<uint8_t>(instrument.basenote);
                info->detune = static_cast<int8_t>(instrument.detune);
                info->velocityLow = static_cast<uint8_t>(instrument.velocity_lo);
                info->velocityHigh = static_cast<uint8_t>(instrument.velocity_hi);
                info->keyLow = static_cast<uint8_t>(instrument.key_lo);
                info->keyHigh = static_cast<uint8_t>(instrument.key_hi);
                info->loopCount = static_cast<uint8_t>(instrument.loop_count);
                // libsndfile holds 16 loops, as many as the record has slots.
                const int loops = instrument.loop_count < 16 ? instrument.loop_count : 16;
                for (int i = 0; i < loops; ++i) {
                    AudioFileLoop& slot = info->loops()[i];
                    slot.start = instrument.loops[i].start;
                    slot.end = instrument.loops[i].end;
                    slot.count = instrument.loops[i].count;
                    slot.mode = loopModeCode(instrument.loops[i].mode, slot.mode);
                }
            }
            return handle;
        }
    }

    if (vudaLoaded && (mode & 1u) && info) {
        const Handle native = Open(path.c_str(), info, mode == audioOpenRead ? audioOpenReadStreamed : mode);
        if (native != 0) {
            handle->backEnd = audioBackEndVUDA;
            handle->nativeHandle = native;
            GetFormatInfo(native, info->tail.vuda.formatInfo[0]);
            return handle;
        }
    } else if (mode == audioOpenWrite) {
        if (!sf) {
            LOG_E << "libsndfile is not there, currently cannot write through VUDA";
        } else {
            char text[128];
            std::memset(text, 0, sizeof text);
            sf->sf_error_str(nullptr, text, sizeof text - 1);
            LOG_E << "::OpenHeader() VUDA::Factory::instance().open_read *" << path << "* failed with error: "
                  << sf->sf_error(nullptr) << " (" << text << ")";
        }
    }

    if (sf) {
        char log[1024];
        std::memset(log, 0, sizeof log);
        if (sf->sf_command(nullptr, SFC_GET_LOG_INFO, log, sizeof log) != 0) {
            log[sizeof log - 1] = '\0';
            LOG_I << "trying to extract some juice out of it from parsing log:";
            LOG_I << log;
            LOG_I << std::string(79, '-');
        }
    }
    delete handle;
    errno = openError;
    return nullptr;
}

void Factory::close(AudioFileHandle* handle)
{
    if (!handle)
        return;
    if (handle->backEnd == audioBackEndVUDA) {
        if (Close)
            Close(handle->nativeHandle);
    } else if (handle->backEnd == audioBackEndSndfile) {
        if (Sndfile* sf = boundSndfile())
            sf->sf_close(handle->sndfile());
    }
    if (handle->channelBuffers) {
        std::free(handle->channelBuffers[0]);
        std::free(handle->channelBuffers);
        handle->channelBuffers = nullptr;
    }
    delete[] handle->conversionBuffer;
    delete handle;
}

}  // namespace VUDA

int storedSampleBytes(int format)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG)
        return 0;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
    }
}

int64_t plausibleFrameCount(const AudioFileInfo& info, uint64_t fileSize)
{
    constexpr uint64_t maxCompressionRatio = 4096;
    const uint64_t channels = info.sf.channels > 0 ? static_cast<uint64_t>(info.sf.channels) : 1;
    const int bytes = storedSampleBytes(info.sf.format);
    const uint64_t limit = bytes > 0 ? fileSize / (channels * static_cast<uint64_t>(bytes))
                                     : fileSize * maxCompressionRatio / channels;
    return limit > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(limit);
}

int64_t audioReadFloatFrames(AudioFileHandle* handle, float* buffer, int64_t frames)
{
    if (!handle || frames <= 0)
        return 0;
    if (handle->backEnd == audioBackEndSndfile) {
        Sndfile* sf = boundSndfile();
        return sf ? sf->sf_readf_float(handle->sndfile(), buffer, frames) : 0;
    }
    if (handle->backEnd == audioBackEndVUDA)
        return VUDA::Readf ? VUDA::Readf(handle->nativeHandle, buffer, frames) : 0;
    return 0;
}

int64_t audioReadShortFrames(AudioFileHandle* handle, int16_t* buffer, int64_t frames)
{
    if (!handle || frames <= 0)
        return 0;
    if (handle->backEnd == audioBackEndSndfile) {
        Sndfile* sf = boundSndfile();
        return sf ? sf->sf_readf_short(handle->sndfile(), buffer, frames) : 0;
    }
    if (handle->backEnd == audioBackEndVUDA)
        return VUDA::Reads ? VUDA::Reads(handle->nativeHandle, buffer, frames) : 0;
    return 0;
}

int64_t audioSeekFrame(AudioFileHandle* handle, int64_t frame)
{
    if (!handle)
        return -1;
    if (handle->backEnd == audioBackEndSndfile) {
        Sndfile* sf = boundSndfile();
        return sf ? sf->sf_seek(handle->sndfile(), frame, SEEK_SET) : -1;
    }
    if (handle->backEnd == audioBackEndVUDA)
        return VUDA::Seek ? VUDA::Seek(handle->nativeHandle, frame, 0) : -1;
    return -1;
}

int64_t audioWriteFloatSamples(AudioFileHandle* handle, const float* samples, int64_t count)
{
    if (!handle || handle->backEnd != audioBackEndSndfile || count <= 0)
        return 0;
    Sndfile* sf = boundSndfile();
    return sf ? sf->sf_write_float(handle->sndfile(), samples, count) : 0;
}

int64_t audioWriteFloatFrames(AudioFileHandle* handle, const float* frames, int64_t count)
{
    if (!handle || handle->backEnd != audioBackEndSndfile || count <= 0)
        return 0;
    Sndfile* sf = boundSndfile();
    return sf ? sf->sf_writef_float(handle->sndfile(), frames, count) : 0;
}

void audioCloseKeepingHandle(AudioFileHandle* handle)
{
    if (!handle || handle->backEnd != audioBackEndSndfile)
        return;
    if (Sndfile* sf = boundSndfile())
        sf->sf_close(handle->sndfile());
    handle->backEnd = audioBackEndNone;
    handle->nativeHandle = 0;
}

int audioCommand(AudioFileHandle* handle, int command, void* data, int size)
{
    if (!handle || handle->backEnd != audioBackEndSndfile)
        return 0;
    Sndfile* sf = boundSndfile();
    return sf ? sf->sf_command(handle->sndfile(), command, data, size) : 0;
}

}  // namespace taviro
