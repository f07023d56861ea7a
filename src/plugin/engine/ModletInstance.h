#pragma once
// The running environment of one plug-in instance: it owns the processing
// settings, the FFT frame clock, the block clock, the idle broadcasters,
// the sync source registry, the graph and event-queue mutexes, the event
// queues and the document with the layout. It is the context of every
// module of its layout.
//
// It is also the host of the undoable edit commands: their command
// processor, the layout-modified flag, the modules an undone replacement
// took out of the layout, the transport state, and the editor's canvas,
// clipboard and dialogs (stand-ins while no editor exists).
//
// Threads: creation, init, destruction, engine control, the edit host and
// the GUI idle handler on the GUI thread (the thread that ran init);
// pushEvent from any thread; the audio thread only try-locks graphMutex and
// posts events, through a ring of its own that it never waits for. Every
// change or read of the engine's structure off the audio thread goes
// through `engine`, its owner (EngineOwner.h holds who may do what).
#include "core/Clock.h"
#include "core/DSPInfo.h"
#include "core/ModletContext.h"
#include "core/Sync.h"
#include "base/BoundedQueue.h"
#include "base/Mutex.h"
#include "persistence/commands/CommandProcessor.h"
#include "persistence/commands/EditHost.h"
#include "persistence/commands/Headless.h"
#include "plugin/engine/EngineOwner.h"
#include "plugin/engine/InstanceViews.h"
#include "plugin/engine/PluginHostInterface.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <utility>
#include <vector>

namespace taviro {

class ModletDocument;
class FFTSync;
class FFTReal;
class Modlet;
class PluginDeviceInterface;

class ModletInstance : public ModletContext, public GuiIdleListener, public NonGuiIdleListener, public EditHost {
public:
    ModletInstance();
    ~ModletInstance() override;
    ModletInstance(const ModletInstance&) = delete;
    ModletInstance& operator=(const ModletInstance&) = delete;

    // GUI thread, once; the caller set the host fields first. Opens the
    // default layout and starts processing as configured, unless the
    // caller is about to open a layout of its own: then it calls
    // openDefaultLayout only when that layout is refused, and
    // startConfiguredProcessing once a layout is in place.
    void init(bool openDefault = true);
    void openDefaultLayout();
    void startConfiguredProcessing();

    // ---- ModletContext ----
    void addGuiIdleListener(GuiIdleListener* l) override;
    void addNonGuiIdleListener(NonGuiIdleListener* l) override;
    void addFFTSyncListener(FFTSyncListener* l) override;
    void addPreClockListener(ClockListener* l) override;
    void addPostClockListener(ClockListener* l) override;
    bool removeGuiIdleListener(GuiIdleListener* l) override;
    bool removeNonGuiIdleListener(NonGuiIdleListener* l) override;
    bool removeFFTSyncListener(FFTSyncListener* l) override;
    bool removePreClockListener(ClockListener* l) override;
    bool removePostClockListener(ClockListener* l) override;
    SyncSourceManager* getSyncSourceManager() override { return syncSourceManager; }
    DSPInfo* getDSPInfo() override { return dspInfo; }
    void pushEvent(uint32_t id, const ModletEventChunk* record) override;
    void onGuiIdle(double elapsedMs) override;
    void onNonGuiIdle() override;
    // GUI thread: the GUI idle of those that listen to the instance (module
    // windows and displays, the editor's canvas), skipped while another
    // thread changes or reads the structure. The instance's own pass runs
    // it while no editor is open, the editor's idle while one is.
    void generateGuiIdle();
    MutexOLD* getGraphMutex() override { return graphMutex; }
    bool isInstance() const override { return true; }
    bool hasMainWindow() const override { return mainWindow != nullptr; }
    bool isOffline() const override { return offline.load(std::memory_order_relaxed); }
    Clock* getClock() override { return clock; }
    // Made at the first call (a spectral module's prepare), with the FFT
    // size then in force: most layouts never transform. Any thread but the
    // audio thread.
    FFTReal* getFFTReal() override;
    void startModules() override { start(); }
    void stopModules() override { stop(); }
    // The canvas's scale factor; -1 while the instance has no canvas.
    double getCanvasScaleFactor() const override;

