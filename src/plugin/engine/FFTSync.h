#pragma once
// The FFT frame clock of an instance: a post-block listener of the block
// clock that tells its listeners once per FFT hop. The spectral modules
// are its listeners.
#include "core/Clock.h"
#include "core/base/Mutex.h"

#include <cstdint>
#include <vector>

namespace taviro {

class FFTSyncListener {
public:
    virtual ~FFTSyncListener() = default;
    // Audio thread, once per FFT hop; frame counts hops since the start.
    virtual void fftFrame(uint64_t frame) = 0;
};

class FFTSync : public ClockListener {
public:
    FFTSync(int fftSize, int overlap, int blockSize);
    ~FFTSync() override;

    // GUI thread; blocking lock on "FFTS".
    void addListener(FFTSyncListener* listener);
    bool removeListener(FFTSyncListener* listener);
    void clockTick(uint64_t cycle, bool preBlock) override;

    int fftSize() const { return fftSize_; }
    int overlap() const { return overlap_; }
    int blockSize() const { return blockSize_; }
    size_t listenerCount() const { return listeners_.size(); }

private:
    int fftSize_, overlap_, blockSize_;
    uint64_t samples_ = 0;
    uint64_t frames_ = 0;
    std::vector<FFTSyncListener*> listeners_;
    MutexOLD mutex_{"FFTS"};
};

}  // namespace taviro
