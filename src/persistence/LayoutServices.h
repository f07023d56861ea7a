#pragma once
// What the layout readers, writers and edit commands need of subsystems
// that are built above or beside them: the media pool, the OSC client,
// device modules and the transport, hosted plug-ins and MIDI controller
// sources, DSP adapters and the user's dialogs. Each owner installs its
// implementation at start-up; until then the serializers run without it
// (no media files, no OSC servers, no devices, no adapters, questions
// answered "no", file dialogs cancelled, messages only logged).
//
// Installation and every call: GUI thread.
#include <cstdint>
#include <string>
#include <vector>

namespace taviro {

class DSPInfo;
class Modlet;
class ModletContext;
class ModletGroup;

// The process-wide media pool.
class MediaPoolAccess {
public:
    virtual ~MediaPoolAccess() = default;
    // Full paths of every pooled file: audio, then MIDI, then phase vocoder.
    virtual void getAllFiles(std::vector<std::string>& out) = 0;
    // 3: no such file; 4 or 5: it exists but cannot be read; 2: already
    // pooled; 0: unknown kind or another failure; any other value: loaded.
    virtual int load(const std::string& path) = 0;
};

// The OSC client's target servers and their exported modules.
class OSCClientAccess {
public:
    virtual ~OSCClientAccess() = default;
    virtual std::vector<int> getServerIds() = 0;
    virtual std::vector<std::string> getExports(int serverId) = 0;
    virtual bool getServer(int serverId, std::string& name, std::string& address, unsigned& port) = 0;
    // The new server's id, -1 when it could not be added.
    virtual int addServer(const std::string& name, const std::string& address, unsigned port) = 0;
    virtual void addExport(const std::string& moduleName, int serverId) = 0;
    virtual void removeExport(const std::string& moduleName, int serverId) = 0;
};

// Device modules (MIDI ports, ReWire devices, the host device) and the
// transport of an instance.
class DeviceAccess {
public:
    virtual ~DeviceAccess() = default;
    // The device module of that display (or second) name; null when absent.
    // May throw InstantiationException.
    virtual Modlet* newInstanceByDeviceName(ModletContext* context, const std::string& deviceName,
                                            const std::string& typeId, const std::string& uniqueName) = 0;
    // The same with the saved number of MIDI outputs (virtual ports).
    virtual Modlet* newInstanceByDeviceNames(ModletContext* context, const std::string& deviceName,
                                             const std::string& typeId, const std::string& uniqueName,
                                             uint32_t midiOutputs) = 0;
    // Whether a MIDI device type of that identifier exists; direction 0
    // input, 1 output.
    virtual bool findMIDIDevice(const std::string& typeId, int& direction) = 0;

    virtual bool isMIDIDevice(Modlet* module) = 0;
    // The device's kind code (0 for devices that echo to others).
    virtual int midiDeviceKind(Modlet* device) = 0;
    // 0 input, 1 output.
    virtual int midiDeviceDirection(Modlet* device) = 0;
    // The modules the device echoes its learned values to.
    virtual std::vector<Modlet*> feedbackDestinations(Modlet* device) = 0;
    // The devices that echo to this one.
    virtual std::vector<Modlet*> feedbackSources(Modlet* device) = 0;
    // Called on the source: records the destination and sends it the
    // current values.
    virtual void addFeedbackSource(Modlet* source, Modlet* destination) = 0;
    // Adds source to destination's list of sources unless it is there.
    virtual void addToFeedbackSources(Modlet* destination, Modlet* source) = 0;
    // Undoes both of the above.
    virtual void removeFeedbackSource(Modlet* source, Modlet* destination) = 0;

    virtual bool isReWireDevice(Modlet* module) = 0;
    virtual void setReWirePorts(Modlet* device, uint32_t audioOutputs, uint32_t midiInputs,
                                uint32_t midiOutputs) = 0;
    // The plug-in's host device module.
    virtual bool isHostDevice(Modlet* module) = 0;
    // Whether the instance's transport plays (read under the manager's lock).
    virtual bool isPlaying(ModletContext* context) = 0;
};

// Module kinds whose classes live in subsystems above the serializers.
class ModuleKinds {
public:
    virtual ~ModuleKinds() = default;
    // A MIDI controller source: true, with the id offset of its controller
    // parameters.
    virtual bool controllerIdOffset(Modlet* module, int& offset) = 0;
    virtual bool isHostedVST2(Modlet* module) = 0;
    virtual bool isHostedAudioUnit(Modlet* module) = 0;
};

// What the serializers and commands use of a DSP adapter module. The
// adapter module derives from Modlet and from this interface.
class DSPAdapterInterface {
public:
    virtual ~DSPAdapterInterface() = default;
    virtual ModletGroup* getGroup() = 0;
    // Hands the group back to the parent's settings and detaches it; the
    // caller holds the graph mutex.
    virtual ModletGroup* releaseGroup() = 0;
    virtual DSPInfo* getAdapterDSPInfo() = 0;
    virtual double getSampleRateMultiplier() const = 0;
    // Set whenever the adapter runs at a multiplied rate.
    virtual bool hasSampleRateMultiplier() const = 0;
    virtual bool isResampling() const = 0;
    virtual void setSampleRateMultiplier(double multiplier) = 0;
};

// Builds DSP adapter modules. The adapter copies settings (the caller
// keeps its own) and takes group.
class DSPAdapterMaker {
public:
    virtual ~DSPAdapterMaker() = default;
    virtual Modlet* createDSPAdapter(ModletContext* context, ModletGroup* group, const DSPInfo& settings,
                                     bool resampling, double multiplier) = 0;
};

// The dialogs and message boxes a person answers.
class UserDialogs {
public:
    virtual ~UserDialogs() = default;
    // kind 0 error, 1 notice; the caption is the product name.
    virtual void showMessage(const std::string& text, int kind) = 0;
    virtual bool askYesNo(const std::string& question, const std::string& caption) = 0;
    // An open-file dialog; false when cancelled.
    virtual bool chooseFile(const std::string& message, const std::string& folder, const std::string& fileName,
                            std::string& chosen) = 0;
    // The main window's status line (shown on its next idle).
    virtual void setStatusText(ModletContext* context, const std::string& text) = 0;
};

// The DSP adapter part of a module, or null.
DSPAdapterInterface* asDSPAdapter(Modlet* module);

namespace layoutServices {

// Shows a message to the user through the installed dialogs, else through
// the application's message boxes; kind 0 is also written as an "E:" line.
void showUserMessage(const std::string& text, int kind);

void setMediaPool(MediaPoolAccess* access);
MediaPoolAccess* mediaPool();
void setOSCClient(OSCClientAccess* access);
OSCClientAccess* oscClient();
void setDevices(DeviceAccess* access);
DeviceAccess* devices();
void setModuleKinds(ModuleKinds* kinds);
ModuleKinds* moduleKinds();
void setDSPAdapterMaker(DSPAdapterMaker* maker);
DSPAdapterMaker* dspAdapterMaker();
void setUserDialogs(UserDialogs* dialogs);
UserDialogs* userDialogs();
// The plug-in's resources folder (its shipped files): media a layout names
// by a relative path are looked for there, and pooled files inside it are
// written relative to it. Empty when unknown. Any thread.
void setResourcesFolder(const std::string& folder);
std::string resourcesFolder();

// Null-safe forms of the queries the serializers and commands ask most.
bool isMIDIDevice(Modlet* module);
bool isHostDevice(Modlet* module);
bool isPlaying(ModletContext* context);

}  // namespace layoutServices

}  // namespace taviro
