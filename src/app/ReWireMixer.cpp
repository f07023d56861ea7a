#include "app/ReWireMixer.h"

#include "app/AppToolkit.h"
#include "app/settings/UserFolders.h"
#include "core/base/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace taviro {
namespace {

enum Entry : int {
    openImp = 0,
    isCloseOKImp,
    closeImp,
    getDeviceCountImp,
    getDeviceInfoImp,
    getDeviceInfoByHandleImp,
    openDeviceImp,
    isCloseDeviceOKImp,
    closeDeviceImp,
    driveAudioImp,
    idleImp,
};

using OpenFunction = int32_t (*)(int32_t code, const int32_t* openRecord);
using CountFunction = int32_t (*)(int32_t* count);
using InfoFunction = int32_t (*)(int32_t index, void* record);
using VoidFunction = void (*)();

struct SearchFolders {
    std::mutex mutex;
    bool set = false;
    std::vector<std::string> folders;
};

SearchFolders& searchFolders()
{
    static SearchFolders s;
    return s;
}

int32_t readInt32(const unsigned char* p)
{
    int32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

const char* const ReWireMixer::entryPointNames[ReWireMixer::entryPointCount] = {
    "RWM2OpenImp",          "RWM2IsCloseOKImp",           "RWM2CloseImp",          "RWM2GetDeviceCountImp",
    "RWM2GetDeviceInfoImp", "RWM2GetDeviceInfoByHandleImp", "RWM2OpenDeviceImp",   "RWM2IsCloseDeviceOKImp",
    "RWM2CloseDeviceImp",   "RWM2DriveAudioImp",          "RWM2IdleImp",           "RWM2LaunchPanelAppImp",
    "RWM2IsPanelAppLaunchedImp", "RWM2QuitPanelAppImp",   "RWM2GetEventInfoImp",   "RWM2GetEventBusInfoImp",
    "RWM2GetEventChannelInfoImp", "RWM2GetControllerInfoImp", "RWM2GetNoteInfoImp", "RWM2SetAudioInfoImp"};

void ReWireMixer::setSearchFolders(const std::vector<std::string>& folders)
{
    SearchFolders& s = searchFolders();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.set = true;
    s.folders = folders;
}

bool findReWireFolder(const std::string& bundleName, std::string& location)
{
    std::vector<std::string> folders;
    {
        SearchFolders& s = searchFolders();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.set)
            folders = s.folders;
    }
    if (folders.empty()) {
        for (int domain : {FolderDomain::local, FolderDomain::network}) {
            std::string base;
            if (getSystemFolder(FolderKind::applicationSupport, domain, base))
                folders.push_back(base + "/ReWire Library/ReWire");
        }
    }
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + bundleName;
        if (fileExists(candidate)) {
            location = candidate;
            return true;
        }
    }
    return false;
}

ReWireMixer::~ReWireMixer()
{
    if (idle_)
        idle_->removeListener(this);
    closeMixer();
}

void ReWireMixer::onGuiIdle(double)
{
    if (open && entry_[idleImp])
        reinterpret_cast<VoidFunction>(entry_[idleImp])();
}

int32_t ReWireMixer::openLibrary()
{
    if (entry_[openImp])
        return ReWireOpenResult::alreadyBound;
    if (library_) {
        ++useCount_;
    } else {
        std::string location;
        bool found = false;
        for (const char* name : {"ReWire Debugging.bundle", "ReWire Testing.bundle", "ReWire.bundle"}) {
            if (findReWireFolder(name, location)) {
                found = true;
                break;
            }
        }
        if (!found)
            return ReWireOpenResult::notInstalled;
        library_ = ::dlopen(location.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library_)
            return ReWireOpenResult::bundleNotLoadable;
        const auto* version = static_cast<const uint32_t*>(::dlsym(library_, "RWBundleVersion"));
        const uint32_t v = version ? *version : 0;
        useCount_ = 1;
        if ((v >> 24) != 0x01 || (v & (1u << 23)) == 0)
            return ReWireOpenResult::updateRequired;
    }
    bool missing = false;
    for (int i = 0; i < entryPointCount; ++i) {
        entry_[i] = ::dlsym(library_, entryPointNames[i]);
        if (!entry_[i] && i != idleImp)
            missing = true;
    }
    int32_t result = ReWireOpenResult::updateRequired;
    if (!missing) {
        const int32_t record[4] = {16, 12, sampleRate, blockSize};
        result = reinterpret_cast<OpenFunction>(entry_[openImp])(3000000, record);
    }
    if (missing || result != ReWireOpenResult::opened) {
        std::memset(entry_, 0, sizeof entry_);
        if (--useCount_ <= 0) {
            ::dlclose(library_);
            library_ = nullptr;
            useCount_ = 0;
        }
    }
    return result;
}

