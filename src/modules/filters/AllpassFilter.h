#pragma once
// The delay-based allpass filters. AllpassFilter ("com.taviro.AllpassFilter"):
// a delay line of whole samples (up to one second) with one feedback
// coefficient, output the delayed signal minus the input; the delay time in
// ms is taken once per 8 samples. AllpassFilter2 ("com.taviro.AllpassFilter2"):
// a Hermite-interpolated delay in samples read at every sample, followed by
// a first-order allpass whose coefficient comes from the delay's fraction.
//
// Neither keeps a value that is not finite in its delay line or history,
// so one bad input sample passes instead of circulating for ever.
#include "core/Modlet.h"
#include "modules/filters/SampleDelayLine.h"

#include <atomic>
#include <memory>
#include <vector>

namespace taviro {

// The whole-sample delay line of AllpassFilter and CombFilter: one second
// of samples, a delay length L between 2 and the length − 1 worked out
// from a time in ms when it changes.
struct MillisecondDelay {
    std::vector<float> buffer;
    float samplesPerMs = 0.0f;
    uint32_t length = 0;  // L
    uint32_t position = 0;
    float lastTime = -1.0f;

    // GUI thread.
    void allocate(uint32_t samples, double samplesPerMs);
    // Audio thread.
    void takeTime(float ms);

    // A block of n samples, the time taken once per 8 of them: step(slot,
    // i) at every sample i, slot the line's sample at the position, which
    // then moves on. Audio thread.
    template <class Step>
    void run(const float* time, uint32_t n, Step&& step)
    {
        float* data = buffer.data();
        const uint32_t group = n < 8 ? n : 8;
        for (uint32_t start = 0; start < n; start += group) {
            takeTime(time[start]);
            const uint32_t L = length;
            uint32_t pos = position;
            for (uint32_t i = start; i < start + group && i < n; ++i) {
                if (pos >= L)
                    pos = 0;
                step(data[pos], i);
                ++pos;
            }
            position = pos;
        }
    }
    // One sample: the time taken, the slot at the position, which then
    // moves on. Audio thread.
    float& next(float ms)
    {
        takeTime(ms);
        if (position >= length)
            position = 0;
        return buffer[position++];
    }
};

// What AllpassFilter and CombFilter share: the signal and the delay time
// (ms) inputs, one output, blocks or single samples, and the delay line,
// emptied at start and made again for new settings.
class MillisecondDelayFilter : public Modlet {
public:
    enum Input : uint32_t { signalInput = 0, delayInput = 1 };

    // GUI thread.
    void dspInfoChanged() override { prepare(); }
    void nameChannels() override;
    void start() override;

    uint32_t delayLength() const { return delay_.length; }

protected:
    MillisecondDelayFilter(const char* typeId, const char* name);

    MillisecondDelay delay_;
};

class AllpassFilter : public MillisecondDelayFilter {
public:
    AllpassFilter();
    enum : int { coefficientId = 0 };

    // GUI thread.
    void prepare() override;
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size.
    void process() override;
    void processSample() override;

private:
    std::atomic<double> g_{0.5};
};

class AllpassFilter2 : public Modlet {
public:
    AllpassFilter2();
    enum Input : uint32_t { signalInput = 0, delayInput = 1 };

    // GUI thread.
    void prepare() override;
    void nameChannels() override;
    void start() override;
    void stop() override;
    // Audio thread; blocks of any size. Silent without a delay line.
    void process() override;
    void processSample() override;

private:
    float step(float x, float delay);
    std::unique_ptr<SampleDelayLine> line_;
    double u1_ = 0.0, y1_ = 0.0;
};

}  // namespace taviro
