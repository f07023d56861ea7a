#pragma once
// The one owner of an instance's engine structure: the layout (the
// document's root group and every module in it), the processing settings
// it runs with (the DSP record, the FFT frame clock, the block size and the
// rate) and the requests to rebuild them for the processing.
//
// Every thread that changes or reads the structure off the audio thread
// goes through one recursive mutex, the structure lock; the audio thread
// never waits for it. waysIn, below, is the table of every way into an
// instance: each dispatcher opcode, each of the plug-in's other entries
// (the blocks, the parameter calls) and the editor's commands that add or
// read modules, with the thread it comes on, what it reads, changes or
// frees, and what it waits for. The other threads of our own:
//
// | thread                         | may                                 | how                            |
// |--------------------------------|-------------------------------------|--------------------------------|
// | the document (any open or save,| change or read the layout           | hold() (nests in a host call's)|
// | the editor's included), a DSP  |                                     |                                |
// | reset, the edit commands       |                                     |                                |
// | idle passes: GUI idle (events, | the queued requests, idle work,     | tryHold(): the pass is skipped |
// | module idle, the processing    | what the host is told               | while busy; the next comes soon|
// | order, the editor's idle),     |                                     |                                |
// | non-GUI idle (recorders'       |                                     |                                |
// | files, displays)               |                                     |                                |
// | the rebuild thread             | rebuild for the size and rate       | hold(), after its grace        |
// |                                | pending now                         |                                |
//
// The audio thread is kept out of a change by one rule: the change first
// sets what a block that starts looks at, then waits for the blocks in
// flight; only then does it free or remake. For what the plug-in
// object's blocks use that is keepBlocksOut(): a block that starts while
// blocks are kept out is skipped (silence; the host's MIDI waits for the
// next block that runs). For the layout it is the host device's pointer,
// cleared before the layout goes (detaching the device), or the device
// stopped for a rebuild, or the graph mutex, which the callback only
// try-locks. What it reads besides is published: the engine block size
// the modules run. A thread that runs a block never keeps blocks out.
//
// A request carries what it is for: the size wanted now (the newest asked
// wins, so one rebuild serves requests that come faster than rebuilds) and
// the generation of the run it was asked in. A suspend, a resume or a new
// block size ends the run: its requests are dropped, and an event still
// queued for one of them finds its generation gone and changes nothing.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace taviro {

class EngineOwner {
public:
    using Lock = std::unique_lock<std::recursive_mutex>;

    // Any thread but the audio thread: the structure, once a change running
    // on another thread is over.
    [[nodiscard]] Lock hold() { return Lock(mutex_); }
    // Any thread, never waits: owns_lock() false while another thread
    // changes or reads the structure.
    [[nodiscard]] Lock tryHold() { return Lock(mutex_, std::try_to_lock); }
    // The lock itself, for a part that takes it around its own changes
    // (the undo history's commands).
    std::recursive_mutex& structureMutex() { return mutex_; }

    struct Request {
        uint32_t generation = 0;
        int32_t frames = 0;  // 0: none pending
    };
    // Any thread, never waits (the audio thread's): the engine should run
    // blocks of `frames` (> 0). True when none was pending: the caller posts
    // the event for it, with `generation`.
    bool request(int32_t frames, uint32_t& generation);
    // Any thread: the request pending now.
    Request pending() const { return unpack(state_.load(std::memory_order_acquire)); }
    // Holder: the run the requests were made for is over; none is made
    // (nor the rate asked for: the next run takes the host's).
    void dropRequests();
    // Holder: `made` was made; a newer size asked since stays pending.
    void done(const Request& made);
    // Any thread, never waits (a host's processing thread): the engine
    // should run at `rate` (> 0), taken where time does not count or by the
    // next rebuild; the newest asked wins. True when none was pending: the
    // caller posts the event for it. Not tied to a run: a resume takes the
    // rate the host set last anyway, and drops this.
    bool requestRate(int32_t rate) { return rate_.exchange(rate, std::memory_order_acq_rel) == 0; }
    // Any thread: the rate pending now (0: none).
    int32_t pendingRate() const { return rate_.load(std::memory_order_acquire); }
    // Holder: `rate` was taken; a newer one asked since stays pending.
    void rateDone(int32_t rate)
    {
        int32_t expected = rate;
        rate_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    }
    // Holder: whether anything waits to be rebuilt (a size or a rate).
    bool rebuildPending() const { return pending().frames > 0 || pendingRate() > 0; }

