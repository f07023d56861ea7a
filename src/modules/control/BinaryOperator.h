#pragma once
// The binary operator ("com.taviro.BinaryOperator"): combines two value
// signals sample by sample with one of eleven operators (+, -, *, /, %,
// **, MIN, MAX, LOUDEST, QUIETEST, ATAN2), optionally clamped to -1 to 1.
// The same results in blocks and in single samples. Choosing an operator
// renames the module after it.
#include "core/Modlet.h"

#include <atomic>

namespace taviro {

class BinaryOperator : public Modlet {
public:
    // variant: the built-in factory always passes 0.
    explicit BinaryOperator(int variant = 0);

    enum : int { operatorId = 0, clipId = 1 };
    enum Operator : int {
        add = 0,
        subtract,
        multiply,
        divide,
        modulo,
        power,
        minimum,
        maximum,
        loudest,
        quietest,
        atan2
    };
    static constexpr int operatorCount = 11;

    // One operator applied to one pair; an unknown operator gives 0.
    static float apply(int op, float x, float y);
    // The clamp of "Clip out of [-1;1]": above 1 or not a number gives 1.
    static float clip(float v) { return v > 1.0f || v != v ? 1.0f : (v < -1.0f ? -1.0f : v); }

    // Any thread that changes a parameter.
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size.
    void process() override;
    bool runsAnywhereAfterInputs() const override { return true; }
    void processSample() override;

private:
    std::atomic<int> operator_{0};
    std::atomic<bool> clip_{false};
};

}  // namespace taviro