    // ---- EditHost (GUI thread) ----
    ModletContext* getContext() override { return this; }
    // Valid from init until the instance is destroyed.
    CommandProcessor& getCommandProcessor() override { return *commandProcessor; }
    int32_t getModified() const override { return modified.load(); }
    // An edit command's (or a canvas edit's) mark: also a change the host
    // is told of.
    void setModified(int32_t m) override;
    std::vector<Modlet*>& getDetachedModules() override { return retiredModlets; }
    bool isPlaying() override;
    Canvas* getCanvas() override { return patchbay; }
    Clipboard* getClipboard() override { return clipboard ? clipboard : &ownClipboard_; }
    EditDialogs* getDialogs() override { return dialogs ? dialogs : &ownDialogs_; }
    // Held while no editor is open, for the next one to show.
    void setStatusText(const std::string& text) override;
    // The held text, once: the editor that opens shows it.
    std::string takeHeldStatusText() { return std::exchange(heldStatusText_, std::string()); }
    void showHoverText(const std::string& text) override;
    void enableParentGroupButton(bool enabled) override;
    void addShownSyncSource(SyncSource* source) override;
    void removeShownSyncSource(SyncSource* source) override;
    // The structure (EngineOwner.h): the editor reads the ports the rebuild
    // remakes.
    std::unique_lock<std::recursive_mutex> holdLayout(bool wait) override
    {
        return wait ? engine.hold() : engine.tryHold();
    }

    // ---- engine control ----
    void start();
    void stop();
    // GUI or audio thread; also the layout reader for a layout saved
    // offline.
    void setOffline(bool offline) override;
    // GUI thread, or a thread that rebuilds the engine for the processing
    // (applyEngineBlock); 0 (or -1 for the precision) keeps the current
    // value. Holds the structure (waits for a change running elsewhere).
    void resetStaticDSP(int sampleRate, int blockSize, int fftSize, int fftOverlap, int fftHigherPrecision);
    // The owner of the engine's structure: its lock and the rebuild
    // requests of the processing.
    EngineOwner engine;
    // Any thread, never waits (the audio thread's): the engine should run
    // blocks of `frames`. The next idle pass makes it (or the plug-in's
    // rebuild thread, or the processing between two blocks where time does
    // not count), unless the run it was asked in is over by then.
    void requestEngineBlock(int frames);
    // Any thread, never waits: the engine should run at `rate`, made as a
    // block size asked for is (the host's processing thread set it).
    void requestRate(int rate);
    // Set while resetStaticDSP runs (any thread reads it): the engine is
    // stopped for it, not by the person.
    std::atomic<bool> rebuildingEngine{false};
    // Any thread, between engine blocks (the caller keeps the audio thread
    // out of the engine, or is it): rebuilds the engine for the block size
    // and the rate pending now, unless it runs them already. wait true holds the structure
    // (a change running elsewhere is waited for); false gives up (false)
    // while another thread has it.
    bool applyEngineBlock(bool wait);

