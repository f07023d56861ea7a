// The analysis and resynthesis modules: frame timing and slots at several
// block sizes, FFT sizes and overlaps; magnitudes and the packed bin 0
// against a direct DFT; phase-vocoder frequencies; the FFT -> iFFT chain
// against a numpy reference written from the formulas (level and latency).
#include "SpectralTestSupport.h"
#include "modules/spectral/FFT.h"
#include "modules/spectral/SpectralGates.h"
#include "modules/spectral/iFFT.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace taviro;
using namespace taviro::test;

namespace {

constexpr double pi = 3.141592653589793;

// An FFT with the rectangular window analysing a constant level of 1.
struct ConstantAnalysis {
    explicit ConstantAnalysis(SpectralRig& rig) : fft(rig.add<FFT>())
    {
        Harness::set(fft, FFT::windowTypeId, 0);
        source = rig.add<SignalSource>(std::vector<float>{}, 1.0f);
        rig.link(source, 0, fft, 0);
    }
    FFT* fft;
    SignalSource* source;
};

// Direct DFT magnitude of bin k of a windowed segment, with bin 0 packing
// the Nyquist bin as its imaginary part: 2 / N |X|.
double directMagnitude(const std::vector<double>& seg, long k)
{
    const long n = static_cast<long>(seg.size());
    double re = 0.0, im = 0.0;
    for (long j = 0; j < n; ++j) {
        const double a = -2.0 * pi * static_cast<double>((k * j) % n) / n;
        re += seg[static_cast<size_t>(j)] * std::cos(a);
        im += seg[static_cast<size_t>(j)] * std::sin(a);
    }
    if (k == 0) {
        double nyquist = 0.0;
        for (long j = 0; j < n; ++j)
            nyquist += seg[static_cast<size_t>(j)] * (j % 2 ? -1.0 : 1.0);
        im = -nyquist;
    }
    return 2.0 / n * std::sqrt(re * re + im * im);
}

struct Timing {
    int block, fftSetting, overlap;
    uint32_t fftSize, hop, slots;
};

class FFTTiming : public ::testing::TestWithParam<Timing> {};

TEST_P(FFTTiming, FramesCompleteEveryHopIntoTheBlocksSlots)
{
    const Timing t = GetParam();
    SpectralRig rig(44100, t.block, t.fftSetting, t.overlap);
    ASSERT_EQ(rig.dsp().fftSize, t.fftSize);
    ASSERT_EQ(rig.dsp().fftSize / rig.dsp().fftOverlap, t.hop);
    ASSERT_EQ(rig.dsp().framesPerBlock, t.slots);
    const uint32_t n = t.fftSize, hop = t.hop, block = rig.dsp().blockSize;
    std::vector<float> input(20 * n);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(0.3 * std::sin(0.0123 * i) + 0.2 * std::cos(0.377 * i) + 1e-4 * i);
    auto* fft = rig.add<FFT>();
    Harness::set(fft, FFT::windowTypeId, 0);
    auto* src = rig.add<SignalSource>(input);
    rig.link(src, 0, fft, 0);
    std::vector<float> previous(n / 2, 0.0f);
    uint64_t completed = 0;
    for (uint32_t b = 0; b < 8 * n / block; ++b) {
        rig.block(fft, 1);
        const uint64_t end = static_cast<uint64_t>(b + 1) * block;
        uint32_t slot = 0;
        for (; (completed + 1) * hop <= end; ++completed, ++slot) {
            ASSERT_LT(slot, t.slots) << "block " << b;
            const uint64_t stop = (completed + 1) * hop;
            std::vector<double> seg(n, 0.0);
            for (uint32_t j = 0; j < n; ++j) {
                const int64_t s = static_cast<int64_t>(stop) - n + j;
                seg[j] = s < 0 ? 0.0 : input[static_cast<size_t>(s)];
            }
            const float* mag = fft->magnitudeOutputFrame(0, slot);
            for (long k : {0L, 1L, 5L, static_cast<long>(n / 2 - 1)})
                ASSERT_NEAR(mag[k], directMagnitude(seg, k), 2e-5)
                    << "frame ending at " << stop << ", slot " << slot << ", bin " << k;
            previous.assign(mag, mag + n / 2);
        }
        if (slot == 0) {
            // No frame completed: the slot carries the last one again.
            EXPECT_EQ(rig.frame(fft->magnitudeOutputFrame(0, 0)), previous) << "block " << b;
        }
    }
    EXPECT_EQ(completed, 8ull * n / hop);
}

INSTANTIATE_TEST_SUITE_P(Settings, FFTTiming,
                         ::testing::Values(Timing{512, 256, 2, 512, 256, 2}, Timing{128, 2048, 4, 2048, 512, 1},
                                           Timing{256, 1024, 4, 1024, 256, 1}, Timing{64, 512, 1, 512, 512, 1},
                                           Timing{512, 512, 8, 512, 64, 8}, Timing{32, 32, 2, 32, 16, 2}));

TEST(FFT, ConstantInputWithRectangularWindowGivesBinZeroMagnitudeTwo)
{
    SpectralRig rig(44100, 256, 1024, 4);
    auto* fft = ConstantAnalysis(rig).fft;
    // The first frame after a reset holds a quarter of the window.
    rig.block(fft, 1);
    EXPECT_NEAR(fft->magnitudeOutputFrame(0, 0)[0], 0.5f, 1e-5f);
    for (int b = 0; b < 3; ++b)
        rig.block(fft, 1);
    EXPECT_NEAR(fft->magnitudeOutputFrame(0, 0)[0], 2.0f, 1e-5f);
    EXPECT_NEAR(fft->frequencyOutputFrame(0, 0)[0], 0.0f, 1e-3f);
}

TEST(FFT, SilenceGivesThePhaseVocoderFrequenciesOfAZeroPhaseAdvance)
{
    for (int precision : {0, 1}) {
        SpectralRig rig(44100, 512, 512, 2, precision);
        auto* fft = rig.add<FFT>();
        for (int b = 0; b < 3; ++b)
            rig.block(fft, 1);
        const float* freq = fft->frequencyOutputFrame(0, 1);
        const float* mag = fft->magnitudeOutputFrame(0, 1);
        for (uint32_t k = 0; k < 256; ++k) {
            EXPECT_EQ(mag[k], 0.0f);
            const double want = (k % 2 ? k + 1 : k) * 44100.0 / 512;
            ASSERT_NEAR(freq[k], want, 0.05) << "bin " << k << " precision " << precision;
        }
    }
}

TEST(FFT, SineAtABinCentreShowsThatFrequencyInEveryWindowAndPrecision)
{
    for (int precision : {0, 1})
        for (int window = 0; window < 5; ++window) {
            SpectralRig rig(48000, 128, 1024, 4, precision);
            const uint32_t bin = 37;
            const double f = bin * 48000.0 / 1024;
            std::vector<float> sine(16384);
            for (size_t i = 0; i < sine.size(); ++i)
                sine[i] = static_cast<float>(0.5 * std::sin(2 * pi * f * i / 48000.0));
            auto* fft = rig.add<FFT>();
            Harness::set(fft, FFT::windowTypeId, window);
            rig.link(rig.add<SignalSource>(sine), 0, fft, 0);
            for (int b = 0; b < 48; ++b)
                rig.block(fft, 1);
            EXPECT_NEAR(fft->frequencyOutputFrame(0, 0)[bin], f, 0.05) << "window " << window << " precision " << precision;
            EXPECT_EQ(fft->usesDoublePrecision(), precision != 0);
        }
}

TEST(FFT, ModuleCreatedMidStreamStartsAtTheNextMultipleOfTheFFTSize)
{
    SpectralRig rig(44100, 512, 1024, 2);
    rig.context.cycle = 5120;
    auto* fft = ConstantAnalysis(rig).fft;
    rig.block(fft, 1);  // 5120: a gap (nothing processed before)
    rig.block(fft, 1);  // 5632: not a multiple of 1024
    EXPECT_EQ(fft->magnitudeOutputFrame(0, 0)[0], 0.0f);
    rig.block(fft, 1);  // 6144: the period starts, the first frame completes after a hop
    EXPECT_NEAR(fft->magnitudeOutputFrame(0, 0)[0], 1.0f, 1e-5f);
}

TEST(FFT, ResetRestartsTheAnalysisAndReturnsToFalse)
{
    SpectralRig rig(44100, 256, 1024, 4);
    auto* fft = ConstantAnalysis(rig).fft;
    for (int b = 0; b < 6; ++b)
        rig.block(fft, 1);
    EXPECT_NEAR(fft->magnitudeOutputFrame(0, 0)[0], 2.0f, 1e-5f);
    Harness::setBool(fft, FFT::resetId, true);
    bool on = true;
    rig.block(fft, 1);  // 1536: reset, then waits for 2048
    fft->getParameter(FFT::resetId)->getValue(on);
    EXPECT_FALSE(on);
    EXPECT_FALSE(fft->getParameter(FFT::resetId)->isSaveable());
    EXPECT_NEAR(fft->magnitudeOutputFrame(0, 0)[0], 2.0f, 1e-5f) << "idle: the output keeps its frame";
    rig.block(fft, 1);  // 1792
    rig.block(fft, 1);  // 2048: a new period from an empty window
    EXPECT_NEAR(fft->magnitudeOutputFrame(0, 0)[0], 0.5f, 1e-5f);
}

TEST(FFT, PositionGoingBackResetsAndResumesOnABoundary)
{
    SpectralRig rig(44100, 256, 1024, 4);
    auto* fft = ConstantAnalysis(rig).fft;
    for (int b = 0; b < 6; ++b)
        rig.block(fft, 1);
    rig.context.cycle = 256;  // a host loop
    rig.block(fft, 1);        // a gap: reset, nothing analysed
    rig.block(fft, 1);        // 512
    rig.block(fft, 1);        // 768
    rig.block(fft, 1);        // 1024: starts again from an empty window
    EXPECT_NEAR(fft->magnitudeOutputFrame(0, 0)[0], 0.5f, 1e-5f);
}

TEST(FFT, LosingTheAudioInputOrBothOutputsResetsButOneOutputDoesNot)
{
    SpectralRig rig(44100, 256, 1024, 4);
    const ConstantAnalysis analysis(rig);
    auto* fft = analysis.fft;
    auto* src = analysis.source;
    auto* freqSink = rig.add<FrequencyGate>();
    auto* magSink = rig.add<MagnitudeGate>();
    rig.link(fft, 0, freqSink, 0);
    rig.link(fft, 1, magSink, 0);
    auto level = [&] { return fft->magnitudeOutputFrame(0, 0)[0]; };
    for (int b = 0; b < 6; ++b)
        rig.block(fft, 1);  // up to 1536
    ASSERT_NEAR(level(), 2.0f, 1e-5f);
    ASSERT_TRUE(rig.root.unlinkModlets({fft->uniqueName(), 0, freqSink->uniqueName(), 0}, false));
    rig.block(fft, 1);  // 1536 .. 1792: still running on a full window
    rig.block(fft, 1);
    EXPECT_NEAR(level(), 2.0f, 1e-5f);
    ASSERT_TRUE(rig.root.unlinkModlets({fft->uniqueName(), 1, magSink->uniqueName(), 0}, false));
    rig.block(fft, 1);  // 2048: a period from an empty window
    EXPECT_NEAR(level(), 0.5f, 1e-5f);
    for (int b = 0; b < 4; ++b)
        rig.block(fft, 1);
    ASSERT_TRUE(rig.root.unlinkModlets({src->uniqueName(), 0, fft->uniqueName(), 0}, false));
    rig.link(src, 0, fft, 0);  // connecting never resets; the loss did
    rig.block(fft, 1);         // 3328: waits for 4096
    rig.block(fft, 1);
    rig.block(fft, 1);
    rig.block(fft, 1);  // 4096
    EXPECT_NEAR(level(), 0.5f, 1e-5f);
}

TEST(iFFT, LosingTheOutputOrBothInputsSilencesAtOnceButOneInputDoesNot)
{
    SpectralRig rig(44100, 256, 1024, 1);
    auto* src = rig.add<FrameSource>([](uint64_t, uint32_t, float* freq, float* mag) {
        std::fill(freq, freq + 512, 0.0f);
        std::fill(mag, mag + 512, 0.0f);
        mag[0] = 0.25f;
    });
    auto* ifft = rig.add<iFFT>();
    Harness::set(ifft, iFFT::windowTypeId, 0);
    rig.link(src, 0, ifft, 0);
    rig.link(src, 1, ifft, 1);
    auto last = [&] {
        rig.context.pullSample(ifft, 0);
        const float v = ifft->sampleOutput(0)[100];
        rig.context.advance();
        return v;
    };
    for (int b = 0; b < 5; ++b)
        last();
    EXPECT_NEAR(last(), 0.5f, 1e-6f);  // 1280, mid-period
    ASSERT_TRUE(rig.root.unlinkModlets({src->uniqueName(), 1, ifft->uniqueName(), 1}, false));
    EXPECT_NEAR(last(), 0.5f, 1e-6f) << "one input left: the ring plays on";
    ASSERT_TRUE(rig.root.unlinkModlets({src->uniqueName(), 0, ifft->uniqueName(), 0}, false));
    EXPECT_EQ(last(), 0.0f) << "both inputs gone: reset";
}

// FFT -> iFFT against the reference.
struct ChainCase {
    int block, fft, overlap, window;
};

class Chain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(Chain, ResynthesisMatchesTheReferenceInLevelAndLatency)
{
    const ChainCase c = GetParam();
    TempDir dir;
    for (int precision : {1, 0}) {
        SpectralRig rig(44100, c.block, c.fft, c.overlap, precision);
        const uint32_t n = rig.dsp().fftSize;
        std::vector<float> input(10 * n);
        std::mt19937 g(5);
        std::normal_distribution<float> d(0.0f, 0.02f);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<float>(0.4 * std::sin(2 * pi * 1000.5 * i / 44100) +
                                          0.2 * std::sin(2 * pi * 3333.0 * i / 44100 + 1.0)) + d(g);
        auto* fft = rig.add<FFT>();
        auto* ifft = rig.add<iFFT>();
        Harness::set(fft, FFT::windowTypeId, c.window);
        Harness::set(ifft, iFFT::windowTypeId, c.window);
        rig.link(rig.add<SignalSource>(input), 0, fft, 0);
        rig.link(fft, 0, ifft, 0);
        rig.link(fft, 1, ifft, 1);
        const std::vector<float> out = rig.render(ifft, input.size());
        writeFloats(dir.file("in.f32"), input);
        std::string log;
        ASSERT_EQ(runPython(referenceScript("phase_vocoder_reference.py"),
                            {"chain", "44100", std::to_string(n), std::to_string(c.overlap), std::to_string(c.block),
                             std::to_string(c.window), dir.file("in.f32"), dir.file("want.f32")},
                            log),
                  0)
            << log;
        const std::vector<float> want = readFloats(dir.file("want.f32"));
        ASSERT_EQ(want.size(), out.size());
        double peak = 0.0, worst = 0.0;
        size_t at = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            peak = std::max(peak, std::fabs(static_cast<double>(want[i])));
            const double e = std::fabs(static_cast<double>(want[i]) - out[i]);
            if (e > worst) {
                worst = e;
                at = i;
            }
        }
        ASSERT_GT(peak, 0.1);
        // The single-precision variant accumulates float phases.
        EXPECT_LT(worst, (precision ? 2e-4 : 2e-2) * peak)
            << "precision " << precision << ": sample " << at << " is " << out[at] << ", the reference " << want[at];
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, Chain,
                         ::testing::Values(ChainCase{64, 512, 2, 3}, ChainCase{256, 1024, 4, 2}, ChainCase{128, 2048, 4, 4},
                                           ChainCase{512, 512, 1, 0}, ChainCase{512, 512, 4, 3}, ChainCase{512, 4096, 8, 1},
                                           ChainCase{32, 256, 8, 3}));

TEST(Chain, ConstantThroughRectangularWindowComesOutFourTimesAfterTheLatency)
{
    // Hop longer than a block: heard N samples later; hop equal to the
    // block: N - H = 0 samples later.
    struct Case {
        int block, fft;
        size_t latency;
    };
    for (const Case c : {Case{64, 512, 512}, Case{512, 512, 0}}) {
        SpectralRig rig(44100, c.block, c.fft, 1);
        auto* fft = rig.add<FFT>();
        auto* ifft = rig.add<iFFT>();
        Harness::set(fft, FFT::windowTypeId, 0);
        Harness::set(ifft, iFFT::windowTypeId, 0);
        rig.link(rig.add<SignalSource>(std::vector<float>{}, 0.25f), 0, fft, 0);
        rig.link(fft, 0, ifft, 0);
        rig.link(fft, 1, ifft, 1);
        const std::vector<float> out = rig.render(ifft, 4096);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], i < c.latency ? 0.0f : 1.0f, 1e-5f) << "block " << c.block << " sample " << i;
    }
}

