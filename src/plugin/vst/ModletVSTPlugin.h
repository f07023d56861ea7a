#pragma once
// The plug-in object a host talks to: it answers the host's queries
// (identity, pins, speaker arrangements, parameters, capabilities),
// receives and sends MIDI, stores and restores the state chunk through the
// instance's document, and forwards every audio block to the engine,
// directly or through the re-blocking adapter. The first plug-in object of
// the process starts the application; its start-up result decides whether
// any plug-in object does real work.
//
// Threads: construction, destruction, suspend, resume and the chunk calls
// on the host's main thread; processReplacing, processEvents and usually
// the parameter calls on the host's audio thread; idle and editor idle on
// its GUI thread. Every host call that changes or reads the engine (the
// chunk calls, suspend, resume, a new block size or rate, the parameter
// calls, the tail) holds the instance's engine structure, whatever thread
// it comes on: it waits for the plug-in's own rebuild thread
// (EngineOwner.h); a parameter set from a thread that processes, and any
// parameter or tail read, only try-lock it, and a rate set there is asked
// for, never made there in real time. Those that free or remake what a
// block uses (suspend, resume, a block size, a rate or channels set while
// resumed) also keep the blocks out meanwhile, so a host that processes
// across them hears silence (faded back into, its MIDI kept, the frames
// said), never freed memory. Both block entries, processReplacing and the
// accumulating process, go through that one rule. The idle calls only try-lock it and tell the host at the
// next one while it is busy. The close ends the rebuild thread before the
// instance goes.
#include "base/BoundedQueue.h"
#include "platform/vst2/PluginBase.h"
#include "plugin/engine/EngineOwner.h"
#include "plugin/engine/HostBlockRouter.h"
#include "plugin/engine/PluginHostInterface.h"
#include "plugin/engine/SlaveAdapter.h"
#include "plugin/engine/WorkerThreads.h"
#include "plugin/vst/BlockWatch.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace taviro {

class ModletInstance;
class PluginDeviceInterface;
class PluginEditor;
struct BuildIdentity;

