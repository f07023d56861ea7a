#include "platform/fft/FFTReal.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>

namespace taviro {
namespace {
// FFTW's planner is not thread-safe.
std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}
}  // namespace

struct FFTReal::Impl {
    float* work = nullptr;  // half-complex scratch
    float* work2 = nullptr;
    fftwf_plan forward = nullptr;
    fftwf_plan backward = nullptr;
};

FFTReal::FFTReal(long length) : length_(length < 2 ? 2 : length), impl_(std::make_unique<Impl>())
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    impl_->work = fftwf_alloc_real(static_cast<size_t>(length_));
    impl_->work2 = fftwf_alloc_real(static_cast<size_t>(length_));
    std::memset(impl_->work, 0, sizeof(float) * static_cast<size_t>(length_));
    std::memset(impl_->work2, 0, sizeof(float) * static_cast<size_t>(length_));
    impl_->forward = fftwf_plan_r2r_1d(static_cast<int>(length_), impl_->work, impl_->work2, FFTW_R2HC, FFTW_ESTIMATE);
    impl_->backward = fftwf_plan_r2r_1d(static_cast<int>(length_), impl_->work, impl_->work2, FFTW_HC2R, FFTW_ESTIMATE);
}

FFTReal::~FFTReal()
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    fftwf_destroy_plan(impl_->forward);
    fftwf_destroy_plan(impl_->backward);
    fftwf_free(impl_->work);
    fftwf_free(impl_->work2);
}

void FFTReal::do_fft(float* packedOut, const float* input) const
{
    // FFTW half-complex: r0 .. r(N/2), then i((N+1)/2 - 1) .. i1 (descending).
    std::memcpy(impl_->work, input, sizeof(float) * static_cast<size_t>(length_));
    fftwf_execute(impl_->forward);
    const long half = length_ / 2;
    for (long k = 0; k <= half; ++k)
        packedOut[k] = impl_->work2[k];
    for (long k = 1; k < half; ++k)
        packedOut[half + k] = impl_->work2[length_ - k];
}

void FFTReal::do_ifft(const float* packedIn, float* output) const
{
    const long half = length_ / 2;
    float* hc = impl_->work;
    for (long k = 0; k <= half; ++k)
        hc[k] = packedIn[k];
    for (long k = 1; k < half; ++k)
        hc[length_ - k] = packedIn[half + k];
    fftwf_execute(impl_->backward);
    std::memcpy(output, impl_->work2, sizeof(float) * static_cast<size_t>(length_));
}

void FFTReal::rescale(float* data) const
{
    const float scale = 1.0f / static_cast<float>(length_);
    for (long i = 0; i < length_; ++i)
        data[i] *= scale;
}

}  // namespace taviro
