#pragma once
// Helpers of the media tests: fixture paths, temporary folders, binding the
// audio-file libraries in a chosen combination, running outside tools and
// reading files back through libsndfile itself.
#include "media/Streamer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace taviro::test {

std::string dataPath(const std::string& name);

// A fresh folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Rebinds the audio-file libraries: libsndfile when sndfile, the stand-in
// VUDA library when vuda.
void bindAudioLibraries(bool sndfile, bool vuda);

// Runs a shell command; returns its standard output, exit status in status.
std::string runTool(const std::string& command, int* status = nullptr);

// The number a tool prints (soxi -s and the like), -1 when it prints none.
long toolNumber(const std::string& command);

// Every sample of the file as libsndfile reads it (interleaved floats, or
// shorts with readShorts), with its channel count and rate.
struct ReferenceAudio {
    int channels = 0;
    int sampleRate = 0;
    int format = 0;
    int64_t frames = 0;
    std::vector<float> samples;
    std::vector<int16_t> shorts;
};
ReferenceAudio readReference(const std::string& path);

// Writes a stand-in VRAW file of 16-bit samples.
void writeVRAW(const std::string& path, int channels, int sampleRate, const std::vector<int16_t>& interleaved);

// A file whose first request holds the disk thread until it is let go.
class GateFile : public AudioFile {
public:
    GateFile(const std::string& name, std::atomic<int>* deleted) : AudioFile("gate", name), deleted_(deleted) {}
    ~GateFile() override { ++*deleted_; }
    void handleRequest(IORequest*) override
    {
        ++handled;
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    void freeBuffers() override { ++freed; }
    void flush() override {}
    void letGo()
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
    void waitEntered()
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return entered; });
    }
    std::atomic<int> handled{0};
    std::atomic<int> freed{0};

private:
    std::atomic<int>* deleted_;
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;
};

}  // namespace taviro::test
