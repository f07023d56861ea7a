#pragma once
// The ReWire mixer link: finds the mixer library at run time, checks its
// version, binds its entry points by name, opens it and lists the ReWire
// devices it reports. The library is not installed on Linux, so start-up
// normally ends at "ReWire not installed"; tests bind a stand-in library of
// their own. The devices subsystem builds its ReWire device modules on the
// list kept here. GUI thread.
#include "core/Clock.h"
#include "core/base/Singleton.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace taviro {

// One device the library reports.
struct ReWireDeviceEntry {
    std::string name;
    bool available = true;
    bool offered = true;  // false for our own device, which is never offered
    void* handle = nullptr;
    void* device = nullptr;
};

// Open results of the library binding.
namespace ReWireOpenResult {
enum : int32_t {
    opened = 1,
    alreadyBound = 6,
    notOpened = 7,
    bundleNotLoadable = 9,
    notInstalled = 100,
    updateRequired = 101
};
}

class ReWireMixer : public Singleton<ReWireMixer>, public GuiIdleListener {
public:
    // Entry points, in binding order; every one except "RWM2IdleImp" must exist.
    static constexpr int entryPointCount = 20;
    static const char* const entryPointNames[entryPointCount];
    static constexpr size_t deviceInfoSize = 8288;

    ~ReWireMixer() override;

    // The start: opens the library and reads the device list; logs every
    // failure and never throws. idle (may be null) gets this object as a
    // listener.
    void start(GuiIdleGenerator* idle);
    void closeMixer();
    void onGuiIdle(double elapsedMs) override;

    int32_t blockSize = 256;
    int32_t sampleRate = 44100;
    bool open = false;
    int32_t deviceCount = 0;
    std::vector<ReWireDeviceEntry> devices;
    size_t channelRecordCount = 0;

    // Test hook: the folders searched for the library (default: the
    // "ReWire" folder of the library's vendor folder in the local and
    // network application support folders).
    static void setSearchFolders(const std::vector<std::string>& folders);

private:
    friend class Singleton<ReWireMixer>;
    ReWireMixer() = default;
    int32_t openLibrary();
    bool readDevices();

    void* library_ = nullptr;
    int useCount_ = 0;
    void* entry_[entryPointCount] = {};
    std::unique_ptr<unsigned char[]> deviceInfo_;
    std::unique_ptr<unsigned char[]> channelRecords_;
    GuiIdleGenerator* idle_ = nullptr;
};

// Looks for bundleName in the search folders; true with its path.
bool findReWireFolder(const std::string& bundleName, std::string& location);

}  // namespace taviro