    // ---- the host's blocks ----
    // Audio thread, never waits: a host block begins; false while blocks
    // are kept out. The block leaves once it no longer reads the instance;
    // a block skipped so calls leaveSkipped() once it has counted what it
    // skipped, so the call that kept it out says all of it
    // (waitForSkips()).
    bool enterBlock()
    {
        blocksRunning_.fetch_add(1, std::memory_order_seq_cst);
        if (blocksKeptOut_.load(std::memory_order_seq_cst) == 0)
            return true;
        blocksSkipping_.fetch_add(1, std::memory_order_seq_cst);
        leaveBlock();
        return false;
    }
    void leaveBlock() { blocksRunning_.fetch_sub(1, std::memory_order_seq_cst); }
    void leaveSkipped() { blocksSkipping_.fetch_sub(1, std::memory_order_release); }
    // Any thread but one inside a block, blocks let in again: returns once
    // the blocks that found them kept out have counted what they skipped.
    void waitForSkips() const;
    // Any thread: whether blocks are kept out now.
    bool blocksKeptOut() const { return blocksKeptOut_.load(std::memory_order_seq_cst) != 0; }
    // Any thread but one inside a block: returns once the blocks running
    // now are over. The caller set first what a block that starts looks
    // at (blocks kept out, the host device's pointer cleared).
    void waitForBlocks() const;
    // Any thread but one inside a block, holding the structure: from now
    // until the result goes, every block that starts is skipped; the block
    // in flight is waited for. Nests.
    class BlocksOut {
    public:
        explicit BlocksOut(EngineOwner* owner);
        ~BlocksOut() { letIn(); }
        // Blocks that start from now on run (once no other keeps them out).
        void letIn();
        BlocksOut(const BlocksOut&) = delete;
        BlocksOut& operator=(const BlocksOut&) = delete;