TEST(iFFT, SingleBinFrameBecomesACosineOfFourTimesItsMagnitude)
{
    for (int overlap : {1, 2}) {
        SpectralRig rig(44100, 512, 512, overlap);
        const uint32_t k = 20;
        const float m = 0.1f;
        auto* src = rig.add<FrameSource>([&](uint64_t, uint32_t, float* freq, float* mag) {
            std::fill(freq, freq + 256, 0.0f);
            std::fill(mag, mag + 256, 0.0f);
            freq[k] = static_cast<float>(k * 44100.0 / 512);
            mag[k] = m;
        });
        auto* ifft = rig.add<iFFT>();
        Harness::set(ifft, iFFT::windowTypeId, 0);
        rig.link(src, 0, ifft, 0);
        rig.link(src, 1, ifft, 1);
        const std::vector<float> out = rig.render(ifft, 2048);
        const size_t hop = 512 / overlap;
        for (size_t i = 0; i < out.size(); ++i) {
            // With overlap 2 the first hop sums one frame instead of two.
            const double level = (overlap == 2 && i < hop) ? 2.0 * m : 4.0 * m;
            ASSERT_NEAR(out[i], level * std::cos(2 * pi * k * i / 512.0), 2e-4) << "overlap " << overlap << " sample " << i;
        }
    }
}

