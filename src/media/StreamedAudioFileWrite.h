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
// there: the file is cut back to the last whole frame it holds (a FLAC
// stream after its last whole frame), its header is brought up to date for
// exactly that, and nothing is written to it again. The shared report
// tells the owner why and how much was kept.
//
// No header is ever made to hold more than it can say. A WAV take of the
// WAVE-extensible layout is written as libsndfile's RF64, which stays a
// RIFF/WAVE file while it is below 4 GiB and becomes RF64 past it. A take
// whose header has 32-bit sizes and nothing beyond (AIFF, plain WAV, a
// RIFF file appended to) is closed at the last whole frame that fits and
// goes on in the next take's file, named as its owner names takes; the
// owner hears of it through the report.
#include "media/Streamer.h"
#include "media/TakeNames.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace taviro {

// removed: the file was taken away while it was recorded (told by its
// owner, which watches the file).
enum class WriteFailure : int { none = 0, diskFull = 1, writeError = 2, removed = 3 };

// How the files of one recording ended early: written once, by the first
// writer that failed (on the thread that writes it), read by the owner from
// any thread once ready() says so. It also carries where a file went on
// when its format could hold no more.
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

    // A file of the recording that went on in another: told by the thread
    // that writes, taken (in order, once) by the owner. Any thread.
    void noteContinuation(const std::string& from, const std::string& to);
    std::vector<std::pair<std::string, std::string>> takeContinuations();

private:
    std::atomic<int> state_{0};
    WriteFailure reason_ = WriteFailure::none;
    int systemError_ = 0;
    int64_t framesKept_ = 0;
    int sampleRate_ = 0;
    std::string path_;
    std::mutex continuationsMutex_;
    std::vector<std::pair<std::string, std::string>> continuations_;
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
    // How the next file is named should this one fill up: name with the
    // take after take (or after the session's last take of sessionBase,
    // Streamer::lastTakeOf) and index (-1 for none), never over a file
    // that exists. Without it the file's own name is numbered from take 2.
    // Set before the first write. GUI thread.
    void setContinuation(const TakeName& name, int index, unsigned take, const std::string& sessionBase);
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
    void writeWithinLimit(const float* samples, uint64_t count);
    void endAtFailure(int systemError);
    // The library settings of a handle just opened for this recording
    // (floatSamples: stored as floats, not scaled), and the frame limit its
    // format sets. The thread that opens it.
    void prepareHandle(bool floatSamples);
    // Closes the full file and opens the next; false (the recording ended,
    // and told) when the next cannot be opened.
    bool goOnInNextFile();

    Streamer* streamer_ = nullptr;
    IORequest* spare_ = nullptr;
    std::shared_ptr<WriteFailureReport> report_;
    std::atomic<bool> failed_{false};
    // Closed by a Streamer that stopped: nothing more is handed over.
    std::atomic<bool> finished_{false};
    // Frames the file held when opened, and samples written since: counted
    // by the thread that writes.
    int64_t framesAtOpen_ = 0;
    uint64_t samplesWritten_ = 0;
    // Made by this writer (not appended to): one that ends holding no frame
    // is removed.
    bool created_ = false;
    // The most frames the current file may hold, 0 for no limit.
    int64_t frameLimit_ = 0;
    // Where the take goes on (setContinuation).
    TakeName nextName_;
    int nextIndex_ = -1;
    unsigned nextTake_ = 1;
    std::string sessionBase_;
    // Frames kept, as a FLAC stream's end made them (-1: not ended so).
    int64_t flacFramesKept_ = -1;
};

}  // namespace taviro
