#pragma once
// The disk thread and what streamed files share.
//
// Audio files played from disk (StreamedAudioFileRead) or recorded to disk
// (StreamedAudioFileWrite) do not touch the disk on the audio thread: they
// hand IORequest records to the Streamer, whose thread carries them out in
// the order they were handed over. Idle requests wait in three process-wide
// pools (read/free, write, close) so that steady streaming allocates
// nothing.
//
// Real time: the audio thread never waits here. The hand-over queue is a
// lock-free list, the wake-up a semaphore and the pools lock-free rings.
//
// Stopping (die) finishes every request handed over until then, writes and
// closes every recording still open (so its header is final), empties the
// pools and lists, and then the thread deletes the Streamer. The shutdown
// stops it; a host that ends the process without closing the plug-in gets
// the same stop from the library's static destructors.
//
// A file is written and closed on another thread than the disk thread
// (offline rendering) only while the disk thread holds none of its
// requests: each file counts its requests from their hand-over until they
// are carried out.
#include "base/BoundedQueue.h"
#include "base/Mutex.h"
#include "media/AudioFileLibrary.h"

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <set>
#include <string>

namespace taviro {

class AudioFile;
class Streamer;
class StreamedAudioFileRead;
class StreamedAudioFileWrite;

class AudioFileException : public std::exception {
public:
    explicit AudioFileException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Blocking scope lock that logs "<operation> MutexLocker FAILED!" when the
// lock call fails and then goes on without the lock. Not for the audio
// thread.
class MutexLocker {
public:
    MutexLocker(MutexOLD& mutex, const char* operation);
    ~MutexLocker();
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;
    bool held() const { return held_; }

private:
    MutexOLD& mutex_;
    bool held_;
};

enum IORequestKind : uint32_t { IO_READ = 0, IO_FREE = 1, IO_WRITE = 2, IO_CLOSE = 3 };

struct IORequest {
    uint32_t sampleCount = 0;    // IO_WRITE: float samples in buffer
    uint32_t capacityBytes = 0;  // bytes allocated for buffer
    uint32_t bufferIndex = 0;    // IO_READ, IO_FREE
    AudioFile* file = nullptr;   // not owned
    uint8_t* buffer = nullptr;   // IO_WRITE samples (C allocator), kept in the pool
    uint32_t kind = IO_READ;
    IORequest* next = nullptr;   // link of the hand-over list

    // Hands the file to the Streamer for closing (after its flush). With
    // now, or without a Streamer, the file is closed on the calling thread
    // once the disk thread holds none of its requests; while it holds some
    // the close is queued behind them instead. The caller gives the file
    // up. Not the audio thread.
    static void createCloseRequest(Streamer* streamer, AudioFile* file, bool now);
    // Returns a finished request to its pool; false when the pool is full
    // (the caller frees it with destroy).
    static bool release(IORequest* request);
    // An IO_WRITE request with room for samples floats; null once the
    // writer is closing. With audioThread a request is made, or a pooled
    // one grown, only when allowAllocation is set too.
    static IORequest* getWriteRequest(StreamedAudioFileWrite* writer, uint32_t samples, bool audioThread = false,
                                      bool allowAllocation = true);
    // Frees the buffer and the request.
    static void destroy(IORequest* request);
};

// A fixed ring of at most 21 idle requests, taken and given back without a
// lock: the audio thread never finds it busy, only empty. Taking from an
// empty pool makes a new zeroed request when allowed.
class RequestPool {
public:
    static constexpr size_t capacity = 21;

    RequestPool() = default;
    // Oldest idle request or, when empty and allowed, a new one; null when
    // empty. Any thread; the audio thread without allowAllocation.
    IORequest* take(AudioFile* file, bool allowAllocation);
    // False when the pool already holds 21 idle requests. Any thread.
    bool give(IORequest* request);
    // Frees every idle request. Not the audio thread.
    void drain();
    size_t idleCount() const { return idle_.size(); }
    // Makes new requests until the pool holds at least count. Not the audio thread.
    void topUp(size_t count);

private:
    BoundedQueue<IORequest*, capacity> idle_;
};

RequestPool& readPool();
RequestPool& writePool();
RequestPool& closePool();

// Base of the streamed files.
class AudioFile {
public:
    virtual ~AudioFile();
    // Carries out an IO_READ, IO_FREE or IO_WRITE request. Disk thread.
    virtual void handleRequest(IORequest* request) = 0;
    // Frees every buffer; called by the close with the file's mutex held.
    virtual void freeBuffers() = 0;
    // Hands a partly filled write buffer over; first step of every close.
    virtual void flush() = 0;
    // The Streamer stops while the file is still open: write what is
    // pending and close the file so that nothing is lost. Disk thread.
    virtual void finishAtShutdown() {}

