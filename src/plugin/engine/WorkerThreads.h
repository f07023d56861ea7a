#pragma once
// Work that runs off the audio thread. The general worker thread runs
// every registered work unit once after each block in which it was added
// (the device manager wakes it at the end of the block); DSP worker
// threads evaluate lists of modules for a cycle on their own thread. The
// plug-in starts no DSP worker threads.
#include "core/ModletGroup.h"
#include "core/ModletTypes.h"
#include "base/Mutex.h"
#include "base/Singleton.h"
#include "devices/DeviceManager.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <semaphore>
#include <thread>
#include <vector>

namespace taviro {

class WorkUnit {
public:
    virtual ~WorkUnit() = default;
    // Worker thread.
    virtual void doWork() = 0;
};

class WorkerThread : public ThreadDetached, public BlockWorkSignal {
public:
    explicit WorkerThread(uint32_t dspWorkerCount);

    // Audio thread or GUI thread: queue the unit for the next wake-up
    // (duplicates run twice).
    void addWorkUnit(WorkUnit* unit);
    // GUI thread: erase the first occurrence; returns once a run that may
    // still use the unit is over, so the caller may then destroy it.
    void removeWorkUnit(WorkUnit* unit);
    bool unitsRegistered() const { return unitsRegistered_.load(std::memory_order_acquire); }
    size_t pendingCount();

    // Audio thread (the device manager, end of every block): wakes the
    // thread when units are registered; never waits.
    void blockDone(uint64_t samplePosition) override;
    uint64_t blockPosition() const { return blockPosition_.load(std::memory_order_relaxed); }
    uint64_t runs() const { return runs_.load(std::memory_order_relaxed); }

    // The pool's shutdown.
    void requestQuit();

protected:
    void* run() override;
    void onExit() override;

private:
    Condition condition_{"WT"};
    std::atomic<bool> unitsRegistered_{false};
    std::atomic<bool> quit_{false};
    std::atomic<bool> workPending_{false};
    std::atomic<uint64_t> blockPosition_{0};
    std::atomic<uint64_t> runs_{0};
    std::vector<WorkUnit*> pendingUnits_;
    std::vector<WorkUnit*> running_;
    MutexOLD mutex_{"WTM"};
    MutexOLD runMutex_{"WTRun"};
    uint32_t dspWorkerCount_;
};

class DSPWorkerThread : public ThreadDetached, public ModletGroupListener {
public:
    explicit DSPWorkerThread(uint32_t index);
    ~DSPWorkerThread() override;

    // GUI thread: the modules to evaluate.
    void setJobs(const std::vector<Modlet*>& jobs);
    // Any thread: evaluate the jobs for the cycle.
    void runJobs(uint64_t cycle);
    void groupChanged(const GroupChange& change) override;
    void requestQuit();
    uint32_t index() const { return index_; }

protected:
    void* run() override;
    void onExit() override;

private:
    Condition condition_{"DSPWT"};
    std::atomic<bool> quit_{false};
    std::atomic<bool> jobsPending_{false};
    std::atomic<uint64_t> cycle_{0};
    std::vector<MIDIEvent> scratchMIDI_;
    std::vector<Modlet*> jobs_;
    MutexOLD mutex_{"DSWTM"};
    uint32_t index_;
    std::vector<const float*> magnitudeScratch_, frequencyScratch_;
};

class DSPWorkerThreadPool : public Singleton<DSPWorkerThreadPool> {
public:
    // GUI thread, once (application start-up): n DSP worker threads and the
    // general worker thread, which becomes the device manager's block signal.
    void init(int n);
    int count() const { return count_; }
    WorkerThread* worker() const { return worker_; }
    const std::map<int, DSPWorkerThread*>& threads() const { return threads_; }

private:
    friend class Singleton<DSPWorkerThreadPool>;
    DSPWorkerThreadPool() = default;
    ~DSPWorkerThreadPool() override;

    int count_ = 0;
    std::map<int, DSPWorkerThread*> threads_;
    WorkerThread* worker_ = nullptr;
};

// Threads of the pool still running (shutdown waits for them).
int runningWorkerThreads();

class ModletInstance;

// The engine rebuild of one instance, off the audio thread, for a host
// that gives no idle on the instance's thread (none at all, or from
// another thread): when the processing asked for another engine block or
// rate and no GUI idle pass made it within a moment, this thread does. A host
// that idles there keeps the rebuild on its GUI thread. The rebuild holds
// the instance's structure (EngineOwner.h): it waits for a host call that
// has it, and makes the request pending then, if any.
class EngineRebuildThread {
public:
    // GUI thread. The instance outlives the thread.
    explicit EngineRebuildThread(ModletInstance& instance);
    // GUI thread, not holding the instance's structure: waits for a
    // rebuild that runs.
    ~EngineRebuildThread();
    EngineRebuildThread(const EngineRebuildThread&) = delete;
    EngineRebuildThread& operator=(const EngineRebuildThread&) = delete;

    // Audio thread, never waits: a request was made (the instance's
    // engine owner holds it).
    void wake();

    // How long a GUI idle pass has to make the rebuild first.
    static constexpr int graceMs = 40;

private:
    void run();
    ModletInstance& instance_;
    std::counting_semaphore<2> wakeUp_{0};
    std::atomic<bool> posted_{false};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace taviro
