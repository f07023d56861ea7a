#pragma once
// Converts every sample from one unit to another, chosen among 16:
// milliseconds and samples, periods and frequencies, decibels and linear
// gain, MIDI notes and frequencies, cents and ratios, 7- and 14-bit MIDI
// values and normalised values. Choosing a conversion renames the module.
// Parameter changes may come from any thread (atomics); the sample-rate
// factors change only in prepare / dspInfoChanged.
#include "core/Modlet.h"

#include <atomic>
#include <cstdint>

namespace taviro {

class UnitConverter : public Modlet {
public:
    enum : int32_t { operatorId = 0 };
    static constexpr int32_t conversionCount = 16;

    explicit UnitConverter(int unused = 0);
    void prepare() override;
    void dspInfoChanged() override { prepare(); }
    void parameterChanged(int id, Parameter* parameter) override;
    void process() override;
    void processSample() override;

private:
    float convert(int32_t index, float x) const;

    std::atomic<int32_t> index_{0};
    double samplesPerMs_ = 0.0;
    double msPerSample_ = 0.0;
};

}  // namespace taviro
