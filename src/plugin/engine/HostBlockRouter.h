#pragma once
// How a host block reaches the engine, and the watch over the host's block
// sizes that chooses the way.
//
// Direct: host blocks that are a whole number of engine blocks run as they
// come (no delay; a block of several engine blocks is cut into them).
// Adapter: the re-blocking adapter collects the host's frames and runs
// whole engine blocks, with the delay it reports.
//
// The watch keeps the last three host block sizes and the smallest power
// of two the host sent since the router was made. The same power of two
// four times in a row is a size the host settled on: from the adapter,
// processing goes direct at the smallest power of two sent (32 to 2048;
// beyond, the adapter at 512), which serves every size sent so far as
// whole engine blocks. A block that is not a whole number of engine blocks
// leaves direct processing: a power of two for the adapter until the host
// settles again (the return is then at that smaller size, or never, below
// 32), any other size for good, until the router is made again (the next
// resume). So a host alternating sizes is not followed back and forth: the
// way changes at most twice per power of two, and a return is to a size
// that serves every block the host sent. The adapter starts one engine block behind: the block that
// leaves is heard as silence, the host being told the new latency at once.
// A return to direct processing skips the frames the adapter held (its
// delay): the direct output comes in over a few milliseconds from what the
// adapter would have played next, so the jump is not heard as a click.
// Their MIDI is not lost: the engine's events not sent yet and the host's
// not run yet go at the first frame of the first direct block, in their
// order, ahead of that block's own.
//
// A size the engine does not run yet is asked of the engine (it rebuilds
// off the audio thread); the blocks go through the adapter at the old size
// until the engine runs the new one, so a host that never lets the engine
// rebuild (no idle calls) is still served. Each hand-over and each change
// of latency is reported in the outcome; the engine is never fed silence in
// place of the host's frames. Everything is allocated by the constructor.
#include "plugin/engine/PluginHostInterface.h"

#include <atomic>
#include <vector>

namespace taviro {

class SlaveAdapter;

// The engine's side of a change of engine block size.
class EngineBlockControl {
public:
    virtual ~EngineBlockControl() = default;
    // Audio thread: the block size the engine runs now.
    virtual int engineBlock() const = 0;
    // Audio thread, never waits: ask for the engine to run blocks of
    // `frames` (the rebuild happens off the audio thread, later).
    virtual void requestEngineBlock(int frames) = 0;
};

class HostBlockRouter {
public:
    // GUI thread. The adapter, the engine and the control outlive the
    // router; `owner` names the instance in the log and `prefix` the host's
    // transport checks. direct false: through the adapter from the start
    // (its first engine block of silence). forceAdapter: never direct. No
    // control: the engine block never changes.
    HostBlockRouter(SlaveAdapter& adapter, SlaveAdapterListener& engine, int inputs, int outputs, bool direct,
                    const void* owner, const char* prefix, bool forceAdapter = false,
                    EngineBlockControl* control = nullptr);

    // Audio thread: one host block of any length (0 does nothing).
    // hostSync is the host's transport at its first frame, checked piece by
    // piece when timeInfo is set; midiIn's offsets count from that frame
    // (later ones go to the last piece); the engine's MIDI is appended to
    // midiOut with offsets in the host block. Null channel pointers are
    // read as silence and skipped.
    struct Outcome {
        bool handedOver = false;      // this block left direct processing
        bool refused = false;         // the adapter refused a piece (silence)
        bool latencyChanged = false;  // latency() is another from this block on
    };
    Outcome process(float** inputs, float** outputs, int frames, const std::vector<HostMIDIEvent>& midiIn,
                    const SyncInfo& hostSync, bool timeInfo, double sampleRate, std::vector<HostMIDIEvent>& midiOut);

    // Audio thread, between blocks (resume): the recent sizes start again
    // from the engine block.
    void forgetRecentSizes();

    // Any thread.
    bool direct() const { return direct_.load(std::memory_order_relaxed); }
    // Frames the output lags behind the input.
    int latency() const { return latency_.load(std::memory_order_relaxed); }
    int engineBlock() const { return engineBlockShown_.load(std::memory_order_relaxed); }

private:
    void watch(int n, const SyncInfo& hostSync, Outcome& outcome);
    void leaveDirect(const SyncInfo& hostSync, Outcome& outcome);
    void goDirect(int engineBlock);
    void want(bool direct, int engineBlock);
    void pieceTransport(const SyncInfo& hostSync, int start, int frames, bool timeInfo, double sampleRate);
    void pieceMidi(const std::vector<HostMIDIEvent>& midiIn, int start, int frames, bool last);
    // The crossfade from the adapter's held output into a direct piece.
    void fadeIn(float** outputs, int frames);

    SlaveAdapter& adapter_;
    SlaveAdapterListener& engine_;
    EngineBlockControl* control_;
    int engineBlock_;
    const int adapterBlock_;
    bool forceAdapter_;
    std::atomic<bool> direct_;
    int recentBlockSizes_[3];
    // The smallest power of two the host sent (the engine block while none).
    int smallest_;
    // A rebuild asked for, and the way to take once it runs.
    int pendingBlock_ = 0;
    bool pendingDirect_ = false;
    std::atomic<int> latency_{0};
    std::atomic<int> engineBlockShown_;
    const void* owner_;
    const char* prefix_;
    std::vector<float*> pieceInputs_, pieceOutputs_;
    std::vector<HostMIDIEvent> pieceMidiIn_;
    // What the adapter held at a return to direct processing, for the
    // first direct piece.
    std::vector<HostMIDIEvent> carryOut_, carryIn_;
    bool carry_ = false;
    // Frames of the crossfade at a return, and how many of them are done.
    int fadeLength_ = 0, fadeDone_ = 0;
    double sampleRate_ = 44100.0;
    SyncInfo pieceSync_;
};

}  // namespace taviro
