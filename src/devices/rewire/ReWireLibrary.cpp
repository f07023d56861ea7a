#include "devices/rewire/ReWireLibrary.h"

#include <algorithm>
#include <dlfcn.h>

namespace taviro {

uint32_t ReWireDeviceInfo::channelCount() const { return std::min<uint32_t>(u32(36), 256); }

uint32_t ReWireDeviceInfo::maxEventsPerBlock() const
{
    // A bound on what one exchange can return, whatever the library says.
    return std::min<uint32_t>(u32(8280), 65536);
}

std::string ReWireDeviceInfo::text(size_t offset, size_t length) const
{
    const char* p = reinterpret_cast<const char*>(bytes + offset);
    size_t n = 0;
    while (n < length && p[n])
        ++n;
    return std::string(p, n);
}

const char* const ReWireLibrary::entryNames[ReWireEntry::count] = {
    "RWM2OpenImp",          "RWM2IsCloseOKImp",           "RWM2CloseImp",          "RWM2GetDeviceCountImp",
    "RWM2GetDeviceInfoImp", "RWM2GetDeviceInfoByHandleImp", "RWM2OpenDeviceImp",   "RWM2IsCloseDeviceOKImp",
    "RWM2CloseDeviceImp",   "RWM2DriveAudioImp",          "RWM2IdleImp",           "RWM2LaunchPanelAppImp",
    "RWM2IsPanelAppLaunchedImp", "RWM2QuitPanelAppImp",   "RWM2GetEventInfoImp",   "RWM2GetEventBusInfoImp",
    "RWM2GetEventChannelInfoImp", "RWM2GetControllerInfoImp", "RWM2GetNoteInfoImp", "RWM2SetAudioInfoImp"};

ReWireLibrary& ReWireLibrary::instance()
{
    static ReWireLibrary library;
    return library;
}

bool ReWireLibrary::loadBundle(const std::string& path)
{
    if (bundle_)
        return true;
    bundle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return bundle_ != nullptr;
}

uint32_t ReWireLibrary::bundleVersion() const
{
    if (!bundle_)
        return 0;
    const auto* v = static_cast<const uint32_t*>(::dlsym(bundle_, "RWBundleVersion"));
    return v ? *v : 0;
}

bool ReWireLibrary::bindEntries()
{
    if (!bundle_)
        return false;
    void* found[ReWireEntry::count] = {};
    for (int i = 0; i < ReWireEntry::count; ++i) {
        found[i] = ::dlsym(bundle_, entryNames[i]);
        if (!found[i])
            return false;
    }
    std::copy(std::begin(found), std::end(found), entries_);
    return true;
}

void ReWireLibrary::clearEntries() { std::fill(std::begin(entries_), std::end(entries_), nullptr); }

void ReWireLibrary::releaseBundle()
{
    clearEntries();
    if (bundle_)
        ::dlclose(bundle_);
    bundle_ = nullptr;
    references_ = 0;
}

namespace {
template <class F>
F entry(void* const* entries, int which)
{
    return reinterpret_cast<F>(entries[which]);
}
}  // namespace

#define REWIRE_CALL(which, Type, ...)                                     \
    do {                                                                  \
        auto f = entry<Type>(entries_, ReWireEntry::which);               \
        return f ? f(__VA_ARGS__) : reWireNotBound;                       \
    } while (0)

int32_t ReWireLibrary::open(int32_t code, const uint32_t* record)
{
    REWIRE_CALL(open, int32_t (*)(int32_t, const uint32_t*), code, record);
}
int32_t ReWireLibrary::isCloseOK(bool* ok) { REWIRE_CALL(isCloseOK, int32_t (*)(bool*), ok); }
int32_t ReWireLibrary::close() { REWIRE_CALL(close, int32_t (*)()); }
int32_t ReWireLibrary::getDeviceCount(int32_t* count) { REWIRE_CALL(getDeviceCount, int32_t (*)(int32_t*), count); }
int32_t ReWireLibrary::getDeviceInfo(uint32_t index, ReWireDeviceInfo* info)
{
    REWIRE_CALL(getDeviceInfo, int32_t (*)(uint32_t, void*), index, info ? info->bytes : nullptr);
}
int32_t ReWireLibrary::openDevice(uint32_t index, uint64_t* handle)
{
    REWIRE_CALL(openDevice, int32_t (*)(uint32_t, uint64_t*), index, handle);
}
int32_t ReWireLibrary::isCloseDeviceOK(uint64_t handle, bool* ok)
{
    REWIRE_CALL(isCloseDeviceOK, int32_t (*)(uint64_t, bool*), handle, ok);
}
int32_t ReWireLibrary::closeDevice(uint64_t handle) { REWIRE_CALL(closeDevice, int32_t (*)(uint64_t), handle); }
int32_t ReWireLibrary::driveAudio(uint64_t handle, ReWireDriveInput* input, ReWireDriveOutput* output)
{
    REWIRE_CALL(driveAudio, int32_t (*)(uint64_t, ReWireDriveInput*, ReWireDriveOutput*), handle, input, output);
}
int32_t ReWireLibrary::idle() { REWIRE_CALL(idle, int32_t (*)()); }
int32_t ReWireLibrary::launchPanelApp(uint64_t handle) { REWIRE_CALL(launchPanelApp, int32_t (*)(uint64_t), handle); }
int32_t ReWireLibrary::isPanelAppLaunched(uint64_t handle, bool* launched)
{
    REWIRE_CALL(isPanelAppLaunched, int32_t (*)(uint64_t, bool*), handle, launched);
}
int32_t ReWireLibrary::quitPanelApp(uint64_t handle) { REWIRE_CALL(quitPanelApp, int32_t (*)(uint64_t), handle); }
int32_t ReWireLibrary::getEventInfo(uint64_t handle, void* record)
{
    REWIRE_CALL(getEventInfo, int32_t (*)(uint64_t, void*), handle, record);
}
int32_t ReWireLibrary::getEventBusInfo(uint64_t handle, uint16_t bus, void* record)
{
    REWIRE_CALL(getEventBusInfo, int32_t (*)(uint64_t, uint16_t, void*), handle, bus, record);
}
int32_t ReWireLibrary::getEventChannelInfo(uint64_t handle, const ReWireEventTarget* target, void* record)
{
    REWIRE_CALL(getEventChannelInfo, int32_t (*)(uint64_t, const ReWireEventTarget*, void*), handle, target, record);
}
int32_t ReWireLibrary::setAudioInfo(const uint32_t* record)
{
    REWIRE_CALL(setAudioInfo, int32_t (*)(const uint32_t*), record);
}

#undef REWIRE_CALL

}  // namespace taviro
