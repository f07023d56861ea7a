#include "media/Streamer.h"

#include "base/Log.h"
#include "base/Singleton.h"
#include "media/StreamedAudioFileRead.h"
#include "media/StreamedAudioFileWrite.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace taviro {
namespace {

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1.0e6;
}

// Every streamed file alive, so that a stopping Streamer can finish the
// recordings nobody closed.
// These and the pools live until the process ends (never destroyed), since
// the detached disk thread may still use them while statics go away.
MutexOLD& liveFilesMutex()
{
    static MutexOLD* m = new MutexOLD("StreamerFiles");
    return *m;
}

std::set<AudioFile*>& liveFiles()
{
    static auto* files = new std::set<AudioFile*>();
    return *files;
}

std::mutex& instanceMutex()
{
    static std::mutex m;
    return m;
}

// Read without a lock (the audio thread asks for it); set under instanceMutex.
std::atomic<Streamer*>& instancePointer()
{
    static std::atomic<Streamer*> p{nullptr};
    return p;
}

bool& stopped()
{
    static bool s = false;
    return s;
}

// The disk thread of the published Streamer, joined by die(): the flag the
// thread sets is its last act inside the Streamer, but the thread still
// runs our code for a moment after it, and a host may unload the library
// right after effClose. Set under instanceMutex.
struct DiskThread {
    pthread_t handle{};
    bool joinable = false;
};

DiskThread& diskThread()
{
    static DiskThread t;
    return t;
}

// A host may end the process with exit() while a plug-in is still open:
// the recordings' last writes then wait in the queue or in their current
// requests. The library's static destructors stop the Streamer as the
// shutdown does (once: a stopped one is gone). Made with the first
// Streamer, so that it goes before the statics made earlier; what the
// stop uses is never destroyed.
struct StopAtExit {
    ~StopAtExit() { Streamer::shutdown(); }
};

void stopAtExit()
{
    static StopAtExit stop;
    (void)stop;
}

// Until the disk thread holds none of the file's requests. Not the audio
// thread.
void waitUntilCarriedOut(const AudioFile* file)
{
    while (file->queuedRequests() != 0)
        usleep(1000);
}

}  // namespace

MutexLocker::MutexLocker(MutexOLD& mutex, const char* operation) : mutex_(mutex), held_(mutex.lock())
{
    if (!held_)
        LOG_E << operation << " MutexLocker FAILED!";
}

MutexLocker::~MutexLocker()
{
    if (held_)
        mutex_.unlock();
}

// ---------------------------------------------------------------- pools

IORequest* RequestPool::take(AudioFile* file, bool allowAllocation)
{
    IORequest* request = nullptr;
    if (!idle_.pop(request) && allowAllocation) {
        request = new (std::nothrow) IORequest();
        if (request)
            request->file = file;
    }
    return request;
}

bool RequestPool::give(IORequest* request)
{
    request->next = nullptr;
    return idle_.push(request);
}

void RequestPool::drain()
{
    IORequest* request = nullptr;
    while (idle_.pop(request))
        IORequest::destroy(request);
}

void RequestPool::topUp(size_t count)
{
    if (count > capacity)
        count = capacity;
    while (idleCount() < count) {
        auto* request = new (std::nothrow) IORequest();
        if (!request || !give(request)) {
            IORequest::destroy(request);
            return;
        }
    }
}

RequestPool& readPool()
{
    static auto* pool = new RequestPool();
    return *pool;
}

RequestPool& writePool()
{
    static auto* pool = new RequestPool();
    return *pool;
}

RequestPool& closePool()
{
    static auto* pool = new RequestPool();
    return *pool;
}

// ---------------------------------------------------------------- requests

void IORequest::destroy(IORequest* request)
{
    if (!request)
        return;
    std::free(request->buffer);
    delete request;
}

bool IORequest::release(IORequest* request)
{
    if (!request)
        return true;
    request->file = nullptr;
    switch (request->kind) {
    case IO_CLOSE: return closePool().give(request);
    case IO_WRITE: return writePool().give(request);
    default: return readPool().give(request);
    }
}

