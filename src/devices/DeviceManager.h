#pragma once
// The process-wide device manager. For every instance it keeps a record
// (play state, sample position, block time stamp, load figures) and frames
// each block: preProcess before the graph is pulled (denormal mode, time
// stamp, pre-block clock listeners, sync sources), postProcess after it
// (post-block listeners, worker signal, position advance). It also keeps
// the placeholders of absent MIDI devices and which host device module
// serves each instance.
#include "core/CoreServices.h"
#include "core/ModletContext.h"
#include "core/base/Mutex.h"
#include "core/base/Singleton.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace taviro {

// What the manager needs of the host device module of an instance.
class HostDeviceControl {
public:
    virtual ~HostDeviceControl() = default;
    virtual void onPlay() = 0;
    // Returns once the device's audio callback has left; true when stopped.
    virtual bool onStop() = 0;
};

// Told at the end of every block (the worker threads). Audio thread.
class BlockWorkSignal {
public:
    virtual ~BlockWorkSignal() = default;
    virtual void blockDone(uint64_t samplePosition) = 0;
};

struct InstanceRecord {
    explicit InstanceRecord(ModletContext* context) : instance(context) {}
    ModletContext* instance;
    bool pluginDeviceAcquired = false;
    std::atomic<uint64_t> samplePosition{0};
    std::atomic<bool> playing{false};
    MutexOLD psr{"psr"};
    float loads[16] = {};
    std::atomic<bool> overloaded{false};
    int32_t pluginDeviceNumber = 0;
    HostDeviceControl* pluginDevice = nullptr;
    std::atomic<uint64_t> blockHostTimeNs{0};
};

class DeviceManager : public Singleton<DeviceManager>, public AbsentDeviceRegistry {
public:
    ~DeviceManager() override;

    // GUI thread.
    void addInstance(ModletContext* instance);
    void removeInstance(ModletContext* instance);

    // Audio thread, once per block of the instance.
    void preProcess(ModletContext* instance);
    void postProcess(ModletContext* instance);

    uint64_t getBlockHostTime(ModletContext* instance);
    uint64_t getSamplePosition(ModletContext* instance);
    void resetSamplePosition(ModletContext* instance);
    // locked false is the audio thread's way (no lock).
    bool isPlaying(ModletContext* instance, bool locked);
    // Starts or stops processing; true when the state changed.
    bool setPlaying(ModletContext* instance, bool play);
    void getLoads(ModletContext* instance, std::vector<float>& out, int32_t count);
    void setLoads(ModletContext* instance, const std::vector<float>& loads);
    void setLoad(ModletContext* instance, float load);
    void setOverloadFlag(ModletContext* instance);
    bool takeOverloadFlag(ModletContext* instance);
    double getOverloadRatio() const { return overloadRatio_; }

    // Host device bookkeeping.
    void setHostDevice(ModletContext* instance, HostDeviceControl* device);
    bool canAddHostDevice(ModletContext* instance, int32_t deviceNumber);
    void acquireHostDevice(ModletContext* instance, int32_t deviceNumber);
    void releaseHostDevice(ModletContext* instance, int32_t deviceNumber);

    // Placeholders of absent MIDI devices (unique name -> saved type).
    void addAbsentInput(const std::string& uniqueName, const std::string& typeId) override;
    void addAbsentOutput(const std::string& uniqueName, const std::string& typeId) override;
    void removeAbsentInput(const std::string& uniqueName) override;
    void removeAbsentOutput(const std::string& uniqueName) override;
    const std::map<std::string, std::string>& missingInputs() const { return missingInputs_; }
    const std::map<std::string, std::string>& missingOutputs() const { return missingOutputs_; }

    void setWorkSignal(BlockWorkSignal* signal) { workSignal_.store(signal); }
    // Flush denormals to zero during blocks (processors with SSE2).
    void setDenormalFlushing(bool on) { flushDenormals_ = on; }

    bool hasInstance(ModletContext* instance) const;

private:
    friend class Singleton<DeviceManager>;
    DeviceManager();
    InstanceRecord* record(ModletContext* instance);

    std::map<ModletContext*, std::unique_ptr<InstanceRecord>> instances_;
    mutable MutexOLD instancesMutex_{"DMInstances"};
    std::map<std::string, std::string> missingInputs_;
    std::map<std::string, std::string> missingOutputs_;
    double overloadRatio_ = 1.0;
    bool flushDenormals_ = true;
    std::atomic<BlockWorkSignal*> workSignal_{nullptr};
};

}  // namespace taviro