    MutexOLD& getMutex() { return mutex_; }
    bool isClosing() const { return closing.load(std::memory_order_acquire); }
    // Requests of this file handed to the disk thread and not yet carried
    // out; at 0 whatever the disk thread did to the file is seen here. Any
    // thread.
    uint32_t queuedRequests() const { return queued_.load(std::memory_order_acquire); }

    AudioFileHandle* handle = nullptr;
    AudioFileInfo info{};
    uint32_t sampleBytes = 0;
    uint32_t sampleKind = 0;
    std::string path;
    uint32_t bufferSize = 0;
    std::atomic<bool> closing{false};

protected:
    AudioFile(const std::string& mutexName, const std::string& filePath);

private:
    friend class Streamer;
    MutexOLD mutex_;
    std::atomic<uint32_t> queued_{0};
};

class Streamer : public ThreadDetached {
public:
    // The Streamer, created (and its thread started) on first use; null once
    // it was stopped, until the next application start-up. Any thread.
    static Streamer* getInstance();
    static Streamer* peekInstance();
    // Stops the existing Streamer (die) and forgets it. GUI thread.
    static void shutdown();

    // Stops the thread (see the file comment); returns when the Streamer is
    // deleted and its thread has ended, its thread-local objects destroyed,
    // so the library may be unloaded next. *done is set to 1 by the thread.
    // GUI thread (or the static destructors at exit), once.
    void die(int* done);

    // Hands a request to the disk thread. Any thread, including the audio
    // thread: never waits.
    void addToRequestQueue(IORequest* request);

    // Paths open for streamed reading and writing. Not the audio thread.
    bool isFileOpenedInRead(const std::string& path);
    void addFileToOpenReadList(const std::string& path);
    void removeFileFromOpenReadList(const std::string& path);
    bool isFileOpenedInWrite(const std::string& path);
    void addFileToOpenWriteList(const std::string& path);
    void removeFileFromOpenWriteList(const std::string& path);
    // A recording that goes on in another file: the file's path becomes to,
    // in the open-write list and wherever its path is looked up. The thread
    // that writes the file.
    void moveOpenWriteFile(AudioFile* file, const std::string& to);
    // Waits (up to timeoutMs) while path is open for writing by a recording
    // whose close is under way; true when path is no longer open for
    // writing. GUI thread.
    bool waitForClosingWrite(const std::string& path, int timeoutMs);

    // The takes recorded in this session, by the name base a recorder gives
    // them (its File with extension): the last take number, 0 for a
    // recording without numbered takes, -1 when none was made. Any
    // recorder of the process, so that one made again (a layout loaded
    // again) goes on after them instead of writing over them. Not the
    // audio thread.
    void noteTake(const std::string& base, int take);
    int lastTakeOf(const std::string& base);

    // Mean load of the disk thread over its last four windows, 0..1.
    float getLoad() const;

    // A read request for the reader's buffer; null when closing or when
    // the pool is empty. Never allocates, never waits (audio thread).
    IORequest* createReadRequest(StreamedAudioFileRead* reader, uint32_t bufferIndex);

    // Opens a recording; throws AudioFileException. The caller owns the
    // writer until it closes it. formatCode: 1 AIFF, 2 FLAC, 3 W64, other
    // WAV; wavex: 2 always WAVE extensible, 1 above 23 bits or 2 channels.
    StreamedAudioFileWrite* openWriteFile(const std::string& path, int formatCode, int wavex, int sampleRate,
                                          unsigned bitsPerSample, unsigned channels, bool append);

    // Closes the file: with now false (disk thread) its requests still
    // queued are dropped first; then its buffers are freed and it is
    // deleted.
    void doCloseFile(AudioFile* file, bool now);
    // The same on the calling thread, with or without a Streamer.
    static void closeFileNow(AudioFile* file);

    // Test view: requests waiting for the disk thread.
    size_t pendingRequests() const { return pending_.load(std::memory_order_acquire); }

protected:
    void* run() override;
    void onExit() override {}

private:
    Streamer();
    ~Streamer() override;
    static void rearm();

    void takeHandOver();
    void dropRequestsOf(AudioFile* file);
    void carryOut(IORequest* request);
    void wakeUp();
    bool waitForWork(unsigned milliseconds);
    void finishOpenRecordings();

    std::deque<IORequest*> workQueue;
    std::atomic<IORequest*> handOver_{nullptr};
    std::atomic<size_t> pending_{0};
    MutexOLD readListMutex_{"StreamerRead"};
    MutexOLD writeListMutex_{"StreamerWrite"};
    sem_t wake_;
    bool wakeValid_ = false;
    std::atomic<float> loadHistory[4];
    uint16_t loadIndex = 0;
    std::set<std::string> openReadFiles;
    std::set<std::string> openWriteFiles;
    std::map<std::string, int> sessionTakes_;  // under writeListMutex_
    std::atomic<int> dieFlag{0};
    std::atomic<bool> dieSignalled_{false};
    int* dieDone = nullptr;
};

}  // namespace taviro
