/*
 * Runs background work on threads that sleep on a condition or semaphore until a flag is raised. A
 * block's end wakes the worker thread, which takes over the queued units and calls them with no
 * list lock held; a DSP worker instead keeps its job list locked while it pulls its modules for
 * one cycle. The pool starts these threads, hooks the worker up to the device manager and at
 * shutdown waits on a shared count of running threads. The rebuild thread stands apart: it is
 * joined by its owner and gives other threads a grace period before it rebuilds the engine itself.
 */
#include "plugin/engine/WorkerThreads.h"

#include "base/Log.h"
#include "plugin/engine/ModletInstance.h"

#include <algorithm>
#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace taviro {
namespace {

// Raised before start() and lowered by onExit(), or by init() when the start fails, so the pool's
// destructor can wait for zero.
std::atomic<int> running{0};

// Flush-to-zero and denormals-are-zero while work runs, as on the audio thread.
class DenormalScope {
public:
    DenormalScope()
    {
#if defined(__x86_64__) || defined(__i386__)
        saved_ = _mm_getcsr();
        // 0x8000 is flush-to-zero and 0x0040 denormals-are-zero; OR-ing them in keeps the rounding
        // mode and exception masks the thread had.
        _mm_setcsr(saved_ | 0x8040);
#endif
    }
    ~DenormalScope()
    {
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr(saved_);
#endif
    }

private:
    unsigned saved_ = 0;
};

}  // namespace

int runningWorkerThreads() { return running.load(); }

// ---- WorkerThread ----

WorkerThread::WorkerThread(uint32_t dspWorkerCount) : dspWorkerCount_(dspWorkerCount)
{
    priorityPercent = 0;
    realTime = true;
    pendingUnits_.reserve(32);
    running_.reserve(32);
}

void WorkerThread::addWorkUnit(WorkUnit* unit)
{
    if (!unit)
        return;
    MutexLock lock(mutex_);
    pendingUnits_.push_back(unit);
    // Set under the lock that guards the list, so a removal that empties the list at the same time
    // cannot clear the flag after this push.
    unitsRegistered_.store(true, std::memory_order_release);
}

void WorkerThread::removeWorkUnit(WorkUnit* unit)
{
    {
        // This lock is released before runMutex_ is taken: run() takes runMutex_ first and mutex_
        // inside it, so holding both here in the opposite order could deadlock.
        MutexLock lock(mutex_);
        auto it = std::find(pendingUnits_.begin(), pendingUnits_.end(), unit);
        if (it != pendingUnits_.end())
            pendingUnits_.erase(it);
        if (pendingUnits_.empty())
            unitsRegistered_.store(false, std::memory_order_release);
    }
    // A run that already took the list may still call the unit.
    MutexLock wait(runMutex_);
}

size_t WorkerThread::pendingCount()
{
    MutexLock lock(mutex_);
    return pendingUnits_.size();
}

void WorkerThread::blockDone(uint64_t samplePosition)
{
    if (!unitsRegistered_.load(std::memory_order_acquire))
        return;
    // Stored before the release store of the flag, so the thread that sees the flag also sees this
    // position or a later one.
    blockPosition_.store(samplePosition, std::memory_order_relaxed);
    workPending_.store(true, std::memory_order_release);
    // Signals are not counted: when the thread holds the lock it is awake
    // or about to wait and sees workPending either way.
    if (condition_.tryLock()) {
        condition_.signal();
        condition_.unlock();
    }
}

void WorkerThread::requestQuit()
{
    // The blocking lock keeps quit_ from changing between the loop's check and its wait, where the
    // signal would be lost.
    condition_.lock();
    quit_.store(true);
    condition_.signal();
    condition_.unlock();
}

void* WorkerThread::run()
{
    LOG_I << dspWorkerCount_ << " WorkerThread in";
    for (;;) {
        condition_.lock();
        while (!quit_.load() && !workPending_.load(std::memory_order_acquire))
            condition_.wait();
        condition_.unlock();
        if (quit_.load())
            return nullptr;
        // Cleared before the list is taken: a block ending during the run raises it again and gets
        // another pass, while several blocks ending before this point share one.
        if (!workPending_.exchange(false))
            continue;
        // Taken before the list is copied, so removeWorkUnit() cannot find its unit gone from the
        // list and return while this run is still to call it.
        MutexLock runLock(runMutex_);
        {
            MutexLock lock(mutex_);
            // Copying lets mutex_ go before the units run, so addWorkUnit() waits for the copy at
            // most and a unit may queue itself again from doWork().
            running_.assign(pendingUnits_.begin(), pendingUnits_.end());
            pendingUnits_.clear();
        }
        {
            DenormalScope denormals;
            for (WorkUnit* u : running_)
                u->doWork();
        }
        running_.clear();
        runs_.fetch_add(1, std::memory_order_relaxed);
    }
}

void WorkerThread::onExit() { running.fetch_sub(1); }

// ---- DSPWorkerThread ----

DSPWorkerThread::DSPWorkerThread(uint32_t index) : index_(index)
{
    priorityPercent = 0;
    realTime = true;
    scratchMIDI_.reserve(32);
    jobs_.reserve(32);
    // pullProcess() gets these as bare pointers without a length, so 64 entries is the most it may
    // use.
    magnitudeScratch_.assign(64, nullptr);
    frequencyScratch_.assign(64, nullptr);
}

DSPWorkerThread::~DSPWorkerThread() = default;

