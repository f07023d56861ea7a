#pragma once
// What the two audio matrices share: every output carries the sum of the
// inputs whose cross-point to it is on. With "Use fade windows" on, a
// cross-point that is switched fades its input in or out over the engine's
// fade length along the quarter-sine fade curve, each cross-point on its
// own; a cross-point switched again during its fade starts the new fade
// from the beginning of the curve. In the stereo form one cross-point (and
// one fade) serves both ports of a pair, left into left, right into right.
#include "modules/mixing/Matrix2.h"

#include <atomic>
#include <memory>
#include <vector>

namespace taviro {

class AudioMatrixBase : public Matrix2 {
public:
    int useFadeWindowsId() const { return size_ * size_; }

    // GUI thread.
    void prepare() override;
    void dspInfoChanged() override;
    // Any thread that changes a parameter.
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size.
    void process() override;
    void processSample() override;
    // Any thread: the next block clears every output, since the module core
    // writes them itself while muted or bypassed.
    void setProcessingMode(ProcessingMode mode, bool notify) override;

protected:
    // onlyWrittenOutputs: clear only the output ports the previous block
    // wrote (the large variants), instead of every output.
    AudioMatrixBase(int size, bool stereo, bool onlyWrittenOutputs);

private:
    void resetFades();
    void clearOutputs();
    bool clearAllRequested();
    void markWritten(int output);
    size_t cell(int input, int output) const { return static_cast<size_t>(input) * size_ + output; }

    bool onlyWrittenOutputs_;
    std::atomic<bool> useFadeWindows_{false};
    std::unique_ptr<std::atomic<int32_t>[]> fadeDirection_;
    std::unique_ptr<std::atomic<int32_t>[]> fadePosition_;
    // Audio thread: ports added to in the last block (or sample).
    std::vector<uint8_t> outputWritten_;
    // Set when the module core may have written the outputs itself (mute,
    // bypass and their fades): the next block clears every output.
    std::atomic<bool> clearAll_{true};
    bool fadedLastBlock_ = false;
};

}  // namespace taviro
