#include "modules/filters/CombFilter.h"

#include "core/DSPInfo.h"
#include "base/Sanitize.h"
#include "base/Translate.h"
#include "modules/filters/FilterPorts.h"

#include <algorithm>
#include <cmath>

namespace taviro {
namespace {
inline float finiteOrZero(float x) { return x - x == 0.0f ? x : 0.0f; }

Parameter* amount(ParameterSource* owner, int id, const char* name, const char* unit)
{
    return new Parameter(owner, id, tr(name), ParameterGUIKind::slider, true, 0.5, 0.0, 1.0, 0.01, unit, 3,
                         ParameterCurve::linear);
}

double readAmount(Modlet* m, int id)
{
    double v = 0.5;
    if (Parameter* p = m->getParameter(id))
        p->getValue(v);
    return clampOr(v, 0.0, 1.0, 0.5);
}
}  // namespace

CombFilter::CombFilter() : MillisecondDelayFilter("com.taviro.CombFilter", "Comb Filter")
{
    addParameter(amount(this, feedbackId, "Feedback", "%"));
    addParameter(amount(this, dampeningId, "Dampening", "%"));
}

void CombFilter::prepare()
{
    const uint32_t rate = dspInfo_->sampleRateInt;
    delay_.allocate(rate == 11025 ? 11028 : rate, dspInfo_->samplesPerMs);
    store_ = 0.0f;
}

void CombFilter::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id == feedbackId || id == -1)
        fb_.store(readAmount(this, feedbackId), std::memory_order_relaxed);
    if (id == dampeningId || id == -1) {
        const float damp = static_cast<float>(readAmount(this, dampeningId));
        damp_.store(damp, std::memory_order_relaxed);
        undamp_.store(1.0f - damp, std::memory_order_relaxed);
    }
}

void CombFilter::process()
{
    const uint32_t n = dspInfo_->blockSize;
    if (n == 0 || delay_.buffer.empty())
        return;
    const float* in = sampleInput(signalInput);
    const float* time = sampleInput(delayInput);
    float* out = sampleOutput(0);
    const float fb = static_cast<float>(fb_.load(std::memory_order_relaxed));
    const float damp = damp_.load(std::memory_order_relaxed), undamp = undamp_.load(std::memory_order_relaxed);
    float store = store_;
    delay_.run(time, n, [&](float& slot, uint32_t i) {
        const float b = slot;
        store = finiteOrZero(b * undamp + store * damp);
        slot = finiteOrZero(store * fb + in[i] * damp);
        out[i] = b;
    });
    store_ = store;
}

void CombFilter::processSample()
{
    if (delay_.buffer.empty())
        return;
    float& slot = delay_.next(sampleInputValue(delayInput));
    const float damp = damp_.load(std::memory_order_relaxed), undamp = undamp_.load(std::memory_order_relaxed);
    const float b = slot;
    store_ = finiteOrZero(b * undamp + store_ * damp);
    slot = finiteOrZero(static_cast<float>(store_ * fb_.load(std::memory_order_relaxed) + sampleInputValue(signalInput) * damp));
    sampleOutputValue(0) = b;
}

CombFilter2::CombFilter2()
{
    setTypeId("com.taviro.CombFilter2");
    assignName("Comb Filter 2");
    PortCounts counts;
    counts.sampleIn = 3;
    counts.sampleOut = 1;
    setPortCounts(counts);
    setFlags(ModletFlags::defaults | ModletFlags::singleSample);
    addParameter(amount(this, feedbackId, "Feedback", "x"));
}

void CombFilter2::nameChannels()
{
    if (inputChannels_.size() <= frequencyInput)
        return;
    inputChannels_[delayInput].name = tr("Delay Length (in samples) [0, 65535]");
    inputChannels_[frequencyInput].name = tr("Filter Frequency Input (Hz)") + nyquistRange(dspInfo_);
}

void CombFilter2::prepare()
{
    if (!line_)
        line_ = std::make_unique<SampleDelayLine>();
}

void CombFilter2::start()
{
    prepare();
    s_ = 0.0;
}

void CombFilter2::stop()
{
    Modlet::stop();
    line_.reset();
}

void CombFilter2::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id == feedbackId || id == -1)
        fb_.store(readAmount(this, feedbackId), std::memory_order_relaxed);
}

inline float CombFilter2::step(float x, float delay, float frequency, double fb)
{
    SampleDelayLine& line = *line_;
    // The feedback tap: the whole part of the delay, from 0 (the oldest
    // sample, about to be overwritten) to the size of the line; negative
    // and undefined delays count as 0.
    const uint32_t g = delay >= 1.0f ? (delay < static_cast<float>(line.size()) ? static_cast<uint32_t>(delay)
                                                                                 : line.size())
                                     : 0u;
    const double h = line.at(line.writeIndex() + g);
    const double v = static_cast<float>(h * fb + x);
    // 0, negative and undefined frequencies give the Nyquist frequency (no
    // low-pass); above it the loop filter would no longer be stable.
    const float nyquist = dspInfo_->nyquistFloat;
    const float F = frequency > 0.0f && frequency < nyquist ? frequency : nyquist;
    const double o = 1.0 + F * -2.0 * dspInfo_->samplePeriod;
    const double o2 = o * o;
    s_ = o2 * s_ + (1.0 - o2) * v;
    if (!std::isfinite(s_))
        s_ = 0.0;
    return writeAndReadHermite(line, static_cast<float>(s_), fractionalDelay(delay, line.maxWholeDelay()));
}

void CombFilter2::process()
{
    const uint32_t n = dspInfo_->blockSize;
    float* out = sampleOutput(0);
    if (!line_) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    const float* in = sampleInput(signalInput);
    const float* delay = sampleInput(delayInput);
    const float* frequency = sampleInput(frequencyInput);
    const double fb = fb_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = step(in[i], delay[i], frequency[i], fb);
}

void CombFilter2::processSample()
{
    sampleOutputValue(0) = line_ ? step(sampleInputValue(signalInput), sampleInputValue(delayInput),
                                        sampleInputValue(frequencyInput), fb_.load(std::memory_order_relaxed))
                                 : 0.0f;
}

}  // namespace taviro
