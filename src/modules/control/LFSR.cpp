#include "modules/control/LFSR.h"

#include "core/DSPInfo.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "modules/control/ControlSupport.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

namespace taviro {

LFSR::LFSR()
{
    setTypeId("com.taviro.LFSR");
    assignName("Linear Feedback Shift Register");
    PortCounts counts;
    counts.sampleIn = 2;
    counts.sampleOut = bitCount;
    setPortCounts(counts);
    setFlags(ModletFlags::defaults | ModletFlags::singleSample);
    for (int k = 0; k < 32; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "Tap Active %2d", k);
        addParameter(new Parameter(this, firstTapId + k, name, false, ParameterGUIKind::checkbox, true,
                                   ParameterCurve::linear));
    }
    addParameter(new Parameter(this, lengthId, tr("Length"), int32_t{32}, ParameterGUIKind::slider, true, "", 1, 32,
                               ParameterCurve::integerSteps));
    addParameter(new Parameter(this, directionId, tr("Direction"), int32_t{0}, ParameterGUIKind::slider, true, "", 0, 1,
                               ParameterCurve::integerSteps));
    addParameter(new Parameter(this, leftResetId, tr("LeftResetVal"), int32_t{8388600}, ParameterGUIKind::slider, true,
                               "", 1, 2147483647, ParameterCurve::integerSteps));
}

int LFSR::tapAtPixel(int x) noexcept
{
    if (x > 640)
        return -1;
    const int index = static_cast<int>(static_cast<float>(x < 0 ? 0 : x - 5) * (1.0f / 19.0f));
    return index < 0 ? 0 : (index > 31 ? -1 : index);
}

void LFSR::nameChannels()
{
    for (uint32_t k = 0; k < outputChannels_.size() && k < bitCount; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "%s %d", tr("Current LFSR bit ").c_str(), static_cast<int>(k));
        outputChannels_[k].name = name;
    }
    if (inputChannels_.size() >= 2) {
        inputChannels_[0].name = tr("Period [1, ...] in samples");
        inputChannels_[1].name = tr("Reset Trigger");
    }
}

void LFSR::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    const bool tap = id >= firstTapId && id < firstTapId + 32;
    if (!tap && id != -1 && id != lengthId && id != directionId && id != leftResetId)
        return;
    std::lock_guard<std::mutex> lock(writers_);
    if (id == lengthId || id == -1)
        parameterLength_ = static_cast<uint32_t>(std::clamp(control::parameterValue<int32_t>(*this, lengthId, 32), 1, 32));
    if (id == directionId || id == -1)
        parameterShiftRight_ = control::parameterValue<int32_t>(*this, directionId) == 0;
    if (id == leftResetId || id == -1) {
        const double v = control::parameterValue<double>(*this, leftResetId, 8388600.0);
        parameterLeftReset_ = static_cast<uint32_t>(saturatingCast<int32_t>(std::floor(v + 0.5)));
    }
    Settings s;
    for (int k = 0; k < 32; ++k)
        if (control::parameterValue<bool>(*this, firstTapId + k))
            s.taps |= 1u << k;
    s.length = parameterLength_;
    s.shiftRight = parameterShiftRight_;
    if (s.shiftRight) {
        s.resetValue = s.insertion = 1u << (s.length - 1);
    } else {
        s.insertion = 1;
        s.resetValue = parameterLeftReset_;
    }
    publish(s);
}

void LFSR::publish(const Settings& s)
{
    const uint32_t seq = sequence_.load(std::memory_order_relaxed);
    sequence_.store(seq + 1, std::memory_order_relaxed);
    // Release stores of the fields, acquire loads on the reader's side, keep
    // the odd count ahead of them without a fence (which ThreadSanitizer
    // cannot follow).
    taps_.store(s.taps, std::memory_order_release);
    length_.store(s.length, std::memory_order_release);
    shiftRight_.store(s.shiftRight ? 1 : 0, std::memory_order_release);
    resetValue_.store(s.resetValue, std::memory_order_release);
    insertion_.store(s.insertion, std::memory_order_release);
    sequence_.store(seq + 2, std::memory_order_release);
}

void LFSR::adopt() noexcept
{
    const uint32_t before = sequence_.load(std::memory_order_acquire);
    if (before == seen_ || (before & 1u))
        return;
    Settings s;
    s.taps = taps_.load(std::memory_order_acquire);
    s.length = length_.load(std::memory_order_acquire);
    s.shiftRight = shiftRight_.load(std::memory_order_acquire) != 0;
    s.resetValue = resetValue_.load(std::memory_order_acquire);
    s.insertion = insertion_.load(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) != before)
        return;  // being rewritten: the next sample tries again
    seen_ = before;
    settings_ = s;
    if (settings_.length < 1 || settings_.length > 32)
        settings_.length = 32;
    register_ = settings_.resetValue;
    for (float& b : bits_)
        b = 0.0f;
}

uint32_t LFSR::stepRegister(uint32_t reg, const Settings& s, uint32_t& shifted) noexcept
{
    const bool feedback = (std::popcount(reg & s.taps) & 1) != 0;
    shifted = s.shiftRight ? reg >> 1 : reg << 1;
    return feedback ? shifted | s.insertion : shifted;
}

void LFSR::writeOutputs(float* const* outs, uint32_t i) noexcept
{
    for (uint32_t j = 0; j < bitCount; ++j)
        outs[j][i] = j < settings_.length ? bits_[j] : 0.0f;
}

void LFSR::periodAndReset(float periodInput, float reset) noexcept
{
    const int64_t p = saturatingCast<int32_t>(periodInput);
    if (p != previousPeriodInput_) {
        period_ = p == 0 ? 1 : p;
        previousPeriodInput_ = p;
        if (counter_ >= static_cast<uint64_t>(period_))
            counter_ = 0;
    }
    if (reset > 0.0f || reset != reset) {
        register_ = settings_.resetValue;
        counter_ = 0;
    }
}

void LFSR::count() noexcept
{
    ++counter_;
    if (counter_ != static_cast<uint64_t>(period_))
        return;
    uint32_t shifted = 0;
    register_ = stepRegister(register_, settings_, shifted);
    for (uint32_t j = 0; j < settings_.length; ++j)
        bits_[j] = (shifted >> j) & 1u ? 1.0f : 0.0f;
    counter_ = 0;
}

void LFSR::process()
{
    const uint32_t n = dspInfo_->blockSize;
    const float* period = sampleInput(periodInput);
    const float* reset = sampleInput(resetInput);
    float* const* outs = sampleOutputs_.data();
    for (uint32_t i = 0; i < n; ++i) {
        adopt();
        writeOutputs(outs, i);
        periodAndReset(period[i], reset[i]);
        count();
    }
}

void LFSR::processSample()
{
    adopt();
    for (uint32_t j = 0; j < bitCount && j < sampleOutputValues_.size(); ++j)
        sampleOutputValue(j) = j < settings_.length ? bits_[j] : 0.0f;
    periodAndReset(sampleInputValue(periodInput), sampleInputValue(resetInput));
    count();
}

}  // namespace taviro
