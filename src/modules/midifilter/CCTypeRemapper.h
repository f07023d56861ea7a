#pragma once
// Converts control changes between encodings (absolute 7-bit, relative
// 2nd complement, binary offset, MSB), keeping one current absolute value
// that every control change moves and that the parameter "Current Value"
// shows; an outside change of that parameter is sent at the start of the
// next block as a step on the last control change received. A step the
// target encoding cannot hold is limited to the largest it can, so no data
// byte above 127 (or below 0) is ever written.
#include "core/Modlet.h"

#include <atomic>

namespace taviro {

// "com.taviro.MIDICCTypeRemapper": 0 "Remap Type From", 1 "Remap Type To",
// 2 "Current Value".
class MIDICCTypeRemapper : public Modlet {
public:
    MIDICCTypeRemapper();
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread.
    void process() override;

    // A step of d (up or down) written in an encoding; absolute writes the
    // value itself.
    static uint8_t encode(int32_t type, bool up, int32_t d, int32_t value);
    // Direction and size of a relative value c in an encoding (1..3).
    static void decode(int32_t type, int32_t c, bool& up, int32_t& d);
    int32_t currentValue() const { return current_.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> fromType_{0};
    std::atomic<int32_t> toType_{0};
    std::atomic<int32_t> current_{0};
    std::atomic<int32_t> previous_{0};
    std::atomic<bool> changed_{false};
    // The last control change received (status 0 until one came): the
    // message an outside change is sent as.
    MIDIEvent lastEvent_;
};

}  // namespace taviro