class ModletVSTPlugin : public vst2::PluginBase,
                        public SlaveAdapterListener,
                        public PluginHostInterface,
                        public EngineBlockControl {
public:
    static constexpr int parameterCount = 512;
    static constexpr int alignedFrames = 2048;
    static constexpr int eventCapacity = 1353;
    // The events one block sends the host at most; more wait for the next.
    static constexpr int eventsPerBlock = eventCapacity - 1;
    // Events from the host that wait for a block, and events for the host
    // that one block may bring or that wait for later blocks: never grown
    // while processing.
    static constexpr size_t hostMidiRoom = 8192;

    explicit ModletVSTPlugin(vst2::HostCallback host);
    ~ModletVSTPlugin() override;

    // ---- the plug-in operations ----
    void suspend() override;
    void resume() override;
    void setBlockSize(int64_t size) override;
    void setSampleRate(float rate) override;
    void processReplacing(float** inputs, float** outputs, int32_t frames) override;
    void process(float** inputs, float** outputs, int32_t frames) override;
    void setParameter(int32_t index, float value) override;
    float getParameter(int32_t index) override;
    void getParameterLabel(int32_t index, char* text) override;
    void getParameterDisplay(int32_t index, char* text) override;
    void getParameterName(int32_t index, char* text) override;
    int32_t getChunk(void** data, bool isPreset) override;
    int32_t setChunk(void* data, int32_t size, bool isPreset) override;
    int32_t processEvents(vst2::VstEvents* events) override;
    bool getInputProperties(int32_t index, vst2::VstPinProperties* properties) override;
    bool getOutputProperties(int32_t index, vst2::VstPinProperties* properties) override;
    bool setSpeakerArrangement(vst2::VstSpeakerArrangement* input, vst2::VstSpeakerArrangement* output) override;
    bool getSpeakerArrangement(vst2::VstSpeakerArrangement** input, vst2::VstSpeakerArrangement** output) override;
    int32_t getTailSize() override;
    bool getEffectName(char* text) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    int32_t getVendorVersion() override { return 9766; }
    int32_t canDo(const char* text) override;
    int32_t fxIdle() override;
    bool keysRequired() override { return true; }
    intptr_t editorDispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;

    // ---- SlaveAdapterListener: one engine block ----
    void process(float** inputs, float** outputs, int frames, std::vector<HostMIDIEvent>& midiIn,
                 std::vector<HostMIDIEvent>& midiOut, SyncInfo& sync) override;
    void processPadded(float** inputs, float** outputs, int frames, std::vector<HostMIDIEvent>& midiIn,
                       std::vector<HostMIDIEvent>& midiOut, SyncInfo& sync, int realFrames) override;
    bool leftForRebuild() const override;

    // ---- EngineBlockControl (audio thread) ----
    int engineBlock() const override;
    void requestEngineBlock(int frames) override;

    // ---- PluginHostInterface ----
    void notifyParameterEdit(int index, float value) override;
    void notifyParameterValue(int index, float value) override;
    void hostValuesOpened() override;
    void hostIdle() override;
    void latencyChanged(double milliseconds) override;
    void tailChanged(double milliseconds) override;
    void rateTaken(int rate) override;

    // ---- set-up ----
    // openDefault false: the caller opens a layout of its own next (see
    // ModletInstance::init).
    void init(bool openDefault = true);
    void clean();
    // Suspend: the re-blocking's held frames through the engine, before the
    // adapter goes. The thread that suspends.
    void runHeldFrames();

    // Process-wide state of this build.
    static int liveInstances();
    static bool applicationStarted();
    static const std::string& productName();

    // For tests and the command-line host.
    ModletInstance* getInstance() const { return instance_; }
    PluginEditor* getEditor() const { return editor_.get(); }
    bool isInitialised() const { return initialised_; }
    // Any thread: whether host blocks go straight to the engine.
    bool isDirect() const { return router_ && router_->direct(); }
    int numInputsInUse() const { return numInputs_; }
    int numOutputsInUse() const { return numOutputs_; }

private:
    void createInstance(bool openDefault);
    void slaveProcess(float** inputs, float** outputs, int frames, std::vector<HostMIDIEvent>& midiIn,
                      std::vector<HostMIDIEvent>& midiOut, SyncInfo& sync, int realFrames = 0);
    void silenceOutputs(float** outputs, int32_t frames);
    // A piece of an accumulating call: the first frame of the call it runs.
    // The call takes the host's events and sends the engine's once, for all
    // its pieces.
    struct CallPiece {
        int32_t start = 0;
        bool last = false;
    };
    // Audio thread, inside a block (EngineOwner::enterBlock): one host block,
    // whichever entry it came by (it began at startNs), or one piece of an
    // accumulating call.
    void runBlock(float** inputs, float** outputs, int32_t frames, uint64_t startNs,
                  const CallPiece* piece = nullptr);
    // Audio thread: the events of the call's frames a piece runs, in the
    // piece's frames (those beyond the call's end go to its last piece).
    void takePieceMidi(const CallPiece& piece, int32_t frames);
    // Audio thread: a block kept out by a host call on another thread. Its
    // MIDI waits for the next block that runs, its frames are counted for
    // the call to say, and the next block fades in.
    void skipBlock(int32_t frames);
    // Audio thread, inside a block that runs: the host's events into the
    // list of a block of `frames`, those that waited through blocks kept
    // out laid out first, in order, a note's off after its on
    // (layOutWaitingMidi).
    void takeHostMidi(int32_t frames);
    // Audio thread: after a skipped stretch (or a router made again while
    // resumed, after a silence or into a delay in real time), the output
    // is faded into over fadeInMs from its first sound within the router's
    // delay.
    void fadeInAfterSkip(float** outputs, int32_t frames);
    void startFadeIn();
    // Audio thread: the block's events for the host after those the last
    // block had no room for, eventsPerBlock at most; the rest wait for the
    // next block, in order (a note-off first of all, when even that room is
    // full: what is dropped is counted and told from idle).
    void sendMidiToHost(int32_t frames);
    // Audio thread: whether the host can follow a change of delay in this
    // block (not an offline render, one from its own thread, or one faster
    // than real time).
    bool hostFollowsDelay(int level) const;
    // Host idle: frames or events that found no room, said.
    void tellOfDrops();
    // Host idle or editor idle (any of the host's threads): automation
    // that waited set, edits, latency and drops told, unless another thread
    // has the engine.
    void tellHost();
    enum class Refusal : unsigned { badFrameCount, notReady };
    // Audio thread: one log line per cause for the life of an init.
    void refuseOnce(Refusal cause, int32_t frames);
    // Values the host sends that no host should: each kind is said once for
    // the life of the plug-in object. Any thread.
    enum class BadValue : unsigned { rate, blockSize, unservedBlockSize, parameterRange, parameterNaN, eventsWhileSuspended };
    bool firstTime(BadValue kind);
    std::atomic<unsigned> badValuesTold_{0};
    // True when the host gave its time information (then hostSync_ holds
    // it). startNs: the host time the block took at its start.
    bool readHostTime(int frames, uint64_t startNs);
    void readHostQuirks();
    // The initial delay to report for a layout latency of ms: the adapter's
    // engine block on top while it re-blocks.
    int32_t hostDelay(double ms) const;
    // The engine block for a host's maximum block b, and whether its blocks
    // go straight to the engine.
    static int engineBlockFor(int b, bool& direct);
    // The delay the next run will have: the one in force while resumed (or
    // the kept adapter's, when the resume keeps it), else what the next
    // resume makes of the block size announced.
    int32_t nextRunDelay() const;
    // Whether a resume with the host's block size `block` keeps the adapter
    // the suspend kept.
    bool resumeKeepsAdapter(int block) const;
    // Host's dispatcher thread: the latency field holds nextRunDelay(),
    // before the host can read it.
    void showNextRunDelay();
    // Host's dispatcher thread, the engine held: the instance at `rate`, its
    // processing settings rebuilt when they run at another.
    void takeRate(int rate);
    // Host idle (its GUI thread): a latency that changed while processing
    // (the adapter took over, or the layout's device reported one) is told
    // to the host, the VST 2 way: the initial delay (which the processing
    // already set, for hosts that read it after each block), then the
    // I/O-changed call, which a host may answer by suspending and resuming
    // the plug-in (never on the audio thread, then).
    void tellHostOfLatency();
    // Tells the host, once for a run of the user's edits, that the state it
    // would save changed (its display-update call: Ardour marks the session
    // modified). Only on the host's own idle calls: its GUI thread.
    void tellHostOfEdits();
    bool allocateBuffers();
    static bool startApplication();

    std::string hostVendor_, hostProduct_;
    int32_t hostVersion_ = 0;
    std::vector<HostMIDIEvent> midiFromHost_, midiToHost_;
    // The host's events of an accumulating call, for its pieces to take.
    std::vector<HostMIDIEvent> callMidiFromHost_;
    // Events for the host that did not fit the last block's list.
    std::vector<HostMIDIEvent> midiToHostWaiting_;
    bool midiWaitLogged_ = false;
    std::atomic<uint64_t> midiToHostDropped_{0};
    SyncInfo hostSync_;
    HostTransportContinuity hostContinuity_;
    bool warnedOnce_ = false;
    vst2::VstEventsBlock<eventCapacity>* eventsBlock_ = nullptr;
    vst2::VstMidiEvent* midiEventArray_ = nullptr;
    float* alignedStorage_ = nullptr;
    std::vector<float*> alignedInputs_, alignedOutputs_, scratchOutputs_;
    unsigned refusalsLogged_ = 0;
    // How long the host's blocks took in processReplacing.
    BlockWatch blockWatch_;
    // What getChunk hands out for a state not opened yet.
    std::vector<uint8_t> pendingChunkCopy_;
    // The last state the host set that the instance refused while it had no
    // layout of the user's to keep instead (only the default layout, not
    // edited, or no device record): the host's state stays what it was, so
    // getChunk hands it back, byte for byte, until the user edits the
    // layout (with a device record) or the host sets a state that opens.
    std::vector<uint8_t> refusedChunk_;
    uint64_t refusedAtEdit_ = 0;
    void keepRefusedChunk(const void* data, int32_t size);
    // The default layout was opened (by us, not the user) and is the
    // layout still, unedited.
    bool defaultLayout_ = false;
    uint64_t defaultAtEdit_ = 0;
    void markDefaultLayout();
    bool playsUntouchedDefault() const;
    bool hostSendsTimeInfo_ = false;
    std::unique_ptr<SlaveAdapter> slaveAdapter_;
    // Made by init with the adapter, which it hands processing to.
    std::unique_ptr<HostBlockRouter> router_;
    // The host's maximum block size at init.
    int announcedBlock_ = 0;
    // A change of latency the host is yet to be told of (the adapter took
    // over, or the layout's device reported one).
    std::atomic<bool> latencyStale_{false};
    // The delay the host was last told of with the I/O-changed call.
    int32_t delayTold_ = 0;
    // The latency field as the last run left it, while suspended (-1: not).
    int32_t delayBeforeSuspend_ = -1;
    bool initialised_ = false;
    uint64_t processCount_ = 0;
    bool useInitialDelay_ = true;
    bool forceAdapter_ = false;
    // The suspend kept the adapter for the resume (a period change while
    // the host played).
    bool adapterKept_ = false;
    ModletInstance* instance_ = nullptr;
    // Rebuilds the engine for the processing where no host idle does.
    std::unique_ptr<EngineRebuildThread> rebuilder_;
    // Audio thread: the host's pace, measured over stretches of at least
    // paceStretchSeconds of audio and two of the host's periods (its
    // largest block). A stretch that ran in under a quarter of its own
    // length is a render faster than real time, where the engine may be
    // rebuilt between two blocks. A host in real time keeps to the clock
    // over a stretch that long however it cuts its periods (the pieces of
    // one come back to back, then it waits for the next), and a real-time
    // host must never be stalled by a rebuild.
    static constexpr double paceStretchSeconds = 0.25;
    uint64_t paceStartNs_ = 0;
    int64_t paceFrames_ = 0;
    bool fasterThanRealTime_ = false;
    void measurePace(int frames, uint64_t nowNs);
    // Audio thread, between host blocks: makes an engine rebuild the
    // processing asked for where time does not count (an offline process
    // level or a render faster than real time).
    void rebuildWhereTimeDoesNotCount(int level);
    // The instance's engine structure for a host call (empty while there
    // is no instance, and so no rebuild).
    EngineOwner::Lock holdEngine();
    // Holder: no rebuild for blocks of before (the run is over).
    void dropEngineRequest();
    // Holder: the blocks kept out for a host call that frees or remakes
    // what they use (EngineOwner.h); at its end the frames of the blocks
    // skipped meanwhile are said, naming the change.
    class KeptOut {
    public:
        KeptOut(ModletVSTPlugin& plugin, const char* change);
        ~KeptOut();
        KeptOut(const KeptOut&) = delete;
        KeptOut& operator=(const KeptOut&) = delete;

    private:
        ModletVSTPlugin& plugin_;
        const char* change_;
        EngineOwner::BlocksOut out_;
    };
    KeptOut keepBlocksOut(const char* change) { return KeptOut(*this, change); }
    // Holder, blocks kept out: init for the block size the host set; when
    // the engine cannot be made for it (no memory), for `previous` again,
    // which the plug-in keeps announced. False when neither is made.
    bool initOrKeep(int previous);
    // Holder, blocks kept out, before the re-blocking goes while the host
    // plays on: what it holds is kept for the next blocks.
    void keepHeldMidi();
    // Holder, blocks kept out, resumed: the layout's host device told of
    // the channels in use.
    void takeChannels(int rate);
    // Host's dispatcher thread: the channels in use changed.
    void takeSpeakerArrangement(int inputs, int outputs);
    // Host's dispatcher thread, holding the engine: while resumed, the
    // buffers, the adapter and the router made again for a block size
    // announced since, and the processing settings for a rate set since, as
    // a suspend and a resume would, with the blocks kept out meanwhile (a
    // host processing on elsewhere hears silence); the host is told a delay
    // that changed. Otherwise the delay the next run will have, shown.
    void remakeWhileResumed();
    // Holder: the automation that waited while the engine was busy, set.
    void runHeldAutomation(PluginDeviceInterface& device);
    // Per host parameter: the value the host set last (written only by its
    // sets, so a read never stores an older value over it), whether it
    // waits to be set, and the value last read or set in the layout, which
    // a read answers while the engine is busy (written only by a holder of
    // the structure).
    std::array<std::atomic<float>, parameterCount> hostValues_{};
    std::array<std::atomic<uint64_t>, parameterCount / 64> automationWaiting_{};
    std::array<std::atomic<float>, parameterCount> readValues_{};
    // Per host parameter, the value the host has as far as the plug-in
    // knows (the last it set, read or was told), and the values a layout
    // opening told it since the last display update asked (the opening's
    // thread).
    std::array<std::atomic<float>, parameterCount> hostHas_{};
    int valuesOpenedTold_ = 0;
    std::atomic<bool> automationHeld_{false};
    // Host events that found no room before the block that takes them, and
    // the note-offs among them.
    std::atomic<uint64_t> midiFromHostDropped_{0}, noteOffsWithoutRoom_{0};
    // Notes whose note-off the plug-in dropped (no room for it, or sent while
    // suspended): the next block that runs ends those of them the layout
    // was given (sounding_). A bit per channel's key; any thread marks, the
    // audio thread takes them.
    std::array<std::atomic<uint64_t>, 16 * 128 / 64> notesToEnd_{};
    std::atomic<bool> notesToEndPending_{false};
    // Audio thread: the keys whose last event the layout was given from the
    // host was a note-on.
    std::array<uint64_t, 16 * 128 / 64> sounding_{};
    // Any thread: the note a dropped note-off would have ended, marked.
    void endNoteLater(const HostMIDIEvent& off);
    // Audio thread, in takeHostMidi: the notes marked that sound, ended
    // after the block's own events.
    void endMarkedNotes(int32_t frames);
    // The events pushed before this count came while the plug-in was
    // suspended (set by the resume): the block that takes them drops them,
    // as a host that stopped processing expects, their note-offs ending the
    // notes that sound.
    std::atomic<uint64_t> dropBefore_{0};
    std::atomic<uint64_t> droppedWhileSuspended_{0};
    // The host's events on their way to the next block: processEvents may
    // come on any thread, the block takes them on its own.
    BoundedQueue<HostMIDIEvent, hostMidiRoom> midiFromHostRing_;
    // How many of midiFromHost_'s first events a host call kept from the
    // re-blocking for the next block (written while blocks are kept out).
    size_t keptEvents_ = 0;
    // Events pushed into the ring so far (any thread), and, on the audio
    // thread, those taken out and how many had come by the last skipped
    // block: those wait for the next block that runs.
    std::atomic<uint64_t> midiPushed_{0};
    uint64_t midiPopped_ = 0, waitedThrough_ = 0;
    // Frames of host blocks skipped while blocks were kept out, for the
    // call that kept them out to say.
    std::atomic<int64_t> framesSkipped_{0};
    // Audio thread: the fade into the first blocks after a skipped stretch,
    // the frames that waited for its first sound, and whether the last
    // frame the host heard was silence.
    static constexpr double fadeInMs = 5.0;
    bool fadingIn_ = false;
    int fadeInDone_ = 0;
    int64_t fadeWaited_ = 0;
    bool heardSilence_ = false;
    // Set by a host call that made the router again (blocks kept out), for
    // the next block that runs.
    std::atomic<bool> fadeAfterRemake_{false};
    // Between resume and suspend (the host's main thread).
    bool resumed_ = false;
    // Made with the instance where an editor can be offered.
    std::unique_ptr<PluginEditor> editor_;
    vst2::ERect editorRect_{};
    // Editor calls handed to a GTK 2 host's loop thread reach this object
    // only while it lives: its destructor clears self under m.
    struct LoopTarget {
        std::mutex m;
        ModletVSTPlugin* self = nullptr;
        // An idle pass handed over and not begun yet.
        std::atomic<bool> idlePending{false};
    };
    std::shared_ptr<LoopTarget> loopTarget_ = std::make_shared<LoopTarget>();
    // The host window the editor was last opened in from the host's own thread.
    std::atomic<unsigned long> hostWindow_{0};
    intptr_t editorDispatchHere(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    // Whether the caller is on another thread than the windows' one. Any
    // thread.
    static bool windowsElsewhere();
    int numInputs_, numOutputs_;
    // numOutputs_, for a block that may come while it changes.
    std::atomic<int> outputsInUse_{0};
    // The channel counts the buffers and the adapter were made for.
    int builtInputs_ = 0, builtOutputs_ = 0;
    bool ignoreSpeakerArrangement_ = false;
    // The host hears of edits through parameter automation too.
    bool editsAsAutomation_ = false;
    bool disableSpeakerArrangement_ = false;
    char hostString_[256] = {};
    // The layout's latency as the device last reported it.
    std::atomic<double> lastLatencyMs_{0.0};
    // The tail the host was last given; set by the processing, told to the
    // host from its next idle call (tailStale_).
    std::atomic<double> lastTailMs_{0.0};
    std::atomic<bool> tailStale_{false};
    // The tail getTailSize last answered, in samples.
    std::atomic<int32_t> tailAnswered_{0};
    vst2::VstSpeakerArrangement* inputArrangement_ = nullptr;
    vst2::VstSpeakerArrangement* outputArrangement_ = nullptr;
    const BuildIdentity& identity_;
    int channels_;
};

}  // namespace taviro
