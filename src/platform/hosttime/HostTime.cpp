#include "platform/hosttime/HostTime.h"

#include <time.h>

namespace taviro {

uint64_t hostTimeNanos() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace taviro
