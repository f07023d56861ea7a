#include "core/FFTSync.h"

#include <algorithm>
#include <cmath>

namespace taviro {

int FFTSync::blocksPerHopFor(int fftSize, int overlap, int blockSize)
{
    if (fftSize <= 0 || overlap <= 0 || blockSize <= 0)
        return 1;
    const double blocks = std::ceil(static_cast<double>(fftSize) / (static_cast<double>(blockSize) * overlap));
    const int n = blocks < 2.0 ? 1 : static_cast<int>(std::min(blocks, 1.0e9));
    return n;
}

FFTSync::FFTSync(int fftSize, int overlap, int blockSize) : blocksPerHop_(blocksPerHopFor(fftSize, overlap, blockSize))
{
    listeners_.reserve(32);
}

FFTSync::~FFTSync()
{
    GateLock lock(gate_);
    listeners_.clear();
    count_.store(0, std::memory_order_relaxed);
}

void FFTSync::addListener(FFTSyncListener* listener)
{
    if (!listener)
        return;
    GateLock lock(gate_);
    listeners_.push_back(listener);
    count_.store(listeners_.size(), std::memory_order_relaxed);
}

bool FFTSync::removeListener(FFTSyncListener* listener)
{
    if (!listener)
        return false;
    GateLock lock(gate_);
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it == listeners_.end())
        return false;
    listeners_.erase(it);
    count_.store(listeners_.size(), std::memory_order_relaxed);
    return true;
}

void FFTSync::clockTick(uint64_t position, bool preBlock)
{
    if (preBlock)
        return;
    if (++blockCounter_ < blocksPerHop_)
        return;
    blockCounter_ = 0;
    if (count_.load(std::memory_order_relaxed) == 0)
        return;
    GateTry lock(gate_);
    if (!lock.held())
        return;
    for (FFTSyncListener* l : listeners_)
        l->frameSync(position);
}

}  // namespace taviro