void DSPWorkerThread::setJobs(const std::vector<Modlet*>& jobs)
{
    // run() holds this mutex for a whole pass, so once this returns no job of the old list is
    // still being evaluated.
    MutexLock lock(mutex_);
    jobs_ = jobs;
}

void DSPWorkerThread::runJobs(uint64_t cycle)
{
    // The cycle goes in before the flag, so a thread woken by the flag reads this cycle or a newer
    // one.
    cycle_.store(cycle);
    jobsPending_.store(true);
    condition_.lock();
    condition_.signal();
    condition_.unlock();
}

void DSPWorkerThread::groupChanged(const GroupChange& change)
{
    if (change.kind != GroupChange::moduleRemoved || !change.module)
        return;
    // Waits for a pass in progress, so the removed module is out of use by this thread on return.
    MutexLock lock(mutex_);
    auto it = std::find(jobs_.begin(), jobs_.end(), change.module);
    if (it != jobs_.end()) {
        LOG_I << "modlet deleted: Removing " << change.module->getDisplayName() << " from worker thread " << index_;
        jobs_.erase(it);
    }
}

void DSPWorkerThread::requestQuit()
{
    condition_.lock();
    quit_.store(true);
    condition_.signal();
    condition_.unlock();
}

void* DSPWorkerThread::run()
{
    LOG_I << index_ << " DSPWorkerThread in";
    for (;;) {
        condition_.lock();
        while (!quit_.load() && !jobsPending_.load())
            condition_.wait();
        condition_.unlock();
        if (quit_.load())
            return nullptr;
        MutexLock lock(mutex_);
        DenormalScope denormals;
        // Read once, so all jobs of the pass are evaluated for the same cycle even if runJobs()
        // stores another meanwhile.
        const uint64_t cycle = cycle_.load();
        for (Modlet* job : jobs_) {
            scratchMIDI_.clear();
            std::vector<ChannelInfo>& outs = job->getChannels(1);
            if (outs.empty())
                continue;
            const float* block = nullptr;
            job->pullProcess(outs[0], cycle, &block, &scratchMIDI_, magnitudeScratch_.data(), frequencyScratch_.data());
        }
        jobsPending_.store(false);
    }
}

void DSPWorkerThread::onExit() { running.fetch_sub(1); }

// ---- pool ----

void DSPWorkerThreadPool::init(int n)
{
    if (worker_)
        return;
    count_ = n > 0 ? n : 0;
    for (int i = 0; i < count_; ++i) {
        auto* t = new DSPWorkerThread(static_cast<uint32_t>(i));
        // Counted before the start, since the new thread could reach onExit() before start()
        // returns.
        running.fetch_add(1);
        if (!t->start()) {
            running.fetch_sub(1);
            delete t;
            continue;
        }
        // A failed start leaves a gap: with n = 3 and thread 1 failing, the keys are 0 and 2 while
        // count() stays 3.
        threads_[i] = t;
    }
    auto* w = new WorkerThread(static_cast<uint32_t>(count_));
    running.fetch_add(1);
    if (!w->start()) {
        running.fetch_sub(1);
        delete w;
        return;
    }
    worker_ = w;
    if (DeviceManager* dm = DeviceManager::getInstance())
        dm->setWorkSignal(worker_);
}

DSPWorkerThreadPool::~DSPWorkerThreadPool()
{
    // Unhooked before the worker is told to quit, as it deletes itself and the device manager
    // would be left with a dangling pointer.
    if (DeviceManager* dm = DeviceManager::peekInstance())
        dm->setWorkSignal(nullptr);
    for (auto& [i, t] : threads_)
        t->requestQuit();
    if (worker_)
        worker_->requestQuit();
    // The pointers are dropped without delete, and may already dangle. The wait below is bounded:
    // 2000 sleeps of 1 ms, about two seconds, then shutdown goes on regardless.
    threads_.clear();
    worker_ = nullptr;
    // The threads delete themselves; wait a little so none outlives the
    // shutdown that asked it to end.
    for (int i = 0; i < 2000 && running.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// ---- EngineRebuildThread ----

EngineRebuildThread::EngineRebuildThread(ModletInstance& instance) : instance_(instance)
{
    thread_ = std::thread([this] { run(); });
}

EngineRebuildThread::~EngineRebuildThread()
{
    // Set before the release, so the thread finds it on waking; it also cuts the grace period
    // short.
    quit_.store(true);
    wakeUp_.release();
    thread_.join();
}

void EngineRebuildThread::wake()
{
    // Requests share one release until the thread takes it, so with the destructor's own the
    // semaphore stays within its maximum of 2.
    if (!posted_.exchange(true))
        wakeUp_.release();
}

void EngineRebuildThread::run()
{
    for (;;) {
        wakeUp_.acquire();
        if (quit_.load())
            return;
        // Cleared before the engine is asked, so a request made from here on posts a new wake-up.
        posted_.store(false);
        // With graceMs at 40 this is at most 8 sleeps of 5 ms, ending early once the rebuild was
        // made elsewhere.
        for (int waited = 0; waited < graceMs && !quit_.load() && instance_.engine.rebuildPending(); waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (quit_.load())
            return;
        // Whatever the host's threads do meanwhile, the rebuild waits for
        // them and makes only what is still wanted then.
        if (instance_.engine.rebuildPending()) {
            LOG_I << static_cast<const void*>(&instance_) << " no idle pass rebuilt the engine: rebuilding it here";
            instance_.applyEngineBlock(true);
        }
    }
}

}  // namespace taviro
