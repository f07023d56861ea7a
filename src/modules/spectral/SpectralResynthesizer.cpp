#include "modules/spectral/SpectralResynthesizer.h"

#include "core/DSPInfo.h"
#include "core/NoteTables.h"
#include "core/Parameter.h"
#include "base/Translate.h"
#include "modules/spectral/SpectralMath.h"
#include "modules/spectral/StreamLoss.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace taviro {

SpectralResynthesizer::SpectralResynthesizer() : clock_(*this, *this, ClockRegistration::When::beforeBlock)
{
    setTypeId("com.taviro.SpectralResynthesizer");
    assignName("Spectral Resynthesizer");
    mutablePortCounts().frequencyIn = 1;
    mutablePortCounts().magnitudeIn = 1;
    mutablePortCounts().sampleOut = 1;
    auto* wave = new Parameter(this, waveTypeId, tr("Wave Type"), ParameterGUIKind::choice, true, 0.0, 0.0,
                               waveTableCount - 1, 1.0, "", 0, ParameterCurve::linear);
    wave->addChoices({tr("Sine"), tr("Triangular"), tr("Saw"), tr("Square"), tr("Noise"), tr("Ramp")});
    wave->setAutomatable(true);
    addParameter(wave);
    auto* window = new Parameter(this, windowTypeId, tr("Window Type"), ParameterGUIKind::choice, true, 3.0, 0.0,
                                 windowKindCount - 1, 1.0, "", 0, ParameterCurve::linear);
    window->addChoices({tr("Rectangular"), tr("Bartlett"), tr("Hamming"), tr("Hanning"), tr("Blackman")});
    window->setAutomatable(true);
    addParameter(window);
    // Built here, not in the first synthesised frame on the audio thread.
    buildWaveTables();
}

SpectralResynthesizer::~SpectralResynthesizer() { clock_.detach(); }

void SpectralResynthesizer::allocate()
{
    const size_t n = dspInfo_->fftSize;
    binPhase_.assign(dspInfo_->binCount, 0);
    amplitude_.assign(n, 0.0f);
    frequency_.assign(n, 0.0f);
    synthFrame_.assign(n, 0.0f);
    overlapBuffer_.assign(2 * n, 0.0f);
    outputRing_.assign(n, 0.0f);
    writePosition_ = readPosition_ = frameCounter_ = 0;
    started_ = cycleStart_ = frameDue_ = false;
}

void SpectralResynthesizer::reset()
{
    std::fill(binPhase_.begin(), binPhase_.end(), 0);
    std::fill(overlapBuffer_.begin(), overlapBuffer_.end(), 0.0f);
    std::fill(outputRing_.begin(), outputRing_.end(), 0.0f);
    std::fill(synthFrame_.begin(), synthFrame_.end(), 0.0f);
    frameCounter_ = readPosition_ = writePosition_ = 0;
    started_ = cycleStart_ = frameDue_ = false;
}

void SpectralResynthesizer::prepare()
{
    clock_.attach();
    allocate();
}

void SpectralResynthesizer::dspInfoChanged()
{
    Modlet::dspInfoChanged();
    clock_.dspInfoChanged();
    allocate();
    lastProcessedPosition_ = 0;
}

void SpectralResynthesizer::connectionChanged(int direction, unsigned port, bool disconnected)
{
    if (disconnected && streamLost(*this, direction, port, 0))
        reset();
}

void SpectralResynthesizer::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    auto take = [&](int which, std::atomic<int32_t>& into) {
        if (id != which && id != -1)
            return;
        int32_t v = 0;
        if (Parameter* p = getParameter(which))
            p->getValue(v);
        into.store(v, std::memory_order_relaxed);
    };
    take(waveTypeId, waveType_);
    take(windowTypeId, windowType_);
}

void SpectralResynthesizer::clockTick(uint64_t position, bool preBlock)
{
    if (!preBlock)
        return;
    if (position - lastProcessedPosition_ <= dspInfo_->blockSize) {
        const uint32_t n = dspInfo_->fftSize;
        const uint32_t hop = n / dspInfo_->fftOverlap;
        if (position % n == 0) {
            started_ = cycleStart_ = frameDue_ = true;
            frameCounter_ = readPosition_ = writePosition_ = 0;
        } else if (position % hop == 0 && started_) {
            frameDue_ = true;
        }
    } else if (started_) {
        reset();
    }
}

