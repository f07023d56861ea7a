#pragma once
// Puts one user-set number on a value cable: "Variable" a real number,
// "Variable (Int)" an integer; the number is the parameter "Value". The
// output block keeps its content between blocks, so a steady value costs
// one comparison a block. Parameter changes may come from any thread
// (atomics).
#include "core/Modlet.h"

#include <atomic>
#include <cstdint>

namespace taviro {

class Variable : public Modlet {
public:
    enum : int32_t { valueId = 0 };
    Variable(bool integer = false, int unused = 0);
    void parameterChanged(int id, Parameter* parameter) override;
    void process() override;
    void processSample() override;

private:
    const bool integer_;
    std::atomic<double> value_{0.0};
    std::atomic<float> output_{0.0f};
};

}  // namespace taviro
