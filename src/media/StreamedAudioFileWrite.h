#pragma once
// A recording written to disk. The recorder hands interleaved float samples
// once per block; the writer collects two seconds of them in a write
// request and hands each full request to the Streamer, whose thread writes
// it. In offline rendering the samples go straight to the file, once the
// disk thread has written what real time handed it (a switch of the
// process level loses nothing and keeps the order either way). libsndfile
// writes the headers and brings them up to date after every write.
//
// write() runs on the audio thread and never waits or allocates in steady
// state: besides the request it fills, the writer keeps one spare, taken
// from the lock-free pool whenever it has none. Known compromise: when the
// disk thread is a whole request behind and the pool holds none, write()
// makes one there rather than drop the block; only if that fails are the
// block's samples dropped and counted (the owner tells of them from its
// idle), and the next block tries again.
//
// A short or failed write (a full disk, a write error) ends the recording
// there: the file is cut back to the last whole frame it holds, its header
// is brought up to date for exactly that, and nothing is written to it
// again. The shared report tells the owner why and how much was kept.
#include "media/Streamer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace taviro {

enum class WriteFailure : int { none = 0, diskFull = 1, writeError = 2 };

// How the files of one recording ended early: written once, by the first
// writer that failed (on the thread that writes it), read by the owner from
// any thread once ready() says so.
class WriteFailureReport {
public:
    bool ready() const { return state_.load(std::memory_order_acquire) == 2; }
    // Valid once ready().
    WriteFailure reason() const { return reason_; }
    int systemError() const { return systemError_; }
    int64_t framesKept() const { return framesKept_; }
    int sampleRate() const { return sampleRate_; }
    const std::string& path() const { return path_; }
    // "disk full" or "write error", with the system's words for it.
    std::string describe() const { return describe(reason_, systemError_); }
    static std::string describe(WriteFailure reason, int systemError);
    // "N frames (S s) kept". Pure.
    static std::string keptText(int64_t frames, int sampleRate);
    // False when another writer told first. The thread that writes.
    bool tell(WriteFailure reason, int systemError, int64_t framesKept, int sampleRate, const std::string& path);

private:
    std::atomic<int> state_{0};
    WriteFailure reason_ = WriteFailure::none;
    int systemError_ = 0;
    int64_t framesKept_ = 0;
    int sampleRate_ = 0;
    std::string path_;
};

class StreamedAudioFileWrite : public AudioFile {
public:
    ~StreamedAudioFileWrite() override;

    // Appends count interleaved samples; direct writes them at once on this
    // thread (offline rendering). Not called after flush.
    void write(const float* samples, uint64_t count, bool direct);

    void handleRequest(IORequest* request) override;
    void freeBuffers() override {}
    void flush() override;
    void finishAtShutdown() override;

    // libsndfile's format code for a recording. Pure.
    static int formatFor(int formatCode, int wavex, unsigned bitsPerSample, unsigned channels);
    // Whether appending sampleRate frames of channels to path keeps its
    // header true: no such file, an empty one, or one of that rate and
    // channel count. Not the audio thread.
    static bool canAppend(const std::string& path, int sampleRate, unsigned channels);

    // Where a failure is told; set before the first write. GUI thread.
    void setFailureReport(std::shared_ptr<WriteFailureReport> report) { report_ = std::move(report); }
    // Whether a write failed (nothing more is written). Any thread.
    bool failed() const { return failed_.load(std::memory_order_acquire); }

    // The call that hands samples to the library, for tests that make
    // writes fail; null puts the library's own back. Returns the samples
    // written and leaves errno set when short. Not while recording.
    using WriteSamples = int64_t (*)(AudioFileHandle* handle, const float* samples, int64_t count);
    static void replaceWriteForTests(WriteSamples write);

    IORequest* current = nullptr;
    uint64_t fill = 0;
    // Samples write() dropped because it had no request and could make none;
    // any thread may read it.
    std::atomic<uint64_t> droppedSamples{0};

private:
    friend class Streamer;
    explicit StreamedAudioFileWrite(const std::string& path);
    void handOverCurrent();
    void writeHere(const float* samples, uint64_t count);
    // The one place samples reach the library; a short write ends the file
    // (endAtFailure). The thread that owns the handle at the time.
    void writeSamples(const float* samples, uint64_t count);
    void endAtFailure(int systemError);

    Streamer* streamer_ = nullptr;
    IORequest* spare_ = nullptr;
    std::shared_ptr<WriteFailureReport> report_;
    std::atomic<bool> failed_{false};
    // Frames the file held when opened, and samples written since: counted
    // by the thread that writes.
    int64_t framesAtOpen_ = 0;
    uint64_t samplesWritten_ = 0;
    // Made by this writer (not appended to): one that ends holding no frame
    // is removed.
    bool created_ = false;
};

}  // namespace taviro
