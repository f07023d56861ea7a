#pragma once
// The step sequencer: 64 sequences of 32 steps by 128 notes (a velocity
// cell per step and note; a negative cell ties the note through the step),
// 16 MIDI channels playing at once, each from one sequence: either a fixed
// sequence per channel (free mode) or a playlist of events that name the
// sequence of every channel, the tempo and the step count of one pattern
// (Playlist Mode). A step is a thirty-second note (0.125 quarter notes).
//
// It runs on its own tempo or follows a sync source (slaved), and is itself
// a sync source. All its work happens in its sync source update at the
// start of every block: the pattern of the current playlist event or
// assignment is built as note events on a time line in quarter notes, the
// block's span of that time line is mapped onto the block's samples
// (wrapping to the next pattern at the pattern's end, or at the followed
// source's bar line or loop end), and process hands the events on.
//
// Notes never hang: every note-on sent is tracked, and stopping, or a jump
// of the followed source's position, closes the sounding notes at the
// start of the block; the followed loop's end closes them where it falls.
//
// Threads. The block computation and process run on the audio thread. The
// panels, loading and other control threads edit the sequences (cells with
// their used-note rows) and the playlist as whole tables: every edit goes
// into a draft copy under the module's edit lock and is handed over
// finished; the audio thread takes the newest copy of each at the start of
// its block without waiting (see HandOver), so a bulk edit (a file load, a
// cleared sequence, a playlist filled) is heard entirely or not at all.
// The per-channel assignment is atomic cells read whole.
#include "core/Modlet.h"
#include "core/Sync.h"
#include "base/HandOver.h"
#include "media/MIDINoteMonitor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace taviro {

struct PlayListEvent {
    int32_t sequence[16];  // 0..63, or 64 for none; channel 1 first
    float bpm;
    int32_t numSteps;      // 1..32
};

class MIDIStepSequencer : public Modlet, public SyncSource {
public:
    static constexpr int32_t sequenceCount = 64;
    static constexpr int32_t silentSequence = 64;
    static constexpr int32_t stepCount = 32;
    static constexpr int32_t noteCount = 128;
    static constexpr int32_t channelCount = 16;
    static constexpr size_t storedCells = static_cast<size_t>(sequenceCount) * stepCount * noteCount;
    static constexpr size_t playListCapacity = 4096;
    static constexpr double stepLength = 0.125;

    enum Param : int32_t {
        bpm = 0,
        sequence = 1,
        steps = 2,
        channel = 3,
        playlistMode = 4,
        play = 5,
        firstChannelSequence = 6  // 6..21: "Sequence for Channel 1" .. 16
    };

    MIDIStepSequencer();
    ~MIDIStepSequencer() override;

    // ---- Modlet ----
    // Audio thread: hands the block's events to the output.
    void process() override;
    void prepare() override;
    void start() override;
    void parameterChanged(int id, Parameter* parameter) override;
    // GUI thread: the sequences, assignment and playlist as custom data.
    void preSave() override;
    void postLoad() override;

    // ---- SyncSource ----
    // Audio thread, once at the start of every block.
    void updateListeners() override;
    std::string getSyncSourceName() const override { return getUniqueName(); }

    // Edits made while one lives (on its thread) reach the audio thread as
    // one change when the last one ends. Any thread but the audio thread.
    class EditBatch {
    public:
        explicit EditBatch(MIDIStepSequencer& m);
        ~EditBatch();
        EditBatch(const EditBatch&) = delete;
        EditBatch& operator=(const EditBatch&) = delete;

    private:
        MIDIStepSequencer& m_;
        std::lock_guard<std::recursive_mutex> lock_;
    };

    // ---- cells (any thread but the audio thread) ----
    // Out-of-range coordinates read 0 and write nothing; sequence 64 stays
    // silent. Reads see the newest edit.
    int8_t cell(int32_t sequenceIndex, int32_t step, int32_t note) const;
    void setCell(int32_t sequenceIndex, int32_t step, int32_t note, int8_t value);
    bool isNoteUsed(int32_t sequenceIndex, int32_t note) const;
    void recountNoteUsed();
    // The sequence index (0..63) channel c plays in free mode.
    int32_t sequenceOfChannel(int32_t c) const;
    void setSequenceOfChannel(int32_t c, int32_t sequenceIndex);

    // ---- sequence files (.mmsd; GUI thread) ----
    // Sequences 0 to 63 and the per-channel assignment (16 little-endian
    // 32-bit integers): 262208 bytes, no header.
    static constexpr size_t sequenceFileBytes = storedCells + 64;
    // Both refuse a path the shared path check refuses (with a message).
    // False (with a log line and a message) when the file cannot be written.
    bool saveSequenceFile(const std::string& path);
    // A file that cannot be read, is not 262208 bytes long or assigns a
    // sequence outside 0 to 63 (after repairing a big-endian assignment) is
    // refused with a message and the sequences stay as they are.
    bool loadSequenceFile(const std::string& path);
    // The folder the sequence-file dialogs open in ("" when the remembered
    // one is gone) and the one to remember after a confirmed dialog.
    static std::string sequenceFileFolder();
    static void rememberSequenceFileFolder(const std::string& folder);

