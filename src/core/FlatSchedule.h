#pragma once
// A driver's processing order, made off the audio thread and run on it
// instead of recursing through the pull. The order is the pull's own
// depth-first order from the driver's entries: each module after the
// producers it pulls, a feedback producer after the consumer that reads its
// previous block, a disabled module and whatever only it pulls left out.
// Running it marks the listed modules busy first, so that each module's
// pull only gathers what its producers already made (all but the stages of
// runs that no step before them can pull, which check for themselves); the mode machine, the
// fades, fan-in sums and the MIDI merge are the pull's own code, in the same
// order. A module that pulls in a way of its own (it overrides pullProcess)
// is not listed: its consumers still call it where the pull would.
//
// Outputs lent by liveness: a sample output of a module that allows it
// (usesBlockLocalBuffers) whose every reader is such a module later in the
// order writes, for the block, into a block of the order's own pool
// instead of its own; the block goes back to the pool after its last
// reader, so a long chain runs in a few blocks that stay in the first
// level cache. An output read by anything else (a feedback cable, a reader
// outside the order, a driver, the GUI), or a module not steadily
// processing, keeps its own block. The module's own block is put back
// once the last reader has run, so a pull outside the order finds it.
//
// The steady step: a module with one plain link to a module earlier in
// the order (or several, all such), whose producers have run and which
// nothing holds (see Modlet::steadyHold_: enabled, Processing with no
// fade, not metered), takes its block straight (Modlet::steadyBlock, or process()), without
// the general pull's checks and its mode machine.
//
// Lanes: where every module of the order may run anywhere after its
// producers (Modlet::runsAnywhereAfterInputs) and no link reads a later
// module or one outside the order, the order goes by rounds of producers
// first, the modules of one type side by side; modules of one lane kernel
// standing together then leave their blocks to it, as a container's voices
// in lockstep do, with the same bits.
#include "core/Modlet.h"
#include "core/VoiceLanes.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace taviro {

class FlatSchedule {
public:
    FlatSchedule() = default;
    ~FlatSchedule();
    FlatSchedule(const FlatSchedule&) = delete;
    FlatSchedule& operator=(const FlatSchedule&) = delete;

    // Any thread that changes what a pull visits (links, ports, enabling,
    // a module's end). Process-wide, so every schedule made before is stale.
    static void graphChanged() noexcept;
    static uint64_t graphGeneration() noexcept;

