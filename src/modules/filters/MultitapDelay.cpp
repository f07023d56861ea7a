#include "modules/filters/MultitapDelay.h"

#include "core/DSPInfo.h"
#include "base/Sanitize.h"
#include "core/ModletContext.h"
#include "base/Log.h"
#include "base/SampleRoutines.h"
#include "base/TextUtils.h"
#include "base/Translate.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace taviro {
namespace {

constexpr const char* sizeMethod = "delay_size_set";
constexpr const char* clearMethod = "delay_clear";

// Points read after the tap's own sample, by mode.
constexpr uint32_t olderPoints[] = {0, 0, 1, 2, 2, 3};

uint32_t lengthFor(int64_t samples)
{
    uint64_t l = 1;
    while (l <= static_cast<uint64_t>(samples) && l < (uint64_t{1} << 31))
        l <<= 1;
    return static_cast<uint32_t>(l);
}

}  // namespace

MultitapDelay::MultitapDelay()
{
    setTypeId("com.taviro.MultitapDelay");
    assignName("Multi-tap Delay");
    PortCounts counts;
    counts.sampleIn = 6;
    counts.sampleOut = 4;
    setPortCounts(counts);
    setFlags((ModletFlags::defaults | ModletFlags::singleSample) & ~ModletFlags::randomize);
    auto* size = new Parameter(this, sizeId, tr("Size in ms"), ParameterGUIKind::textBox, true, 5000.0, 1.0, 120000.0,
                               0.01, "", 0, ParameterCurve::linear);
    size->setAutomatable(true);
    addParameter(size);
    auto* mode = new Parameter(this, interpolationId, tr("Interpolation"), ParameterGUIKind::choice, true, 2.0, 0.0, 5.0,
                               1.0, "", 0, ParameterCurve::linear);
    mode->addChoices({tr("Truncation"), tr("Rounding"), tr("2-point linear"), tr("4-point spline4"),
                      tr("4-point hermite"), tr("6-point spline")});
    addParameter(mode);
    addParameter(new Parameter(this, immediateClearId, tr("Immediate buffer clearing"), false,
                               ParameterGUIKind::checkbox, true, ParameterCurve::linear));
}

MultitapDelay::~MultitapDelay()
{
    if (registered_)
        if (ModletContext* context = getContext())
            context->removeNonGuiIdleListener(this);
}

void MultitapDelay::prepare()
{
    ModletContext* context = getContext();
    if (context && !registered_) {
        context->addNonGuiIdleListener(this);
        registered_ = true;
    }
}

void MultitapDelay::dspInfoChanged() { sizeLine(); }

void MultitapDelay::nameChannels()
{
    if (inputChannels_.size() < 6 || outputChannels_.size() < 4)
        return;
    inputChannels_[audioInput].name = tr("Audio Input");
    for (uint32_t k = 0; k < 4; ++k) {
        inputChannels_[firstTapInput + k].name = tr("Delay for Tap ") + std::to_string(k + 1) + tr(" in samples");
        outputChannels_[k].name = tr("Tap ") + std::to_string(k + 1) + tr(" Output");
    }
    inputChannels_[clearInput].name = tr("Clear Contents Trigger");
}

void MultitapDelay::sizeLine()
{
    Parameter* p = getParameter(sizeId);
    if (!p || !dspInfo_)
        return;
    int32_t v = 0;
    p->getValue(v);
    if (v < p->getMin() || v > p->getMax()) {
        setParameter(p, static_cast<float>(appliedSize_));
        fireParameterUpdate(p, true);
        return;
    }
    const int64_t n = static_cast<int64_t>(v) * dspInfo_->sampleRateInt / 1000;
    const uint32_t length = lengthFor(n);
    // Made before the lock, so the audio thread is kept waiting only for
    // the swap; the old line is freed after it.
    std::vector<float> fresh;
    try {
        fresh.assign(length, 0.0f);
    } catch (const std::bad_alloc&) {
        LOG_E << uniqueName() << ": no memory for a delay line of " << static_cast<unsigned long long>(length)
              << " samples; the line stays as it was";
        return;
    }
    {
        MutexLock lock(mutex_);
        line_.swap(fresh);
        length_ = length;
        mask_ = length - 1;
        write_ = length - 1;
        appliedSize_ = v;
    }
}

