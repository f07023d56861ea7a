#include "platform/fft/FFTReal.h"

#include "base/Log.h"
#include "base/SystemLibrary.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>
#include <string>

namespace taviro {
namespace {
// FFTW's planner is not thread-safe (executing plans is). The lock also
// guards the library's loading below.
std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

// FFTW, opened when the first transform is made: most layouts have no
// spectral module and need not pay for loading it.
struct Library {
    void* handle = nullptr;
    decltype(&fftwf_alignment_of) alignment_of = nullptr;
    decltype(&fftwf_alloc_real) alloc_real = nullptr;
    decltype(&fftwf_alloc_complex) alloc_complex = nullptr;
    decltype(&fftwf_free) free = nullptr;
    decltype(&fftwf_plan_dft_r2c_1d) plan_r2c = nullptr;
    decltype(&fftwf_plan_dft_c2r_1d) plan_c2r = nullptr;
    decltype(&fftwf_destroy_plan) destroy_plan = nullptr;
    decltype(&fftwf_execute_dft_r2c) execute_r2c = nullptr;
    decltype(&fftwf_execute_dft_c2r) execute_c2r = nullptr;
};

struct LibraryState {
    std::string name = "libfftw3f.so.3";
    bool tried = false;
    Library library;
    int transforms = 0;  // FFTReal objects alive
};

LibraryState& state()
{
    static LibraryState s;
    return s;
}

// With the planner lock held. Null when the library cannot be used.
const Library* library()
{
    LibraryState& s = state();
    if (!s.tried) {
        s.tried = true;
        Library l;
        SystemLibrary lib("FFT", "spectral transforms give silence");
        if (!lib.open(s.name))
            return nullptr;
        const bool bound = lib.bind("fftwf_alignment_of", l.alignment_of) &&
                           lib.bind("fftwf_alloc_real", l.alloc_real) &&
                           lib.bind("fftwf_alloc_complex", l.alloc_complex) && lib.bind("fftwf_free", l.free) &&
                           lib.bind("fftwf_plan_dft_r2c_1d", l.plan_r2c) &&
                           lib.bind("fftwf_plan_dft_c2r_1d", l.plan_c2r) &&
                           lib.bind("fftwf_destroy_plan", l.destroy_plan) &&
                           lib.bind("fftwf_execute_dft_r2c", l.execute_r2c) &&
                           lib.bind("fftwf_execute_dft_c2r", l.execute_c2r);
        if (!lib.finish(bound))
            return nullptr;
        l.handle = lib.handle();
        s.library = l;
    }
    return s.library.handle ? &s.library : nullptr;
}
}  // namespace

struct FFTReal::Impl {
    // Null without the library: the transforms then give silence.
    const Library* fftw = nullptr;
    // SIMD plans for arrays on FFTW's alignment (what the allocator gives
    // vectors here), and plans for any other arrays.
    fftwf_plan forward = nullptr, backward = nullptr;
    fftwf_plan forwardUnaligned = nullptr, backwardUnaligned = nullptr;

    bool aligned(const void* a, const void* b) const
    {
        return fftw->alignment_of(static_cast<float*>(const_cast<void*>(a))) == 0 &&
               fftw->alignment_of(static_cast<float*>(const_cast<void*>(b))) == 0;
    }
};

bool FFTReal::setLibraryName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    LibraryState& s = state();
    if (s.transforms > 0)
        return false;
    // A library once opened stays: its own caches live in it.
    s.library = {};
    s.tried = false;
    s.name = name;
    return true;
}

FFTReal::FFTReal(long length) : length_(length < 2 ? 2 : length), impl_(std::make_unique<Impl>())
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    ++state().transforms;
    const Library* fftw = library();
    impl_->fftw = fftw;
    if (!fftw)
        return;
    const size_t n = static_cast<size_t>(length_);
    float* real = fftw->alloc_real(n);
    fftwf_complex* complex = fftw->alloc_complex(n / 2 + 1);
    // Complex half spectra rather than FFTW's half-complex r2r kinds: its
    // half-complex inverse allocates a buffer at every execution.
    const int len = static_cast<int>(length_);
    impl_->forward = fftw->plan_r2c(len, real, complex, FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
    impl_->backward = fftw->plan_c2r(len, complex, real, FFTW_ESTIMATE);
    impl_->forwardUnaligned = fftw->plan_r2c(len, real, complex, FFTW_ESTIMATE | FFTW_UNALIGNED | FFTW_PRESERVE_INPUT);
    impl_->backwardUnaligned = fftw->plan_c2r(len, complex, real, FFTW_ESTIMATE | FFTW_UNALIGNED);
    fftw->free(real);
    fftw->free(complex);
}

FFTReal::~FFTReal()
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    --state().transforms;
    if (const Library* fftw = impl_->fftw) {
        fftw->destroy_plan(impl_->forward);
        fftw->destroy_plan(impl_->backward);
        fftw->destroy_plan(impl_->forwardUnaligned);
        fftw->destroy_plan(impl_->backwardUnaligned);
    }
}

void FFTReal::do_fft(float* packedOut, const float* input, float* scratch) const
{
    const Impl& impl = *impl_;
    if (!impl.fftw) {
        std::memset(packedOut, 0, sizeof(float) * static_cast<size_t>(length_));
        return;
    }
    // scratch holds bins 0 .. N/2 as (re, im) pairs.
    impl.fftw->execute_r2c(impl.aligned(input, scratch) ? impl.forward : impl.forwardUnaligned,
                           const_cast<float*>(input), reinterpret_cast<fftwf_complex*>(scratch));
    const long half = length_ / 2;
    for (long k = 0; k <= half; ++k)
        packedOut[k] = scratch[2 * k];
    for (long k = 1; k < half; ++k)
        packedOut[half + k] = -scratch[2 * k + 1];
}

void FFTReal::do_ifft(const float* packedIn, float* output, float* scratch) const
{
    const Impl& impl = *impl_;
    if (!impl.fftw) {
        std::memset(output, 0, sizeof(float) * static_cast<size_t>(length_));
        return;
    }
    const long half = length_ / 2;
    scratch[0] = packedIn[0];
    scratch[1] = 0.0f;
    for (long k = 1; k < half; ++k) {
        scratch[2 * k] = packedIn[k];
        scratch[2 * k + 1] = -packedIn[half + k];
    }
    scratch[2 * half] = packedIn[half];
    scratch[2 * half + 1] = 0.0f;
    // The inverse plan may overwrite its input, which is the scratch.
    impl.fftw->execute_c2r(impl.aligned(scratch, output) ? impl.backward : impl.backwardUnaligned,
                           reinterpret_cast<fftwf_complex*>(scratch), output);
}

void FFTReal::rescale(float* data) const
{
    const float scale = 1.0f / static_cast<float>(length_);
    for (long i = 0; i < length_; ++i)
        data[i] *= scale;
}

}  // namespace taviro
