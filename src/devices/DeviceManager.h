#pragma once
// The process-wide device manager.
//
// For every instance it keeps a record (play state, sample position, block
// time stamp, load figures, its timer and its host device) and frames each
// block: preProcess before the graph is pulled (denormals flushed, the
// block's host time, the pre-block clock listeners, the sync sources) and
// postProcess after it (post-block listeners, the worker signal, the
// position advanced, the control word restored).
//
// It also keeps the lists of MIDI devices (one record per device number of
// the MIDI driver, with names unique per direction), follows devices that
// come, go and are renamed, remembers placeholder modules waiting for an
// absent device and has them replaced when it returns, and hands out the
// two host I/O device entries, one number per instance.
//
// Threads: the per-block steps and the unlocked reads on the audio threads
// (one record lookup each, no allocation, no waiting); play and stop on the
// main thread or the instance's initialising thread; the device lists on
// the main thread only. The instance table is read without locks: records
// sit in slots that are filled and emptied under a mutex by the threads
// that add and remove instances, and an instance's own blocks never run
// while it is added or removed. The slots come in chunks, one more each
// time every slot is taken, kept until the manager goes: the table has no
// limit but memory, and a reader never meets a chunk being freed.
#include "core/CoreServices.h"
#include "core/ModletContext.h"
#include "base/Mutex.h"
#include "base/Singleton.h"

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace taviro {

class Modlet;
class PluginTimer;

// What the manager needs of the host device module of an instance.
class HostDeviceControl {
public:
    virtual ~HostDeviceControl() = default;
    virtual void onPlay() = 0;
    // Returns once the device's audio callback has left; true when stopped.
    virtual bool onStop() = 0;
};

// Told at the end of every block (the worker threads). Audio thread; must
// not wait.
class BlockWorkSignal {
public:
    virtual ~BlockWorkSignal() = default;
    virtual void blockDone(uint64_t samplePosition) = 0;
};

struct InstanceRecord {
    explicit InstanceRecord(ModletContext* context);
    ~InstanceRecord();
    ModletContext* instance;
    PluginTimer* timer = nullptr;  // owned
    bool pluginDeviceAcquired = false;
    std::atomic<uint64_t> samplePosition{0};
    std::atomic<bool> playing{false};
    MutexOLD psr{"psr"};
    std::atomic<float> loads[16];  // zero from the start
    std::atomic<bool> overloaded{false};
    int32_t pluginDeviceNumber = 0;
    HostDeviceControl* pluginDevice = nullptr;
    std::atomic<uint64_t> blockHostTimeNs{0};
};

// One MIDI device of the driver's registry.
struct MIDIDeviceRecord {
    Modlet* owner = nullptr;  // the module that holds the device
    int32_t direction = 0;    // 0 input (MIDI comes in), 1 output
    std::string name;         // unique within the direction
    std::string label;        // name + "(in)" or "(out)" (translated)
    std::string registeredName;
    int32_t isInput = 0;
    int32_t isOutput = 0;
    int32_t deviceNumber = 0;
    bool free = true;
    bool working = false;
    std::string interfaceName;  // "CoreMIDI" or "virtual"
};

// One host I/O device type.
struct PluginDeviceEntry {
    int32_t kind = 2;
    std::string name;
    int32_t inputs = 0;
    int32_t outputs = 0;
};

class DeviceManager : public Singleton<DeviceManager>, public AbsentDeviceRegistry {
public:
    // Runs close.
    ~DeviceManager() override;

    // ---- instances (their initialising / destroying thread) ----
    // False (and an "E:" line saying why) when no memory is left for the
    // instance's record: the instance then has no host I/O device and must
    // refuse layouts (hasInstance is false for it).
    bool addInstance(ModletContext* instance);
    void removeInstance(ModletContext* instance);
    bool hasInstance(ModletContext* instance) const;
    // The registered instance of the lowest address (where the MIDI driver
    // posts device events), null when none. Main thread.
    ModletContext* firstInstance() const;

    // ---- the per-block cycle (audio thread of the instance) ----
    void preProcess(ModletContext* instance);
    void postProcess(ModletContext* instance);
    // The same for a caller that found the instance's record once for its
    // block (blockRecord; null when the instance is not registered) and
    // read the monotonic clock at the block's start: that reading is the
    // block's host time unless a device clock is installed.
    InstanceRecord* blockRecord(ModletContext* instance) const { return record(instance, 525); }
    void preProcess(ModletContext* instance, InstanceRecord* r, uint64_t hostNowNs);
    void postProcess(ModletContext* instance, InstanceRecord* r);
    // The host time stamped by the block's preProcess, in nanoseconds.
    uint64_t getBlockHostTime(ModletContext* instance);
    uint64_t getSamplePosition(ModletContext* instance);
    void resetSamplePosition(ModletContext* instance);
    // locked false is the audio thread's way (no lock).
    bool isPlaying(ModletContext* instance, bool locked);
    // Starts or stops processing; true when the state changed. Main thread
    // or the instance's thread; may wait for the host device or the timer.
    bool setPlaying(ModletContext* instance, bool play);
    // Main thread: appends count figures (at most 16) and zeroes them.
    void getLoads(ModletContext* instance, std::vector<float>& out, int32_t count);
    // Audio thread: stores at most 16 figures from element 0 on.
    void setLoads(ModletContext* instance, const std::vector<float>& loads);
    void setLoad(ModletContext* instance, float load);
    void setOverloadFlag(ModletContext* instance);
    bool takeOverloadFlag(ModletContext* instance);
    // "DSP.cpuOverloadWarning" (percent, default 100) x 0.01.
    double getOverloadRatio() const { return overloadRatio_; }
    PluginTimer* getTimer(ModletContext* instance);

    // Whoever is told at the end of every block (the engine's worker pool).
    void setWorkSignal(BlockWorkSignal* signal) { workSignal_.store(signal); }
    // Flush denormals to zero during blocks; on by default when the
    // processor has SSE2.
    void setDenormalFlushing(bool on) { flushDenormals_ = on; }

    // ---- MIDI device lists (main thread) ----
    // Sets the driver's registry up (once) and builds every record and the
    // two host I/O device entries.
    void enumerateDevices();
    // Builds the host I/O device entries only (tools and tests that run an
    // instance without the application start-up). GUI thread.
    void enumeratePluginDevices();
    void getMIDIDevices(std::vector<MIDIDeviceRecord*>& out);
    MIDIDeviceRecord* getMIDIDevice(int32_t number);
    void setMIDIDeviceOwner(int32_t number, Modlet* module);
    void acquireMIDIDevice(ModletContext* instance, int32_t number);
    void releaseMIDIDevice(ModletContext* instance, int32_t number);
    // Instance events 18, 19 and 20.
    void addMIDIDevice(int32_t number);
    bool removeMIDIDevice(int32_t number);
    void renameMIDIDevice(int32_t number, const std::string& name);
    // Decodes and applies one of events 18, 19, 20; false for other events.
    bool handleDeviceEvent(const ModletEventChunk& event);
    // Main thread: runs the MIDI notifications the driver's back end queued.
    void dispatchMIDINotifications();
    const std::string& inSuffix() const { return inSuffix_; }
    const std::string& outSuffix() const { return outSuffix_; }

    // ---- placeholders of absent MIDI devices (main thread) ----
    // unique name of the waiting module -> the device's name.
    void addMissingMIDIInput(const std::string& uniqueName, const std::string& deviceName);
    void addMissingMIDIOutput(const std::string& uniqueName, const std::string& deviceName);
    void removeMissingMIDIInput(const std::string& uniqueName);
    void removeMissingMIDIOutput(const std::string& uniqueName);
    const std::map<std::string, std::string>& missingInputs() const { return missingInputs_; }
    const std::map<std::string, std::string>& missingOutputs() const { return missingOutputs_; }
    // The placeholders of the layout reader register here; the value they
    // give may be their saved type: the name is read from the module when
    // its device comes back.
    void addAbsentInput(const std::string& uniqueName, const std::string& typeId) override;
    void addAbsentOutput(const std::string& uniqueName, const std::string& typeId) override;
    void removeAbsentInput(const std::string& uniqueName) override;
    void removeAbsentOutput(const std::string& uniqueName) override;

    // ---- host I/O devices (where the host device module is made, taken
    // and released; never the audio thread) ----
    int32_t getPluginDeviceCount() const { return pluginDeviceCount_; }
    // Null for a number outside the entries.
    const PluginDeviceEntry* getPluginDeviceEntry(int32_t number) const;
    // Refused when the instance holds a number or the entry has no outputs.
    bool acquirePluginDevice(ModletContext* instance, int32_t number);
    void setPluginDevice(ModletContext* instance, HostDeviceControl* device);
    void releasePluginDevice(ModletContext* instance, int32_t number);
    void stopPluginTimer(ModletContext* instance, int32_t number);
    // The engine's earlier names of the same steps.
    void setHostDevice(ModletContext* instance, HostDeviceControl* device) { setPluginDevice(instance, device); }
    bool canAddHostDevice(ModletContext* instance, int32_t deviceNumber);
    void acquireHostDevice(ModletContext* instance, int32_t deviceNumber);
    void releaseHostDevice(ModletContext* instance, int32_t deviceNumber) { releasePluginDevice(instance, deviceNumber); }

private:
    friend class Singleton<DeviceManager>;
    DeviceManager();
    void close();
    // Lookup for every instance operation; null (and the numbered "E:"
    // line for a null instance) when there is no record.
    InstanceRecord* record(ModletContext* instance, int check) const;
    void startBlock(ModletContext* instance, InstanceRecord* r, uint64_t stampNs);
    std::unique_ptr<MIDIDeviceRecord> buildRecord(int32_t number);
    std::string registerName(std::set<std::string>& names, const std::string& base);
    std::string placeholderDeviceName(const std::string& uniqueName, const std::string& stored) const;
    bool privPlay(InstanceRecord* r, ModletContext* instance);
    bool privStop(InstanceRecord* r, ModletContext* instance);

    struct Slot {
        std::atomic<ModletContext*> key{nullptr};
        std::atomic<InstanceRecord*> record{nullptr};
    };
    struct SlotChunk {
        static constexpr size_t size = 64;
        Slot slots[size];
        std::atomic<SlotChunk*> next{nullptr};
    };
    // Calls visit(index, slot) for the slots below used, in order, until it
    // returns true; returns that slot or null. Any thread.
    template <class Visit>
    Slot* findSlot(size_t used, Visit visit) const;
    // The slot at index used (the first above the high-water mark), with
    // its chunk added when it has none; null when no memory is left.
    // Under instancesMutex_.
    Slot* slotAfterNoLock(size_t used);
    mutable SlotChunk firstChunk_;
    std::atomic<size_t> slotsInUse_{0};  // high-water mark of the slots, over the chunks in order
    mutable MutexOLD instancesMutex_{"DMInstances"};

    std::map<int32_t, std::unique_ptr<MIDIDeviceRecord>> midiDevices_;
    std::set<std::string> inputNames_;
    std::set<std::string> outputNames_;
    int32_t pluginDeviceCount_ = 0;
    std::vector<PluginDeviceEntry> pluginDevices_;
    std::map<std::string, std::string> missingInputs_;
    std::map<std::string, std::string> missingOutputs_;
    std::string inSuffix_;
    std::string outSuffix_;
    double overloadRatio_ = 1.0;
    bool flushDenormals_ = true;
    std::atomic<BlockWorkSignal*> workSignal_{nullptr};
};

}  // namespace taviro
