#pragma once
// Whether a module's own output blocks still hold the constants its last
// block wrote, so that a block that would write the same ones again can
// leave them as they are (most blocks of a held note or a silent voice).
//
// The engine writes into a module's outputs only around blocks that are
// not steady: right after process() while the module fades, in the blocks
// where it is muted or bypassed (process() is not called then, and the
// first block back fades), at stop and when the blocks are made anew
// (prepare() or dspInfoChanged() follows). So a block is kept only when it
// ran in the Processing state with no fade, and it holds only for the
// block right after it (its cycle, the sample position, one block on);
// the module forgets at start, stop, prepare and dspInfoChanged.
//
// The modules fed by such outputs may then trust an answer they found
// about them in the block before (HeldInputs below), through the stamp
// the outputs keep (HeldStamp, core/Modlet.h).
#include "core/FlatSchedule.h"
#include "core/Modlet.h"

#include <bit>
#include <cstdint>

namespace taviro {

template <uint32_t Count>
class HeldOutputs : public HeldStamp {
public:
    // Audio thread: whether the block just before this one (cycle, n
    // samples) wrote values into every sample of the outputs from `first`.
    [[gnu::always_inline]] bool holds(uint64_t cycle, const float* first, const float (&values)[Count]) const
    {
        if (cycle != next_ || first != first_)
            return false;
        uint32_t differ = 0;
        for (uint32_t k = 0; k < Count; ++k)
            differ |= std::bit_cast<uint32_t>(values[k]) ^ bits_[k];
        return differ == 0;
    }
    // holds() for a module whose values change only in blocks that call
    // forget(): the block before kept them at `first`.
    [[gnu::always_inline]] bool holdsKept(uint64_t cycle, const float* first) const
    {
        return cycle == next_ && first == first_;
    }
    // Audio thread, after a block of n samples that wrote values into every
    // sample of the outputs from `first` (or found them held there).
    [[gnu::always_inline]] void keep(const Modlet& m, uint64_t cycle, uint32_t n, const float* first,
                                     const float (&values)[Count])
    {
        // A fade scales the outputs after this block.
        if (m.getProcessingMode() != ProcessingMode::processing || m.isFading()) {
            forget();
            return;
        }
        next_ = cycle + n;
        first_ = first;
        ++epoch_;
        for (uint32_t k = 0; k < Count; ++k)
            bits_[k] = std::bit_cast<uint32_t>(values[k]);
    }
    // keep() after a block that found the outputs held (holds() was true):
    // only the block they hold for moves on. settled: the module's steady
    // hold is zero (the high half of Modlet::steadyWord), which stands for
    // Processing with no fade, so the mode needs no look.
    [[gnu::always_inline]] void keepHeld(const Modlet& m, bool settled, uint64_t cycle, uint32_t n)
    {
        if (!settled && (m.getProcessingMode() != ProcessingMode::processing || m.isFading())) {
            forget();
            return;
        }
        next_ = cycle + n;
    }
    // Any block that writes something else, and whatever may change the
    // blocks from outside (audio thread, or while nothing processes).
    void forget()
    {
        first_ = nullptr;
        ++epoch_;
    }
    // A block that found the outputs of the values held but wrote other
    // bits into another of the blocks the stamp covers.
    void touch() { ++epoch_; }

private:
    uint32_t bits_[Count] = {};
};

// What a module found in Count input blocks that other modules keep held
// (their HeldStamp): an answer, tagged by what it was about, that holds
// for the next block while every stamp says its block stayed as it was.
// (A stamp's first block moves only with a new epoch, so the epoch alone
// says the block is where it was.) Audio thread, except reset().
template <uint32_t Count>
class HeldInputs {
public:
    // Whether the block before (cycle, n samples) noted `tag` of these
    // same blocks, and each has stayed as it was since.
    [[gnu::always_inline]] bool still(uint64_t cycle, uint32_t n, const float* const (&blocks)[Count],
                                      uint32_t tag) const
    {
        // A graph change may have freed a producer whose stamp is kept
        // here, and a new one may have its blocks at the same address.
        if (next_ != cycle || tag_ != tag || graph_ != FlatSchedule::graphGeneration())
            return false;
        for (uint32_t k = 0; k < Count; ++k)
            if (blocks[k] != blocks_[k])
                return false;
        const uint64_t after = cycle + n;
        // Usually one module feeds them all: its stamp once.
        for (uint32_t k = 0; k < (shared_ ? 1 : Count); ++k)
            if (stamps_[k]->next() != after || stamps_[k]->epoch() != epochs_[k])
                return false;
        return true;
    }
    // After a block that still() was true for: the answer lasts one more.
    [[gnu::always_inline]] void moveOn(uint64_t cycle, uint32_t n) { next_ = cycle + n; }
    // After a block that found `tag` true of its inputs: kept when each
    // block is the held output of the module feeding that input (m's input
    // k for blocks[k]), which has run in this block.
    [[gnu::noinline]] void note(const Modlet& m, uint64_t cycle, uint32_t n, const float* const (&blocks)[Count],
                                uint32_t tag)
    {
        next_ = noCycle;
        bool missed = true;
        for (uint32_t k = 0; k < Count; ++k)
            missed = missed && blocks[k] == missed_[k];
        if (missed)
            return;
        for (uint32_t k = 0; k < Count; ++k) {
            const Modlet* producer = m.sampleInputProducer(k);
            const HeldStamp* s = producer ? producer->heldStampOf(blocks[k]) : nullptr;
            if (!s) {
                // Not asked again for these blocks, unless they move.
                for (uint32_t j = 0; j < Count; ++j)
                    missed_[j] = blocks[j];
                return;
            }
            if (!s->first() || s->next() != cycle + n)
                return;
            stamps_[k] = s;
            epochs_[k] = s->epoch();
            blocks_[k] = blocks[k];
        }
        shared_ = true;
        for (uint32_t k = 1; k < Count; ++k)
            shared_ = shared_ && stamps_[k] == stamps_[0];
        graph_ = FlatSchedule::graphGeneration();
        tag_ = tag;
        next_ = cycle + n;
    }
    // Whatever may change the blocks or the cycles (prepare, stop, new
    // settings), and while nothing processes.
    void reset()
    {
        next_ = noCycle;
        for (uint32_t k = 0; k < Count; ++k)
            missed_[k] = nullptr;
    }

private:
    static constexpr uint64_t noCycle = ~uint64_t{0};
    uint64_t next_ = noCycle;
    uint64_t graph_ = 0;
    uint32_t tag_ = 0;
    bool shared_ = false;
    uint32_t epochs_[Count] = {};
    const HeldStamp* stamps_[Count] = {};
    const float* blocks_[Count] = {};
    const float* missed_[Count] = {};
};

}  // namespace taviro
