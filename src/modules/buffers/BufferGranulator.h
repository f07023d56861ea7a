#pragma once
// Records the last 100 blocks of its stereo input into a ring and plays
// them back through the grain engine; "Freeze" stops the recording so the
// grains keep scanning the frozen material.
#include "core/Modlet.h"
#include "modules/buffers/GrainEngine.h"

#include <array>
#include <atomic>
#include <memory>

namespace taviro {

class BufferGranulator : public Modlet {
public:
    BufferGranulator();

    enum : int {
        minStaticId = 0,
        maxStaticId = 1,
        zeroPercentId = 2,
        minPitchId = 3,
        maxPitchId = 4,
        changePitchId = 5,
        stretch1Id = 6,
        stretch2Id = 7,
        fadeId = 8,
        freezeId = 9
    };
    static constexpr uint32_t ringBlocks = 100;

    // GUI thread, nothing processing (may allocate).
    void prepare() override;
    void dspInfoChanged() override;
    // GUI thread: outputs and ring zeroed; positions stay.
    void stop() override;
    // Any thread that changes a parameter.
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size.
    void process() override;

    const GrainEngine& engine() const { return engine_; }

private:
    std::unique_ptr<float[]> captureLeft_, captureRight_;
    uint32_t ringBlock_ = 0;
    uint32_t writeSlot_ = 0;
    std::array<std::atomic<double>, 9> values_{};
    std::atomic<bool> freeze_{false};
    GrainEngine engine_;
};

}  // namespace taviro
