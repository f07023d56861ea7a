#pragma once
// The check every sync source runs on its transport record once per block,
// after filling it: the record gets the sample rate, the block size and
// the bar length in quarter notes, then the fields derived from them
// (samples to the next bar line, quarter notes per block, whether a bar
// line or the cycle end falls in the block). A playing record that cannot
// be right (no sample rate or tempo, no meter, a position outside its bar,
// a negative cycle, any field that is not a number) is logged once with
// its fields and reset to the defaults of a new source; an impossible
// cycle only loses its cycle-active flag. Audio thread; no allocation.
#include "core/Sync.h"

#include <cstdint>
#include <string_view>

namespace taviro {

// Returns 0 when the record was kept, else the code of the rejection
// (1 sample rate, 3 tempo, 5 numerator, 6 denominator, 7 position before
// the bar, 8 position after the bar, 9 cycle end, 10 cycle start).
int checkSyncRecord(SyncInfo& info, uint32_t blockSize, std::string_view prefix, double sampleRate);

}  // namespace taviro
