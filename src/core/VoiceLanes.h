#pragma once
// Voices in lockstep. When every voice of a polyphonic container holds the
// same module types wired the same way, the voices run module by module
// instead of voice by voice: each module's pull runs for every voice (its
// producers have already run for all of them), and a module type with a
// lane kernel leaves its block to the kernel, which then works the voices
// together, one voice per SIMD lane, with the same arithmetic as the
// module's own process() (so the samples are the same bits).
//
// Within a voice the modules still run in the pull's own order, so a
// module without a kernel behaves as in the per-voice path. Voices that
// differ in types or wiring, a voice with a feedback loop, a nested group
// or a module that pulls in a way of its own are not in lockstep: the
// container then runs them one by one as before.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace taviro {

class Modlet;
class ModletGroup;
class LaneMember;
namespace detail {
struct LockstepLink;
}

// Runs the blocks that count modules of one type left to it (audio thread).
using LaneKernel = void (*)(LaneMember* const* members, uint32_t count);

// The side of a module type that has a lane kernel.
class LaneMember {
public:
    virtual ~LaneMember() = default;
    virtual LaneKernel laneKernel() const = 0;
    // Audio thread, by the container around a module's pull.
    void armLanes() noexcept { armed_ = true, pending_ = false; }
    // Whether the pull left the block to the kernel.
    bool disarmLanes() noexcept
    {
        const bool p = pending_;
        armed_ = pending_ = false;
        return p;
    }

protected:
    // From process(): true when the block is left to the kernel. Only in the
    // steady processing state with no meter reading the outputs, as the pull
    // does nothing after process() then.
    bool deferToLanes(const Modlet& self) noexcept;

private:
    bool armed_ = false;
    bool pending_ = false;
};

class VoiceLanes {
public:
    static constexpr uint32_t maxStages = 48;

    // Process-wide switch (tests compare both paths; on by default).
    static void setEnabled(bool on) noexcept;
    static bool enabled() noexcept;

    // GUI thread, under the container's voice lock: room for that many
    // voices, and the order made before no longer applies.
    void reserve(size_t voices);
    void invalidate() noexcept { made_ = false; }

    // Audio thread: whether the voices are in lockstep; remade (without
    // allocating) when the graph changed since the last look.
    bool lockstep(const std::vector<ModletGroup*>& voices);
    // Audio thread: runs every module of the listed voices for the cycle,
    // module by module, then evaluates each voice's output connector as
    // runCycle(cycle, false) would; the caller takes the outputs.
    void run(const int32_t* voices, size_t count, uint64_t cycle);
    // Audio thread (tests, benchmarks): blocks run through the lanes.
    uint64_t laneBlocks() const noexcept { return laneBlocks_; }
    // Audio thread (tests): steps of lean places that could not take the
    // steady way (a module not settled, a producer not as found).
    uint64_t checkedSteps() const noexcept { return checkedSteps_; }

private:
    bool make(const std::vector<ModletGroup*>& voices);
    bool collect(ModletGroup* voice, Modlet** out, uint32_t& n);
    bool sameWiring(ModletGroup* voice, Modlet* const* mine, ModletGroup* first, Modlet* const* theirs);
    // The plan links of m whose producer is one of the voice's modules,
    // copied to side; the bits of their plan positions.
    uint32_t directLinks(const Modlet* m, Modlet* const* mine, detail::LockstepLink* side) const;
    // direct, marked when m takes the lean step (plain sample links only).
    uint32_t leanLinks(const Modlet* m, uint32_t direct, const detail::LockstepLink* side) const;
    // What the step of a place reads first, together: the module, its
    // direct links, and for a lean or quiet place the block pointers of its
    // sample links as the steady step copies them (from the producer's
    // output pointer to the module's input pointer, in plan order).
    struct SteadyPlace {
        Modlet* module = nullptr;
        uint32_t direct = 0;
        uint32_t count = 0;
        struct {
            float* const* source;
            const float** target;
        } pair[4];  // detail::lockstepDirectLinks
    };
    static SteadyPlace steadyPlaceOf(uint32_t direct, const detail::LockstepLink* side);
    static bool takeSteadyLinks(uint64_t cycle, uint32_t direct, const detail::LockstepLink* side);
    static void copySteadyLinks(uint32_t direct, const detail::LockstepLink* side);
    // The lean steps for a module that is settled (see Modlet::steadyHold_):
    // false, with nothing changed, when it is not or a link's producer has
    // not run as the lanes found it (looked at only without `clean`, given
    // as the place's copies when every earlier place of the voice has run
    // in this cycle and was settled then).
    static bool steadyStep(Modlet* m, uint64_t cycle, uint32_t direct, const detail::LockstepLink* side,
                           const SteadyPlace* clean);
    // A steady step's two halves: the place's block pointers, and the block
    // of a settled module whose inputs are in place.
    static void copyPairs(const SteadyPlace& at);
    static void runSettled(Modlet* m, uint64_t cycle);
    static bool quietStep(Modlet* m, uint64_t cycle, uint32_t direct, const detail::LockstepLink* side,
                          const SteadyPlace& at);
    static bool steadySinkStep(Modlet* m, uint64_t cycle, uint32_t direct, const detail::LockstepLink* side,
                               const SteadyPlace* clean);
    // After a step the steady one did not take: settles the module once it
    // allows it; whether it has run in this cycle and is settled.
    static bool settle(Modlet* m, uint64_t cycle) noexcept;
    void step(const SteadyPlace& at, uint8_t& clean, size_t v, const detail::LockstepLink* sideRow, uint64_t cycle);
    void leanStepOff(Modlet* m, uint32_t direct, const detail::LockstepLink* side, uint8_t& clean, uint64_t cycle);

    std::vector<Modlet*> modules_;      // [voice * maxStages + stage]
    std::vector<LaneMember*> members_;  // by place(); null without a kernel
    std::vector<LaneMember*> batch_;    // one stage's deferred members
    std::vector<uint8_t> clean_;        // by voice, during run(): see steadyStep
    // What a block reads, stage by stage so that the voices of one stage
    // lie together: [stage * room_ + voice].
    size_t place(uint32_t stage, size_t voice) const { return stage * room_ + voice; }
    std::vector<Modlet*> steps_;
    std::vector<uint32_t> direct_;             // links taken without a call
    std::vector<detail::LockstepLink> sides_;  // lockstepDirectLinks for each place
    std::vector<SteadyPlace> steadyPlaces_;    // for each place
    std::vector<SteadyPlace> sinkPlaces_;      // by voice
    std::vector<Modlet*> sinks_;        // by voice: the output connector
    std::vector<uint32_t> sinkDirect_;  // by voice
    std::vector<detail::LockstepLink> sinkSides_;
    LaneKernel kernels_[maxStages] = {};
    uint32_t stages_ = 0;
    size_t room_ = 0;
    uint64_t generation_ = 0;
    size_t madeVoices_ = 0;
    bool made_ = false;
    bool lockstep_ = false;
    uint64_t laneBlocks_ = 0;
    uint64_t checkedSteps_ = 0;
};

}  // namespace taviro