void MultitapDelay::clearLineWaiting()
{
    MutexLock lock(mutex_);
    std::fill(line_.begin(), line_.end(), 0.0f);
}

void MultitapDelay::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id == sizeId)
        resizeRequested_.store(true, std::memory_order_release);
    if (id == -1)
        sizeLine();
    if (id == interpolationId || id == -1) {
        int32_t m = 2;
        if (Parameter* p = getParameter(interpolationId))
            p->getValue(m);
        mode_.store(m >= 0 && m <= 5 ? m : 0, std::memory_order_relaxed);
    }
    if (id == immediateClearId || id == -1) {
        bool b = false;
        if (Parameter* p = getParameter(immediateClearId))
            p->getValue(b);
        immediateClear_.store(b, std::memory_order_relaxed);
    }
}

void MultitapDelay::onNonGuiIdle()
{
    if (resizeRequested_.load(std::memory_order_acquire)) {
        sizeLine();
        resizeRequested_.store(false, std::memory_order_release);
    } else if (clearRequested_.load(std::memory_order_acquire)) {
        clearLineWaiting();
        clearRequested_.store(false, std::memory_order_release);
    }
}

// Audio thread, under the mutex.
inline float MultitapDelay::tap(float delay) const
{
    // Every negative delay (also one above -1, which truncates to 0) and
    // one that is not a number reads nothing.
    if (!(delay >= 0.0f))
        return 0.0f;
    const int32_t whole = saturatingCast<int32_t>(delay);
    const float f = delay - static_cast<float>(whole);
    const int mode = mode_.load(std::memory_order_relaxed);
    const auto d = static_cast<uint32_t>(whole);  // negative: huge, out of range
    if (d > length_ - 1 - olderPoints[mode] || length_ <= olderPoints[mode])
        return 0.0f;
    const uint32_t p = write_ + 1 + d;  // write_ has already moved past the sample just written
    const float* line = line_.data();
    auto y = [&](int j) { return static_cast<double>(line[(p + static_cast<uint32_t>(j)) & mask_]); };
    switch (mode) {
    case truncation:
    case rounding:
        return line[p & mask_];
    case linear:
        return f * line[(p + 1) & mask_] + (1.0f - f) * line[p & mask_];
    case spline4: {
        const double ym1 = y(-1), y0 = y(0), y1 = y(1), y2 = y(2), F = f;
        return static_cast<float>(
            y0 + 0.5 * F *
                     ((y1 - ym1) +
                      F * ((ym1 - 2 * y0 + y1) +
                           F * ((9 * (y1 - y0) + 3 * (ym1 - y2)) +
                                F * ((15 * (y0 - y1) + 5 * (y2 - ym1)) + F * (6 * (y1 - y0) + 2 * (ym1 - y2)))))));
    }
    case hermite4: {
        return static_cast<float>(taviro::hermite4<double>(f, y(-1), y(0), y(1), y(2)));
    }
    default: {
        const double ym2 = y(-2), ym1 = y(-1), y0 = y(0), y1 = y(1), y2 = y(2), y3 = y(3), F = f;
        const double A = 16 * (y1 - ym1) + 2 * (ym2 - y2);
        const double B = 16 * (ym1 + y1) - 30 * y0 - ym2 - y2;
        const double C = -9 * ym2 + 39 * ym1 - 70 * y0 + 66 * y1 - 33 * y2 + 7 * y3;
        const double D = 13 * ym2 - 64 * ym1 + 126 * y0 - 124 * y1 + 61 * y2 - 12 * y3;
        const double E = 5 * (y3 - ym2) + 25 * (ym1 - y2) + 50 * (y1 - y0);
        return static_cast<float>(y0 + (F * 0.0416666679084301) * (A + F * (B + F * (C + F * (D + F * E)))));
    }
    }
}