    // ---- playlist (any thread but the audio thread) ----
    PlayListEvent freshEvent() const;
    size_t playListSize() const;
    // 1 to playListCapacity events; growing appends fresh events.
    void resizePlayList(size_t count);
    PlayListEvent playListEvent(size_t index) const;
    void setPlayListEvent(size_t index, const PlayListEvent& event);
    void setPlayListRange(uint32_t startEvent, uint32_t endEvent);
    uint32_t playListStartEvent() const;
    uint32_t playListEndEvent() const;
    float defaultBPM() const { return defaultBPM_.load(std::memory_order_relaxed); }
    int32_t defaultNumSteps() const { return defaultNumSteps_.load(std::memory_order_relaxed); }
    void setDefaults(float bpmValue, int32_t numSteps);

    // ---- state the panel reads ----
    bool isRunning() const { return runningPublished_.load(std::memory_order_relaxed); }
    bool playState() const { return playState_.load(std::memory_order_relaxed); }
    int32_t currentEvent() const { return currentEventPublished_.load(std::memory_order_relaxed); }
    // Quarter notes into the pattern at the start of the last block.
    double blockStartPosition() const { return positionPublished_.load(std::memory_order_relaxed); }

private:
    struct PatternEvent {
        double position;
        MIDIEvent event;
    };

    static constexpr size_t allCells = static_cast<size_t>(sequenceCount + 1) * stepCount * noteCount;
    static constexpr size_t allRows = static_cast<size_t>(sequenceCount + 1) * noteCount;
    // Sequences 0 to 64 (64 the silent one) and, per sequence and note,
    // whether the row starts a note.
    struct Sequences {
        int8_t cells[allCells] = {};
        uint8_t noteUsed[allRows] = {};
    };
    struct PlayList {
        std::vector<PlayListEvent> events;
        uint32_t start = 0;
        uint32_t end = 0;
    };

    static size_t cellIndex(int32_t s, int32_t t, int32_t n)
    {
        return static_cast<size_t>(s) * stepCount * noteCount + static_cast<size_t>(t) * noteCount +
               static_cast<size_t>(n);
    }
    static void recountRow(Sequences& q, int32_t s, int32_t n);
    // The rows of sequences 0 .. sequences - 1: one pass in memory order.
    static void recountRows(Sequences& q, int32_t sequences);
    // Under editLock_: the drafts made since the last hand-over go to the
    // audio thread unless a batch is open.
    void commitNoLock();
    void showMessage(const std::string& text);
    static PlayListEvent sanitized(const PlayListEvent& event);

    // Audio thread.
    void computeBlock();
    void loadPattern(bool reset);
    void writeTimeSignature(int32_t numSteps);
    void refreshEvent(int32_t index, PlayListEvent& copy, bool readRange);
    double ownTempo();
    void requestStop();
    void requestStart();
    void emit(double from, double to, int32_t firstSample, int32_t lastSample, double span);
    void closeSoundingNotes();
    // Sequences 0 to 63 as stored (storedCells bytes), with their rows.
    void storeCells(const int8_t* from);
    void copyCells(char* to) const;

    Parameter* bpmParam_ = nullptr;
    Parameter* stepsParam_ = nullptr;
    Parameter* playlistModeParam_ = nullptr;
    Parameter* playParam_ = nullptr;

    // The writers' lock over both tables' drafts (recursive: a batch holds
    // it across the edits it gathers). Never taken by the audio thread.
    mutable std::recursive_mutex editLock_;
    int batchDepth_ = 0;      // under editLock_
    bool cellsBlank_ = true;  // no cell written since they were made or cleared; under editLock_
    HandOver<Sequences> sequences_;
    HandOver<PlayList> playList_;
    std::atomic<int32_t> seqsPlaying_[16];
    std::atomic<float> defaultBPM_{120.0f};
    std::atomic<int32_t> defaultNumSteps_{32};

    // Settings mirrored from parameters.
    std::atomic<double> bpm_{120.0};
    std::atomic<int32_t> steps_{32};
    std::atomic<bool> playlistMode_{false};
    std::atomic<bool> startRequest_{false};
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> playState_{false};
    std::atomic<bool> rewindPlayList_{false};

    // Published by the audio thread.
    std::atomic<bool> runningPublished_{false};
    std::atomic<int32_t> currentEventPublished_{0};
    std::atomic<double> positionPublished_{0.0};

    // Transport (audio thread).
    bool slaved_ = false;
    bool wasSlaved_ = false;
    bool running_ = false;
    double currentBPM_ = 120.0;
    double quarterNotesPerSample_ = 0.0;
    double patternPosition_ = 0.0;
    double blockStartPosition_ = 0.0;
    double samplePosition_ = 0.0;
    double patternLength_ = 4.0;
    double patternStartPosition_ = 0.0;
    int32_t currentNumSteps_ = 32;
    bool stepsChanged_ = false;
    int32_t pendingNumSteps_ = 32;
    int32_t nextEvent_ = 0;
    int32_t currentEvent_ = 0;
    PlayListEvent currentEventCopy_{};
    uint32_t rangeStart_ = 0;
    uint32_t rangeEnd_ = 15;
    double expectedSlavedStart_ = -1.0;
    bool registered_ = false;

    std::vector<PatternEvent> pattern_;
    std::vector<MIDIEvent> blockEvents_;
    MIDINoteMonitor sounding_{16};
    // Per channel and note: the note sounds at the current step of the walk.
    bool walkSounding_[16][128] = {};
};

}  // namespace taviro
