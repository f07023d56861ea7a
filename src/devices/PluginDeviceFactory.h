#pragma once
// The factory of the host I/O device module: the module through which the
// host's audio and MIDI enter and leave a layout. It offers one type per
// host I/O device entry of the device manager ("SlaveDuplex_0",
// "SlaveDuplex_1") and lets an instance have at most one such module.
//
// The module class itself belongs to the plug-in engine, which depends on
// this library; so that this library does not depend on the engine, the
// engine installs hooks at its start-up (setPluginDeviceHooks):
//   - hostChannels: the instance's host channel configuration (audio
//     inputs, MIDI input ports, audio outputs, MIDI output ports);
//   - create: constructs the host device module from a PluginDeviceSpec.
//     The module must take the PluginDeviceSpec port counts, flags, GUI type, type
//     identifier, module name and overload ratio, and return itself both as
//     the module and as the HostDeviceControl the device manager plays and
//     stops. It must not be initialised.
// The factory keeps the type list, the naming ("<entry name>_<count>", the
// count running for the whole process), the device-number bookkeeping in
// the device manager, the logging and the host parameters (0..1023 and,
// for "SlaveDuplex_0", the latency and tail-time settings 64000..64002).
//
// GUI thread.
#include "factory/Factory.h"

#include <map>
#include <string>
#include <vector>

namespace taviro {

class HostDeviceControl;

// The four ints of an instance's host channel configuration.
struct HostChannelConfig {
    int32_t audioInputs = 2;
    int32_t midiInputs = 1;
    int32_t audioOutputs = 2;
    int32_t midiOutputs = 1;
};

struct PluginDeviceSpec {
    int32_t deviceNumber = 0;  // the entry index
    int32_t kind = 2;
    std::string typeId;      // also the module name
    std::string deviceName;  // "<entry name>_<count>"
    bool withLatencyAndTailInputs = false;
    HostChannelConfig host;
    Modlet::PortCounts ports;  // audio in = host audio out (+2), audio out = host audio in, MIDI swapped
    uint32_t flags = 0;
    int guiType = 0;
    double overloadRatio = 1.0;
};

struct PluginDeviceMade {
    Modlet* module = nullptr;
    HostDeviceControl* control = nullptr;
};

struct PluginDeviceHooks {
    bool (*hostChannels)(ModletContext* context, HostChannelConfig& out) = nullptr;
    PluginDeviceMade (*create)(ModletContext* context, const PluginDeviceSpec& spec) = nullptr;
};

// Installed by the engine's start-up; empty hooks make creation fail.
void setPluginDeviceHooks(const PluginDeviceHooks& hooks);
PluginDeviceHooks pluginDeviceHooks();

class PluginDeviceFactory : public ModletFactory {
public:
    PluginDeviceFactory();
    ~PluginDeviceFactory() override = default;

    void getList(std::vector<ModletTypeInfo>& out) override;
    // Null when no entry has the identifier (or the engine's hook failed);
    // throws InstantiationException when the device manager refuses.
    Modlet* create(ModletContext* context, const std::string& typeId) override;
    void clear() override { entries_.clear(); }
    FactoryKind getKind() const override { return FactoryKind::hostDevices; }

    // Modules created in the process so far.
    static uint32_t createdCount();

private:
    std::map<ModletTypeInfo, uint32_t, RegistryOrder> entries_;
};

}  // namespace taviro
