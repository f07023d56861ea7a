#pragma once
// The "Audio File Recorder": records its N inputs to disk, into one
// N-channel file or split into mono or stereo files, as WAV, AIFF, FLAC or
// W64 with 16-bit, 24-bit or 32-bit float samples.
//
// Nothing pulls a recorder: it listens to the block clock after the graph,
// pulls its own inputs, interleaves them into one buffer per file and hands
// the samples to the disk streamer's write requests. The audio thread does
// no file I/O and never waits: it only try-locks "MAFO" (a busy lock skips
// the block) and the writers drop, and count, what finds no free request.
// "MAFO" is held only by changes that close the files anyway; what the idle
// shows is published under a lock of its own, so that the display never
// costs a block.
//
// File names come from "File": with take numbers ("Create new files for
// each record"), file indexes when splitting, and a date-time stamp (then a
// counter) that keeps existing files when "Never overwrite files" is on. A
// second recording to the same name appends to the first file unless takes,
// a stamp or "Never append to files" say otherwise, or the file holds
// another rate or channel count (then a stamped name keeps it). Every name
// passes the path check before anything is opened. Files are opened and
// closed off the audio thread only: a Recording change made on a real-time
// thread is carried out by the GUI thread.
//
// A recording outlives new processing settings: at a new block size it goes
// on in its files; at a new sample rate it goes on in the next take's files
// (numbered, never over an existing file), so that no file holds two rates.
// Should that fail, Recording goes off, with a message and a log line.
//
// A write that fails (a full disk, a write error) ends the take at the last
// whole frame written; the idle has the GUI thread turn Recording off and
// tell why and how much was kept: a log line, a message, and the Current
// take label. So does a file removed while it is recorded (the idle
// watches each file through a descriptor of its own), and a take refused
// at its start says why in the same three places. A file whose format can
// hold no more goes on in the next take's file; Current take shows it.
#include "core/Clock.h"
#include "core/DataRecorder.h"
#include "core/Modlet.h"
#include "base/Mutex.h"
#include "modules/timing/ClockRegistration.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace taviro {

class StreamedAudioFileWrite;
class Streamer;
class WriteFailureReport;

class AudioFileOutput : public Modlet, public NonGuiIdleListener, public ClockListener, public DataRecorder {
public:
    enum Param : int32_t {
        bitDepth = 0,
        file = 1,
        recording = 2,
        newFilePerRecord = 3,
        currentTake = 4,
        elapsedTime = 5,
        sizeOnDisk = 6,
        multipleFiles = 7,
        channelsPerFile = 8,
        neverOverwrite = 9,
        saveFilename = 10,
        neverAppend = 11,
    };
    static constexpr int maxChannels = 64;

    // channels: the number of inputs, 1 to 64; split: one file per channel
    // group from the start.
    explicit AudioFileOutput(int channels, bool split = false);
    ~AudioFileOutput() override;

    // ---- Modlet ----
    void prepare() override;
    void process() override {}
    void dspClockChanged() override;
    void dspInfoChanged() override;
    void parameterChanged(int id, Parameter* parameter) override;
    bool executeCommand(const std::string& command, const std::string& argument) override;
    void getOSCMethodNames(std::vector<std::string>& out) override;
    bool getOSCMethodHelp(const std::string& method, std::string& help) override;
    void handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments) override;

    // ---- ClockListener ----
    // Audio thread, after the graph: pulls the inputs and writes the block.
    void clockTick(uint64_t cycle, bool preBlock) override;
    // ---- NonGuiIdleListener ----
    // Shows the elapsed time and the size on disk once a second; never
    // takes the lock the audio thread writes under.
    void onNonGuiIdle() override;
    // ---- DataRecorder ----
    bool isRecording() override { return recording_.load(std::memory_order_relaxed); }

    // The name of one file of a recording and its name base, for path (any
    // text), takes on or off with take, index -1 for a single file or the
    // file number, and whether a stamp may keep an existing file. Not the
    // audio thread (looks at the file system).
    struct FileName {
        std::string name;
        std::string base;
        bool stamped = false;
    };
    static FileName fileName(const std::string& path, bool takes, int take, int index, bool mayStamp,
                             bool neverOverwrite, const std::string& defaultExtension);
    // seconds as hours (not bounded to a day), minutes and seconds. Pure.
    static std::string formatElapsed(int64_t seconds);

    uint32_t channelCount() const { return channels_; }
    size_t slotCount() const { return slots_.size(); }
    int take() const { return take_; }
    uint64_t framesRecorded() const { return framesRecorded_.load(std::memory_order_relaxed); }
    // Blocks left out because the lock was busy, and samples the writers
    // dropped for want of a free request, since construction. Any thread.
    uint64_t skippedBlocks() const { return skippedBlocks_.load(std::memory_order_relaxed); }
    uint64_t droppedSamples() const { return droppedSamples_.load(std::memory_order_relaxed); }

