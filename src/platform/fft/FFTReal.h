#pragma once
// Real-input FFT with a packed spectrum, over FFTW (single precision).
//
// Packed layout for a length N: f[0] .. f[N/2] are the real parts of bins
// 0 .. N/2, f[N/2 + k] (k = 1 .. N/2 - 1) the imaginary part of bin k with
// the sign opposite to X(k) = sum x(n) e^(-2 pi i k n / N): a caller reads
// Im X(k) as -f[N/2 + k]. The inverse takes the same layout and is
// unscaled, so ifft(fft(x)) = N x (see rescale).
//
// Plans are made in the constructor, which must not run on the audio
// thread. The first constructor opens FFTW; without it (logged) the
// transforms give zeros. The transforms allocate nothing and keep no state of their own:
// one object may serve several callers at once, each with its own scratch.
#include <cstddef>
#include <memory>
#include <string>

namespace taviro {

class FFTReal {
public:
    // length: a power of two, at least 2 (smaller values become 2).
    explicit FFTReal(long length);
    ~FFTReal();
    FFTReal(const FFTReal&) = delete;
    FFTReal& operator=(const FFTReal&) = delete;

    long getLength() const { return length_; }
    // Floats a caller's scratch must hold: length + 2.
    long scratchSize() const { return length_ + 2; }
    // Any thread. input and packedOut hold length floats, scratch
    // scratchSize(); none may alias; scratch is the caller's and is
    // overwritten.
    void do_fft(float* packedOut, const float* input, float* scratch) const;
    // packedIn is left as it was.
    void do_ifft(const float* packedIn, float* output, float* scratch) const;
    // Divides every value by the length.
    void rescale(float* data) const;

    // The FFTW library opened at the next first use (tests); refused (false)
    // while a transform exists.
    static bool setLibraryName(const std::string& name);

private:
    struct Impl;
    long length_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace taviro