void IORequest::createCloseRequest(Streamer* streamer, AudioFile* file, bool now)
{
    if (!file)
        return;
    file->flush();
    if (!streamer) {
        // A Streamer that is stopping still carries out what it holds.
        waitUntilCarriedOut(file);
        Streamer::closeFileNow(file);
        return;
    }
    if (now && file->queuedRequests() == 0) {
        Streamer::closeFileNow(file);
        return;
    }
    file->closing.store(true, std::memory_order_release);
    IORequest* request = closePool().take(file, true);
    if (!request) {
        // Without memory for a request the close still happens, in order,
        // once the disk thread is through with the file: nothing better is
        // left.
        LOG_E << "IORequest::createCloseRequest: no request, closing " << file->path << " here";
        waitUntilCarriedOut(file);
        Streamer::closeFileNow(file);
        return;
    }
    request->kind = IO_CLOSE;
    request->file = file;
    request->bufferIndex = 0;
    request->sampleCount = 0;
    streamer->addToRequestQueue(request);
}

// ---------------------------------------------------------------- files

AudioFile::AudioFile(const std::string& mutexName, const std::string& filePath) : path(filePath), mutex_(mutexName)
{
    MutexLocker lock(liveFilesMutex(), "AudioFile::AudioFile");
    liveFiles().insert(this);
}

AudioFile::~AudioFile()
{
    MutexLocker lock(liveFilesMutex(), "AudioFile::~AudioFile");
    liveFiles().erase(this);
}

// ---------------------------------------------------------------- Streamer

Streamer* Streamer::getInstance()
{
    std::lock_guard<std::mutex> lock(instanceMutex());
    static bool registered = false;
    if (!registered) {
        registered = true;
        singletons::registerRearm(&Streamer::rearm);
    }
    if (!instancePointer().load() && !stopped()) {
        stopAtExit();
        auto* streamer = new Streamer();
        // Published before the thread starts: once started it may run (and,
        // when stopped at once, delete itself) at any moment.
        instancePointer().store(streamer);
        diskThread().joinable = false;
        if (!streamer->start(&diskThread().handle)) {
            instancePointer().store(nullptr);
            delete streamer;
            stopped() = true;
            return nullptr;
        }
        diskThread().joinable = true;
    }
    return instancePointer().load();
}

Streamer* Streamer::peekInstance() { return instancePointer().load(std::memory_order_acquire); }

void Streamer::rearm()
{
    std::lock_guard<std::mutex> lock(instanceMutex());
    stopped() = false;
}

void Streamer::shutdown()
{
    Streamer* streamer = peekInstance();
    if (!streamer)
        return;
    int done = 0;
    streamer->die(&done);
}

Streamer::Streamer()
{
    wakeValid_ = sem_init(&wake_, 0, 0) == 0;
    if (!wakeValid_)
        LOG_E << "sem_init failed with " << errno << " for StreamerWake";
    LOG_I << "Streamer::Streamer()";
    for (auto& slot : loadHistory)
        slot.store(0.0f);
    priorityPercent = 80;
    realTime = false;
}

Streamer::~Streamer()
{
    if (wakeValid_)
        sem_destroy(&wake_);
    // The last step of the thread: die() returns once this is seen.
    if (dieDone)
        __atomic_store_n(dieDone, 1, __ATOMIC_RELEASE);
}

void Streamer::die(int* done)
{
    LOG_I << "Streamer::die() in";
    int local = 0;
    if (!done)
        done = &local;
    __atomic_store_n(done, 0, __ATOMIC_RELEASE);
    DiskThread thread;
    {
        // Nobody new reaches a Streamer that is stopping.
        std::lock_guard<std::mutex> lock(instanceMutex());
        stopped() = true;
        Streamer* self = this;
        if (instancePointer().compare_exchange_strong(self, nullptr)) {
            thread = diskThread();
            diskThread().joinable = false;
        }
    }
    dieDone = done;
    dieFlag.store(1, std::memory_order_release);
    wakeUp();
    // The last touch of this object here: the thread waits for it before it
    // deletes the Streamer.
    dieSignalled_.store(true, std::memory_order_release);
    while (__atomic_load_n(done, __ATOMIC_ACQUIRE) == 0)
        usleep(10000);
    if (thread.joinable)
        pthread_join(thread.handle, nullptr);
    LOG_I << "Streamer::die() out";
}

void Streamer::wakeUp()
{
    if (wakeValid_)
        sem_post(&wake_);
}

