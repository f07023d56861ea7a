#pragma once
// The system log. Every line has the form
//   "I:" or "E:", thread id, ":", host clock in microseconds, ":", text
// and is written whole: lines from several threads never interleave.
//
// Lines are assembled in a fixed buffer. A thread marked as real-time (the
// audio entry marks its thread with setRealtimeThread on every callback)
// hands them to a bounded lock-free queue, so it never allocates and never
// waits; when the queue is full the line is dropped and counted. Other
// threads drain the queue into the log file and then write their own line
// (a background writer drains what real-time threads left).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace taviro {

enum class LogKind : char { info = 'I', error = 'E' };

// One log line; emitted when the object is destroyed. Any thread.
class LogLine {
public:
    explicit LogLine(LogKind kind) noexcept;
    ~LogLine();
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    LogLine& operator<<(std::string_view text) noexcept;
    LogLine& operator<<(const char* text) noexcept { return *this << std::string_view(text ? text : "(null)"); }
    LogLine& operator<<(const std::string& text) noexcept { return *this << std::string_view(text); }
    LogLine& operator<<(char c) noexcept { return *this << std::string_view(&c, 1); }
    LogLine& operator<<(bool b) noexcept { return *this << (b ? "1" : "0"); }
    LogLine& operator<<(int v) noexcept { return *this << static_cast<long long>(v); }
    LogLine& operator<<(long v) noexcept { return *this << static_cast<long long>(v); }
    LogLine& operator<<(long long v) noexcept;
    LogLine& operator<<(unsigned v) noexcept { return *this << static_cast<unsigned long long>(v); }
    LogLine& operator<<(unsigned long v) noexcept { return *this << static_cast<unsigned long long>(v); }
    LogLine& operator<<(unsigned long long v) noexcept;
    // Doubles as a text stream writes them by default (6 significant digits).
    LogLine& operator<<(double v) noexcept;
    LogLine& operator<<(float v) noexcept { return *this << static_cast<double>(v); }
    LogLine& operator<<(const void* p) noexcept;

private:
    static constexpr size_t capacity = 960;
    char text_[capacity];
    size_t length_ = 0;
    LogKind kind_;
};

namespace Log {

// Opens (or replaces) the log file, appending or truncating; false when it
// cannot be opened. The file stays locked while it is open: one writer per
// file. A file another writer holds (another copy of this code, such as a
// second plug-in build in the host's process, or another process) is left
// as it is: false, and *heldElsewhere true. GUI thread.
bool openFile(const std::string& path, bool truncate = false, bool* heldElsewhere = nullptr);
// Path of the open log file, empty when none.
std::string filePath();
bool isFileOpen();
// Writes the closing lines, flushes and closes the file, and stops the
// background writer. GUI thread.
void closeFile();
// Writes every queued line now. Any non-real-time thread.
void flush();
// Marks the calling thread as one that must never wait on the log.
void setRealtimeThread(bool realtime);
// Whether the calling thread was marked as real-time.
bool isRealtimeThread();
// Lines are also written to standard error (the command-line tools use it).
void setEchoToStderr(bool echo);
// Lines dropped because the queue was full.
uint64_t droppedLines();
// Test hook: every written line (without the trailing line feed) is passed
// to the callback as it is written; an empty function removes the hook.
void setCapture(std::function<void(const std::string&)> capture);

}  // namespace Log

// Log file object kept by the application start-up; closing it writes the
// closing lines.
void closeLogFile();

}  // namespace taviro

#define LOG_I ::taviro::LogLine(::taviro::LogKind::info)
#define LOG_E ::taviro::LogLine(::taviro::LogKind::error)