bool ReWireMixer::readDevices()
{
    open = true;
    int32_t count = 0;
    if (reinterpret_cast<CountFunction>(entry_[getDeviceCountImp])(&count) != 1)
        return false;
    deviceCount = count;
    LOG_I << "Enumeration ReWire Devices:";
    if (count <= 0)
        return true;
    deviceInfo_ = std::make_unique<unsigned char[]>(deviceInfoSize * static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        unsigned char* record = deviceInfo_.get() + deviceInfoSize * static_cast<size_t>(i);
        std::memset(record, 0, deviceInfoSize);
        const int32_t size = static_cast<int32_t>(deviceInfoSize);
        std::memcpy(record, &size, sizeof size);
        if (reinterpret_cast<InfoFunction>(entry_[getDeviceInfoImp])(i, record) != 1) {
            LOG_E << "Failed to get information about ReWire device!";
            return false;
        }
    }
    int32_t largest = 0;
    for (int32_t i = 0; i < count; ++i) {
        const unsigned char* record = deviceInfo_.get() + deviceInfoSize * static_cast<size_t>(i);
        LOG_I << std::string(79, '-');
        ReWireDeviceEntry entry;
        // The name field is 32 bytes; never read past it.
        entry.name.assign(reinterpret_cast<const char*>(record + 4), strnlen(reinterpret_cast<const char*>(record + 4), 32));
        LOG_I << "Name:" << entry.name;
        LOG_I << "Channels:" << readInt32(record + 36);
        largest = std::max(largest, readInt32(record + 8280));
        if (entry.name == "Taviro Modlet Device")
            entry.offered = false;
        devices.push_back(entry);
    }
    if (largest > 0) {
        channelRecordCount = static_cast<size_t>(largest);
        channelRecords_ = std::make_unique<unsigned char[]>(24 * channelRecordCount);
    }
    return true;
}

void ReWireMixer::start(GuiIdleGenerator* idle)
{
    blockSize = 256;
    sampleRate = 44100;
    LOG_I << "ReWireManager::init() in";
    deviceCount = 0;
    deviceInfo_.reset();
    channelRecords_.reset();
    channelRecordCount = 0;
    if (idle && !idle_) {
        idle_ = idle;
        idle->addListener(this);
    }
    LOG_I << "ReWireManager Starting ReWire!";
    const int32_t result = openLibrary();
    char text[128];
    switch (result) {
    case ReWireOpenResult::opened:
        if (!readDevices()) {
            LOG_E << "mixerStartup error! closing";
            closeMixer();
            LOG_E << "ReWireManager MixerStartup failed!";
        }
        break;
    case ReWireOpenResult::notOpened:
        break;
    case ReWireOpenResult::alreadyBound:
    case ReWireOpenResult::bundleNotLoadable:
        std::snprintf(text, sizeof text, "Unable to open ReWire subsystem, error: %d", result);
        LOG_E << text;
        break;
    case ReWireOpenResult::notInstalled:
        LOG_E << "ReWire not installed";
        break;
    case ReWireOpenResult::updateRequired:
        LOG_E << "ReWire shared component update required";
        break;
    default:
        std::snprintf(text, sizeof text, "Unable to open ReWire subsystem, error: %d", result);
        LOG_E << text;
        showMessageBox(text, 0);
        break;
    }
    LOG_I << "ReWireManager::init() out";
}

void ReWireMixer::closeMixer()
{
    if (library_ && entry_[closeImp])
        reinterpret_cast<VoidFunction>(entry_[closeImp])();
    std::memset(entry_, 0, sizeof entry_);
    if (library_ && --useCount_ <= 0) {
        ::dlclose(library_);
        library_ = nullptr;
        useCount_ = 0;
    }
    open = false;
    devices.clear();
    deviceInfo_.reset();
    channelRecords_.reset();
    channelRecordCount = 0;
    deviceCount = 0;
}

}  // namespace taviro