    private:
        EngineOwner* owner_;
    };
    [[nodiscard]] BlocksOut keepBlocksOut() { return BlocksOut(this); }

private:
    static Request unpack(uint64_t s) { return {static_cast<uint32_t>(s >> 32), static_cast<int32_t>(s & 0xffffffffu)}; }
    static uint64_t pack(uint32_t generation, int32_t frames)
    {
        return (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(frames);
    }

    std::recursive_mutex mutex_;
    std::atomic<int> blocksRunning_{0};
    std::atomic<int> blocksKeptOut_{0};
    std::atomic<int> blocksSkipping_{0};
    // Generation and size in one word: a request never pairs a size with
    // another run's generation.
    std::atomic<uint64_t> state_{pack(1, 0)};
    std::atomic<int32_t> rate_{0};
};

// One way into an instance. opcode: the dispatcher's (vst2::EffectOpcode),
// or -1 for the plug-in's other entries and the editor's commands.
struct WayIn {
    const char* call;
    int32_t opcode;
    const char* thread;
    const char* touches;
    const char* waits;
};

// Threads: "main" is the host's main thread (state, size, rate, suspend),
// "processing" its audio thread (blocks, events, automation), "GUI" its
// GUI thread (idle, the editor); "any" a call hosts make from any of them.
// A call the table gives one thread for may come on another: what it waits
// for is then the same, with the same answer.
inline constexpr WayIn waysIn[] = {
    {"open", 0, "main", "nothing: the instance is made lazily", "nothing"},
    {"close", 1, "main", "ends the rebuild thread, then the editor and the instance", "a rebuild in flight; no lock: nothing else may run then"},
    {"setProgram", 2, "any", "nothing (one program)", "nothing"},
    {"getProgram", 3, "any", "nothing (one program)", "nothing"},
    {"setProgramName", 4, "any", "nothing (one program)", "nothing"},
    {"getProgramName", 5, "any", "nothing (one program)", "nothing"},
    {"getParamLabel", 6, "any", "nothing of the engine", "nothing"},
    {"getParamDisplay", 7, "any", "as getParameter", "as getParameter"},
    {"getParamName", 8, "any", "nothing of the engine", "nothing"},
    {"setSampleRate", 10, "main; processing (Audacity)",
     "a rate no host runs at is refused; while resumed the processing settings are rebuilt, the blocks kept out; from a thread that processes the rate is asked for, taken by its next block where time does not count, an idle pass or the rebuild thread",
     "main: hold(), then keepBlocksOut(); processing: nothing"},
    {"setBlockSize", 11, "main",
     "a size the engine cannot serve is refused; while resumed the buffers, the adapter and the router are made again for it (the size before kept when they cannot be)",
     "hold(), then keepBlocksOut() while resumed"},
    {"mainsChanged", 12, "main", "suspend and resume: free or make the buffers, the adapter, the router and the settings", "hold(), then keepBlocksOut()"},
    {"editGetRect", 13, "GUI", "the editor's size setting", "nothing"},
    {"editOpen", 14, "GUI (handed to the windows' thread)", "the editor and its windows", "nothing; the windows' thread holds the structure for what it shows"},
    {"editClose", 15, "GUI (handed to the windows' thread)", "the editor and its windows", "nothing; the windows' thread holds the structure for what it shows"},
    {"editIdle", 19, "GUI", "what the host is told, the editor's idle pass", "tryHold(): skipped while busy"},
    {"identify", 22, "any", "nothing", "nothing"},
    {"getChunk", 23, "main", "saves the document (or hands back a state not opened yet)", "hold()"},
    {"setChunk", 24, "main; any",
     "the windows' thread: opens the layout, the host device detached first; another thread: the state checked and copied for the next GUI idle",
     "hold()"},
    {"processEvents", 25, "processing; any",
     "the host's events into a ring the next block takes them from (a note-off without room there ends its note in that block; what came while suspended is dropped at the resume)",
     "nothing"},
    {"canBeAutomated", 26, "any", "nothing", "nothing"},
    {"string2Parameter", 27, "any", "nothing", "nothing"},
    {"getProgramNameIndexed", 29, "any", "nothing (one program)", "nothing"},
    {"getInputProperties", 33, "any", "the build's pins", "nothing"},
    {"getOutputProperties", 34, "any", "the build's pins", "nothing"},
    {"getPlugCategory", 35, "any", "the build's kind", "nothing"},
    {"setSpeakerArrangement", 42, "main",
     "the channels in use and the arrangement records getSpeakerArrangement hands out; buffers, the adapter and the router made for them at once where they exist (a host that sets them while resumed); the layout's ports and cables stay",
     "hold() from its first write, then keepBlocksOut() when the channels change"},
    {"setBypass", 44, "any", "nothing (no bypass of its own)", "nothing"},
    {"getEffectName", 45, "any", "the build's name", "nothing"},
    {"getVendorString", 47, "any", "the vendor's name", "nothing"},
    {"getProductString", 48, "any", "the build's name", "nothing"},
    {"getVendorVersion", 49, "any", "nothing", "nothing"},
    {"vendorSpecific", 50, "any", "nothing", "nothing"},
    {"canDo", 51, "any", "nothing", "nothing"},
    {"getTailSize", 52, "any", "the layout's tail", "tryHold(): the last answer while busy"},
    {"idle", 53, "GUI; any",
     "automation that waited, edits, latency and drops told; a rate asked for taken; the idle timer on the GUI thread",
     "tryHold(): skipped while busy"},
    {"getParameterProperties", 56, "any", "nothing", "nothing"},
    {"keysRequired", 57, "any", "nothing", "nothing"},
    {"getVstVersion", 58, "any", "nothing", "nothing"},
    {"editKeyDown", 59, "GUI", "whether the editor is open", "nothing"},
    {"editKeyUp", 60, "GUI", "nothing", "nothing"},
    {"setEditKnobMode", 61, "GUI", "nothing", "nothing"},
    {"getSpeakerArrangement", 69, "any", "the build's arrangements (made with the plug-in object)", "nothing"},
    {"shellGetNextPlugin", 70, "any", "nothing", "nothing"},
    {"startProcess", 71, "any", "nothing", "nothing"},
    {"stopProcess", 72, "any", "nothing", "nothing"},
    {"setTotalSampleToProcess", 73, "any", "nothing", "nothing"},
    {"setProcessPrecision", 77, "any", "nothing (single precision)", "nothing"},
    {"getNumMidiInputChannels", 78, "any", "nothing", "nothing"},
    {"getNumMidiOutputChannels", 79, "any", "nothing", "nothing"},
    {"processReplacing", -1, "processing",
     "one block: the buffers, the router, the adapter, the host device; between blocks where time does not count, a rebuild or a rate asked for",
     "enterBlock() (skipped while blocks are kept out); tryHold() between blocks; never waits"},
    {"process", -1, "processing", "as processReplacing, its output added to the host's: one block for all its pieces", "as processReplacing"},
    {"setParameter", -1, "processing; any",
     "a host parameter of the host device (clamped into 0..1; NaN refused); while busy the value waits in its slot for the next block, idle or set",
     "processing: tryHold(); others: hold()"},
    {"getParameter", -1, "any", "a host parameter's value; while busy the value waiting or the last read", "tryHold()"},
    {"the editor's commands (keys, clicks, menus, the tool bar: paste, duplicate, delete, undo, redo, copy)", -1,
     "the windows' thread", "the layout: modules, cables, ports, sync sources",
     "hold() around each event (gui/LayoutHold.h)"},
    {"the editor's looks (a paint, idle, its timers, a cable's name on hover)", -1, "the windows' thread",
     "the layout's modules and ports", "tryHold(): put off while another thread has the layout"},
};

}  // namespace taviro
