#include "modules/filters/AllpassFilter.h"

#include "core/DSPInfo.h"
#include "base/Sanitize.h"
#include "base/TextUtils.h"
#include "base/Translate.h"

#include <algorithm>
#include <cmath>

namespace taviro {
namespace {
inline float finiteOrZero(float x) { return x - x == 0.0f ? x : 0.0f; }
}  // namespace

void MillisecondDelay::allocate(uint32_t samples, double perMs)
{
    buffer.assign(std::max<uint32_t>(samples, 3), 0.0f);
    samplesPerMs = static_cast<float>(perMs);
    length = 0;
    position = 0;
    lastTime = -1.0f;
}

void MillisecondDelay::takeTime(float ms)
{
    // Unordered: a time that is not a number never counts as a change.
    if (!(ms < lastTime || ms > lastTime))
        return;
    const int64_t n = saturatingCast<int64_t>(samplesPerMs * ms);
    const auto size = static_cast<int64_t>(buffer.size());
    length = static_cast<uint32_t>(n < 1 ? 2 : (n >= size ? size - 1 : n));
    if (position >= length)
        position = 0;
    lastTime = ms;
}

MillisecondDelayFilter::MillisecondDelayFilter(const char* typeId, const char* name)
{
    setTypeId(typeId);
    assignName(name);
    PortCounts counts;
    counts.sampleIn = 2;
    counts.sampleOut = 1;
    setPortCounts(counts);
    setFlags(ModletFlags::defaults | ModletFlags::singleSample);
}

void MillisecondDelayFilter::nameChannels()
{
    if (inputChannels_.size() > delayInput)
        inputChannels_[delayInput].name = tr("delay time (ms) [0, 1000]");
}

void MillisecondDelayFilter::start() { std::fill(delay_.buffer.begin(), delay_.buffer.end(), 0.0f); }

AllpassFilter::AllpassFilter() : MillisecondDelayFilter("com.taviro.AllpassFilter", "Allpass Filter")
{
    addParameter(new Parameter(this, coefficientId, tr("Allpass coefficient"), ParameterGUIKind::slider, true, 0.5, 0.0,
                               1.0, 0.01, "%", 3, ParameterCurve::linear));
}

void AllpassFilter::prepare() { delay_.allocate(dspInfo_->sampleRateInt, dspInfo_->samplesPerMs); }

void AllpassFilter::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id != coefficientId && id != -1)
        return;
    double g = 0.5;
    if (Parameter* p = getParameter(coefficientId))
        p->getValue(g);
    g_.store(clampOr(g, 0.0, 1.0, 0.5), std::memory_order_relaxed);
}

void AllpassFilter::process()
{
    const uint32_t n = dspInfo_->blockSize;
    if (n == 0 || delay_.buffer.empty())
        return;
    const float* in = sampleInput(signalInput);
    const float* time = sampleInput(delayInput);
    float* out = sampleOutput(0);
    const float g = static_cast<float>(g_.load(std::memory_order_relaxed));
    delay_.run(time, n, [&](float& slot, uint32_t i) {
        const float b = slot;
        const float x = finiteOrZero(in[i]);
        slot = finiteOrZero(b * g + x);
        out[i] = finiteOrZero(b - x);
    });
}

void AllpassFilter::processSample()
{
    if (delay_.buffer.empty())
        return;
    float& slot = delay_.next(sampleInputValue(delayInput));
    const float x = finiteOrZero(sampleInputValue(signalInput));
    const float b = slot;
    slot = finiteOrZero(static_cast<float>(b * g_.load(std::memory_order_relaxed) + x));
    sampleOutputValue(0) = finiteOrZero(b - x);
}

AllpassFilter2::AllpassFilter2()
{
    setTypeId("com.taviro.AllpassFilter2");
    assignName("Allpass Filter 2");
    PortCounts counts;
    counts.sampleIn = 2;
    counts.sampleOut = 1;
    setPortCounts(counts);
    setFlags(ModletFlags::defaults | ModletFlags::singleSample);
}

void AllpassFilter2::nameChannels()
{
    if (inputChannels_.size() > delayInput)
        inputChannels_[delayInput].name = tr("Delay Length (in samples) [0, 65535]");
}

void AllpassFilter2::prepare()
{
    if (!line_)
        line_ = std::make_unique<SampleDelayLine>();
}

void AllpassFilter2::start()
{
    prepare();
    u1_ = y1_ = 0.0;
}

void AllpassFilter2::stop()
{
    Modlet::stop();
    line_.reset();
}

inline float AllpassFilter2::step(float x, float delay)
{
    const FractionalDelay d = fractionalDelay(delay, line_->maxWholeDelay());
    const double u = writeAndReadHermite(*line_, finiteOrZero(x), d);
    const double D = delay;
    const double fractionOfD = std::isfinite(D) ? D - std::trunc(D) : 0.0;
    double dd = fractionOfD + 1.0;
    if (dd < 0.5)
        dd = fractionOfD + 2.0;
    const double C = (1.0 - dd) / (1.0 + dd);
    double y = C * u + u1_ - C * y1_;
    if (!std::isfinite(y))
        y = 0.0;
    u1_ = u;
    y1_ = y;
    return finiteOrZero(static_cast<float>(y));
}

void AllpassFilter2::process()
{
    const uint32_t n = dspInfo_->blockSize;
    float* out = sampleOutput(0);
    if (!line_) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    const float* in = sampleInput(signalInput);
    const float* delay = sampleInput(delayInput);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = step(in[i], delay[i]);
}

void AllpassFilter2::processSample()
{
    sampleOutputValue(0) = line_ ? step(sampleInputValue(signalInput), sampleInputValue(delayInput)) : 0.0f;
}

}  // namespace taviro
