#pragma once
// A recording written to disk. The recorder hands interleaved float samples
// once per block; the writer collects two seconds of them in a write
// request and hands each full request to the Streamer, whose thread writes
// it. In offline rendering the samples go straight to the file. libsndfile
// writes the headers and brings them up to date after every write.
//
// write() runs on the audio thread and never waits or allocates in steady
// state: besides the request it fills, the writer keeps one spare, taken
// from the lock-free pool whenever it has none. Known compromise: when the
// disk thread is a whole request behind and the pool holds none, write()
// makes one there rather than drop the block; only if that fails are the
// samples dropped, counted and said once.
#include "media/Streamer.h"

#include <atomic>
#include <cstdint>

namespace taviro {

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

    IORequest* current = nullptr;
    uint64_t fill = 0;
    // Samples write() dropped because it had no request and could make none;
    // any thread may read it.
    std::atomic<uint64_t> droppedSamples{0};

private:
    friend class Streamer;
    explicit StreamedAudioFileWrite(const std::string& path);
    void handOverCurrent();

    Streamer* streamer_ = nullptr;
    IORequest* spare_ = nullptr;
    bool reportedDrop_ = false;
};

}  // namespace taviro
