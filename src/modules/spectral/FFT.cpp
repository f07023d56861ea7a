#include "modules/spectral/FFT.h"

#include "core/DSPInfo.h"
#include "modules/spectral/SpectralMath.h"
#include "modules/spectral/StreamLoss.h"
#include "platform/fft/FFTReal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace taviro {

FFT::FFT()
{
    setTypeId("com.taviro.FFT");
    assignName("FFT");
    mutablePortCounts().sampleIn = 1;
    mutablePortCounts().frequencyOut = 1;
    mutablePortCounts().magnitudeOut = 1;
}

FFT::~FFT() = default;

void FFT::allocate()
{
    const size_t n = dspInfo_->fftSize;
    const size_t m = dspInfo_->binCount;
    inputWindow_.assign(n, 0.0f);
    windowedFrame_.assign(n, 0.0f);
    spectrum_.assign(n, 0.0f);
    scratch_.assign(n + 2, 0.0f);
    negatedImaginary_.assign(m, 0.0f);
    previousPhaseSingle_.assign(m, 0.0f);
    previousPhase_.assign(m, 0.0);
    writePosition_ = 0;
    frameCounter_ = 0;
    cycleStart_ = false;
    started_ = false;
}

void FFT::reset()
{
    std::fill(inputWindow_.begin(), inputWindow_.end(), 0.0f);
    std::fill(previousPhase_.begin(), previousPhase_.end(), 0.0);
    std::fill(previousPhaseSingle_.begin(), previousPhaseSingle_.end(), 0.0f);
    cycleStart_ = false;
    started_ = false;
    writePosition_ = 0;
    frameCounter_ = 0;
}

void FFT::connectionChanged(int direction, unsigned port, bool disconnected)
{
    if (disconnected && streamLost(*this, direction, port, 1))
        reset();
}

void FFT::clockTick(uint64_t position, bool preBlock)
{
    if (!preBlock || !followsProcessedBlock(position, started_))
        return;
    if (cycleStart_ || position % dspInfo_->fftSize != 0)
        return;
    cycleStart_ = true;
    started_ = true;
    writePosition_ = 0;
    frameCounter_ = 0;
}

void FFT::process()
{
    lastProcessedPosition_ = getCurrentCycle();
    if (cycleStart_ || started_) {
        const uint32_t n = dspInfo_->fftSize;
        const uint32_t hop = n / dspInfo_->fftOverlap;
        const uint32_t slots = dspInfo_->framesPerBlock;
        if (writePosition_ == 0)
            writePosition_ = n - hop;
        const float* in = sampleInput(0);
        uint32_t slot = 0;
        for (uint32_t i = 0; i < dspInfo_->blockSize; ++i) {
            inputWindow_[writePosition_++] = in[i];
            if (writePosition_ < n)
                continue;
            // A block never completes more frames than it has slots; the
            // guard only keeps an inconsistent setting from writing past them.
            analyse(std::min(slot++, slots - 1));
            if (hop < n)
                std::memmove(inputWindow_.data(), inputWindow_.data() + hop, sizeof(float) * (n - hop));
            writePosition_ = n - hop;
        }
    }
    cycleStart_ = false;
}

void FFT::analyse(uint32_t slot)
{
    const uint32_t n = dspInfo_->fftSize;
    const float* window = currentWindow();
    for (uint32_t i = 0; i < n; ++i)
        windowedFrame_[i] = inputWindow_[i] * window[i];
    fft_->do_fft(spectrum_.data(), windowedFrame_.data(), scratch_.data());
    if (doublePrecision_)
        analyseDouble(slot);
    else
        analyseSingle(slot);
}

void FFT::analyseDouble(uint32_t slot)
{
    const uint32_t n = dspInfo_->fftSize;
    const uint32_t half = n / 2;
    const uint32_t overlap = dspInfo_->fftOverlap;
    const double hop = static_cast<double>(n / overlap);
    const double rate = static_cast<float>(dspInfo_->sampleRateInt);
    float* mag = magnitudeOutputFrame(0, slot);
    float* freq = frequencyOutputFrame(0, slot);
    for (uint32_t k = 0; k < half; ++k) {
        const double re = spectrum_[k];
        const double im = k == 0 ? -static_cast<double>(spectrum_[half]) : -static_cast<double>(spectrum_[half + k]);
        mag[k] = static_cast<float>(2.0 / n * std::sqrt(re * re + im * im));
        const double phase = std::atan2(im, re);
        const double delta = phase - previousPhase_[k] - k * 2.0 * spectralPi * hop / n;
        previousPhase_[k] = phase;
        const double deviation = principalPhase(delta);
        freq[k] = static_cast<float>((deviation * overlap / (2.0 * spectralPi) + k) * rate / n);
    }
    if (++frameCounter_ >= overlap)
        started_ = false;
}

void FFT::analyseSingle(uint32_t slot)
{
    const uint32_t n = dspInfo_->fftSize;
    const uint32_t half = n / 2;
    const uint32_t overlap = dspInfo_->fftOverlap;
    const float* advance = dspInfo_->binPhaseAdvance();
    const float* centre = dspInfo_->binFrequencies();
    const float toHertz = static_cast<float>(overlap / (2.0 * spectralPi) * static_cast<float>(dspInfo_->sampleRateInt) / n);
    const float scale = 2.0f / static_cast<float>(n);
    float* mag = magnitudeOutputFrame(0, slot);
    float* freq = frequencyOutputFrame(0, slot);
    float* ni = negatedImaginary_.data();
    ni[0] = -spectrum_[half];
    for (uint32_t k = 1; k < half; ++k)
        ni[k] = -spectrum_[half + k];
    const float* re = spectrum_.data();
    for (uint32_t k = 0; k < half; ++k)
        mag[k] = scale * std::sqrt(re[k] * re[k] + ni[k] * ni[k]);
    for (uint32_t k = 0; k < half; ++k) {
        const float phase = std::atan2(ni[k], re[k]);
        const float delta = phase - previousPhaseSingle_[k] - advance[k];
        previousPhaseSingle_[k] = phase;
        freq[k] = principalPhase(delta) * toHertz + centre[k];
    }
    if (++frameCounter_ >= overlap)
        frameCounter_ = 0;
}

}  // namespace taviro
