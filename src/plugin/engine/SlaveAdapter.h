#pragma once
// Re-blocking between the host's block size and the engine's: host frames
// collect in an input FIFO, whole engine blocks run as soon as enough have
// arrived, and their output is handed back one engine block late (the
// output FIFO starts with one engine block of silence). MIDI and the host
// transport travel with the frames: the engine's transport runs on from
// block to block, and a stop or move of the host's is taken from the
// engine block that holds its first frame, flagged as a change in that
// block only, whatever the two block sizes. A start begins an engine block
// of its own (the frames held before it run at once, made up with
// silence), so the engine's timeline is the host's wherever it falls.
// A block the engine leaves untouched (stopped for a rebuild of its own)
// stays in the input FIFO and runs once the engine runs again: the host
// hears silence meanwhile and the output goes on at the same delay (what
// comes late is dropped), but the engine sees every frame once, as long as
// the FIFO holds them (beyond, the oldest are dropped and counted).
// Everything is allocated by the constructor; the audio thread only moves
// data inside the FIFOs.
#include "plugin/engine/PluginHostInterface.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace taviro {

class SlaveAdapter {
public:
    // GUI thread. ok() tells whether every buffer could be allocated.
    SlaveAdapter(int inputs, int outputs, int engineBlock, int hostBlock, SlaveAdapterListener* listener);
    ~SlaveAdapter();
    SlaveAdapter(const SlaveAdapter&) = delete;
    SlaveAdapter& operator=(const SlaveAdapter&) = delete;

    bool ok() const { return ok_; }

    // Audio thread. Host blocks of any size from 1 up to what the capacity
    // allows; a block that would not fit is refused (false) and its outputs
    // are silenced. Null output pointers are skipped.
    bool process(float** inputs, float** outputs, int frames, const std::vector<HostMIDIEvent>& midiIn,
                 const SyncInfo& hostSync, std::vector<HostMIDIEvent>& midiOut);

    // Audio thread: the engine ran without the adapter until now, and its
    // transport goes on from `sync`, the host's at the first frame the
    // adapter is given next, with no change flagged for the hand-over. It
    // starts empty and primed, as made. recent (one pointer per output
    // channel, or null) holds the last recentFrames frames the host heard,
    // the newest last: the engine block of silence the adapter starts with
    // comes out of them over up to fadeOutFrames and goes into its first
    // output over up to fadeInFrames (each mirrored and faded, and at most
    // half the silence), so neither edge is a step.
    void takeOver(const SyncInfo& sync, const float* const* recent = nullptr, int recentFrames = 0,
                  int fadeOutFrames = 0, int fadeInFrames = 0);

    // Audio thread, processing going on without the adapter: the input it
    // holds runs through the engine now, in blocks of engineBlock, the last
    // one made up with silence (and marked so), their output after the held
    // output (held()) and their MIDI with the held (release()). Stops at a
    // block the engine leaves; the rest stays held. What cannot be run in
    // blocks of that size (no room for them) is dropped, counted. Returns
    // the frames run.
    int runHeld(int engineBlock);
    // Audio thread: frames the engine did not run while processing went on
    // without the adapter, kept for runHeld with their host MIDI (offsets
    // in them) and the host's transport at their first frame. False when
    // they are beyond the capacity (they are dropped).
    bool keep(float* const* inputs, int frames, const std::vector<HostMIDIEvent>& midiIn, const SyncInfo& sync);
    // Host frames held that no engine block ran yet.
    int heldInput() const { return inputFill_; }
    // Audio thread: the length of the fades around silence where the
    // engine is away (5 ms of the rate).
    void setFadeFrames(int frames) { fadeFrames_ = frames; }
    // Any thread: host frames and MIDI events dropped for room since the
    // last call.
    int64_t takeDroppedInput() { return droppedInput_.exchange(0, std::memory_order_relaxed); }
    uint64_t takeDroppedMidi() { return droppedMidi_.exchange(0, std::memory_order_relaxed); }

    // The processing is being suspended: the frames held short of an engine
    // block run through the engine now, as one block padded with silence
    // (its output is dropped), and the adapter restarts empty and primed.
    // Returns the frames that were held (0: nothing ran). The thread that
    // suspends, while no block is processed.
    int flushHeld();

    // Audio thread (the block-size watch). Restarts empty and primed when
    // the engine block changes; may reallocate the FIFOs when they no
    // longer fit (logged).
    void resetServerSize(int engineBlock);