    bool isGuiThread() const override;
    // The plug-in's host gets the request, on the GUI thread only.
    void hostIdle() override;
    bool isLayoutModified() const override { return modified.load() != 0; }
    void clearLayoutModified() override { modified.store(0); }
    // ---- what the host is told ----
    // An edit of the user's on the GUI thread changed what the host would
    // save (a command, a module's change event, a layout opened in the
    // editor); changes from the host's own calls or the audio thread are
    // not edits. GUI thread.
    void noteEditForHost()
    {
        editForHost_.store(true, std::memory_order_relaxed);
        editsNoted_.fetch_add(1, std::memory_order_relaxed);
    }
    // How many edits were noted so far: a state refused before the last
    // one is no longer the instance's. Any thread.
    uint64_t editsNoted() const { return editsNoted_.load(std::memory_order_relaxed); }
    // The host set this state itself: nothing to tell it. GUI thread.
    void hostHasState() { editForHost_.store(false, std::memory_order_relaxed); }
    // True once for every run of edits since the last call: the plug-in
    // shell tells the host, on the host's own idle call. GUI thread.
    bool takeEditForHost() { return editForHost_.exchange(false, std::memory_order_relaxed); }
    // While one lives on a thread, what changes there is the host's own
    // doing (its automation, a state it hands over): the changes it causes
    // neither mark the layout modified nor count as edits to tell the host
    // of. Any thread; nests.
    class HostChange {
    public:
        HostChange();
        ~HostChange();
        HostChange(const HostChange&) = delete;
        HostChange& operator=(const HostChange&) = delete;
        static bool active();
    };
    // The host's transport as its last time information gave it: 1 playing,
    // 0 stopped, -1 none reported (no host, or no time information). Written
    // by the audio thread; read anywhere.
    std::atomic<int> hostTransport{-1};
    // When the host's last block began (host clock, 0 before the first) and
    // its length. Written by the audio thread once per block.
    std::atomic<uint64_t> lastHostBlockNs{0};
    std::atomic<int32_t> lastHostBlockFrames{0};
    // When the host device's last engine block ended (host clock, read
    // there for its load): the plug-in times its host blocks by it, with
    // no read of its own. Written by the audio thread once per engine block.
    std::atomic<uint64_t> lastEngineBlockEndNs{0};
    // While a host block runs, the host time it began at, for its first
    // engine block to take as its own start (0: none; an engine block
    // then reads the clock). Written and taken by the audio thread.
    std::atomic<uint64_t> hostBlockStartNs{0};
    // The host's transport as heard at nowNs: hostTransport while its blocks
    // keep coming, 0 before the first and once they stopped (a host may call
    // no process while its transport is stopped, as Qtractor does). Any
    // thread.
    int heardHostTransport(uint64_t nowNs) const;

    // Whether the device manager holds this instance's record; without one
    // the instance has no host I/O device and its document refuses every
    // layout. Any thread but the audio thread.
    bool hasDeviceRecord();

    // A state chunk posted from another thread waits for the GUI idle; hosts
    // that never give idle calls get it opened by their next call on the GUI
    // thread instead. GUI thread: opens it now; false when none waited.
    bool openPendingChunk();
    // Any thread: drops a waiting chunk (a newer one is being opened).
    void dropPendingChunk();
    // Any thread: copies the waiting chunk; false when none waits.
    bool copyPendingChunk(std::vector<uint8_t>& out);

    // Holder of the structure (which keeps the host's parameter calls
    // away): clears pluginDevice and waits for a host block that already
    // read it (a block reads it inside EngineOwner::enterBlock and
    // leaveBlock), before the device may go.
    void detachPluginDevice();
    // Events waiting for the GUI idle, from every thread.
    size_t queuedEventCount();
    // Events a real-time thread posts wait in a ring of this many; one
    // posted while it is full is lost, counted and said by the next GUI
    // idle (a GUI idle takes them out many times a second).
    static constexpr size_t realtimeEventCapacity = 256;
    // Events lost so, since the instance was made. Any thread.
    uint64_t lostRealtimeEvents() const { return lostRealtimeEvents_.load(std::memory_order_relaxed); }

