#pragma once
// Applies one single-argument function, chosen among 26, to every sample:
// sign inversion, reciprocal, absolute value, rounding, powers and roots,
// exponential and logarithms, trigonometric and hyperbolic functions, a
// logical not and three decimal-precision quantisers; optionally clipped
// to [-1, 1]. Choosing an operator renames the module after it.
//
// Block processing rounds halves to even; single samples round halves up.
// Conversions to integers saturate, so huge inputs give the integer limits.
// Parameter changes may come from any thread (atomics).
#include "core/Modlet.h"

#include <atomic>
#include <cstdint>

namespace taviro {

class UnaryOperator : public Modlet {
public:
    enum : int32_t { operatorId = 0, clipId = 1 };
    static constexpr int32_t operatorCount = 26;

    explicit UnaryOperator(int unused = 0);
    void parameterChanged(int id, Parameter* parameter) override;
    void process() override;
    void processSample() override;

    // The operator on one value; blockRounding chooses the block's ROUND.
    static float apply(int32_t op, float x, bool blockRounding);

private:
    std::atomic<int32_t> operator_{0};
    std::atomic<bool> clip_{false};
};

}  // namespace taviro
