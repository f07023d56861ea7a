#pragma once
// An audio file held completely in memory as 32-bit float samples, one
// buffer per channel. As a pool entry it is filled once by read() on the
// loading thread and is read-only afterwards (modules read it on the audio
// thread, windows on the GUI thread). As a writer (audio buffer modules)
// create() makes the file and writeFrames() appends to it; deleting the
// object closes the file.
//
// Sample layout of every loaded channel: frames + 41 floats, the file's
// samples starting two floats in. The two floats before and the 39 after
// hold the samples at the other end of the file (when it has at least 8
// frames), so interpolating readers may read slightly past either end.
#include "media/AudioDataProvider.h"
#include "media/AudioFileLibrary.h"
#include "media/MediaFile.h"

#include <cstdint>
#include <string>

namespace taviro {

// Tempo and loop values of an in-memory file, copied whole by modules.
struct AudioLoopInfo {
    int32_t timeSigNumerator = 4;
    int32_t timeSigDenominator = 4;
    double numBeats = 4.0;
    double bpm = 120.0;
    int8_t rootKey = -1;  // -1: none
    bool loop = false;
    int32_t loopStart = 0;
    int32_t loopEnd = 1;
};

class TxAudioFile : public MediaFile, public AudioDataProvider {
public:
    static constexpr uint32_t maxChannels = 64;
    static constexpr uint32_t guardBefore = 2;
    static constexpr uint32_t guardAfter = 39;
    static constexpr int64_t readBlockFrames = 32768;
    static constexpr int64_t progressThresholdFrames = 196608;

    explicit TxAudioFile(const std::string& path);
    ~TxAudioFile() override;

    void getInfo(std::vector<MediaInfoRow>& rows) override;
    int getKind() const override { return MediaFileKind::audio; }

    uint32_t getFrameCount() override { return static_cast<uint32_t>(info.sf.frames); }
    uint32_t getChannelCount() override;
    float* getChannelData(uint32_t channel) override { return channelData[channel]; }

    // Reads the whole file into memory (the pool's loader). Returns 0 on
    // success, 1 when the memory could not be had or the user cancelled,
    // 4 when the file does not open. The file is closed again in every case.
    int read();

    // Makes the file for writing; the container comes from the extension of
    // the path's last component (aif/aiff, wav, flac), the encoding from the
    // bits (16, 24, 32 float). wavMode: 2 always WAVE extensible, 1 when the
    // bits are above 23 or there are more than 2 channels, else plain WAV.
    bool create(int sampleRate, int bitsPerSample, int channels, int wavMode);
    // Appends interleaved frames; silently drops them on a non-libsndfile
    // handle. Thread of the owning module.
    void writeFrames(const float* samples, uint64_t frames);

    float* channelData[maxChannels] = {};
    float** sampleBuffers = nullptr;
    bool isOpen = false;
    AudioFileHandle* handle = nullptr;
    AudioFileInfo info{};
    AudioLoopInfo loopInfo{};

private:
    void freeSamples();
    void closeHandle();
};

// The libsndfile format code a new file gets, or 0 when the extension or
// the bits give none. Pure.
int audioFileFormatFor(const std::string& extension, int bitsPerSample, int channels, int wavMode);

}  // namespace taviro
