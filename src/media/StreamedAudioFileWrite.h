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
    // Whether appending sampleRate frames of channels to path keeps its
    // header true: no such file, an empty one, or one of that rate and
    // channel count. Not the audio thread.
    static bool canAppend(const std::string& path, int sampleRate, unsigned channels);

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

    Streamer* streamer_ = nullptr;
    IORequest* spare_ = nullptr;
};

}  // namespace taviro
