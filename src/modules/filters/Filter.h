#pragma once
// The biquad filter module ("com.taviro.BiquadFilter"): a second-order
// filter of eight types whose frequency, bandwidth and gain come from
// audio-rate inputs. Blocks take the control values from the first sample
// of each control input; single samples from every sample. Direct form I,
// its history in double precision: rounded to single, the feedback of a
// filter at a few hertz (poles within 1e-4 of z = 1) loses the terms that
// hold it and runs away. When the coefficients change, the output history
// is carried over to the new filter (carryBiquadHistory), so a jump in
// frequency gives no transient beyond what the signal holds.
//
// An input sample that is not finite is read as 0, so it spoils no more
// than its own output sample. Every frequency and bandwidth has
// coefficients (biquadCoefficients: frequencies at and above Nyquist are
// taken just below it, the widest bands held where they stay stable);
// control values the formulas cannot take (a bandwidth that is not a
// number, gains far beyond any use) keep the coefficients of the last good
// values, which are always finite and stable, and a history that
// overflowed to something not finite is cleared, so one bad value never
// silences the filter for good.
#include "core/Modlet.h"
#include "core/VoiceLanes.h"
#include "modules/filters/BiquadCoefficients.h"

#include <atomic>

namespace taviro {

class Filter : public Modlet, public LaneMember {
public:
    Filter();

    enum : int { filterTypeId = 0 };
    enum Input : uint32_t { signalInput = 0, frequencyInput = 1, bandwidthInput = 2, gainInput = 3 };

    // GUI thread.
    void prepare() override;
    void dspInfoChanged() override;
    void nameChannels() override;
    void start() override;
    void stop() override;
    // Any thread: resuming from mute or bypass starts from a cleared history.
    void setProcessingMode(ProcessingMode mode, bool notify) override;
    // Any thread that changes a parameter: the audio thread applies the new
    // type (and clears the history once) at its next block or sample.
    void parameterChanged(int id, Parameter* parameter) override;
    void connectionChanged(int direction, unsigned port, bool disconnected) override;
    // Audio thread; blocks of any size.
    void process() override;
    bool runsAnywhereAfterInputs() const override { return true; }
    void processSample() override;
    // Voices in lockstep: the blocks of several filters, one per lane.
    LaneKernel laneKernel() const override { return &processLanes; }
    static void processLanes(LaneMember* const* members, uint32_t count);

    // The coefficients of the last computation (tests).
    const BiquadCoefficients& coefficients() const { return coefficients_; }

private:
    void resetControls();
    void noteConnections();
    void clearHistory() { x1_ = x2_ = y1_ = y2_ = 0.0; }
    bool clearRequested();
    void takeControls(float frequency, float bandwidth, float gain, uint8_t connected);
    void updateCoefficients();
    void updateCoefficients(int type);
    [[gnu::noinline]] void computeCoefficients(int type, double period);
    double filterOne(double x);
    // The steps of a block around its sample loop.
    void beginBlock(uint32_t n);
    void endBlock();
    void settleHistory();
    void processNow();

    // What a steady block reads comes first, side by side; the rest after.
    std::atomic<int> filterType_{0};
    std::atomic<bool> clearRequest_{false};
    // Whether the bandwidth and gain inputs are connected, kept here so that
    // a block need not read the port list, which lies far from the rest.
    enum : uint8_t { connectedBandwidth = 1, connectedGain = 2 };
    std::atomic<uint8_t> connected_{0};
    // Audio thread (and the GUI thread while nothing processes).
    // The inputs of the last coefficient computation (type and period here,
    // the controls below).
    int computedType_ = -1;
    // The raw first samples of the control inputs and the connections that
    // last gave the computed controls: a block that finds them again (for
    // the same type and period) needs neither the controls worked out nor
    // compared. Any other change to the controls or coefficients clears it.
    uint64_t steadyControls_ = 0, steadyRest_ = 0;
    double computedPeriod_ = 0.0;
    BiquadCoefficients coefficients_;
    double x1_ = 0.0, x2_ = 0.0, y1_ = 0.0, y2_ = 0.0;
    int lastFilterType_ = 0;
    double frequency_ = 440.0, gain_ = 0.0, bandwidth_ = 1.0;
    double computedFrequency_ = 0.0, computedBandwidth_ = 0.0, computedGain_ = 0.0;
};

}  // namespace taviro
