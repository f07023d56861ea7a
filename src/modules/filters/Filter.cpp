#include "modules/filters/Filter.h"

#include "modules/filters/BiquadLanes.h"

#include "core/DSPInfo.h"
#include "base/Sanitize.h"
#include "base/Translate.h"

#include <cstring>
#include <sstream>

namespace taviro {

Filter::Filter()
{
    setTypeId("com.taviro.BiquadFilter");
    assignName("Biquad Filter");
    PortCounts counts;
    counts.sampleIn = 4;
    counts.sampleOut = 1;
    setPortCounts(counts);
    setFlags(ModletFlags::defaults | ModletFlags::singleSample);
    auto* type = new Parameter(this, filterTypeId, tr("Filter Type"), ParameterGUIKind::choice, true, 0.0, 0.0, 7.0, 1.0,
                               "", 0, ParameterCurve::linear);
    type->addChoices({tr("Low pass"), tr("High pass"), tr("Band pass"), tr("Notch"), tr("Peaking band"),
                      tr("Low shelf"), tr("High shelf"), tr("Allpass")});
    addParameter(type);
}

void Filter::resetControls()
{
    clearHistory();
    frequency_ = 440.0;
    gain_ = 0.0;
    bandwidth_ = 1.0;
    steadyControls_ = steadyRest_ = 0;
}

void Filter::noteConnections()
{
    auto connected = [this](uint32_t port) {
        return inputChannels_.size() > port && inputChannels_[port].connectionCount > 0;
    };
    connected_.store(static_cast<uint8_t>((connected(bandwidthInput) ? connectedBandwidth : 0) |
                                          (connected(gainInput) ? connectedGain : 0)),
                     std::memory_order_relaxed);
}

void Filter::prepare()
{
    noteConnections();
    resetControls();
}

// The ports were made again with their connection counts.
void Filter::dspInfoChanged()
{
    noteConnections();
    resetControls();
}

void Filter::connectionChanged(int direction, unsigned port, bool disconnected)
{
    Modlet::connectionChanged(direction, port, disconnected);
    if (direction == 0)
        noteConnections();
}

void Filter::nameChannels()
{
    if (inputChannels_.size() < 4)
        return;
    std::ostringstream nyquist;
    nyquist << (dspInfo_ ? dspInfo_->nyquist : 0.0);
    inputChannels_[signalInput].name = tr("Sample Input");
    inputChannels_[frequencyInput].name = tr("Frequency Input (Hz)") + " [0, " + nyquist.str() + "]";
    inputChannels_[bandwidthInput].name = tr("Q/Bandwidth Input [0, 10]");
    inputChannels_[gainInput].name = tr("Gain Input (dB)");
}

void Filter::start() { clearRequest_.store(true, std::memory_order_release); }

void Filter::stop()
{
    Modlet::stop();
    clearRequest_.store(true, std::memory_order_release);
}

void Filter::setProcessingMode(ProcessingMode mode, bool notify)
{
    const ProcessingMode previous = getProcessingMode();
    Modlet::setProcessingMode(mode, notify);
    if (mode == ProcessingMode::processing && previous != ProcessingMode::processing)
        clearRequest_.store(true, std::memory_order_release);
}

void Filter::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id != filterTypeId && id != -1)
        return;
    Parameter* p = id == -1 ? getParameter(filterTypeId) : parameter;
    int32_t type = 0;
    if (p)
        p->getValue(type);
    filterType_.store(type, std::memory_order_release);
    if (id == -1) {
        // Initialisation or load, before any block: no history to clear.
        lastFilterType_ = type;
        updateCoefficients();
    }
}

inline void Filter::takeControls(float frequency, float bandwidth, float gain, uint8_t connected)
{
    frequency_ = frequency >= 0.25f ? frequency : 0.25f;  // also for a value that is not a number
    bandwidth_ = 1.0;
    if (connected & connectedBandwidth)
        bandwidth_ = bandwidth <= 0.0f ? 0.001 : bandwidth;
    gain_ = 0.0;
    if (connected & connectedGain)
        gain_ = gain;
}

void Filter::updateCoefficients() { updateCoefficients(filterType_.load(std::memory_order_acquire)); }

inline void Filter::updateCoefficients(int type)
{
    const double period = dspInfo_->samplePeriod;
    // The formulas are pure: the same controls give the same coefficients,
    // so they are only worked out again when a control changes.
    if (!(type == computedType_ && frequency_ == computedFrequency_ && bandwidth_ == computedBandwidth_ &&
          gain_ == computedGain_ && period == computedPeriod_))
        computeCoefficients(type, period);
    if (type != lastFilterType_) {
        clearHistory();
        lastFilterType_ = type;
    }
}

void Filter::computeCoefficients(int type, double period)
{
    const BiquadCoefficients c = biquadCoefficients(type, frequency_, bandwidth_, gain_, period);
    if (c.isStable()) {
        carryBiquadHistory(coefficients_, c, x1_, x2_, y1_, y2_);
        coefficients_ = c;
    }
    computedType_ = type;
    computedFrequency_ = frequency_;
    computedBandwidth_ = bandwidth_;
    computedGain_ = gain_;
    computedPeriod_ = period;
    steadyControls_ = steadyRest_ = 0;
}

bool Filter::clearRequested()
{
    // A plain load first spares the audio thread the atomic exchange.
    return clearRequest_.load(std::memory_order_relaxed) && clearRequest_.exchange(false, std::memory_order_acquire);
}

