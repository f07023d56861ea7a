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
#include "core/Modlet.h"

#include <bit>
#include <cstdint>

namespace taviro {

template <uint32_t Count>
class HeldOutputs {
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
    void forget() { first_ = nullptr; }

private:
    uint64_t next_ = 0;
    const float* first_ = nullptr;
    uint32_t bits_[Count] = {};
};

}  // namespace taviro