inline void MultitapDelay::step(float x, const float* delays, float trigger, float* taps)
{
    if (trigger == 1.0f) {
        if (immediateClear_.load(std::memory_order_relaxed))
            std::fill(line_.begin(), line_.end(), 0.0f);
        else
            clearRequested_.store(true, std::memory_order_relaxed);
    }
    // A sample that is not finite would come back at every tap that passes it.
    line_[write_] = sanitized(x, 0.0f);
    write_ = (write_ - 1) & mask_;
    const bool silent = clearRequested_.load(std::memory_order_relaxed);
    for (int k = 0; k < 4; ++k)
        taps[k] = silent ? 0.0f : sanitized(tap(delays[k]), 0.0f);
}

void MultitapDelay::process()
{
    const uint32_t n = dspInfo_->blockSize;
    float* out[4] = {sampleOutput(0), sampleOutput(1), sampleOutput(2), sampleOutput(3)};
    if (!mutex_.tryLock()) {
        for (float* o : out)
            std::fill(o, o + n, 0.0f);
        return;
    }
    if (line_.empty()) {
        for (float* o : out)
            std::fill(o, o + n, 0.0f);
        mutex_.unlock();
        return;
    }
    const float* in = sampleInput(audioInput);
    const float* d[4] = {sampleInput(1), sampleInput(2), sampleInput(3), sampleInput(4)};
    const float* trigger = sampleInput(clearInput);
    for (uint32_t i = 0; i < n; ++i) {
        const float delays[4] = {d[0][i], d[1][i], d[2][i], d[3][i]};
        float taps[4];
        step(in[i], delays, trigger[i], taps);
        for (int k = 0; k < 4; ++k)
            out[k][i] = taps[k];
    }
    mutex_.unlock();
}

void MultitapDelay::beginSampleProcessing() { locked_ = mutex_.tryLock(); }

void MultitapDelay::processSample()
{
    if (!locked_ || line_.empty()) {
        for (uint32_t k = 0; k < 4; ++k)
            sampleOutputValue(k) = 0.0f;
        return;
    }
    const float delays[4] = {sampleInputValue(1), sampleInputValue(2), sampleInputValue(3), sampleInputValue(4)};
    float taps[4];
    step(sampleInputValue(audioInput), delays, sampleInputValue(clearInput), taps);
    for (uint32_t k = 0; k < 4; ++k)
        sampleOutputValue(k) = taps[k];
}

void MultitapDelay::endSampleProcessing()
{
    if (locked_)
        mutex_.unlock();
    locked_ = false;
}

void MultitapDelay::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.push_back(sizeMethod);
    out.push_back(clearMethod);
}

bool MultitapDelay::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method == sizeMethod) {
        help = "Set the delay line size in milliseconds :\n[float|int]";
        return true;
    }
    if (method == clearMethod) {
        help = "Clear the delay line contents";
        return true;
    }
    return false;
}

void MultitapDelay::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    std::vector<std::string> parts;
    split(address, "/", parts);
    const std::string last = parts.empty() ? std::string() : parts.back();
    if (last == sizeMethod) {
        Parameter* p = getParameter(sizeId);
        const OSCArgument* a = arguments.empty() ? nullptr : &arguments[0];
        if (!p || !a || (a->type != OSCArgument::integer && a->type != OSCArgument::floating))
            refuseOSCMessage(address, "takes a size (a number), and the message carries none");
        else if (a->type == OSCArgument::floating && !std::isfinite(a->floatValue))
            refuseOSCMessage(address, "carries a number that is not finite");
        else if (setParameterFromCommand(p, a->type == OSCArgument::integer ? a->intValue : a->floatValue))
            fireParameterUpdate(p, true);
        return;
    }
    if (last == clearMethod) {
        if (immediateClear_.load(std::memory_order_relaxed))
            clearLineWaiting();
        else
            clearRequested_.store(true, std::memory_order_release);
    }
    Modlet::handleOSCMessage(address, arguments);
}

}  // namespace taviro
