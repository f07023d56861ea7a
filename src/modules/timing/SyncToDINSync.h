#pragma once
// Turns the followed transport into a DIN sync pulse train: segments of
// half a pulse period alternate, every second one opening with a pulse of
// 1.0 that lasts the whole segment (or a user-set number of samples), and
// a playing gate. While the source is stopped both outputs are 0 and the
// pulse state is frozen. Audio thread, except construction and parameter
// changes (any thread, through atomics).
#include "core/Modlet.h"

#include <atomic>
#include <cstdint>

namespace taviro {

class SyncToDINSync : public Modlet {
public:
    enum Param : int32_t { pulseAtId = 0, maximumLengthId = 1, overrideId = 2, userLengthId = 3 };
    enum Output : uint32_t { pulseOutput = 0, playingOutput = 1 };

    SyncToDINSync();
    void nameChannels() override;
    void parameterChanged(int id, Parameter* parameter) override;
    // Blocks of any size, including 0.
    void process() override;

private:
    void readPulseAt();
    int32_t segmentLimit() const;
    void fill(float* out, int64_t from, int64_t to, float value, uint32_t n);

    std::atomic<double> period_{1.0};
    std::atomic<double> half_{0.0};
    std::atomic<bool> override_{false};
    std::atomic<int32_t> userLength_{1000};
    std::atomic<bool> userLengthChanged_{false};

    // Audio thread.
    uint8_t toggle_ = 0;
    float current_ = 0.0f;
    int32_t maxLength_ = 0;
    int32_t highCount_ = 0;
    bool pulseEnded_ = false;
    double ppqPerSample_ = 0.0;
    int64_t nextBoundary_ = 1;
    double lastHalf_ = -1.0;
    double lastEnd_ = -1.0;
};

}  // namespace taviro
