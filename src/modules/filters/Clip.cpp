#include "modules/filters/Clip.h"

#include "core/DSPInfo.h"
#include "base/Sanitize.h"
#include "base/Translate.h"

#include <cfloat>

namespace taviro {

Clip::Clip()
{
    setTypeId("com.taviro.Clip");
    assignName("Clip");
    PortCounts counts;
    counts.sampleIn = 1;
    counts.sampleOut = 1;
    setPortCounts(counts);
    setFlags((ModletFlags::defaults | ModletFlags::singleSample) & ~ModletFlags::randomize);
    const double largest = FLT_MAX;
    for (int id : {lowerId, higherId}) {
        auto* p = new Parameter(this, id, tr(id == lowerId ? "Lower Bound" : "Higher Bound"), ParameterGUIKind::textBox,
                                true, id == lowerId ? -1.0 : 1.0, -largest, largest, 0.01, "", 3,
                                ParameterCurve::linear);
        p->setDefaultUserRange(-10000.0, 10000.0);
        p->setUserMin(-10000.0);
        p->setUserMax(10000.0);
        addParameter(p);
    }
}

bool Clip::boundPairOf(int id, int& lowerId, int& higherId) const
{
    lowerId = Clip::lowerId, higherId = Clip::higherId;
    return id == Clip::lowerId || id == Clip::higherId;
}

void Clip::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    for (int which : {lowerId, higherId}) {
        if (id != which && id != -1)
            continue;
        double v = which == lowerId ? -1.0 : 1.0;
        if (Parameter* p = getParameter(which))
            p->getValue(v);
        (which == lowerId ? lower_ : higher_).store(v, std::memory_order_relaxed);
    }
}

namespace {
// A sample that is not a number is limited as 0 would be: a limiter must
// not let it through.
inline float clipOne(float x, double lower, double higher)
{
    if (!(x == x))
        x = 0.0f;
    if (x < lower)
        return static_cast<float>(lower);
    if (x > higher)
        return static_cast<float>(higher);
    return x;
}
}  // namespace

void Clip::process()
{
    const uint32_t n = dspInfo_->blockSize;
    const float* in = sampleInput(0);
    float* out = sampleOutput(0);
    const double lower = lower_.load(std::memory_order_relaxed), higher = higher_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = clipOne(in[i], lower, higher);
}

void Clip::processSample()
{
    sampleOutputValue(0) =
        clipOne(sampleInputValue(0), lower_.load(std::memory_order_relaxed), higher_.load(std::memory_order_relaxed));
}

float waveFold(float x, float lo, float hi, bool rescale)
{
    // Thresholds that are not finite count as 0, a signal that is not a
    // number as silence; an infinite signal folds to a threshold.
    lo = sanitized(lo, 0.0f);
    hi = sanitized(hi, 0.0f);
    if (!(x == x))
        x = 0.0f;
    if (!(lo != 0.0f) && !(hi != 0.0f))
        return 0.0f;
    float c = x;
    for (int pass = 1;; ++pass) {
        if (!(c >= lo))
            c = 2.0f * lo - c;
        if (c > hi)
            c = 2.0f * hi - c;
        if (pass == 8) {
            c = c < 0.0f ? lo : (c > 0.0f ? hi : c);
            break;
        }
        if (lo <= c && c <= hi)
            break;
    }
    if (rescale) {
        if (lo != 0.0f && !(c >= 0.0f))
            c *= -1.0f / lo;
        if (hi != 0.0f && c > 0.0f)
            c *= 1.0f / hi;
    }
    return sanitized(c, 0.0f);
}

WaveFolder::WaveFolder()
{
    setTypeId("com.taviro.WaveFolder");
    assignName("WaveFolder");
    PortCounts counts;
    counts.sampleIn = 3;
    counts.sampleOut = 1;
    setPortCounts(counts);
    setFlags((ModletFlags::defaults | ModletFlags::singleSample) & ~ModletFlags::randomize);
    addParameter(new Parameter(this, rescaleId, tr("Rescale output"), true, ParameterGUIKind::checkbox, true,
                               ParameterCurve::linear));
}

void WaveFolder::nameChannels()
{
    if (inputChannels_.size() < 3)
        return;
    inputChannels_[signalInput].name = tr("Sample Input");
    inputChannels_[minimumInput].name = tr("Folding Threshold Minimum");
    inputChannels_[maximumInput].name = tr("Folding Threshold Maximum");
}

void WaveFolder::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id != rescaleId && id != -1)
        return;
    bool v = true;
    if (Parameter* p = getParameter(rescaleId))
        p->getValue(v);
    rescale_.store(v, std::memory_order_relaxed);
}

void WaveFolder::process()
{
    const uint32_t n = dspInfo_->blockSize;
    const float* x = sampleInput(signalInput);
    const float* lo = sampleInput(minimumInput);
    const float* hi = sampleInput(maximumInput);
    float* out = sampleOutput(0);
    const bool rescale = rescale_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = waveFold(x[i], lo[i], hi[i], rescale);
}

void WaveFolder::processSample()
{
    sampleOutputValue(0) = waveFold(sampleInputValue(signalInput), sampleInputValue(minimumInput),
                                    sampleInputValue(maximumInput), rescale_.load(std::memory_order_relaxed));
}

}  // namespace taviro
