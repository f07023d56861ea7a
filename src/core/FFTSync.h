#pragma once
// The frame clock of an instance: an end-of-block listener of the block
// clock that counts blocks and, at the end of every block that ends on an
// FFT hop, tells its listeners. Modules that may switch a setting only on a
// frame boundary register with it (through their context).
#include "core/Clock.h"
#include <atomic>
#include <cstdint>
#include <vector>

namespace taviro {

class FFTSyncListener {
public:
    virtual ~FFTSyncListener() = default;
    // Audio thread, holding the frame sync's list: position is the sample
    // position the block clock handed over. Must only copy a value or two.
    virtual void frameSync(uint64_t position) = 0;
};

class FFTSync : public ClockListener {
public:
    FFTSync(int fftSize, int overlap, int blockSize);
    ~FFTSync() override;

    // Blocks per hop: the ceiling of fftSize / (blockSize * overlap), at least 1.
    static int blocksPerHopFor(int fftSize, int overlap, int blockSize);

    // GUI thread (set-up); waits for a running hop's calls. Null is ignored.
    void addListener(FFTSyncListener* listener);
    // Removes the first entry of the listener; false when there was none.
    bool removeListener(FFTSyncListener* listener);
    // Audio thread: only the end-of-block call counts. The listener list is
    // only tried; while a registration holds it the calls of that hop are
    // skipped (the count goes on), so the audio thread never waits. An
    // empty list is not tried at all.
    void clockTick(uint64_t position, bool preBlock) override;

    int blocksPerHop() const { return blocksPerHop_; }
    size_t listenerCount() const { return count_.load(std::memory_order_relaxed); }

private:
    int blocksPerHop_;
    int blockCounter_ = 0;
    std::vector<FFTSyncListener*> listeners_;
    std::atomic<size_t> count_{0};
    ListenerGate gate_;
};

}  // namespace taviro
