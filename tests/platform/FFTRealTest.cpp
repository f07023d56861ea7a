// The real FFT against a direct DFT in double precision, for every FFT
// size the processing settings accept, forward and inverse, in the packed
// layout: real parts of bins 0 .. N/2 first, then the imaginary parts of
// bins 1 .. N/2 - 1 with the sign opposite to the textbook transform, and
// an inverse that is not scaled by 1 / N.
#include "platform/fft/FFTReal.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using taviro::FFTReal;

namespace {

constexpr double pi = 3.141592653589793238462643383279502884;

std::vector<float> noise(size_t n, uint32_t seed)
{
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(g);
    return v;
}

// The bins checked: every bin up to 256 points, else a spread of them
// (the direct sum costs N per bin) with both ends included.
std::vector<long> binsToCheck(long n)
{
    std::vector<long> bins;
    const long half = n / 2;
    if (n <= 256) {
        for (long k = 0; k <= half; ++k)
            bins.push_back(k);
        return bins;
    }
    for (long k : {0L, 1L, 2L, 3L, half - 2, half - 1, half})
        bins.push_back(k);
    for (long i = 1; i < 40; ++i)
        bins.push_back((half * i * 7919 / 40) % half);
    return bins;
}

struct Bin {
    double re, im;
};

Bin directBin(const std::vector<float>& x, long k)
{
    const long n = static_cast<long>(x.size());
    double re = 0.0, im = 0.0;
    for (long j = 0; j < n; ++j) {
        // The angle reduced modulo N first keeps it exact for large N.
        const double a = -2.0 * pi * static_cast<double>((k * j) % n) / static_cast<double>(n);
        re += x[static_cast<size_t>(j)] * std::cos(a);
        im += x[static_cast<size_t>(j)] * std::sin(a);
    }
    return {re, im};
}

class FFTRealSizes : public ::testing::TestWithParam<long> {};

TEST_P(FFTRealSizes, ForwardMatchesDirectTransformInPackedLayout)
{
    const long n = GetParam();
    const long half = n / 2;
    FFTReal fft(n);
    ASSERT_EQ(fft.getLength(), n);
    const std::vector<float> x = noise(static_cast<size_t>(n), static_cast<uint32_t>(n));
    std::vector<float> packed(static_cast<size_t>(n)), scratch(static_cast<size_t>(n) + 2);
    fft.do_fft(packed.data(), x.data(), scratch.data());
    // Float rounding of a transform grows like sqrt(N) log N on noise of
    // RMS 0.58: a bound relative to sqrt(N) holds at every size.
    const double tolerance = 2e-5 * std::sqrt(static_cast<double>(n)) * std::log2(static_cast<double>(n));
    for (long k : binsToCheck(n)) {
        const Bin want = directBin(x, k);
        EXPECT_NEAR(packed[static_cast<size_t>(k)], want.re, tolerance) << "N " << n << " real part of bin " << k;
        if (k > 0 && k < half)
            EXPECT_NEAR(-packed[static_cast<size_t>(half + k)], want.im, tolerance)
                << "N " << n << " imaginary part of bin " << k << " (stored negated)";
        else
            EXPECT_NEAR(want.im, 0.0, tolerance) << "N " << n << " bin " << k << " of a real signal is real";
    }
}

TEST_P(FFTRealSizes, InverseIsUnscaledSumOfThePackedSpectrum)
{
    const long n = GetParam();
    const long half = n / 2;
    FFTReal fft(n);
    // A spectrum with a few bins set, so the direct inverse is cheap:
    // x(j) = X0 + XN (-1)^j + 2 sum Re(X_k e^(2 pi i k j / N)).
    std::vector<float> packed(static_cast<size_t>(n), 0.0f), out(static_cast<size_t>(n)), scratch(static_cast<size_t>(n) + 2);
    struct Set {
        long k;
        double re, im;
    };
    const std::vector<Set> bins{{0, 0.75, 0.0}, {1, 0.5, -0.25}, {half / 3, -0.125, 0.375}, {half - 1, 0.25, 0.5},
                                {half, -0.5, 0.0}};
    for (const Set& b : bins) {
        packed[static_cast<size_t>(b.k)] += static_cast<float>(b.re);
        if (b.k > 0 && b.k < half)
            packed[static_cast<size_t>(half + b.k)] = static_cast<float>(-b.im);
    }
    const std::vector<float> before = packed;
    fft.do_ifft(packed.data(), out.data(), scratch.data());
    EXPECT_EQ(packed, before) << "the inverse must leave its input alone";
    const long step = n <= 1024 ? 1 : n / 997;
    for (long j = 0; j < n; j += step) {
        double want = 0.0;
        for (const Set& b : bins) {
            const double a = 2.0 * pi * static_cast<double>((b.k * j) % n) / static_cast<double>(n);
            if (b.k == 0 || b.k == half)
                want += b.re * std::cos(a);
            else
                want += 2.0 * (b.re * std::cos(a) - b.im * std::sin(a));
        }
        ASSERT_NEAR(out[static_cast<size_t>(j)], want, 2e-4 * std::log2(static_cast<double>(n)))
            << "N " << n << " sample " << j;
    }
}

TEST_P(FFTRealSizes, ForwardThenInverseGivesNTimesTheSignal)
{
    const long n = GetParam();
    FFTReal fft(n);
    const std::vector<float> x = noise(static_cast<size_t>(n), 7u + static_cast<uint32_t>(n));
    std::vector<float> packed(static_cast<size_t>(n)), back(static_cast<size_t>(n)), scratch(static_cast<size_t>(n) + 2);
    fft.do_fft(packed.data(), x.data(), scratch.data());
    fft.do_ifft(packed.data(), back.data(), scratch.data());
    fft.rescale(back.data());
    double worst = 0.0;
    for (long j = 0; j < n; ++j)
        worst = std::max(worst, std::fabs(static_cast<double>(back[static_cast<size_t>(j)]) - x[static_cast<size_t>(j)]));
    EXPECT_LT(worst, 1e-5 * std::log2(static_cast<double>(n))) << "N " << n;
}

std::vector<long> everyFFTSize()
{
    std::vector<long> sizes;
    for (long n = 32; n <= 131072; n *= 2)
        sizes.push_back(n);
    return sizes;
}

INSTANTIATE_TEST_SUITE_P(EveryFFTSize, FFTRealSizes, ::testing::ValuesIn(everyFFTSize()),
                         [](const ::testing::TestParamInfo<long>& info) { return "N" + std::to_string(info.param); });

TEST(FFTReal, OneObjectServesTwoCallersWithTheirOwnScratch)
{
    // Nothing of a transform is kept in the object: interleaved calls with
    // two scratch buffers give the results of separate calls.
    const long n = 512;
    FFTReal fft(n);
    const std::vector<float> a = noise(n, 1), b = noise(n, 2);
    std::vector<float> pa(n), pb(n), sa(n + 2), sb(n + 2), ra(n), rb(n), s(n + 2);
    fft.do_fft(pa.data(), a.data(), sa.data());
    fft.do_fft(pb.data(), b.data(), sb.data());
    fft.do_fft(ra.data(), a.data(), s.data());
    fft.do_fft(rb.data(), b.data(), s.data());
    EXPECT_EQ(pa, ra);
    EXPECT_EQ(pb, rb);
}

TEST(FFTReal, ArraysOffFFTWsAlignmentGiveTheSameTransform)
{
    // Every array one float off: the plans for any alignment (other
    // codelets, so equal up to rounding).
    const long n = 1024;
    FFTReal fft(n);
    std::vector<float> x = noise(n + 1, 3), packed(n + 1), packedOff(n + 1), back(n + 1), backOff(n + 1), s(n + 3);
    fft.do_fft(packed.data(), x.data(), s.data());
    fft.do_fft(packedOff.data() + 1, x.data() + 1, s.data() + 1);
    std::vector<float> shifted(x.begin() + 1, x.end()), direct(n), ds(n + 2);
    fft.do_fft(direct.data(), shifted.data(), ds.data());
    for (long k = 0; k < n; ++k)
        ASSERT_NEAR(packedOff[static_cast<size_t>(k) + 1], direct[static_cast<size_t>(k)], 1e-3f) << k;
    fft.do_ifft(direct.data(), back.data(), ds.data());
    fft.do_ifft(direct.data(), backOff.data() + 1, s.data() + 1);
    for (long j = 0; j < n; ++j)
        ASSERT_NEAR(backOff[static_cast<size_t>(j) + 1], back[static_cast<size_t>(j)], 1e-3f) << j;
}

// FFTW is opened at the first transform. Without it the failure is logged
// once, the transforms give zeros instead of touching missing plans, and
// the library named again is used by the next transform.
TEST(FFTReal, WithoutTheLibraryTransformsGiveZerosAndSayWhy)
{
    const long n = 256;
    const std::vector<float> x = noise(n, 4);
    std::vector<float> want(n), s(n + 2);
    {
        FFTReal fft(n);
        fft.do_fft(want.data(), x.data(), s.data());
        EXPECT_FALSE(FFTReal::setLibraryName("libnot-an-fft.so.0")) << "refused while a transform exists";
    }
    ASSERT_TRUE(FFTReal::setLibraryName("libnot-an-fft.so.0"));
    {
        taviro::test::LogCapture log;
        FFTReal a(n), b(n);
        std::vector<float> packed(n, 7.0f), back(n, 7.0f);
        a.do_fft(packed.data(), x.data(), s.data());
        b.do_ifft(x.data(), back.data(), s.data());
        EXPECT_EQ(packed, std::vector<float>(n, 0.0f));
        EXPECT_EQ(back, std::vector<float>(n, 0.0f));
        EXPECT_EQ(log.count("libnot-an-fft.so.0 could not be loaded"), 1u);
    }
    ASSERT_TRUE(FFTReal::setLibraryName("libfftw3f.so.3"));
    FFTReal fft(n);
    std::vector<float> packed(n);
    fft.do_fft(packed.data(), x.data(), s.data());
    EXPECT_EQ(packed, want);
}

}  // namespace