TEST(iFFT, ZeroOrUndefinedFrequencySilencesABinButBinZeroKeepsItsLevel)
{
    SpectralRig rig(44100, 512, 512, 1);
    auto* src = rig.add<FrameSource>([](uint64_t, uint32_t, float* freq, float* mag) {
        std::fill(freq, freq + 256, 0.0f);
        std::fill(mag, mag + 256, 0.0f);
        mag[0] = 0.25f;
        mag[7] = 0.5f;  // frequency 0: silent
        mag[9] = 0.5f;
        freq[9] = std::numeric_limits<float>::quiet_NaN();
    });
    auto* ifft = rig.add<iFFT>();
    Harness::set(ifft, iFFT::windowTypeId, 0);
    rig.link(src, 0, ifft, 0);
    rig.link(src, 1, ifft, 1);
    for (float x : rig.render(ifft, 2048))
        ASSERT_NEAR(x, 0.5f, 1e-5f);
}

TEST(iFFT, UndefinedFrameAtBinZeroDoesNotSilenceTheModuleForever)
{
    SpectralRig rig(44100, 512, 512, 2);
    auto* src = rig.add<FrameSource>([](uint64_t block, uint32_t, float* freq, float* mag) {
        std::fill(freq, freq + 256, 0.0f);
        std::fill(mag, mag + 256, 0.0f);
        mag[0] = 0.25f;
        freq[0] = block == 2 ? std::numeric_limits<float>::quiet_NaN() : 0.0f;
    });
    auto* ifft = rig.add<iFFT>();
    rig.link(src, 0, ifft, 0);
    rig.link(src, 1, ifft, 1);
    const std::vector<float> out = rig.render(ifft, 512 * 12);
    for (size_t i = 512 * 6; i < out.size(); ++i)
        ASSERT_TRUE(std::isfinite(out[i])) << i;
    EXPECT_GT(std::fabs(out.back()), 0.1f);
}

TEST(Chain, FFTAndiFFTCreatedTogetherShareTheirBoundariesWhateverTheOrder)
{
    // The iFFT made first: the same output as the other way round.
    std::vector<float> reference;
    for (bool inverseFirst : {false, true}) {
        SpectralRig rig(44100, 128, 1024, 4);
        iFFT* ifft = inverseFirst ? rig.add<iFFT>() : nullptr;
        auto* fft = rig.add<FFT>();
        if (!ifft)
            ifft = rig.add<iFFT>();
        std::vector<float> sine(8192);
        for (size_t i = 0; i < sine.size(); ++i)
            sine[i] = static_cast<float>(0.5 * std::sin(2 * pi * 700.0 * i / 44100));
        rig.link(rig.add<SignalSource>(sine), 0, fft, 0);
        rig.link(fft, 0, ifft, 0);
        rig.link(fft, 1, ifft, 1);
        const std::vector<float> out = rig.render(ifft, sine.size());
        if (reference.empty())
            reference = out;
        else
            EXPECT_EQ(out, reference);
    }
}

}  // namespace