private:
    struct Slot {
        StreamedAudioFileWrite* writer = nullptr;  // owned until handed to the close request
        std::vector<float> buffer;
    };

    void rebuildSlotsNoLock();
    void rebuildSlots();
    void resizeBuffersNoLock();
    void closeAllNoLock();
    // Opens a writer in every slot for path at rate, names as File naming
    // gives them; returns the last name. Throws AudioFileException (the
    // writers opened before stay in their slots until the next close). Not
    // the audio thread.
    std::string openFilesNoLock(Streamer* streamer, const std::string& path, const std::string& extension, bool takes,
                                bool append, bool keepExisting, int rate);
    // New processing settings while recording: the buffers follow the new
    // block size, a new rate moves the take to the next take's files
    // (newName: the last of them). False when the recording had to stop
    // (message holds why). The thread that changes the settings, never
    // the audio thread.
    bool carryOnNoLock(std::string& message, std::string& newName);
    void unlockSettings();
    // What the idle shows the size of and watches: the files of the
    // recording (none once it is closed). Not the audio thread.
    void publishShown(const std::vector<std::string>& paths);
    // Waits for every file of a take that a recorder gone before is still
    // closing, before any of them is read or opened; false (busy names it)
    // when one stays open for writing. GUI thread.
    bool waitForEarlierFiles(Streamer* streamer, const std::vector<std::string>& names, std::string& busy);
    // The names of the take's files, as a recorder before this one would
    // have written them. Not the audio thread.
    std::vector<std::string> plainNames(const std::string& path, const std::string& extension) const;
    // Idle: a file of the recording that went on in another, or that was
    // removed. Not the audio thread.
    void followContinuations(WriteFailureReport& report);
    void watchForRemovedFiles(WriteFailureReport& report);
    void postWriteFailure();
    void changeFileName();
    void startRecording();
    void stopRecording();
    void setRecordingValue(bool on);
    void setShown(Param id, const std::string& text, bool viaSource);
    void refuse(const std::string& message);
    std::string defaultExtension() const;
    // A failed write of the current recording, told once: Recording off,
    // a log line, the message and the label. GUI thread.
    void tellWriteFailure();
    // The log line of a failure; returns what was kept, as text.
    std::string logWriteFailure(const WriteFailureReport& report);

    const uint32_t channels_;
    Parameter* params_[12] = {};

    // The slots, split and channels per file change under lock_.
    std::vector<Slot> slots_;
    int bitDepth_ = 16;
    std::atomic<uint64_t> framesRecorded_{0};
    MutexOLD lock_{"MAFO"};
    std::atomic<bool> recording_{false};
    // Written under lock_, which the block reads them under; other threads
    // may look without it (whether a change needs the lock at all).
    std::atomic<bool> split_{false};
    std::atomic<int> channelsPerFile_{1};
    std::string reservedName_;
    std::string lastBase_;
    bool takes_ = false;
    int take_ = 1;
    std::atomic<int64_t> lastShownSecond_{-1};
    bool neverOverwrite_ = false;
    bool stamped_ = false;
    bool neverAppend_ = false;
    bool onClock_ = false;
    bool floatFormat_ = false;
    bool idleRegistered_ = false;
    // For the idle's size on disk: the first file of the current recording
    // and the number of files, under shownLock_ (never taken by the audio
    // thread).
    MutexOLD shownLock_{"MAFO.shown"};
    std::string firstPath_;
    size_t shownFiles_ = 0;
    // Bytes of the files the first one went on from; the files of the
    // recording and a descriptor open on each (-1 when none could be had).
    uint64_t shownEarlierBytes_ = 0;
    std::vector<std::string> watchedPaths_;
    std::vector<int> watchedFds_;
    // The recording's failure report, shared with its writers; under
    // shownLock_. Posted: the idle has asked the GUI thread to tell it.
    std::shared_ptr<WriteFailureReport> failureReport_;
    std::atomic<bool> failurePosted_{false};
    bool failureTold_ = false;
    std::atomic<uint64_t> skippedBlocks_{0};
    std::atomic<uint64_t> droppedSamples_{0};
    // Dropped samples the idle has told of (idle thread only).
    uint64_t toldDropped_ = 0;
    // The recording under way: its checked path with extension, the
    // extension, and the rate and block size its files and buffers are for.
    std::string recordingPath_;
    std::string recordingExtension_;
    int recordingRate_ = 0;
    uint32_t slotBlock_ = 0;
    ClockRegistration clockRegistration_{*this, *this, ClockRegistration::When::afterBlock};
};

}  // namespace taviro
