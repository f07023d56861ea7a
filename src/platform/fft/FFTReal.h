#pragma once
// Real-input FFT with a packed spectrum, over FFTW (single precision).
//
// Packed layout for a length N: f[0] .. f[N/2] are the real parts of bins
// 0 .. N/2, f[N/2 + k] (k = 1 .. N/2 - 1) the imaginary part of bin k.
// The forward transform is X(k) = sum x(n) e^(-2 pi i k n / N); the inverse
// is unscaled, so ifft(fft(x)) = N x (see rescale).
//
// Plans are made in the constructor, which must not run on the audio
// thread; the transforms themselves allocate nothing.
#include <cstddef>
#include <memory>

namespace taviro {

class FFTReal {
public:
    explicit FFTReal(long length);
    ~FFTReal();
    FFTReal(const FFTReal&) = delete;
    FFTReal& operator=(const FFTReal&) = delete;

    long getLength() const { return length_; }
    // Audio thread. input and output each hold length floats; may not alias.
    void do_fft(float* packedOut, const float* input) const;
    void do_ifft(const float* packedIn, float* output) const;
    // Divides every value by the length.
    void rescale(float* data) const;

private:
    struct Impl;
    long length_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace taviro
