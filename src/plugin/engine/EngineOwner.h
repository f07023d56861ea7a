#pragma once
// The one owner of an instance's engine structure: the layout (the
// document's root group and every module in it), the processing settings
// it runs with (the DSP record, the FFT frame clock, the block size and the
// rate) and the requests to rebuild them for the processing.
//
// Every thread that changes or reads the structure off the audio thread
// goes through one recursive mutex, the structure lock; the audio thread
// never waits for it:
//
// | thread                                  | may                                   | how                          |
// |-----------------------------------------|---------------------------------------|------------------------------|
// | the host's calls: set and get chunk,    | change or read the structure: open,   | hold(): waits for a rebuild  |
// | suspend, resume, block size, sample     | save, run held frames, rebuild for a  | running elsewhere (a rate    |
// | rate                                    | new size or rate                      | set while processing: try)   |
// | the host's calls that free or remake    | free or remake the buffers, the       | hold(), then keepBlocksOut() |
// | what a block uses: suspend, resume, a   | re-blocking and the settings a block  | (below): never waits for a   |
// | block size set while resumed            | runs with                             | block, only the one in flight|
// | the host's parameter calls and its      | set or read a host parameter, read    | a set: hold(), on a thread   |
// | tail query (any thread)                 | the layout's tail                     | that processes tryHold() (a  |
// |                                         |                                       | value set while busy waits   |
// |                                         |                                       | for the next block or idle); |
// |                                         |                                       | a read: tryHold() (while     |
// |                                         |                                       | busy: the last value known)  |
// | the document (any open or save, the     | change or read the layout             | hold() (nests in the above)  |
// | editor's included), a DSP reset, the    |                                       |                              |
// | edit commands (done, undone, deleted)   |                                       |                              |
// | idle passes: GUI idle (events, module   | the queued requests, idle work, what  | tryHold(): the pass is       |
// | idle, the processing order, the         | the host is told                      | skipped while busy; the next |
// | editor's idle), non-GUI idle            |                                       | comes soon                   |
// | (recorders' files, displays), the       |                                       |                              |
// | host's idle and editor idle (edits,     |                                       |                              |
// | latency and drops told)                 |                                       |                              |
// | the rebuild thread                      | rebuild for the size pending now      | hold(), after its grace      |
// | the audio thread                        | run blocks; ask for a size; rebuild   | enterBlock() at each block;  |
// |                                         | between two blocks only where time    | request() never waits;       |
// |                                         | does not count                        | tryHold(), skips when busy   |
// | the host's close                        | end the rebuild thread, then the      | no lock: nothing else runs   |
// |                                         | instance                              | then                         |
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
    // Holder: the run the requests were made for is over; none is made.
    void dropRequests();
    // Holder: `made` was made; a newer size asked since stays pending.
    void done(const Request& made);

    // ---- the host's blocks ----
    // Audio thread, never waits: a host block begins; false while blocks
    // are kept out (then it is skipped, with nothing to leave). The block
    // leaves once it no longer reads the instance.
    bool enterBlock()
    {
        blocksRunning_.fetch_add(1, std::memory_order_seq_cst);
        if (blocksKeptOut_.load(std::memory_order_seq_cst) == 0)
            return true;
        leaveBlock();
        return false;
    }
    void leaveBlock() { blocksRunning_.fetch_sub(1, std::memory_order_seq_cst); }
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
        ~BlocksOut();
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
    // Generation and size in one word: a request never pairs a size with
    // another run's generation.
    std::atomic<uint64_t> state_{pack(1, 0)};
};

}  // namespace taviro
