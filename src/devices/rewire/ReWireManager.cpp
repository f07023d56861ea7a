#include "devices/rewire/ReWireManager.h"

#include "settings/ConfigStore.h"
#include "settings/UserFolders.h"
#include "core/CoreServices.h"
#include "base/Log.h"
#include "devices/rewire/ReWireDevice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace taviro {

namespace {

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

std::atomic<unsigned> closePause{100};

// Rounds of waiting for the connected applications before the mixer is
// closed anyway: a shutdown must end even when an application never lets go.
constexpr int closeRounds = 10;

// An internal result: the failure was already reported.
constexpr int32_t reported = -1000;

const std::string rule(79, '-');

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;  // follows links, as aliases are followed
}

}  // namespace

void ReWireManager::setSearchFolders(const std::vector<std::string>& folders)
{
    SearchFolders& s = searchFolders();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.set = !folders.empty();
    s.folders = folders;
}

void ReWireManager::setClosePauseMilliseconds(unsigned milliseconds) { closePause.store(milliseconds); }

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
                folders.push_back(base + "/Propellerhead Software/ReWire");
        }
    }
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + bundleName;
        if (exists(candidate)) {
            location = candidate;
            return true;
        }
    }
    return false;
}

ReWireManager::~ReWireManager() { close(); }

void ReWireManager::init(bool& pluginMode, GuiIdleGenerator* appIdle)
{
    int enabled = 1;
    int override_ = 0;
    readConfigInt("ReWireMixer.enabled", enabled);
    readConfigInt("Plugin.ReWireMixerVSTOverride", override_);
    if (override_ != 0) {
        LOG_I << "ReWireMixerVSTOverride is enabled";
        pluginMode = false;
    }
    if (pluginMode || enabled == 0)
        return;
    if (ReWireManager* manager = getInstance())
        manager->start(appIdle);
}

void ReWireManager::start(GuiIdleGenerator* appIdle)
{
    bufferSize = 256;
    sampleRate = 44100;
    LOG_I << "ReWireManager::init() in";
    deviceCount = 0;
    infos.clear();
    eventBuffer_.reset();
    eventBufferCount_ = 0;
    if (appIdle && !idle_) {
        idle_ = appIdle;
        appIdle->addListener(this);
    }
    LOG_I << "ReWireManager Starting ReWire!";
    const int32_t code = bindAndOpen();
    char text[128];
    switch (code) {
    case 1:
        if (!enumerate()) {
            LOG_E << "mixerStartup error! closing";
            closeMixer();
            LOG_E << "ReWireManager MixerStartup failed!";
        }
        break;
    case 7:
    case reported:
        break;
    case 100:
        LOG_E << "ReWire not installed";
        break;
    case 101:
        LOG_E << "ReWire shared component update required";
        break;
    default:
        std::snprintf(text, sizeof text, "Unable to open ReWire subsystem, error: %d", code);
        LOG_E << text;
        if (code != 6 && code != 9)
            services::showMessage(text, 0);
        break;
    }
    LOG_I << "ReWireManager::init() out";
}

int32_t ReWireManager::bindAndOpen()
{
    ReWireLibrary& lib = ReWireLibrary::instance();
    if (lib.isBound())
        return 6;
    if (lib.hasBundle()) {
        ++lib.referenceCount();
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
            return 100;
        if (!lib.loadBundle(location))
            return 9;
        const uint32_t version = lib.bundleVersion();
        if ((version >> 24) != 1 || (version & (1u << 23)) == 0) {
            LOG_E << "ReWire shared component update required";
            return reported;
        }
        lib.referenceCount() = 1;
    }
    int32_t code = 101;
    if (lib.bindEntries()) {
        const uint32_t record[4] = {16, 12, sampleRate, bufferSize};
        code = lib.open(3000000, record);
    }
    if (code != 1) {
        lib.clearEntries();
        if (--lib.referenceCount() <= 0)
            lib.releaseBundle();
    }
    return code;
}

bool ReWireManager::enumerate()
{
    ReWireLibrary& lib = ReWireLibrary::instance();
    mixerOpen = true;
    int32_t count = 0;
    if (lib.getDeviceCount(&count) != 1)
        return false;
    count = std::clamp(count, 0, 256);
    deviceCount = static_cast<uint32_t>(count);
    LOG_I << "Enumeration ReWire Devices:";
    infos.assign(deviceCount, ReWireDeviceInfo());
    for (uint32_t i = 0; i < deviceCount; ++i) {
        infos[i].reset();
        if (lib.getDeviceInfo(i, &infos[i]) != 1) {
            LOG_E << "Failed to get information about ReWire device!";
            return false;
        }
    }
    uint32_t largest = 0;
    for (uint32_t i = 0; i < deviceCount; ++i) {
        LOG_I << rule;
        auto e = std::make_unique<ReWireDeviceEntry>();
        e->name = infos[i].name();
        LOG_I << "Name:" << e->name;
        LOG_I << "Channels:" << infos[i].channelCount();
        largest = std::max(largest, infos[i].maxEventsPerBlock());
        if (e->name == "Taviro Modlet Device")
            e->listed = false;
        entries.push_back(std::move(e));
    }
    if (largest > 0) {
        eventBuffer_ = std::make_unique<ReWireEvent[]>(largest);
        eventBufferCount_ = largest;
    }
    return true;
}

