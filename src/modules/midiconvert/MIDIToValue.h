#pragma once
// One controller (or the note numbers of note-ons) on one MIDI channel
// becomes a smoothed value signal between 0 and 1: a one-pole glide whose
// smoothing time covers 99 % of a step. "Learn" takes controller (or
// notes) and channel from the next matching message. Each value takes
// effect from its own sample in the block.
//
// Audio thread for processing (learning sets the parameters from there);
// parameter changes on any thread store atomic settings.
#include "core/Modlet.h"

#include <atomic>
#include <cstdint>

namespace taviro {

class MIDIToValue : public Modlet {
public:
    MIDIToValue();

    void dspInfoChanged() override;
    void nameChannels() override;
    // Audio thread.
    void process() override;
    void parameterChanged(int id, Parameter* parameter) override;

    float target() const { return target_; }
    float coefficient() const { return coefficient_.load(std::memory_order_relaxed); }

private:
    void computeCoefficient();
    void learnFrom(const MIDIEvent& event);

    std::atomic<int32_t> controller_{0};
    std::atomic<int32_t> channel_{0};
    std::atomic<bool> learn_{false};
    std::atomic<bool> useNotes_{false};
    std::atomic<float> smoothingMs_{500.0f};
    std::atomic<float> coefficient_{0.0f};
    // "Use Notes" turned off: the next block glides toward 0.
    std::atomic<bool> resetTarget_{false};
    float target_ = 0.0f;
    float current_ = 0.0f;
};

}  // namespace taviro