inline double Filter::filterOne(double x)
{
    const BiquadCoefficients& c = coefficients_;
    const double y = c.b0 * x + c.b1 * x1_ + c.b2 * x2_ - c.a1 * y1_ - c.a2 * y2_;
    const float out = flushDenormal(static_cast<float>(y));
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    return out;
}

// Inlined into both block paths: the lanes call it once per filter.
[[gnu::always_inline]] inline void Filter::beginBlock(uint32_t n)
{
    if (clearRequested())
        clearHistory();
    // The type before the controls: an acquiring load between storing the
    // controls and comparing them has them read back from memory, where the
    // compiler reads two stored apart as one (the load then waits for both).
    const int type = filterType_.load(std::memory_order_acquire);
    if (n == 0) {
        updateCoefficients(type);
        return;
    }
    const float *frequency = sampleInput(frequencyInput), *bandwidth = sampleInput(bandwidthInput),
                *gain = sampleInput(gainInput);
    uint32_t f, b, g;
    std::memcpy(&f, frequency, sizeof f);
    std::memcpy(&b, bandwidth, sizeof b);
    std::memcpy(&g, gain, sizeof g);
    const uint8_t connected = connected_.load(std::memory_order_relaxed);
    // The same bits and connections give the same controls, which the
    // computation (of this type and period) took: nothing to do. The bit
    // above the connections tells a key from the cleared one.
    const uint64_t controls = f | static_cast<uint64_t>(b) << 32;
    const uint64_t rest = g | static_cast<uint64_t>(connected | 0x100u) << 32;
    if (controls == steadyControls_ && rest == steadyRest_ && type == computedType_ &&
        dspInfo_->samplePeriod == computedPeriod_)
        return;
    takeControls(*frequency, *bandwidth, *gain, connected);
    updateCoefficients(type);
    steadyControls_ = controls, steadyRest_ = rest;
}

void Filter::endBlock()
{
    if (!std::isfinite(y1_ + y2_ + x1_ + x2_))
        clearHistory();
    settleHistory();
}

// The history is kept in double precision, which a decay in silence takes
// to subnormal numbers that float outputs never showed: gone well before.
inline void Filter::settleHistory()
{
    if (std::fabs(y1_) < 1e-30 && std::fabs(y2_) < 1e-30)
        y1_ = y2_ = 0.0;
}

void Filter::process()
{
    if (!deferToLanes(*this))
        processNow();
}

void Filter::processNow()
{
    const uint32_t n = dspInfo_->blockSize;
    const float* in = sampleInput(signalInput);
    float* out = sampleOutput(0);
    beginBlock(n);
    // The history in locals: the output stores could otherwise alias it.
    const BiquadCoefficients c = coefficients_;
    double x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
    for (uint32_t k = 0; k < n; ++k) {
        const double x = sanitized(in[k], 0.0f);
        const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        const float o = flushDenormal(static_cast<float>(y));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[k] = o;
    }
    x1_ = x1, x2_ = x2, y1_ = y1, y2_ = y2;
    endBlock();
}

void Filter::processLanes(LaneMember* const* members, uint32_t count)
{
    // Each filter's own fields and port vectors lie far from the others':
    // asked for all at once, their misses overlap.
    for (uint32_t i = 0; i < count; ++i) {
        const auto* f = static_cast<const Filter*>(members[i]);
        __builtin_prefetch(&f->filterType_);
        __builtin_prefetch(&f->coefficients_.b2);
        __builtin_prefetch(&f->y2_);
        __builtin_prefetch(f->sampleInputPointers_.data());
        __builtin_prefetch(f->sampleOutputs_.data());
    }
    // All the filters of one block size in one loop, so that their
    // recursions overlap. Left uninitialised: only the lanes in use are read.
    BiquadLaneBlock block;
    for (uint32_t i = 0; i < count;) {
        auto* first = static_cast<Filter*>(members[i]);
        const uint32_t n = first->dspInfo_->blockSize;
        // A lane to itself gains nothing; filters of another block size
        // cannot share the loop.
        uint32_t g = 0;
        while (g < BiquadLaneBlock::maxLanes && i + g < count &&
               static_cast<Filter*>(members[i + g])->dspInfo_->blockSize == n)
            ++g;
        if (g < 2) {
            first->processNow();
            ++i;
            continue;
        }
        block.active = g;
        for (uint32_t l = 0; l < g; ++l) {
            auto* f = static_cast<Filter*>(members[i + l]);
            f->beginBlock(n);
            const BiquadCoefficients& c = f->coefficients_;
            block.in[l] = f->sampleInput(signalInput);
            block.out[l] = f->sampleOutput(0);
            block.b0[l] = c.b0, block.b1[l] = c.b1, block.b2[l] = c.b2, block.a1[l] = c.a1, block.a2[l] = c.a2;
            block.x1[l] = f->x1_, block.x2[l] = f->x2_, block.y1[l] = f->y1_, block.y2[l] = f->y2_;
        }
        runBiquadLanes(block, n);
        for (uint32_t l = 0; l < g; ++l) {
            auto* f = static_cast<Filter*>(members[i + l]);
            f->x1_ = block.x1[l], f->x2_ = block.x2[l], f->y1_ = block.y1[l], f->y2_ = block.y2[l];
            f->endBlock();
        }
        i += g;
    }
}

void Filter::processSample()
{
    if (clearRequested())
        clearHistory();
    takeControls(sampleInputValue(frequencyInput), sampleInputValue(bandwidthInput), sampleInputValue(gainInput),
                 connected_.load(std::memory_order_relaxed));
    updateCoefficients();
    sampleOutputValue(0) = static_cast<float>(filterOne(sanitized(sampleInputValue(signalInput), 0.0f)));
    endBlock();
}

}  // namespace taviro
