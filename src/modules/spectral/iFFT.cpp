#include "modules/spectral/iFFT.h"

#include "core/DSPInfo.h"
#include "modules/spectral/SpectralMath.h"
#include "modules/spectral/StreamLoss.h"
#include "platform/fft/FFTReal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace taviro {

iFFT::iFFT()
{
    setTypeId("com.taviro.iFFT");
    assignName("iFFT");
    mutablePortCounts().frequencyIn = 1;
    mutablePortCounts().magnitudeIn = 1;
    mutablePortCounts().sampleOut = 1;
}

iFFT::~iFFT() = default;

void iFFT::allocate()
{
    const size_t n = dspInfo_->fftSize;
    const size_t m = dspInfo_->binCount;
    magnitudeFrame_.assign(n, 0.0f);
    frequencyFrame_.assign(n, 0.0f);
    spectrum_.assign(n, 0.0f);
    inverseFrame_.assign(n, 0.0f);
    overlapBuffer_.assign(2 * n, 0.0f);
    outputRing_.assign(n, 0.0f);
    scratch_.assign(n + 2, 0.0f);
    synthesisPhase_.assign(m, 0.0);
    synthesisPhaseSingle_.assign(m, 0.0f);
    writePosition_ = readPosition_ = frameCounter_ = 0;
    started_ = cycleStart_ = frameDue_ = false;
}

void iFFT::reset()
{
    std::fill(synthesisPhase_.begin(), synthesisPhase_.end(), 0.0);
    std::fill(synthesisPhaseSingle_.begin(), synthesisPhaseSingle_.end(), 0.0f);
    std::fill(overlapBuffer_.begin(), overlapBuffer_.end(), 0.0f);
    std::fill(outputRing_.begin(), outputRing_.end(), 0.0f);
    std::fill(inverseFrame_.begin(), inverseFrame_.end(), 0.0f);
    started_ = cycleStart_ = frameDue_ = false;
    frameCounter_ = readPosition_ = writePosition_ = 0;
}

void iFFT::connectionChanged(int direction, unsigned port, bool disconnected)
{
    if (disconnected && streamLost(*this, direction, port, 0))
        reset();
}

void iFFT::clockTick(uint64_t position, bool preBlock)
{
    if (!preBlock || !followsProcessedBlock(position, started_))
        return;
    const uint32_t n = dspInfo_->fftSize;
    const uint32_t hop = n / dspInfo_->fftOverlap;
    if (position % n == 0) {
        cycleStart_ = started_ = frameDue_ = true;
        frameCounter_ = readPosition_ = writePosition_ = 0;
    } else if (position % hop == 0 && started_) {
        frameDue_ = true;
    }
}

void iFFT::process()
{
    lastProcessedPosition_ = getCurrentCycle();
    if ((cycleStart_ || started_) && frameDue_)
        for (uint32_t i = 0; i < dspInfo_->framesPerBlock; ++i)
            synthesise(i);
    frameDue_ = cycleStart_ = false;
    const uint32_t n = dspInfo_->fftSize;
    float* out = sampleOutput(0);
    for (uint32_t i = 0; i < dspInfo_->blockSize; ++i) {
        if (readPosition_ >= n)
            readPosition_ = 0;
        out[i] = outputRing_[readPosition_++];
    }
}

void iFFT::synthesise(uint32_t slot)
{
    const uint32_t n = dspInfo_->fftSize;
    const uint32_t m = dspInfo_->binCount;
    const uint32_t overlap = dspInfo_->fftOverlap;
    const uint32_t hop = n / overlap;
    const float rateFloat = static_cast<float>(dspInfo_->sampleRateInt);
    std::memcpy(magnitudeFrame_.data(), magnitudeInputFrame(0, slot), sizeof(float) * m);
    std::memcpy(frequencyFrame_.data(), frequencyInputFrame(0, slot), sizeof(float) * m);
    float* mag = magnitudeFrame_.data();
    float* freq = frequencyFrame_.data();
    for (uint32_t k = 1; k < m; ++k)
        if (!(freq[k] != 0.0f) || freq[k] != freq[k]) {
            mag[k] = 0.0f;
            freq[k] = 0.0f;
        }
    ++frameCounter_;
    const uint32_t half = n / 2;
    if (doublePrecision_) {
        const double hopOverN = static_cast<double>(hop) / n;
        const double rateOverN = static_cast<double>(rateFloat) / n;
        const double toPhase = (static_cast<double>(n) / rateFloat) * 2.0 * spectralPi / overlap;
        for (uint32_t k = 0; k < m; ++k) {
            const double p = synthesisPhase_[k] + k * 2.0 * spectralPi * hopOverN + (freq[k] - k * rateOverN) * toPhase;
            // Kept within one turn (same sine and cosine); a frequency that
            // is not a number restarts the phase instead of poisoning it.
            synthesisPhase_[k] = wrappedPhase(p);
            const double a = static_cast<double>(mag[k]) * n;
            spectrum_[k] = static_cast<float>(std::cos(synthesisPhase_[k]) * a);
            spectrum_[half + k] = static_cast<float>(-std::sin(synthesisPhase_[k]) * a);
        }
    } else {
        const float* centre = dspInfo_->binFrequencies();
        const float* advance = dspInfo_->binPhaseAdvance();
        const float toPhase = static_cast<float>((static_cast<double>(n) / rateFloat) * 2.0 * spectralPi / overlap);
        const float nf = static_cast<float>(n);
        for (uint32_t k = 0; k < m; ++k) {
            synthesisPhaseSingle_[k] =
                wrappedPhase(synthesisPhaseSingle_[k] + (freq[k] - centre[k]) * toPhase + advance[k]);
            const float a = mag[k] * nf;
            spectrum_[k] = std::cos(synthesisPhaseSingle_[k]) * a;
            spectrum_[half + k] = -std::sin(synthesisPhaseSingle_[k]) * a;
        }
    }
    fft_->do_ifft(spectrum_.data(), inverseFrame_.data(), scratch_.data());
    const float* window = currentWindow();
    const float weight = (1.0f / static_cast<float>(n)) * (2.0f / static_cast<float>(overlap));
    for (uint32_t i = 0; i < n; ++i)
        overlapBuffer_[i] += inverseFrame_[i] * weight * window[i];
    // A frame never writes past the ring; more frames than the period holds
    // only happen with inconsistent settings.
    if (writePosition_ + hop <= n)
        std::memcpy(outputRing_.data() + writePosition_, overlapBuffer_.data(), sizeof(float) * hop);
    writePosition_ += hop;
    std::memmove(overlapBuffer_.data(), overlapBuffer_.data() + hop, sizeof(float) * n);
    if (frameCounter_ >= overlap)
        writePosition_ = frameCounter_ = 0;
}

}  // namespace taviro