void SpectralResynthesizer::process()
{
    lastProcessedPosition_ = getCurrentCycle();
    if ((cycleStart_ || started_) && frameDue_)
        for (uint32_t r = 0; r < dspInfo_->framesPerBlock; ++r)
            synthesise(r);
    frameDue_ = cycleStart_ = false;
    const uint32_t n = dspInfo_->fftSize;
    float* out = sampleOutput(0);
    if (readPosition_ >= n)
        readPosition_ = 0;
    for (uint32_t i = 0; i < dspInfo_->blockSize; ++i) {
        out[i] = outputRing_[readPosition_];
        if (++readPosition_ >= n)
            readPosition_ = 0;
    }
}

void SpectralResynthesizer::synthesise(uint32_t slot)
{
    const uint32_t n = dspInfo_->fftSize;
    const uint32_t bins = dspInfo_->binCount;
    const uint32_t hop = n / dspInfo_->fftOverlap;
    int32_t wave = waveType_.load(std::memory_order_relaxed);
    if (wave < 0 || wave >= waveTableCount)
        wave = 0;
    int32_t windowKind = windowType_.load(std::memory_order_relaxed);
    if (windowKind < 0 || windowKind >= windowKindCount)
        windowKind = static_cast<int32_t>(WindowKind::hanning);
    const float* table = waveTable65536(static_cast<WaveTable>(wave));
    const float* window = dspInfo_->window(windowKind);

    const float* mag = magnitudeInputFrame(0, slot);
    const float* freq = frequencyInputFrame(0, slot);
    for (uint32_t i = 0; i < bins; ++i) {
        amplitude_[i] = mag[i];
        frequency_[i] = freq[i];
        // A bin without a frequency repeats the partial below it.
        if (i > 0 && freq[i] == 0.0f) {
            amplitude_[i] = amplitude_[i - 1];
            frequency_[i] = frequency_[i - 1];
        }
    }
    std::fill(synthFrame_.begin(), synthFrame_.begin() + n, 0.0f);
    const float step = dspInfo_->step65536;
    float* frame = synthFrame_.data();
    for (uint32_t i = 0; i < bins; ++i) {
        const float a = amplitude_[i];
        // Values that are not finite never sound (nor leave the state bad).
        if (!(static_cast<double>(a) > silentMagnitude) || !std::isfinite(a))
            continue;
        const double x = static_cast<double>(frequency_[i] * step);
        if (!(x > -1e15 && x < 1e15))
            continue;
        const uint16_t increment = static_cast<uint16_t>(static_cast<int64_t>(roundHalfEven(x)) & 0xFFFF);
        uint16_t phase = binPhase_[i];
        for (uint32_t s = 0; s < n; s += 4) {
            const uint16_t p0 = static_cast<uint16_t>(phase + increment);
            const uint16_t p1 = static_cast<uint16_t>(p0 + increment);
            const uint16_t p2 = static_cast<uint16_t>(p1 + increment);
            const uint16_t p3 = static_cast<uint16_t>(p2 + increment);
            frame[s] += table[p0] * a;
            frame[s + 1] += table[p1] * a;
            frame[s + 2] += table[p2] * a;
            frame[s + 3] += table[p3] * a;
            phase = p3;
        }
        binPhase_[i] = phase;
    }
    ++frameCounter_;
    for (uint32_t k = 0; k < n; ++k)
        overlapBuffer_[k] += window[k] * frame[k];
    if (writePosition_ + hop <= n)
        std::memcpy(outputRing_.data() + writePosition_, overlapBuffer_.data(), sizeof(float) * hop);
    writePosition_ += hop;
    std::memmove(overlapBuffer_.data(), overlapBuffer_.data() + hop, sizeof(float) * n);
    if (frameCounter_ >= dspInfo_->fftOverlap)
        writePosition_ = frameCounter_ = 0;
}

}  // namespace taviro
