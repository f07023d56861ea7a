#pragma once
// Memoryless waveshapers. Clip ("com.taviro.Clip") limits its input to the
// range of two parameters, the lower test first; WaveFolder
// ("com.taviro.WaveFolder") reflects its input between two thresholds from
// sample inputs, at most eight times, optionally rescaled to −1…1.
#include "core/Modlet.h"

#include <atomic>

namespace taviro {

class Clip : public Modlet {
public:
    Clip();
    enum : int { lowerId = 0, higherId = 1 };

    void parameterChanged(int id, Parameter* parameter) override;
    // The lower bound below the higher, as the panel keeps them.
    bool boundPairOf(int id, int& lowerId, int& higherId) const override;
    // Audio thread; blocks of any size.
    void process() override;
    void processSample() override;

private:
    std::atomic<double> lower_{0.0}, higher_{0.0};
};

// One folded sample; pure.
float waveFold(float x, float lo, float hi, bool rescale);

class WaveFolder : public Modlet {
public:
    WaveFolder();
    enum : int { rescaleId = 0 };
    enum Input : uint32_t { signalInput = 0, minimumInput = 1, maximumInput = 2 };

    void nameChannels() override;
    void parameterChanged(int id, Parameter* parameter) override;
    void process() override;
    void processSample() override;

private:
    std::atomic<bool> rescale_{true};
};

}  // namespace taviro
