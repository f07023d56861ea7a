#pragma once
// The module of one ReWire device (another application). Its audio outputs
// carry the device's channels, its MIDI inputs go to the device's MIDI
// buses and its MIDI outputs carry what the device sends back. Every
// exchange tells the device the transport: that of the sync source the
// module follows, or its own free-running one, which the device may move by
// its requests (play, stop, reposition, tempo, signature, loop). The module
// is itself a sync source that publishes this transport. It can start the
// device's application when it is set up and quit it when it goes.
//
// Transport positions are ticks of 1/15360 quarter note; tempos beats per
// minute x 1000.
//
// Threads: updateListeners at the start of every block and process during
// the pull on the audio thread; init, the destructor and the manager's idle
// exchanges (while the module is open but not running) on the GUI thread.
#include "core/Modlet.h"
#include "core/Sync.h"
#include "devices/rewire/ReWireLibrary.h"

#include <memory>

namespace taviro {

class ReWireDevice : public Modlet, public SyncSource {
public:
    static constexpr uint32_t inputEventCapacity = 1000;
    static constexpr int32_t ticksPerQuarter = 15360;

    // Built by the ReWire device factory: the library's device index, its
    // description (owned by the manager), the handle a previous module left
    // open (0 when none), the device name (type identifier and module name),
    // the port counts and the auto launch setting.
    ReWireDevice(uint32_t deviceIndex, const ReWireDeviceInfo* info, uint64_t handle, const std::string& name,
                 uint32_t audioOutputs, uint32_t midiChannels, bool autoLaunch);
    ~ReWireDevice() override;

    bool init(ModletContext* context, DSPInfo* dspInfo) override;
    void process() override;
    void start() override;
    void stop() override;
    void nameChannels() override;
    void dspInfoChanged() override;
    void dspClockChanged() override;
    void updateListeners() override;
    std::string getSyncSourceName() const override { return getUniqueName(); }

    // The saved port counts of a layout (each at most 256), before init
    // creates the ports. GUI thread.
    void setSavedPortCounts(uint32_t audioOutputs, uint32_t midiInputs, uint32_t midiOutputs);

    // One exchange with the device.
    void driveDevice(uint32_t frames);
    // Rebuilds the bus maps and the "MIDI Info" text.
    void readMIDIInfo();

    bool isOpen() const { return open_; }
    bool isRunning() const { return running_; }
    uint64_t handle() const { return handle_; }
    uint32_t deviceIndex() const { return deviceIndex_; }
    bool autoLaunch() const { return autoLaunch_; }
    uint32_t blockFrames() const;

    // The own transport.
    struct Transport {
        double position = 0.0;
        uint32_t tempo = 120000;
        uint16_t numerator = 4;
        uint16_t denominator = 4;
        int32_t loopStart = 0;
        int32_t loopEnd = 0;
        bool loopOn = false;
        bool playing = false;
        bool repositioned = false;
    };
    const Transport& transport() const { return transport_; }
    Transport& transportForTests() { return transport_; }
    const ReWireDriveInput& inputRecord() const { return input_; }
    // MIDI events the input area had no room for (any thread).
    uint64_t droppedMIDIEvents() const { return droppedMIDI_; }

private:
    void allocateChannelBuffers();
    void reserveMIDIOutputs();
    void freeChannelBuffers();
    bool outputConnected(uint32_t audioOutput) const;
    bool anyOutputConnected() const;
    void fillSyncInfo();

    uint32_t servedLast_[8] = {};
    uint32_t deviceIndex_;
    std::unique_ptr<float[]> channelStorage_;
    std::vector<float*> channelBuffers_;
    bool slaved_ = false;
    bool slavedBefore_ = false;
    // Bus of each MIDI input port and port of each bus; -1 where none yet.
    int32_t portToBus_[256];
    int32_t busToPort_[256];
    uint32_t mappedBuses_ = 0;
    const ReWireDeviceInfo* info_;
    uint64_t handle_;
    ReWireDriveInput input_;
    ReWireDriveOutput output_;
    ReWireEvent inputEvents_[inputEventCapacity];
    std::unique_ptr<ReWireEvent[]> outputEvents_;
    uint32_t outputEventCapacity_ = 0;
    Transport transport_;
    bool open_ = false;
    bool running_ = false;
    bool autoLaunch_ = false;
    bool registeredSource_ = false;
    uint64_t droppedMIDI_ = 0;
};

}  // namespace taviro