    // Audio thread: processing goes on without the adapter. The MIDI it
    // holds is moved out in order: the engine's not sent yet (offsets from
    // the next host frame) and, given midiIn, the host's not run yet
    // (offsets from the frames it holds). The output not heard yet,
    // heldFrames() of it, stays readable through held() until the adapter
    // runs again.
    void release(std::vector<HostMIDIEvent>& midiOut, std::vector<HostMIDIEvent>* midiIn);
    int heldFrames() const { return primed_ ? 0 : outputFill_; }
    // Nothing was heard of it since it was made or restarted.
    bool primed() const { return primed_; }
    const float* held(int channel) const;

    int engineBlock() const { return engineBlock_; }
    int hostBlock() const { return hostBlock_; }
    int capacity() const { return capacity_; }
    int latency() const { return engineBlock_; }
    int inputFill() const { return inputFill_; }
    int outputFill() const { return outputFill_; }

private:
    struct TimeRecord {
        SyncInfo sync;
        int32_t fifoPosition = 0;
        int32_t frames = 0;
        int32_t framesLeft = 0;
        double quartersPerFrame = 0.0;
        bool seen = false;  // its changes were applied
    };
    bool allocateFifos();
    void freeFifos();
    void blockTransport(int start, double hostTempo);
    void advanceTransport();
    // The block transport from record r, for the block that starts at u.
    void seatAt(const TimeRecord& r, int u);
    // One engine block from inputFifo at u into outputFifo at p, the first
    // `drop` frames of its output (and its MIDI there) at p already heard
    // as silence. False when the engine left it: the transport is as
    // before. realFrames below the block: the rest is padding.
    bool runBlock(int u, int p, double hostTempo, int drop = 0, int realFrames = 0);
    // Room for frames more input: the oldest held go (counted).
    void makeInputRoom(int frames);
    // Puts a host block after what the input FIFO holds: frames of each
    // input (silence for a null one), its MIDI and its time record. The
    // room was made; the fill is the caller's to move.
    void appendBlock(const float* const* inputs, int frames, const std::vector<HostMIDIEvent>& midiIn,
                     const SyncInfo& sync);
    // What is held and cannot be run goes (counted).
    void dropHeldInput();
    // Output room for one block at p: the unread output moves to the start.
    bool outputRoom(int p);
    // The fades around the silence of a hand-over (takeOver).
    void writeFadeOut();
    void writeFadeIn(int p);
    // The frames held before a transport start run at once, made up to an
    // engine block with silence.
    void startOnBlockBoundary();

    int numInputs_;
    int numOutputs_;
    int engineBlock_;
    int hostBlock_;
    int capacity_ = 0;
    // The input FIFO also holds what the engine leaves while rebuilt.
    int inputCapacity_ = 0;
    int stride_ = 0, inputStride_ = 0;
    bool primed_ = true;
    int inputFill_ = 0;
    int outputFill_ = 0;
    // Where the unread output starts; it moves forward instead of the data,
    // which is moved back only when a block would not fit behind it.
    int outputStart_ = 0;
    bool ok_ = false;
    SlaveAdapterListener* listener_;

    float* inputStorage_ = nullptr;
    float* outputStorage_ = nullptr;
    std::vector<float*> inputFifo_, outputFifo_;
    std::vector<float*> inputBlockPointers_, outputBlockPointers_;
    std::vector<HostMIDIEvent> pendingMidiIn_, pendingMidiOut_, blockMidiIn_, blockMidiOut_;
    std::vector<TimeRecord> timeRecords_;
    SyncInfo blockSync_;
    // The play state of the newest record looked at.
    bool hostPlaying_ = false;
    // The play state of the newest host block given.
    bool lastPlaying_ = false;
    // How far the block transport runs ahead of the host's, in frames: a
    // change is applied from the start of the block that holds it.
    int offsetFrames_ = 0;
    // The transport before a block, given back when the engine leaves it.
    struct TransportState {
        SyncInfo sync;
        bool hostPlaying = false;
        int offsetFrames = 0;
    } savedTransport_;
    std::vector<TimeRecord> savedRecords_;
    // Output frames the host heard as silence in place of blocks the
    // engine left: as much of the output that comes late is dropped.
    int64_t deficit_ = 0;
    std::atomic<int64_t> droppedInput_{0};
    std::atomic<uint64_t> droppedMidi_{0};
    void appendMidi(std::vector<HostMIDIEvent>& v, const HostMIDIEvent& e);
    // The hand-over's fades: the mirrored tail to write into the silence,
    // and the length of the one into the first output, while pending.
    std::vector<float> fadeOutStore_;
    int fadeOutFrames_ = 0, fadeInFrames_ = 0;
    // The engine left a block: the output not heard yet faded out, so the
    // next output comes in from silence.
    bool awayFaded_ = false;
    int fadeFrames_ = 220;
    void fadeOutUnheard(int p);
};

}  // namespace taviro