    // The thread that changes the graph structure (the GUI thread), while no
    // other thread changes it: remakes the order from the entries (the
    // producers the driver pulls, in its order) when the graph or the key
    // changed since the last one, and hands it to the audio thread.
    void refresh(const std::vector<Modlet*>& entries, uint32_t key);
    // Audio thread: runs every listed module for the cycle, when the order
    // is current and was made for `key`; false otherwise (the caller's pull
    // then recurses as before). Never allocates and never waits.
    bool run(uint64_t cycle, uint32_t key);
    // Audio thread (tests): modules in the order run last, or 0.
    size_t runningSize() const;
    // Audio thread (tests): blocks in the pool of the order run last, or 0.
    size_t lentBlockCount() const;
    // Audio thread (tests): lane groups in the order run last, or 0.
    size_t laneGroupCount() const;
    // Audio thread (tests): steps taken by run kernels since the schedule
    // was made.
    uint64_t stagesRunInRuns() const { return stagesRun_; }

private:
    // One output lent a pool block: lent while *slot is block.
    struct Lend {
        Modlet* module = nullptr;
        float** slot = nullptr;  // the module's own output pointer
        float* own = nullptr;
        float* block = nullptr;
        uint32_t bytes = 0;
        uint8_t bit = 0;
        bool last = false;  // the last lend of its module's step
        uint32_t readers = 0;
        size_t lastReader = 0;  // step position
    };
    // One plain link of a module with several, all to modules earlier in
    // the order: the producer, its output pointer and the input pointer the
    // block goes to. A list of them ends with a link of no producer.
    struct StepLink {
        const Modlet* producer = nullptr;
        float* const* slot = nullptr;
        const float** target = nullptr;
    };
    // Per listed module, what the run does around it besides its pull, in
    // one cache line.
    struct alignas(64) Step {
        // The module itself, so that the run reads one record per step.
        Modlet* module = nullptr;
        // The block to call in place of the pull when the module and its
        // producer are steady; nullptr while it may not (its link still
        // has to be brought up to date by the pull).
        void (*steady)(Modlet&, uint64_t) = nullptr;
        // A module whose one plain link reads a module earlier in the order:
        // that module, its output pointer (see Modlet::runScheduledDirect)
        // and the module's own input pointer the block goes to.
        const Modlet* producer = nullptr;
        union {
            float* const* producerSlot = nullptr;
            // With no producer: the links of a module whose links are all
            // plain ones to modules earlier in the order, or nullptr.
            const StepLink* links;
        };
        const float** target = nullptr;
        // The first lend of this module's outputs, or nullptr.
        Lend* lent = nullptr;
        // The lends whose last reader this is: the usual single one by
        // address, several as a list ending in nullptr.
        Lend* back = nullptr;
        Lend* const* given = nullptr;
    };
    static_assert(sizeof(Step) == 64);
    // A passing stage of a run reads the first line of its record alone.
    static_assert(offsetof(Modlet::SteadyStage, quiet) + sizeof(uint16_t) <= 64 &&
                  offsetof(Modlet::SteadyStage, producer) == 64 && sizeof(Modlet::SteadyStage) == 128);
    // Consecutive steps whose modules offer one steady run kernel (see
    // Modlet::steadyRun) and share their DSP settings, each with at most
    // the lends of outputs 0 and 1 and one give-back: the loop calls the
    // kernel once for all of them.
    struct Run {
        size_t first = 0;  // step position
        uint32_t count = 0;
        // The leading stages whose links are current (see Step::steady):
        // what the kernel is given.
        uint32_t ready = 0;
        Modlet::SteadyRun kernel = nullptr;
        Modlet::SteadyStage* stages = nullptr;
    };
    // Consecutive steps whose modules leave their blocks to one lane kernel
    // (see LaneMember) and share their DSP settings, none reading another's
    // outputs: each is armed around its own step, then the kernel runs the
    // blocks they left it, before any reader of theirs runs.
    struct LaneGroup {
        size_t first = 0;  // step position
        uint32_t count = 0;
        LaneKernel kernel = nullptr;
    };
    struct Order {
        uint64_t generation = 0;
        uint32_t key = 0;
        std::vector<Modlet*> modules;
        // The modules the run marks busy first: all but the stages that
        // nothing before them can pull (see planMarks).
        std::vector<Modlet*> marks;
        std::vector<Step> steps;  // by position in modules
        // By position: what a step's steady becomes once its link is current.
        std::vector<void (*)(Modlet&, uint64_t)> offered;
        std::vector<StepLink> links;  // the lists of Step::links
        std::vector<Lend> lends;
        std::vector<Lend*> returns;  // made once lends is complete
        std::vector<float> pool;
        size_t poolBlocks = 0;
        std::vector<Modlet::SteadyStage> stages;
        std::vector<Run> runs;  // in order, then one past the last step
        // By position: the step's run, or none.
        std::vector<uint32_t> runOf;
        std::vector<LaneGroup> groups;  // in order, then one past the last step
        // By position: the step's lane member when it is in a group.
        std::vector<LaneMember*> laneMembers;
        std::vector<LaneMember*> batch;  // room for the largest group
    };
    static Order* make(const std::vector<Modlet*>& entries, uint32_t key, uint64_t generation);
    // Where the pull's order may change without a change in any block
    // (every module runs anywhere after its producers, none reads a later
    // one or one outside the order): by rounds of producers first, modules
    // of one type side by side in a round, so that lane kernels find them
    // together.
    static void orderByRounds(Order& order);
    static void planLends(Order& order);
    static void planLaneGroups(Order& order, const std::vector<Modlet*>& entries);
    static void planRuns(Order& order);
    // Which modules the run marks first (Order::marks, SteadyStage::mark).
    static void planMarks(Order& order, const std::vector<Modlet*>& entries);
    // After a kernel stopped before stage `from` of its run: the stages
    // the schedule left unmarked from there on are marked for their steps.
    static void markRest(const Run& run, uint32_t from, uint64_t cycle);
    static void countReady(const Order& order, Run& run);
    static void lend(const Step& step, Modlet* module);
    // After a lent module's general step: the lent bits cleared, and its own
    // blocks given what the lent ones got when its mode may have changed.
    static void keepLent(const Step& step, Modlet* module);
    // Whether every producer of a step's links has run in this cycle and
    // is enabled (what a plain link's hand-over needs).
    static bool linksRan(const StepLink* links, uint64_t cycle);
    // Whether every link of the module's plan was made with its producer's
    // ports as they are now.
    static bool linksCurrent(const Modlet* module);
    // The steady block of a module that offers none.
    static void processSteadily(Modlet& module, uint64_t cycle);
    static void giveBack(const Step& step);
    static void giveBack(Lend& lend);

    std::atomic<Order*> pending_{nullptr};
    std::atomic<Order*> retired_{nullptr};
    Order* current_ = nullptr;  // audio thread
    uint64_t stagesRun_ = 0;    // audio thread
    uint64_t madeGeneration_ = ~0ull;
    uint32_t madeKey_ = 0;
};

}  // namespace taviro