std::vector<ReWireManager::ListedDevice> ReWireManager::listedDevices() const
{
    std::vector<ListedDevice> rows;
    if (!mixerOpen)
        return rows;
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const ReWireDeviceInfo* device = info(i);
        if (entries[i] && entries[i]->listed)
            rows.push_back({entries[i]->name, device ? device->channelCount() : 0u});
    }
    return rows;
}

void ReWireManager::setAudioInfo(uint32_t rate, uint32_t frames)
{
    if (!mixerOpen)
        return;
    sampleRate = rate;
    bufferSize = frames;
    const uint32_t record[3] = {12, rate, frames};
    ReWireLibrary::instance().setAudioInfo(record);
}

void ReWireManager::onGuiIdle(double)
{
    if (!mixerOpen)
        return;
    ReWireLibrary& lib = ReWireLibrary::instance();
    const int32_t r = lib.idle();
    if (r != 1) {
        LOG_E << "RWMIdle:" << r;
        return;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        ReWireDeviceEntry& e = *entries[i];
        if (e.owner) {
            if (e.owner->isOpen() && !e.owner->isRunning())
                e.owner->driveDevice(e.owner->blockFrames());
            continue;
        }
        if (!e.handle)
            continue;
        idleInput_ = ReWireDriveInput();
        idleInput_.eventCapacity = 2;
        idleInput_.events = idleEvents_;
        idleInput_.frames = bufferSize;
        idleInput_.playMode = 0;
        idleInput_.tempo = 120000;
        idleInput_.numerator = 4;
        idleInput_.denominator = 4;
        idleOutput_ = ReWireDriveOutput();
        idleOutput_.eventCapacity = eventBuffer_ ? std::min(infos[i].maxEventsPerBlock(), eventBufferCount_) : 0;
        idleOutput_.events = eventBuffer_.get();
        const int32_t d = lib.driveAudio(e.handle, &idleInput_, &idleOutput_);
        if (d != 1)
            LOG_E << e.name << " managerIdle ReWire Error:" << d;
    }
}

void ReWireManager::close()
{
    LOG_I << "ReWireManager::close() in";
    ReWireLibrary& lib = ReWireLibrary::instance();
    for (auto& e : entries) {
        if (!e->handle)
            continue;
        bool ok = false;
        const int32_t r = lib.isCloseDeviceOK(e->handle, &ok);
        if (r != 1 || !ok) {
            LOG_E << e->name << " close error !closeOk";
            if (r != 1) {
                char text[128];
                std::snprintf(text, sizeof text, "%s Failed to stop, error:%d", e->name.c_str(), r);
                services::showMessage(text, 0);
            }
            continue;
        }
        const int32_t c = lib.closeDevice(e->handle);
        if (c == 1)
            e->handle = 0;
        else
            LOG_E << e->name << " close error:" << c;
    }
    closeMixer();
    if (idle_) {
        idle_->removeListener(this);
        idle_ = nullptr;
    }
    LOG_I << "ReWireManager::close() out";
}

void ReWireManager::closeMixer()
{
    if (!mixerOpen)
        return;
    ReWireLibrary& lib = ReWireLibrary::instance();
    auto idlePasses = [this] {
        for (int i = 0; i < 30; ++i) {
            onGuiIdle(0.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(closePause.load()));
        }
    };
    for (int round = 0;; ++round) {
        bool ok = false;
        int32_t r = lib.isCloseOK(&ok);
        if (r == 1 && ok) {
            LOG_I << "ReWire MixerClosing done1";
            break;
        }
        if (r == 200) {
            LOG_E << "kReWireImplError_ReWireNotOpen)";
            break;
        }
        idlePasses();
        ok = false;
        r = lib.isCloseOK(&ok);
        if (r == 1 && ok) {
            LOG_I << "ReWire MixerClosing done2";
        } else {
            idlePasses();
            ok = false;
            r = lib.isCloseOK(&ok);
            if (r == 1 && ok)
                LOG_I << "ReWire MixerClosing done2";
        }
        ok = false;
        r = lib.isCloseOK(&ok);
        if (r == 1 && ok)
            break;
        if (round + 1 >= closeRounds) {
            LOG_E << "ReWireManager: the connected applications did not let the mixer close; closing it anyway";
            break;
        }
        if (r == 1) {
            LOG_E << "Modlet cannot shutdown. Please quit any connected applications.";
            services::showMessage("Modlet cannot shutdown. Please quit any connected applications.", 0);
        }
    }
    const int32_t c = lib.close();
    if (c == 1) {
        lib.clearEntries();
        if (--lib.referenceCount() <= 0)
            lib.releaseBundle();
    } else {
        LOG_E << "Rewire close error:" << c;
    }
    eventBuffer_.reset();
    eventBufferCount_ = 0;
    infos.clear();
    mixerOpen = false;
    entries.clear();
    deviceCount = 0;
}

}  // namespace taviro
