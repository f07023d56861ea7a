#pragma once
// OSC Creator: every connected value input becomes a float argument (an
// integer, truncated toward zero, with "Force int parameters");
// unconnected inputs add nothing. N is 1, 2, 4, 8, 16, 32, 64 or 128.
#include "osc/modules/OSCCreatorBase.h"

namespace taviro {

class OSCCreator : public OSCCreatorBase {
public:
    explicit OSCCreator(unsigned int valueCount = 8, int unused = 0);
    // Leaves the clock before the members the tick uses go.
    ~OSCCreator() override { removeClockListener(); }
    void parameterChanged(int id, Parameter* parameter) override;

protected:
    void buildArgumentsNoLock(uint32_t s, std::vector<OSCClientArgument>& out) override;

private:
    std::atomic<bool> forceInt_{false};
};

}  // namespace taviro
