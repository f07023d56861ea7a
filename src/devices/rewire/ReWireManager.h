#pragma once
// The ReWire mixer side of the process: decides at start-up whether the
// mixer may start (never in plug-in mode unless "Plugin.ReWireMixerVSTOverride"
// is set, which also clears that mode, and only with "ReWireMixer.enabled"),
// finds and binds the mixer library, opens the mixer and lists its devices.
// It keeps one slot per device (which module holds it, and the device handle
// that stays open between modules), does the library's idle work on every
// application GUI idle tick and keeps devices alive that no running module
// drives, and at shutdown closes the devices and the mixer, waiting for the
// connected applications to let go.
//
// GUI thread; no lock: a device module's running flag decides whether the
// audio thread or the idle tick drives its device.
#include "core/Clock.h"
#include "base/Singleton.h"
#include "devices/rewire/ReWireLibrary.h"

#include <memory>
#include <string>
#include <vector>

namespace taviro {

class ReWireDevice;

struct ReWireDeviceEntry {
    std::string name;
    bool free = true;
    bool listed = true;  // false for our own device, which is offered nowhere
    ReWireDevice* owner = nullptr;
    uint64_t handle = 0;
};

class ReWireManager : public Singleton<ReWireManager>, public GuiIdleListener {
public:
    // Runs close.
    ~ReWireManager() override;

    // The start-up: reads the keys, may clear pluginMode, and starts the
    // mixer; appIdle (may be null) is the application-level idle generator.
    // Failures are logged and shown, never thrown. The manager is created
    // only when the mixer is to start.
    static void init(bool& pluginMode, GuiIdleGenerator* appIdle);

    // The instances' new processing settings, while the mixer is open.
    void setAudioInfo(uint32_t sampleRate, uint32_t blockFrames);
    void onGuiIdle(double elapsedMs) override;
    void close();
    void closeMixer();

    uint32_t bufferSize = 256;
    uint32_t sampleRate = 44100;
    std::vector<std::unique_ptr<ReWireDeviceEntry>> entries;
    uint32_t deviceCount = 0;
    std::vector<ReWireDeviceInfo> infos;
    bool mixerOpen = false;

    ReWireDeviceEntry* entry(uint32_t index) { return index < entries.size() ? entries[index].get() : nullptr; }
    const ReWireDeviceInfo* info(uint32_t index) const { return index < infos.size() ? &infos[index] : nullptr; }

    // The devices a user configures, in device order, with their channel
    // counts: our own device left out; none while the mixer is closed.
    struct ListedDevice {
        std::string name;
        uint32_t channelCount = 0;
    };
    std::vector<ListedDevice> listedDevices() const;

    // Test hooks: the folders looked in (default: the "ReWire" folder of
    // the library maker's folder in the local, then the network, application
    // support folder), and the pause between idle passes while the mixer
    // waits to close.
    static void setSearchFolders(const std::vector<std::string>& folders);
    static void setClosePauseMilliseconds(unsigned milliseconds);

private:
    friend class Singleton<ReWireManager>;
    ReWireManager() = default;
    int32_t bindAndOpen();
    bool enumerate();
    void start(GuiIdleGenerator* appIdle);

    ReWireDriveInput idleInput_;
    ReWireDriveOutput idleOutput_;
    ReWireEvent idleEvents_[2];
    std::unique_ptr<ReWireEvent[]> eventBuffer_;
    uint32_t eventBufferCount_ = 0;
    GuiIdleGenerator* idle_ = nullptr;
};

// Looks for a bundle in the ReWire folder; true with its path.
bool findReWireFolder(const std::string& bundleName, std::string& location);

}  // namespace taviro
