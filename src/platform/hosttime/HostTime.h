#pragma once
// The host clock: a monotonic clock in nanoseconds. Any thread.
#include <cstdint>

namespace taviro {

// Nanoseconds of a monotonic clock with an arbitrary origin.
uint64_t hostTimeNanos() noexcept;

// Seconds per host time unit (the host clock counts nanoseconds).
constexpr double secondsPerHostTick = 1e-9;

inline double hostTimeSeconds() noexcept { return static_cast<double>(hostTimeNanos()) * secondsPerHostTick; }

}  // namespace taviro
