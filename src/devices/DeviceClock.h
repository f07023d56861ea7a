#pragma once
// The host clock the devices time blocks and MIDI with: nanoseconds of the
// monotonic clock. Tests replace it to place events at chosen moments.
// Any thread; the replacement is installed before the devices run.
#include <cstdint>

namespace taviro {

uint64_t deviceHostTimeNanos();
// The same where the caller has just read the monotonic clock itself.
uint64_t deviceHostTimeNanos(uint64_t monotonicNowNs);

// Null restores the monotonic clock.
using DeviceHostClock = uint64_t (*)();
void setDeviceHostClock(DeviceHostClock clock);

}  // namespace taviro
