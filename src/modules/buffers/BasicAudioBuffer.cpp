#include "modules/buffers/BasicAudioBuffer.h"

#include "modules/buffers/BasicBufferSteps.h"
#include "modules/buffers/BufferSize.h"
#include "core/DSPInfo.h"
#include "base/Log.h"
#include "base/Sanitize.h"
#include "base/Translate.h"
#include "modules/buffers/BufferInterpolation.h"

#include <cmath>
#include <cstring>
#include <new>

namespace taviro {

BasicAudioBuffer::BasicAudioBuffer()
{
    setTypeId("com.taviro.BasicAudioBuffer");
    assignName("Basic Audio Buffer");
    PortCounts counts;
    counts.sampleIn = 6;
    counts.sampleOut = 2;
    setPortCounts(counts);
    auto* size = new Parameter(this, sizeId, tr("Size in ms"), ParameterGUIKind::textBox, false, defaultMs, 1.0,
                               360000.0, 0.01, "", 0, ParameterCurve::linear);
    size->setAutomatable(false);
    addParameter(size);
    addParameter(interpolationParameter(this, interpolationId, 5.0));
    addParameter(new Parameter(this, immediateClearId, tr("Immediate buffer clearing"), false,
                               ParameterGUIKind::checkbox, true, ParameterCurve::linear));
}

BasicAudioBuffer::~BasicAudioBuffer()
{
    if (registeredIdle_)
        if (ModletContext* context = getContext())
            context->removeNonGuiIdleListener(this);
}

void BasicAudioBuffer::prepare()
{
    ModletContext* context = getContext();
    if (context && !registeredIdle_) {
        context->addNonGuiIdleListener(this);
        registeredIdle_ = true;
    }
}

void BasicAudioBuffer::lockWaiting() { taviro::lockWaiting(bufferMutex_); }

void BasicAudioBuffer::dspInfoChanged()
{
    std::unique_ptr<float[]> old;
    lockWaiting();
    old = std::move(samples_);
    length_.store(0);
    bufferMutex_.unlock();
    old.reset();
    resize();
}

void BasicAudioBuffer::nameChannels()
{
    if (inputChannels_.size() < 6 || outputChannels_.size() < 2)
        return;
    inputChannels_[audioInput].name = tr("Audio Input");
    inputChannels_[playPositionInput].name = tr("Play Position [0, # of samples-1]");
    inputChannels_[playGateInput].name = tr("Play Gate");
    inputChannels_[recordGateInput].name = tr("Record Gate");
    inputChannels_[recordPositionInput].name = tr("Record Position [0, # of samples-1]");
    inputChannels_[clearInput].name = tr("Clear Contents Trigger");
    outputChannels_[0].name = tr("Audio Output");
    outputChannels_[1].name = tr("Number of samples in buffer");
}

void BasicAudioBuffer::resize()
{
    Parameter* p = getParameter(sizeId);
    if (!p || !dspInfo_)
        return;
    const std::optional<double> requested = requestedBufferMs(*this, *p, allocatedMs_, defaultMs);
    if (!requested)
        return;
    const double v = *requested;
    const double perMs = dspInfo_->samplesPerMs;
    if (samples_ && static_cast<double>(allocatedMs_) >= v) {
        length_.store(static_cast<uint32_t>(std::trunc(v * perMs)));
        return;
    }
    const auto n = static_cast<size_t>(std::trunc(perMs * v));
    std::unique_ptr<float[]> fresh(new (std::nothrow) float[n + guardSamples]());
    std::unique_ptr<float[]> old;
    lockWaiting();
    old = std::move(samples_);
    samples_ = std::move(fresh);
    length_.store(samples_ ? static_cast<uint32_t>(n) : 0);
    allocatedMs_ = samples_ ? static_cast<float>(v) : 0.0f;
    bufferMutex_.unlock();
    if (!samples_)
        LogLine(LogKind::error) << getUniqueName() << ": cannot allocate " << v << " ms of memory; the buffer stays silent";
}

void BasicAudioBuffer::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    auto valueOf = [&](int which) { return changedValue(*this, id, parameter, which); };
    if (id == -1)
        resize();
    if (id == sizeId)
        resizePending_.store(true, std::memory_order_release);
    if (id == interpolationId || id == -1)
        interpolationMode_.store(interpolationModeOf(valueOf(interpolationId), 5.0), std::memory_order_relaxed);
    if (id == immediateClearId || id == -1)
        immediateClear_.store(valueOf(immediateClearId) != 0.0, std::memory_order_relaxed);
}

void BasicAudioBuffer::process()
{
    const uint32_t n = dspInfo_->blockSize;
    float* out = sampleOutput(0);
    float* lengthOut = sampleOutput(1);
    if (!bufferMutex_.tryLock()) {
        const auto shown = static_cast<float>(length_.load(std::memory_order_relaxed));
        std::memset(out, 0, n * sizeof(float));
        for (uint32_t t = 0; t < n; ++t)
            lengthOut[t] = shown;
        return;
    }
    float* y = samples_.get();
    const uint32_t len = y ? length_.load(std::memory_order_relaxed) : 0;
    const auto shown = static_cast<float>(len);
    const int mode = interpolationMode_.load(std::memory_order_relaxed);
    const bool immediate = immediateClear_.load(std::memory_order_relaxed);
    const float* in = sampleInput(audioInput);
    const float* play = sampleInput(playPositionInput);
    const float* playGate = sampleInput(playGateInput);
    const float* recordGate = sampleInput(recordGateInput);
    const float* record = sampleInput(recordPositionInput);
    const float* clear = sampleInput(clearInput);
    const auto end = static_cast<double>(len);
    for (uint32_t t = 0; t < n; ++t) {
        const double p = play[t];
        if (p >= 0.0 && p < end && isOn(playGate[t]) && !clearPending_.load(std::memory_order_relaxed))
            out[t] = bufferInterpolate(y, p, mode);
        else
            out[t] = 0.0f;
        // Truncated toward zero, so -0.5 records at 0 as 0.5 does.
        const double r = std::trunc(static_cast<double>(record[t]));
        if (r >= 0.0 && r < end && isOn(recordGate[t])) {
            const auto k = static_cast<uint32_t>(r);
            if (k < guardSamples)
                y[len + k] = in[t];
            y[k] = in[t];
        }
        lengthOut[t] = shown;
        if (isOn(clear[t])) {
            if (immediate) {
                if (y)
                    std::memset(y, 0, (static_cast<size_t>(len) + guardSamples) * sizeof(float));
            } else {
                clearPending_.store(true, std::memory_order_relaxed);
            }
        }
    }
    bufferMutex_.unlock();
}

void BasicAudioBuffer::onNonGuiIdle()
{
    if (resizePending_.exchange(false, std::memory_order_acq_rel))
        resize();
    if (!clearPending_.load(std::memory_order_acquire))
        return;
    lockWaiting();
    if (samples_)
        std::memset(samples_.get(), 0,
                    (static_cast<size_t>(length_.load()) + guardSamples) * sizeof(float));
    bufferMutex_.unlock();
    clearPending_.store(false, std::memory_order_release);
}

}  // namespace taviro
