#pragma once
// The counter ("com.taviro.Counter"): an integer from "Min Value" to "Max
// Value" (inclusive) and around again, advancing once every N samples, N
// read from the first input at the start of each block (at every sample on
// the one-sample path); a second input that truncates to 1 holds it at the
// minimum. A new module starts from 0. OSC: "min_set", "max_set".
#include "core/Modlet.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace taviro {

class Counter : public Modlet {
public:
    // variant: the built-in factory always passes 0.
    explicit Counter(int variant = 0);
    enum : int { minId = 0, maxId = 1 };
    enum : uint32_t { periodInput = 0, resetInput = 1 };

    // The panel's check of a typed bound (checkBound for whole bounds): the
    // whole text a decimal integer (blanks around it and a sign allowed, no
    // overflow), and below the other bound for the minimum, above it for the
    // maximum. "min_set" and "max_set" keep the same order. Pure; any thread.
    static bool acceptsBound(const std::string& text, bool isMinimum, int32_t otherBound, int32_t& out);

    bool boundPairOf(int id, int& lowerId, int& higherId) const override;
    void nameChannels() override;
    // Any thread that changes a parameter.
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size.
    void process() override;
    void processSample() override;

    // The OSC thread.
    void getOSCMethodNames(std::vector<std::string>& out) override;
    bool getOSCMethodHelp(const std::string& method, std::string& help) override;
    void handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments) override;

    int32_t count() const { return count_.load(std::memory_order_relaxed); }

private:
    void takePeriod(float v) noexcept;
    float step(float reset) noexcept;
    int32_t readBound(int id) const;

    std::atomic<int32_t> minimum_{0};
    std::atomic<int32_t> maximum_{0};
    std::atomic<int32_t> count_{0};
    int32_t phase_ = 1;
    int32_t period_ = 1;
};

}  // namespace taviro
