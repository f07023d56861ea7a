#pragma once
// The processing settings every module reads: sample rate, block size, FFT
// size and overlap, and everything derived from them once (reciprocals,
// Nyquist, fade length and curve, analysis windows, bin tables, zero
// buffers). Built on the GUI thread, read-only afterwards (except
// `offline`), read without locks from any thread. Never fails: values off
// the accepted lists are replaced by fallbacks.
#include <cstdint>
#include <memory>
#include <vector>

namespace taviro {

class Clock;
class FFTReal;

// Processor features measured once per process.
struct ProcessorFeatures {
    bool mmx = false, sse = false, sse2 = false, sse3 = false, avx = false;
};
const ProcessorFeatures& processorFeatures();

enum class WindowKind : int { rectangular = 0, bartlett = 1, hamming = 2, hanning = 3, blackman = 4 };
constexpr int windowKindCount = 5;

class DSPInfo {
public:
    DSPInfo(int sampleRate, int blockSize, int fftSize, int fftOverlap, int fftHigherPrecision, bool ownsFFTAndClock);
    virtual ~DSPInfo();
    DSPInfo(const DSPInfo&) = delete;
    DSPInfo& operator=(const DSPInfo&) = delete;

    // The validation rules, usable before construction.
    static bool isAcceptedSampleRate(int rate);
    static int validSampleRate(int rate);
    static int validBlockSize(int size);  // logs nothing
    static int validFFTSize(int size);
    static int validOverlap(int overlap);

    double sampleRate;
    uint32_t sampleRateInt;
    double samplePeriod;
    double samplesPerMs;
    uint32_t blockSize;
    uint32_t blockBytes;
    double blockSeconds;
    double blockReciprocal;
    double nyquist;
    float nyquistFloat;
    uint32_t fadeLength;
    uint32_t fftSize;
    uint32_t binCount;
    uint32_t binBytes;
    uint32_t fftOverlap;
    uint32_t framesPerBlock;
    int32_t fftHigherPrecision;
    int32_t offline = 0;  // written by the owner
    // Written by the owner around a block that only carries frames held
    // back at a suspend: how many of its first frames are real (the rest
    // is padding that modules recording their input leave out); 0 in every
    // other block.
    uint32_t heldFramesOnly = 0;

    const float* binFrequencies() const { return binFrequencies_.data(); }
    const float* binPhaseAdvance() const { return binPhaseAdvance_.data(); }
    const float* window(int kind) const { return windows_[static_cast<size_t>(kind)].data(); }
    const double* windowDouble(int kind) const { return windowsDouble_[static_cast<size_t>(kind)].data(); }
    // Quarter-sine fade of fadeLength entries rising from 0 towards 1.
    const double* fadeCurve() const { return fadeCurve_.data(); }
    const float* silentBlock() const { return silentBlock_.data(); }
    const float* silentFrame() const { return silentFrame_.data(); }

    float step512;
    double step512Double;
    float step65536;
    uint8_t hasMMX = 0, hasSSE = 0, hasSSE2 = 0, hasSSE3 = 0, hasAVX = 0;
    uint8_t vectorAllowed = 0;

    FFTReal* fft() const { return fft_.get(); }
    Clock* clock() const { return clock_.get(); }

private:
    std::vector<float> binFrequencies_;
    std::vector<float> binPhaseAdvance_;
    std::vector<float> windows_[windowKindCount];
    std::vector<double> windowsDouble_[windowKindCount];
    std::vector<double> fadeCurve_;
    std::vector<float> silentBlock_;
    std::vector<float> silentFrame_;
    std::unique_ptr<FFTReal> fft_;
    std::unique_ptr<Clock> clock_;
};

}  // namespace taviro
