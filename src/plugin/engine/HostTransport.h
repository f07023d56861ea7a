#pragma once
// The check every per-block transport record passes: it completes the
// derived fields (bar length, block length in quarter notes, samples to
// the next bar, bar and cycle flags) and, when a playing record is
// inconsistent, logs it once with the caller's prefix and resets it to the
// defaults. Works only on the record given; any thread, no allocation.
#include "core/Sync.h"

namespace taviro {

// Logs and resets a position the host got wrong; false when it did. Also
// sets the bar length, block size and rate.
bool checkSyncInfo(SyncInfo& info, int blockLength, const char* prefix, double sampleRate);
// checkSyncInfo, then the bar and cycle figures of a good position.
void dumpSyncInfo(SyncInfo& info, int blockLength, const char* prefix, double sampleRate);

}  // namespace taviro
