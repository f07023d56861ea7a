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
// of two from 32 up the host sent since the router was made (a block below
// 32 changes nothing: the engine runs none so short). The same power of two
// four times in a row is a size the host settled on: from the adapter,
// processing goes direct at the smallest power of two sent (32 to 2048),
// which serves every size sent so far as whole engine blocks; a host that
// settles beyond 2048 stays with the adapter (at 512). A block that is not
// a whole number of engine blocks leaves direct processing: a power of two
// or a block below 32 for the adapter until the host settles again (the
// return is then at the smallest power of two sent), any other size for
// good, until the router is made again (the next resume). So a host alternating sizes is not followed back and
// forth: the way changes at most twice per power of two, and a return is to
// a size that serves every block the host sent. The adapter starts one
// engine block behind: the block that leaves is heard as silence, the host
// being told the new latency at once; the silence comes in from what was
// heard last and goes out into the adapter's first output, each mirrored
// over a few milliseconds, so neither edge is a step.
//
// A host that cannot follow a change of delay (the caller says so for each
// block: an offline render, a render from the host's own thread or faster
// than real time) keeps the delay it read when the run began: no return
// moves it away from that. Direct at it, a block that is not a whole
// number of engine blocks runs its rest as an engine block made up with
// silence, and a power of two asks for an engine of its size. Such blocks
// in a row are a period cut into pieces (at automation or MIDI points) or
// a render's last period: they run so as long as their rests add up to no
// more than one engine block from where the host's frames were last on the
// engine's grid, so the render comes out whole at its delay. A host that
// goes on beyond that runs blocks of another size: padding each would run
// the layout's clock fast for the rest of the render, so that block hands
// over, once.
//
// A return to direct processing runs the input the adapter held through
// the engine (whole blocks of the new size, the rest made up with
// silence), so the engine's timeline sees every host frame once; what it
// made is what the direct output comes in over, a few milliseconds, from
// the adapter's next output, so the jump in the output is not heard as a
// click. Their MIDI is not lost: the engine's events not sent yet go at the
// first frame of the first direct block, in their order, ahead of that
// block's own. A block the engine leaves while it is rebuilt is held the
// same way and runs before the next one.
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
    // delayHolds: the host cannot follow a change of delay in this block.
    Outcome process(float** inputs, float** outputs, int frames, const std::vector<HostMIDIEvent>& midiIn,
                    const SyncInfo& hostSync, bool timeInfo, double sampleRate, std::vector<HostMIDIEvent>& midiOut,
                    bool delayHolds = false);

    // Audio thread, between blocks (resume): the recent sizes start again
    // from the engine block, and a run begins at the delay in force.
    void forgetRecentSizes();

    // Any thread.
    bool direct() const { return direct_.load(std::memory_order_relaxed); }
    // Frames the output lags behind the input.
    int latency() const { return latency_.load(std::memory_order_relaxed); }
    int engineBlock() const { return engineBlockShown_.load(std::memory_order_relaxed); }

private:
    void watch(int n, const SyncInfo& hostSync, Outcome& outcome);
    void watchChange(int n, const SyncInfo& hostSync, Outcome& outcome);
    void leaveDirect(const SyncInfo& hostSync, Outcome& outcome);
    void goDirect(int engineBlock);
    void want(bool direct, int engineBlock);
    void pieceTransport(const SyncInfo& hostSync, int start, int frames, bool timeInfo, double sampleRate);
    void pieceMidi(const std::vector<HostMIDIEvent>& midiIn, int start, int frames, bool last);
    // Frames the adapter holds run before a direct piece; the engine's MIDI
    // of them goes with the next piece.
    void runHeldInput();
    // One direct piece (padded: `frames` of the host's, the rest of an
    // engine block made up with silence). midiOut gets the engine's events.
    void runDirect(float** inputs, float** outputs, int frames, bool padded, std::vector<HostMIDIEvent>& midiOut);
    // A direct piece the engine did not run: silence, faded into from what
    // the host would have heard next.
    void fadeToSilence(float** outputs, int frames);
    // The crossfade from the adapter's held output into a direct piece.
    void fadeIn(float** outputs, int frames);
    // What the host heard of a piece, whichever way it came, for a
    // hand-over's fade out of the last frames heard.
    void remember(float* const* outputs, int frames);
    // Past the newest frame heard on an output channel, the recentCount_
    // before it in order (valid until the next call for the channel).
    const float* recentEnd(size_t channel);
    // The fades' length (5 ms) at a new rate, here and in the adapter.
    void setSampleRate(double rate);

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
    // The delay the host read when the run began, and whether it can follow
    // a change in this block.
    int runDelay_ = 0;
    bool holds_ = false;
    // This block's rest runs made up with silence; the rests of such blocks
    // in a row since the host's frames were last on the engine's grid.
    bool pad_ = false;
    int oddFrames_ = 0;
    bool paddingLogged_ = false;
    std::atomic<int> engineBlockShown_;
    const void* owner_;
    const char* prefix_;
    std::vector<float*> pieceInputs_, pieceOutputs_;
    std::vector<HostMIDIEvent> pieceMidiIn_;
    // What the adapter held at a return to direct processing, for the
    // first direct piece.
    std::vector<HostMIDIEvent> carryOut_, carryIn_;
    bool carry_ = false;
    // Frames of the crossfade at a return, how many of them are done, and
    // how many the adapter had to fade from (beyond: silence).
    int fadeLength_ = 0, fadeDone_ = 0, fadeHeld_ = 0;
    // The last frames heard (recentCount_ of them, up to the fade's length,
    // the newest just before recentEnd_), per output channel in a ring of
    // recentRing_ (the power of two the fade fits in): each block writes
    // its frames once, and nothing moves.
    std::vector<float> recentStore_;
    std::vector<const float*> recentPointers_;
    int recentCount_ = 0, recentEnd_ = 0, recentRing_ = 0;
    // The most a fade reads back: the fade's length, up to the ring's room.
    int recentNeeded_ = 0;
    // An engine block made up with silence: its input and output.
    std::vector<float> padStore_;
    std::vector<float*> padInputs_, padOutputs_;
    double sampleRate_ = 44100.0;
    int fadeFrames_ = 220;
    SyncInfo pieceSync_;
};

}  // namespace taviro
