#include "plugin/engine/FFTSync.h"

#include <algorithm>

namespace taviro {

FFTSync::FFTSync(int fftSize, int overlap, int blockSize)
    : fftSize_(fftSize > 0 ? fftSize : 512), overlap_(overlap > 0 ? overlap : 2), blockSize_(blockSize > 0 ? blockSize : 512)
{
    listeners_.reserve(32);
}

FFTSync::~FFTSync() = default;

void FFTSync::addListener(FFTSyncListener* listener)
{
    MutexLock lock(mutex_);
    if (listener)
        listeners_.push_back(listener);
}

bool FFTSync::removeListener(FFTSyncListener* listener)
{
    if (!listener)
        return false;
    MutexLock lock(mutex_);
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it == listeners_.end())
        return false;
    listeners_.erase(it);
    return true;
}

void FFTSync::clockTick(uint64_t, bool preBlock)
{
    if (preBlock)
        return;
    const uint64_t hop = static_cast<uint64_t>(std::max(1, fftSize_ / overlap_));
    samples_ += static_cast<uint64_t>(blockSize_);
    MutexTryLock lock(mutex_);
    while (samples_ >= hop) {
        samples_ -= hop;
        ++frames_;
        if (lock.held())
            for (FFTSyncListener* l : listeners_)
                l->fftFrame(frames_);
    }
}

}  // namespace taviro