bool Streamer::waitForWork(unsigned milliseconds)
{
    if (!wakeValid_) {
        usleep(milliseconds * 1000u);
        return false;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (sem_clockwait(&wake_, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

void Streamer::addToRequestQueue(IORequest* request)
{
    if (!request)
        return;
    if (request->file && request->kind != IO_CLOSE)
        request->file->queued_.fetch_add(1, std::memory_order_acq_rel);
    IORequest* head = handOver_.load(std::memory_order_relaxed);
    do {
        request->next = head;
    } while (!handOver_.compare_exchange_weak(head, request, std::memory_order_release, std::memory_order_relaxed));
    pending_.fetch_add(1, std::memory_order_acq_rel);
    wakeUp();
}

void Streamer::takeHandOver()
{
    IORequest* list = handOver_.exchange(nullptr, std::memory_order_acquire);
    // The list is newest first; reverse it to keep hand-over order.
    IORequest* ordered = nullptr;
    while (list) {
        IORequest* next = list->next;
        list->next = ordered;
        ordered = list;
        list = next;
    }
    while (ordered) {
        IORequest* next = ordered->next;
        ordered->next = nullptr;
        workQueue.push_back(ordered);
        ordered = next;
    }
}

void Streamer::carryOut(IORequest* request)
{
    if (request->kind == IO_CLOSE) {
        doCloseFile(request->file, false);
    } else if (AudioFile* file = request->file) {
        file->handleRequest(request);
        // The last touch of the file for this request: once none is left
        // its owner may write it on its own thread, or close it.
        file->queued_.fetch_sub(1, std::memory_order_acq_rel);
    }
    if (!IORequest::release(request))
        IORequest::destroy(request);
    // Counted down last, so that a caller that sees no pending request also
    // finds the request back in its pool.
    pending_.fetch_sub(1, std::memory_order_acq_rel);
}

void* Streamer::run()
{
    LOG_I << "Streamer::entry() in";
    double windowStart = nowMs();
    double waited = 0.0;
    while (!dieFlag.load(std::memory_order_acquire)) {
        if (workQueue.empty() && !handOver_.load(std::memory_order_acquire)) {
            const double before = nowMs();
            waitForWork(1000);
            const double after = nowMs();
            if (dieFlag.load(std::memory_order_acquire)) {
                LOG_I << "Streamer::Entry() intercepted die signal";
                break;
            }
            waited += after - before;
            const double elapsed = after - windowStart;
            if (elapsed >= 1000.0) {
                loadHistory[loadIndex].store(static_cast<float>(1.0 - waited / elapsed));
                loadIndex = static_cast<uint16_t>((loadIndex + 1) % 4);
                windowStart = after;
                waited = 0.0;
            }
        }
        takeHandOver();
        while (!workQueue.empty()) {
            IORequest* request = workQueue.front();
            workQueue.pop_front();
            carryOut(request);
            takeHandOver();
        }
    }

    // Everything handed over until now is carried out, including what came
    // in while the thread was being stopped: no write is lost.
    takeHandOver();
    while (!workQueue.empty()) {
        LOG_I << "Streamer::Entry die set, finishing all requests NOW";
        IORequest* request = workQueue.front();
        workQueue.pop_front();
        carryOut(request);
        takeHandOver();
    }
    finishOpenRecordings();

    readPool().drain();
    writePool().drain();
    closePool().drain();
    for (auto& slot : loadHistory)
        slot.store(0.0f);
    {
        MutexLocker lock(readListMutex_, "Streamer::run");
        openReadFiles.clear();
    }
    {
        MutexLocker lock(writeListMutex_, "Streamer::run");
        openWriteFiles.clear();
    }
    LOG_I << "Streamer::Entry() out";
    while (!dieSignalled_.load(std::memory_order_acquire))
        sched_yield();
    return nullptr;
}

void Streamer::finishOpenRecordings()
{
    // Held throughout, so that no file is deleted meanwhile.
    MutexLocker lock(liveFilesMutex(), "Streamer::finishOpenRecordings");
    for (AudioFile* file : liveFiles())
        file->finishAtShutdown();
}

void Streamer::doCloseFile(AudioFile* file, bool now)
{
    if (!file)
        return;
    LOG_I << "Streamer::doCloseFile:" << file->path;
    if (!now) {
        // Also those handed over while the close was under way: each is
        // counted before it is handed over, so the count tells when the
        // last has arrived.
        dropRequestsOf(file);
        while (file->queuedRequests() != 0) {
            sched_yield();
            takeHandOver();
            dropRequestsOf(file);
        }
    }
    const bool held = file->getMutex().lock();
    if (!held)
        LOG_E << "Streamer::doCloseFile af->getMutex().lock() FAILED!";
    file->freeBuffers();
    if (held)
        file->getMutex().unlock();
    delete file;
}

void Streamer::dropRequestsOf(AudioFile* file)
{
    for (auto it = workQueue.begin(); it != workQueue.end();) {
        if ((*it)->file == file) {
            IORequest* dropped = *it;
            it = workQueue.erase(it);
            if (dropped->kind != IO_CLOSE)
                file->queued_.fetch_sub(1, std::memory_order_acq_rel);
            pending_.fetch_sub(1, std::memory_order_acq_rel);
            if (!IORequest::release(dropped))
                IORequest::destroy(dropped);
        } else {
            ++it;
        }
    }
}

void Streamer::closeFileNow(AudioFile* file)
{
    if (!file)
        return;
    LOG_I << "Streamer::doCloseFile:" << file->path;
    const bool held = file->getMutex().lock();
    if (!held)
        LOG_E << "Streamer::doCloseFile af->getMutex().lock() FAILED!";
    file->freeBuffers();
    if (held)
        file->getMutex().unlock();
    delete file;
}

bool Streamer::isFileOpenedInRead(const std::string& path)
{
    MutexLocker lock(readListMutex_, "Streamer::isFileOpenedInRead");
    return openReadFiles.count(path) != 0;
}

void Streamer::addFileToOpenReadList(const std::string& path)
{
    MutexLocker lock(readListMutex_, "Streamer::addFileToOpenReadList");
    openReadFiles.insert(path);
}

void Streamer::removeFileFromOpenReadList(const std::string& path)
{
    MutexLocker lock(readListMutex_, "Streamer::removeFileFromOpenReadList");
    openReadFiles.erase(path);
}

bool Streamer::isFileOpenedInWrite(const std::string& path)
{
    MutexLocker lock(writeListMutex_, "Streamer::isFileOpenedInWrite");
    return openWriteFiles.count(path) != 0;
}

void Streamer::addFileToOpenWriteList(const std::string& path)
{
    MutexLocker lock(writeListMutex_, "Streamer::addFileToOpenWriteList");
    openWriteFiles.insert(path);
}

void Streamer::removeFileFromOpenWriteList(const std::string& path)
{
    MutexLocker lock(writeListMutex_, "Streamer::removeFileFromOpenWriteList");
    openWriteFiles.erase(path);
}

void Streamer::moveOpenWriteFile(AudioFile* file, const std::string& to)
{
    std::string from;
    {
        MutexLocker lock(liveFilesMutex(), "Streamer::moveOpenWriteFile");
        from = file->path;
        file->path = to;
    }
    MutexLocker lock(writeListMutex_, "Streamer::moveOpenWriteFile");
    openWriteFiles.erase(from);
    openWriteFiles.insert(to);
}

bool Streamer::waitForClosingWrite(const std::string& path, int timeoutMs)
{
    auto closing = [&] {
        MutexLocker lock(liveFilesMutex(), "Streamer::waitForClosingWrite");
        for (AudioFile* file : liveFiles())
            if (file->path == path && file->isClosing() && dynamic_cast<StreamedAudioFileWrite*>(file))
                return true;
        return false;
    };
    for (int waited = 0; isFileOpenedInWrite(path) && waited < timeoutMs && closing(); ++waited)
        usleep(1000);
    return !isFileOpenedInWrite(path);
}

void Streamer::noteTake(const std::string& base, int take)
{
    MutexLocker lock(writeListMutex_, "Streamer::noteTake");
    int& last = sessionTakes_.emplace(base, take).first->second;
    last = std::max(last, take);
}

int Streamer::lastTakeOf(const std::string& base)
{
    MutexLocker lock(writeListMutex_, "Streamer::lastTakeOf");
    const auto it = sessionTakes_.find(base);
    return it == sessionTakes_.end() ? -1 : it->second;
}

float Streamer::getLoad() const
{
    float sum = 0.0f;
    for (const auto& slot : loadHistory)
        sum += slot.load();
    return sum / 4.0f;
}

IORequest* Streamer::createReadRequest(StreamedAudioFileRead* reader, uint32_t bufferIndex)
{
    if (!reader || reader->isClosing())
        return nullptr;
    IORequest* request = readPool().take(reader, false);
    if (!request)
        return nullptr;
    request->kind = IO_READ;
    request->bufferIndex = bufferIndex;
    request->sampleCount = 0;
    request->file = reader;
    request->buffer = nullptr;
    return request;
}

}  // namespace taviro