    // ---- fields ----
    // Made by init and handed to the document, which deletes it.
    CommandProcessor* commandProcessor = nullptr;
    InstanceMainWindow* mainWindow = nullptr;
    InstanceCanvas* patchbay = nullptr;
    ModletDocument* document = nullptr;
    std::atomic<PluginDeviceInterface*> pluginDevice{nullptr};
    PluginHostInterface* pluginHost = nullptr;
    // The audio channels the host gives now (a speaker arrangement may give
    // fewer than the build has).
    int32_t hostInputs = 2;
    int32_t hostMidiInputs = 1;
    int32_t hostOutputs = 2;
    int32_t hostMidiOutputs = 1;
    // The host device's audio ports, made so whatever the host gives (0: as
    // many as it gives when the device is made): a layout keeps every cable
    // through fewer channels, the ports not given reading silence and
    // writing nowhere.
    int32_t hostInputPorts = 0;
    int32_t hostOutputPorts = 0;
    // Set by the host's calls, read by any thread (a rate set while the
    // host processes).
    std::atomic<int32_t> clientSampleRate{44100};
    std::atomic<int32_t> clientBlockSize{512};
    // The block size the modules are set up for, published once they are
    // (any thread reads it; the DSP record itself is the GUI thread's).
    std::atomic<int32_t> engineBlockSize{0};
    // Set by event 0; the canvas's next paint draws, and clears it.
    std::atomic<int32_t> canvasDirty{0};
    // 1 once processing failed on the audio thread, which sets it; the
    // canvas stops drawing. Never cleared: the person is asked to restart.
    std::atomic<int32_t> audioCrashed{0};
    std::atomic<int32_t> modified{0};
    std::atomic<int32_t> processing{0};
    FFTSync* fftSync = nullptr;
    // Owned; null until getFFTReal. Guarded by fftMutex.
    FFTReal* fftReal = nullptr;
    std::mutex fftMutex;
    GuiIdleGenerator* guiIdle = nullptr;
    NonGuiIdleGenerator* nonGuiIdle = nullptr;
    SyncSourceManager* syncSourceManager = nullptr;
    Clock* clock = nullptr;
    DSPInfo* dspInfo = nullptr;
    std::atomic<bool> offline{false};
    bool inOnIdle = false;
    std::deque<ModletEventChunk> pendingEvents;
    // Events of threads that may wait, under eventQueueMutex.
    std::deque<ModletEventChunk> incomingEvents;
    MutexOLD* eventQueueMutex = nullptr;
    MutexOLD* graphMutex = nullptr;
    int32_t loading = 0;
    std::vector<uint8_t> pendingChunk;
    bool hasPendingChunk = false;
    pthread_t guiThread{};
    std::vector<Modlet*> retiredModlets;
    // The editor's clipboard and dialogs; null: the instance's stand-ins.
    Clipboard* clipboard = nullptr;
    EditDialogs* dialogs = nullptr;
    // Sync sources of the groups the canvas has entered, in entry order.
    std::vector<SyncSource*> shownSyncSources;

private:
    std::string heldStatusText_;

    // GUI thread: logs, once, that the host device read host input as
    // silence.
    void reportUnfitInput();
    void handleEvent(const ModletEventChunk& e, bool fromQueue);
    void queueEvent(uint32_t id, const ModletEventChunk* record, bool instanceBuilt);
    // GUI thread: moves what every thread queued to pendingEvents, the
    // real-time ring first, and says how many real-time events were lost.
    void takeQueuedEvents();
    void requestPlay(bool play, bool fromQueue);
    Modlet* findModule(const ModletEventChunk& e) const;
    void replaceModule(Modlet* module, const std::string& typeId);
    void showGroup(ModletGroup* group);
    bool initialised_ = false;
    // GUI thread: the line about unfit host input was logged.
    bool unfitInputReported_ = false;
    // Filled by real-time threads without a lock; emptied by the GUI idle.
    BoundedQueue<ModletEventChunk, realtimeEventCapacity> realtimeEvents_;
    std::atomic<uint64_t> lostRealtimeEvents_{0};
    // GUI thread: the losses the log was told of.
    uint64_t reportedLostEvents_ = 0;
    std::atomic<bool> editForHost_{false};
    std::atomic<uint64_t> editsNoted_{0};
    HeadlessClipboard ownClipboard_;
    HeadlessDialogs ownDialogs_;
    // Holder: makes the request pending now when it belongs to `generation`
    // (any: whatever is pending).
    void makeEngineRequest(uint32_t generation, bool anyGeneration);
};

// The maximum size of a host chunk the instance copies for a later open.
constexpr uint64_t maxPendingChunkBytes = 256ull * 1024 * 1024;

}  // namespace taviro
