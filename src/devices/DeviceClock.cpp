#include "devices/DeviceClock.h"

#include "platform/hosttime/HostTime.h"

#include <atomic>

namespace taviro {
namespace {
std::atomic<DeviceHostClock> replacement{nullptr};
}

uint64_t deviceHostTimeNanos()
{
    if (DeviceHostClock c = replacement.load(std::memory_order_acquire))
        return c();
    return hostTimeNanos();
}

uint64_t deviceHostTimeNanos(uint64_t monotonicNowNs)
{
    if (DeviceHostClock c = replacement.load(std::memory_order_acquire))
        return c();
    return monotonicNowNs;
}

void setDeviceHostClock(DeviceHostClock clock) { replacement.store(clock, std::memory_order_release); }

}  // namespace taviro
