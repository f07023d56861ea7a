#pragma once
// Helpers of the media tests: fixture paths, temporary folders, binding the
// audio-file libraries in a chosen combination, running outside tools and
// reading files back through libsndfile itself.
#include <cstdint>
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

}  // namespace taviro::test
