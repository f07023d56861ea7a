#pragma once
// A bank of numbers, each an ordinary parameter, on value cables: all at
// once (one constant output per value) or one at a time, chosen by an
// index input. Parameter changes may come from any thread (atomics).
#include "core/Modlet.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace taviro {

class VariablesMulti : public Modlet {
public:
    VariablesMulti(unsigned count = 8, bool indexed = false);

    unsigned count() const { return count_; }
    void nameChannels() override;
    void parameterChanged(int id, Parameter* parameter) override;
    void process() override;
    void processSample() override;

private:
    float at(float index) const;

    const unsigned count_;
    const bool indexed_;
    std::unique_ptr<std::atomic<double>[]> values_;
};

}  // namespace taviro
