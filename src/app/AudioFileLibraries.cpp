#include "app/AudioFileLibraries.h"

#include "app/settings/UserFolders.h"
#include "core/base/Log.h"

#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace taviro {
namespace {

struct Paths {
    std::mutex mutex;
    std::string maker;
    std::string sndfile;
};

Paths& paths()
{
    static Paths p;
    return p;
}

using LogCallbackSetter = void (*)(void (*)(const char*, int));

}  // namespace

extern "C" void vudaLogCallback(const char* text, int level)
{
    if (level == 3)
        LOG_E << "VUDA:" << (text ? text : "");
    else if (level == 0)
        LOG_I << "VUDA:" << (text ? text : "");
}

void AudioFileLibraries::setLibraryPaths(const std::string& makerPath, const std::string& sndfilePath)
{
    Paths& p = paths();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.maker = makerPath;
    p.sndfile = sndfilePath;
}

AudioFileLibraries::~AudioFileLibraries() { release(); }

bool AudioFileLibraries::bind(const std::string& resourcesFolder)
{
    bindMaker(resourcesFolder);
    bindSndfile();
    return makerAvailable_ || sndfileAvailable_;
}

void AudioFileLibraries::bindMaker(const std::string& resourcesFolder)
{
    std::string location;
    {
        Paths& p = paths();
        std::lock_guard<std::mutex> lock(p.mutex);
        location = p.maker;
    }
    if (location.empty() && !resourcesFolder.empty())
        location = resourcesFolder + "/VUDA.bundle";
    if (location.empty() || !fileExists(location)) {
        LOG_E << "bundleURL failed for VUDA mainBundle";
        return;
    }
    makerHandle_ = ::dlopen(location.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!makerHandle_) {
        LOG_E << "CFBundleCreate failed for VUDA";
        return;
    }
    LOG_I << "VUDA loaded";
    makerAvailable_ = true;
    for (int i = 0; i < makerEntryPointCount; ++i) {
        maker_[i] = ::dlsym(makerHandle_, makerEntryPoints[i]);
        if (!maker_[i]) {
            LOG_E << "CFBundleGetFunctionPointerForName failed for " << makerEntryPoints[i];
            makerAvailable_ = false;
        }
    }
    if (void* setter = maker_[makerEntryPointCount - 1])
        reinterpret_cast<LogCallbackSetter>(setter)(&vudaLogCallback);
}

void AudioFileLibraries::bindSndfile()
{
    std::string name;
    {
        Paths& p = paths();
        std::lock_guard<std::mutex> lock(p.mutex);
        name = p.sndfile;
    }
    if (name.empty())
        name = "libsndfile.so.1";
    sndfileHandle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!sndfileHandle_) {
        LOG_E << "CFBundleCreate failed for libsndfile";
        return;
    }
    bool all = true;
    for (int i = 0; i < sndfileFunctionCount; ++i) {
        sndfile_[i] = ::dlsym(sndfileHandle_, sndfileFunctions[i]);
        if (!sndfile_[i]) {
            LOG_E << "CFBundleGetFunctionPointerForName failed for " << sndfileFunctions[i];
            all = false;
        }
    }
    if (all)
        LOG_I << "Success attaching to " << name;
    sndfileAvailable_ = all;
}

void* AudioFileLibraries::sndfileFunction(const char* name) const
{
    for (int i = 0; i < sndfileFunctionCount; ++i)
        if (std::strcmp(sndfileFunctions[i], name) == 0)
            return sndfile_[i];
    return nullptr;
}

void AudioFileLibraries::release()
{
    std::memset(maker_, 0, sizeof maker_);
    std::memset(sndfile_, 0, sizeof sndfile_);
    makerAvailable_ = sndfileAvailable_ = false;
    if (makerHandle_)
        ::dlclose(makerHandle_);
    if (sndfileHandle_)
        ::dlclose(sndfileHandle_);
    makerHandle_ = sndfileHandle_ = nullptr;
}

}  // namespace taviro
