#include "plugin/vst/BlockWatch.h"

#include "base/Log.h"
#include "platform/hosttime/HostTime.h"

#include <algorithm>

namespace taviro {

namespace {
// Raises `value` to `to` unless it is there already; true when it rose.
bool raise(std::atomic<uint64_t>& value, uint64_t to)
{
    uint64_t was = value.load(std::memory_order_relaxed);
    while (was < to)
        if (value.compare_exchange_weak(was, to, std::memory_order_relaxed))
            return true;
    return false;
}
}  // namespace

BlockWatch::Timed::~Timed()
{
    uint64_t end = engineEndNs_ ? engineEndNs_->load(std::memory_order_relaxed) : 0;
    if (end < startNs_)
        end = hostTimeNanos();
    const uint64_t tookNs = end > startNs_ ? end - startNs_ : 0;
    if (raise(watch_.longestNs_, tookNs))
        watch_.longestFrames_.store(frames_, std::memory_order_relaxed);
    const int32_t period = std::max(period_, frames_);
    // Longer than the period: took / 1e9 > period / rate, without a division
    // in the usual block.
    if (period <= 0 || !(rate_ > 0.0) || static_cast<double>(tookNs) * rate_ <= 1e9 * period)
        return;
    const double periodMs = 1000.0 * period / rate_, tookMs = 1e-6 * static_cast<double>(tookNs);
    watch_.overPeriod_.fetch_add(1, std::memory_order_relaxed);
    if (raise(watch_.longestOverNs_, tookNs))
        LOG_I << "a block of " << frames_ << " frames took " << tookMs << " ms, longer than the host's period of "
              << period << " frames (" << periodMs << " ms)";
}

void BlockWatch::tell(const void* who) const
{
    LOG_I << who << " the longest block took " << 1e-6 * static_cast<double>(longestNs()) << " ms, of "
          << longestFrames() << " frames; " << blocksOverPeriod() << " took longer than the host's period";
}

}  // namespace taviro
