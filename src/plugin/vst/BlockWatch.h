#pragma once
// How long the host's blocks take inside the plug-in, from the audio call's
// entry to the end of its engine's work, timed by the clock readings the
// block makes anyway (one at its start, the engine's for its load). A block that takes longer than the host's period
// makes the host late for that period: a dropout that looks like the
// host's own. Such a block is told in the log as it happens (from the
// audio thread's queue), only when it is the longest of them so far, so a
// fault in every block tells a few lines, not one a block; the longest
// block of all is told at close. Information, not an error: a machine
// busy elsewhere or a checked build makes blocks late with nothing wrong
// in the plug-in.
#include <atomic>
#include <cstdint>

namespace taviro {

class BlockWatch {
public:
    // Times one host block while it lives, from the reads of the clock the
    // block makes anyway: from `startNs`, the host time it took at its
    // start, to the end of its last engine block (`engineEndNs`, read there
    // for the engine's load; what follows it, the MIDI handed to the host,
    // is the host's time), or where no engine block ran since the start,
    // to a read of its own. Audio thread; never waits, never allocates.
    class Timed {
    public:
        // `frames`: the block's; `period`: the most the host said it sends
        // at once (its block size); `rate` in Hz. `engineEndNs` (may be
        // null) outlives the block.
        Timed(BlockWatch& watch, uint64_t startNs, const std::atomic<uint64_t>* engineEndNs, int32_t frames,
              int32_t period, double rate) noexcept
            : watch_(watch), frames_(frames), period_(period), rate_(rate), startNs_(startNs), engineEndNs_(engineEndNs)
        {
        }
        ~Timed();
        Timed(const Timed&) = delete;
        Timed& operator=(const Timed&) = delete;

    private:
        BlockWatch& watch_;
        int32_t frames_, period_;
        double rate_;
        uint64_t startNs_;
        const std::atomic<uint64_t>* engineEndNs_;
    };

    // Any thread.
    uint64_t longestNs() const { return longestNs_.load(std::memory_order_relaxed); }
    int32_t longestFrames() const { return longestFrames_.load(std::memory_order_relaxed); }
    uint64_t blocksOverPeriod() const { return overPeriod_.load(std::memory_order_relaxed); }

    // The longest block in the log, with how many took longer than the
    // period. `who` names the instance. Not the audio thread.
    void tell(const void* who) const;

private:
    std::atomic<uint64_t> longestNs_{0};
    std::atomic<int32_t> longestFrames_{0};
    std::atomic<uint64_t> overPeriod_{0};
    std::atomic<uint64_t> longestOverNs_{0};
};

}  // namespace taviro
