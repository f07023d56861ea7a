#pragma once
// Polyphonic key pressure to parameters: "Reset to 0 on Aftertouch value of
// 0" (id 0) and one parameter per note, "Note_%03d %s" (ids 1..128).
// Every non-zero pressure is a learn capture.
#include "parameters/MIDIParamsSource.h"
#include "parameters/MIDIToParamsClock.h"

#include <atomic>

namespace taviro {

class MIDIAftertouchToParams : public MIDIToParamsModule<MIDIParamsSource> {
public:
    explicit MIDIAftertouchToParams(bool passthrough);
    void parameterChanged(int id, Parameter* parameter) override;
    bool resetsOnZero() const { return resetOnZero_.load(std::memory_order_relaxed); }

protected:
    void handleEvents(const std::vector<MIDIEvent>& events) override;

private:
    std::atomic<bool> resetOnZero_{false};
};

}  // namespace taviro
