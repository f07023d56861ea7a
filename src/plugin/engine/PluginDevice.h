#pragma once
// The module that stands for the host inside a layout. Its outputs carry
// the host's input audio and MIDI into the layout; whatever the layout
// connects to its inputs goes back to the host. It carries the host's 512
// automation parameters (and hidden twins that send layout changes back),
// reports latency and tail, and is the sync source of the host transport.
// Its audio callback (duplexCallback) turns one host block into one engine
// block.
#include "core/FlatSchedule.h"
#include "core/Modlet.h"
#include "core/Sync.h"
#include "devices/DeviceManager.h"
#include "factory/Factory.h"
#include "plugin/engine/PluginHostInterface.h"

#include <atomic>
#include <string>
#include <vector>

namespace taviro {

class ModletInstance;

// The host device as the plug-in object calls it.
class PluginDeviceInterface : public SlaveAdapterListener {
public:
    // Audio thread: one engine block.
    virtual void duplexCallback(float** inputs, float** outputs, int frames, std::vector<HostMIDIEvent>& midiIn,
                                std::vector<HostMIDIEvent>& midiOut, SyncInfo& sync) = 0;
    void process(float** inputs, float** outputs, int frames, std::vector<HostMIDIEvent>& midiIn,
                 std::vector<HostMIDIEvent>& midiOut, SyncInfo& sync) override
    {
        duplexCallback(inputs, outputs, frames, midiIn, midiOut, sync);
    }
    virtual void processingResumed() {}
    virtual void processingSuspended() {}
    virtual void reservedHook() {}
    // GUI thread (idle, while nothing else changes the graph): remakes the
    // processing order when the graph changed.
    virtual void refreshSchedule() {}
    // GUI thread (idle): whether host input was read as silence (samples
    // not finite or beyond any audio level) since the last call.
    virtual bool takeUnfitInput() { return false; }
    // GUI thread (idle): host MIDI events that found no room while the
    // engine was rebuilt, since the last call.
    virtual uint32_t takeDroppedMidi() { return 0; }
    // Any thread: host MIDI events that found no room in an engine block,
    // since the last call.
    virtual uint32_t takeCrowdedMidi() { return 0; }
    // Host threads, holding the engine's structure (a layout changed
    // meanwhile would change the parameters' table under them); index
    // 0..511 (others are ignored).
    virtual void setHostParameter(int index, float value) = 0;
    virtual float getHostParameter(int index) = 0;
    virtual double getLatencyMs() = 0;
    virtual double getTailMs() = 0;
    virtual bool canHandleChannels(int inputs, int outputs) = 0;
};

class PluginDevice : public Modlet, public SyncSource, public PluginDeviceInterface, public HostDeviceControl {
public:
    static constexpr int hostParameterCount = 512;
    enum : int { latencyParameter = 64000, tailParameter = 64001, unitParameter = 64002 };

    // GUI thread (the host device factory). typeName "SlaveDuplex_0" or
    // "SlaveDuplex_1" (latency and tail from two extra audio inputs).
    PluginDevice(const std::string& typeName, const std::string& name, int hostInputs, int hostOutputs,
                 int midiInputs, int midiOutputs, int deviceId);
    ~PluginDevice() override;

    bool init(ModletContext* context, DSPInfo* dspInfo) override;
    void dspInfoChanged() override;
    void process() override {}
    using PluginDeviceInterface::process;
    void pullProcess(const ChannelInfo& port, uint64_t cycle, const float** sampleOut, std::vector<MIDIEvent>* midiOut,
                     const float** magnitudeOut, const float** frequencyOut) override;
    bool pullsThroughPlan() const override { return false; }
    void nameChannels() override;
    void parameterChanged(int id, Parameter* parameter) override;
    void addParameterLink(int id, Parameter* target) override;
    void removeParameterLink(int id, Parameter* target) override;
    void fireParameterUpdate(Parameter* parameter, bool notifySelf) override;
    void fireParameterUpdateQueued(Parameter* parameter, std::vector<Parameter*>& changed) override;
    void preSave() override;
    void acquire() override;
    void release() override;
    std::string getUniqueName() const override { return Modlet::getUniqueName(); }
    std::string getSyncSourceName() const override { return Modlet::getUniqueName(); }
    void updateListeners() override { SyncSource::updateListeners(); }

    // HostDeviceControl (the device manager's play and stop).
    void onPlay() override;
    bool onStop() override;

