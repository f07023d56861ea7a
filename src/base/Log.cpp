#include "base/Log.h"

#include "base/BoundedQueue.h"
#include "base/SharedState.h"
#include "base/ThreadLocal.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace taviro {
namespace {

constexpr size_t slotText = 1024;
constexpr size_t slotCount = 1024;

// A line as the real-time threads queue it.
struct LineSlot {
    uint32_t length;
    char text[slotText];
};

// Consumers are serialised by drainMutex.
class LineQueue {
public:
    bool push(const char* text, size_t length) noexcept
    {
        return ring_.pushWith([&](LineSlot& slot) {
            const size_t n = length < slotText ? length : slotText;
            std::memcpy(slot.text, text, n);
            slot.length = static_cast<uint32_t>(n);
        });
    }

    template <class F>
    void drain(F&& write)
    {
        while (ring_.popWith([&](LineSlot& slot) { write(slot.text, slot.length); })) {
        }
    }

private:
    BoundedQueue<LineSlot, slotCount> ring_;
};

struct LogState {
    LineQueue queue;
    std::mutex drainMutex;  // guards file, path, capture and the consumer side
    FILE* file = nullptr;
    std::string path;
    std::function<void(const std::string&)> capture;
    std::atomic<bool> echo{false};
    std::atomic<uint64_t> dropped{0};

    std::mutex writerMutex;
    std::condition_variable writerWake;
    std::thread writer;
    bool writerStop = false;

    LogState()
    {
        const char* env = std::getenv("MODLET_LOG_STDERR");
        echo.store(env && *env && *env != '0');
    }

    ~LogState() { stopWriter(); }

    void writeNoLock(const char* text, size_t length)
    {
        if (file) {
            std::fwrite(text, 1, length, file);
            std::fflush(file);
        }
        if (echo.load(std::memory_order_relaxed))
            std::fwrite(text, 1, length, stderr);
        if (capture) {
            const size_t n = length > 0 && text[length - 1] == '\n' ? length - 1 : length;
            capture(std::string(text, n));
        }
    }

    void drainNoLock()
    {
        queue.drain([this](const char* text, size_t length) { writeNoLock(text, length); });
    }

    // A thread that may wait writes its own line after what the queue
    // holds. Through the queue it could be dropped: a real-time thread
    // preempted halfway through its push holds the drain back, and the
    // lines behind it fill the queue.
    void writeAfterQueue(const char* text, size_t length)
    {
        std::lock_guard<std::mutex> lock(drainMutex);
        drainNoLock();
        writeNoLock(text, length);
    }

    void drain()
    {
        std::lock_guard<std::mutex> lock(drainMutex);
        drainNoLock();
    }

    void ensureWriter()
    {
        std::lock_guard<std::mutex> lock(writerMutex);
        if (writer.joinable() || writerStop)
            return;
        writer = std::thread([this] {
            std::unique_lock<std::mutex> lock(writerMutex);
            while (!writerStop) {
                writerWake.wait_for(lock, std::chrono::milliseconds(50));
                lock.unlock();
                drain();
                lock.lock();
            }
        });
    }

    void stopWriter()
    {
        {
            std::lock_guard<std::mutex> lock(writerMutex);
            writerStop = true;
        }
        writerWake.notify_all();
        if (writer.joinable())
            writer.join();
        {
            std::lock_guard<std::mutex> lock(writerMutex);
            writerStop = false;
        }
        drain();
    }
};

// Never destroyed: threads and static destructors may log until the
// process ends. Lines still queued at exit are written by the exit hook.
// One per process: the window library's lines join the plug-in's.
LogState& state()
{
    static shared::Slot<LogState> slot("base.log");
    static const bool hooked = [] {
        std::atexit([] {
            std::unique_lock<std::mutex> lock(state().drainMutex, std::try_to_lock);
            if (lock.owns_lock())
                state().drainNoLock();
        });
        return true;
    }();
    (void)hooked;
    return slot.get();
}

MODLET_THREAD_LOCAL bool realtimeThread = false;

unsigned long threadId()
{
    // Constant-initialised: no guard of its own in the static block.
    static MODLET_THREAD_LOCAL unsigned long id = 0;
    if (id == 0)
        id = static_cast<unsigned long>(syscall(SYS_gettid));
    return id;
}

void emit(LogKind kind, const char* text, size_t length) noexcept
{
    char line[slotText];
    // The host clock's source (CLOCK_MONOTONIC), read here directly: the base
    // sits below the platform layer.
    const auto sinceOrigin = std::chrono::steady_clock::now().time_since_epoch();
    const unsigned long long micros = static_cast<unsigned long long>(
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceOrigin).count()) * 0.001);
    int head = std::snprintf(line, sizeof line, "%c:%lu:%llu:", static_cast<char>(kind), threadId(), micros);
    if (head < 0)
        head = 0;
    size_t n = static_cast<size_t>(head);
    const size_t room = sizeof line - 1 - n;
    const size_t take = length < room ? length : room;
    std::memcpy(line + n, text, take);
    n += take;
    line[n++] = '\n';

    LogState& s = state();
    if (realtimeThread) {
        if (!s.queue.push(line, n))
            s.dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    try {
        s.ensureWriter();
        s.writeAfterQueue(line, n);
    } catch (...) {
        // the writer thread or the capture failed
    }
}

}  // namespace

