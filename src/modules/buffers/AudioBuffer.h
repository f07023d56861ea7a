#pragma once
// Up to five seconds of a stereo signal kept block by block: "Capture"
// stores the input and passes it on, "Playback" loops the stored blocks,
// "Bypass" passes the input without storing it; the output glides to
// "Playback Amplitude" over each block. While "Recording" is on, the left
// channel of the block at the current position is appended to an audio
// file; the file joins the media pool when the recording ends (on
// "Recording" off, a mode change or a wrap of the buffer).
//
// Files are opened and closed on the non-GUI idle tick and written by the
// disk thread, never on the audio thread: the tick opens the file asked
// for and offers the writer through an atomic pointer, the audio thread
// takes it at its next block and hands it back through a small ring when
// the recording ends; the tick then closes it and, once the disk thread
// has finished the file, asks the GUI thread to load it into the pool.
#include "core/Clock.h"
#include "core/Modlet.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>

namespace taviro {

class StreamedAudioFileWrite;

class AudioBuffer : public Modlet, public NonGuiIdleListener {
public:
    AudioBuffer();
    ~AudioBuffer() override;

    enum : int { modeId = 0, sizeId = 1, bitDepthId = 2, fileId = 3, recordingId = 4, amplitudeId = 5, clearId = 6 };
    enum Mode : int { bypass = 0, capture = 1, playback = 2, unset = 3 };

    // GUI thread, nothing processing (may allocate).
    void prepare() override;
    void dspInfoChanged() override;
    // GUI thread: a recording still open is ended (and its file completed).
    void stop() override;
    // Any thread that changes a parameter.
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size.
    void process() override;
    // Non-GUI idle thread: opens and closes the recordings.
    void onNonGuiIdle() override;

    // Test views (nothing processing).
    int totalBlocks() const { return totalBlocks_; }
    int usedBlocks() const { return usedBlocks_.load(); }
    bool isRecording() const { return writer_ != nullptr; }

private:
    void allocate();
    void endRecordingOnAudioThread();
    void closeWriter(StreamedAudioFileWrite* writer);
    void finishClosedFiles();
    std::string fileText() const;

    // Buffer memory: one zeroed area per channel, block i at i × blockFrames.
    std::unique_ptr<float[]> leftArea_, rightArea_;
    int blockFrames_ = 0;
    int totalBlocks_ = 0;
    std::atomic<int> usedBlocks_{0};
    int position_ = 0;
    std::atomic<int> mode_{unset};
    int previousMode_ = unset;
    double runningAmplitude_ = 0.0;
    std::atomic<bool> resetAmplitude_{false};
    std::atomic<double> amplitude_{1.0};
    std::atomic<int> bitDepth_{16};

    // Recording hand-over (see the file comment).
    std::atomic<bool> recordRequested_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> openFailed_{false};
    std::atomic<StreamedAudioFileWrite*> prepared_{nullptr};
    StreamedAudioFileWrite* writer_ = nullptr;  // audio thread (GUI thread when stopped)
    static constexpr size_t endedSlots = 8;
    std::array<std::atomic<StreamedAudioFileWrite*>, endedSlots> ended_{};
    // Idle thread: files handed to the disk thread for closing, waiting to
    // be finished before they go to the media pool.
    std::array<std::string, endedSlots * 2> closing_{};
    bool registeredIdle_ = false;
};

}  // namespace taviro