    // PluginDeviceInterface.
    void duplexCallback(float** inputs, float** outputs, int frames, std::vector<HostMIDIEvent>& midiIn,
                        std::vector<HostMIDIEvent>& midiOut, SyncInfo& sync) override;
    // SlaveAdapterListener: the block's padding marked for the modules that
    // record their input, and whether the last block was left for a rebuild.
    void processPadded(float** inputs, float** outputs, int frames, std::vector<HostMIDIEvent>& midiIn,
                       std::vector<HostMIDIEvent>& midiOut, SyncInfo& sync, int realFrames) override;
    bool leftForRebuild() const override { return leftForRebuild_; }
    void setHostParameter(int index, float value) override;
    float getHostParameter(int index) override;
    double getLatencyMs() override;
    double getTailMs() override;
    bool canHandleChannels(int inputs, int outputs) override;
    void refreshSchedule() override;
    bool takeUnfitInput() override { return unfitInput_.exchange(false, std::memory_order_relaxed); }
    uint32_t takeDroppedMidi() override { return droppedMidi_.exchange(0, std::memory_order_relaxed); }
    uint32_t takeCrowdedMidi() override { return crowdedMidi_.exchange(0, std::memory_order_relaxed); }
    // Host thread at resume: makes the order when that is the GUI thread.
    void processingResumed() override;
    // Audio thread (tests): modules in the order run last, or 0.
    size_t scheduledModuleCount() const { return schedule_.runningSize(); }

    // GUI thread (event 21, or the canvas's rebuild of the module's box):
    // the host gives other channel counts. The ports and their cables stay
    // (those not given read silence and write nowhere); the log says what
    // the host gives.
    void reconfigureChannels();

    bool hasLatencyInputs() const { return hasLatencyInputs_; }
    bool isPlaying() const { return playing_.load(); }
    bool isHalted() const { return halted_.load(); }
    double smoothedLoad() const { return smoothedLoad_; }
    int deviceId() const { return deviceId_; }
    int hostInputsNow() const { return hostInputs_; }
    int hostOutputsNow() const { return hostOutputs_; }

private:
    // Adds what the channel's links give to destination; fresh: it holds
    // no sum yet (it is written whether or not anything is linked).
    void pullChannel(uint32_t channel, uint64_t cycle, float* destination, bool fresh);
    // What the callback pulls besides the links: the host outputs it fills
    // and whether the latency and tail inputs are read.
    uint32_t scheduleKey(int outputs, uint32_t block) const;
    void silence(float** outputs, int frames, int channels);
    void reportLatencyAndTail();
    Parameter* hostParameter(int index) { return getParameter(index); }

    int deviceId_;
    ModletInstance* instance_ = nullptr;
    std::atomic<bool> playing_{false};
    std::atomic<uint8_t> inCallback_{0};
    std::atomic<bool> halted_{false};
    // Set by the callback when it read host input as silence.
    std::atomic<bool> unfitInput_{false};
    std::atomic<uint32_t> droppedMidi_{0}, crowdedMidi_{0};
    // Set by play (GUI thread), taken by the next callback (audio thread),
    // which also restarts the load average then.
    std::atomic<bool> firstCallback_{false};
    int hostInputsAtCreation_, hostInputs_;
    int hostOutputsAtCreation_, hostOutputs_;
    bool hasLatencyInputs_;
    bool latencyInSamples_ = false;
    bool hostSetInProgress_ = false;
    int hostSetIndex_ = -1;
    int selfPropagation_ = 0;
    int acquireCount_ = 0;
    double blocksPerSecond_ = 0.0;
    double smoothedLoad_ = 0.0;
    double overloadThreshold_ = 1.0;
    double measuredLatency_ = 0.0, measuredTail_ = 0.0;
    std::vector<float> inputCopies_;
    std::vector<const float*> inputPointers_;
    std::vector<MIDIEvent> hostMidiIn_;
    // Audio thread: host MIDI of blocks skipped while the engine was
    // rebuilt, for the next block that runs.
    std::vector<HostMIDIEvent> deferredMidi_;
    void deferMidi(const std::vector<HostMIDIEvent>& midiIn);
    void leaveForRebuild(ModletInstance* inst, const std::vector<HostMIDIEvent>& midiIn);
    std::vector<MIDIEvent> midiGather_;
    std::vector<float> latencyTailBuffers_[2];
    std::vector<float> loadList_;
    std::vector<const float*> magnitudeScratch_, frequencyScratch_;
    uint32_t mismatchLogged_ = 0;
    // Audio thread: the last callback ran nothing, the engine being rebuilt;
    // the frames of the block running that came from the host (0: all).
    bool leftForRebuild_ = false;
    int realFrames_ = 0;
    std::string name_;
    bool registeredSync_ = false;
    FlatSchedule schedule_;
};

// Gives the device subsystem's host I/O factory the means to build this
// module (it does not link the engine), and makes sure the registry offers
// the host I/O types even without the application's start-up (tools, tests).
// GUI thread.
void installPluginDeviceHooks();

}  // namespace taviro