LogLine::LogLine(LogKind kind) noexcept : kind_(kind) {}

LogLine::~LogLine() { emit(kind_, text_, length_); }

LogLine& LogLine::operator<<(std::string_view text) noexcept
{
    const size_t room = capacity - length_;
    const size_t n = text.size() < room ? text.size() : room;
    std::memcpy(text_ + length_, text.data(), n);
    length_ += n;
    return *this;
}

LogLine& LogLine::operator<<(long long v) noexcept
{
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%lld", v);
    return *this << std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

LogLine& LogLine::operator<<(unsigned long long v) noexcept
{
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%llu", v);
    return *this << std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

LogLine& LogLine::operator<<(double v) noexcept
{
    char buf[48];
    const int n = std::snprintf(buf, sizeof buf, "%g", v);
    return *this << std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

LogLine& LogLine::operator<<(const void* p) noexcept
{
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%p", p);
    return *this << std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

namespace Log {

bool openFile(const std::string& path, bool truncate, bool* heldElsewhere)
{
    if (heldElsewhere)
        *heldElsewhere = false;
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.drainMutex);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Reopening the file this state writes: its own lock must not refuse it.
    struct stat opened {}, current {};
    if (s.file && ::fstat(fd, &opened) == 0 && ::fstat(::fileno(s.file), &current) == 0 &&
        opened.st_dev == current.st_dev && opened.st_ino == current.st_ino) {
        std::fclose(s.file);
        s.file = nullptr;
        s.path.clear();
    }
    // The lock belongs to the open file, not to the process: another copy of
    // this code in the process meets it as another process would. Where the
    // file system has no locks, the file is written unlocked.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        if (heldElsewhere)
            *heldElsewhere = true;
        return false;
    }
    if (truncate && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    FILE* f = ::fdopen(fd, "a");
    if (!f) {
        ::close(fd);
        return false;
    }
    if (s.file)
        std::fclose(s.file);
    s.file = f;
    s.path = path;
    // Lines queued by real-time threads reach the file even when no other
    // thread logs.
    try {
        s.ensureWriter();
    } catch (...) {
    }
    return true;
}

std::string filePath()
{
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.drainMutex);
    return s.path;
}

bool isFileOpen()
{
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.drainMutex);
    return s.file != nullptr;
}

void closeFile()
{
    LogState& s = state();
    s.stopWriter();
    std::lock_guard<std::mutex> lock(s.drainMutex);
    s.drainNoLock();
    if (s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
    s.path.clear();
}

void flush() { state().drain(); }

void setRealtimeThread(bool realtime) { realtimeThread = realtime; }

bool isRealtimeThread() { return realtimeThread; }

void setEchoToStderr(bool echo) { state().echo.store(echo); }

uint64_t droppedLines() { return state().dropped.load(); }

void setCapture(std::function<void(const std::string&)> capture)
{
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.drainMutex);
    s.drainNoLock();
    s.capture = std::move(capture);
}

}  // namespace Log

void closeLogFile()
{
    const std::string path = Log::filePath();
    std::time_t now = std::time(nullptr);
    char date[64] = "";
    std::tm local{};
    char text[64];
    if (::localtime_r(&now, &local) && ::asctime_r(&local, text)) {
        std::snprintf(date, sizeof date, "%s", text);
        const size_t n = std::strlen(date);
        if (n > 0 && date[n - 1] == '\n')
            date[n - 1] = '\0';
    }
    LOG_I << std::string(78, '-');
    LOG_I << path << " closed on: " << date;
    Log::closeFile();
}

}  // namespace taviro
