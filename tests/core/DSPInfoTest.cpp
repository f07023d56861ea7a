/*
 * Checks how DSPInfo turns requested driver settings into ones it can use, and what it derives
 * from them. The constructor does all the work, so each test builds an object and reads its
 * fields; a LogCapture has to exist before the object to catch its messages. With the last
 * constructor argument false, fft() and clock() are null; the table test passes true.
 */
#include "core/DSPInfo.h"

#include "core/Clock.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace taviro;
using taviro::test::LogCapture;

TEST(DSPInfo, SampleRatesOffTheListFallBackTo44100)
{
    struct Case {
        int requested, expected;
    };
    // 45937 and 400 are accepted as they are, while 44101 is not moved to a near neighbour on
    // purpose of closeness: zero and negative rates land on the same 44100.
    for (const Case c : {Case{44101, 44100}, Case{768000, 768000}, Case{0, 44100}, Case{-48000, 44100},
                         Case{400, 400}, Case{45937, 45937}}) {
        DSPInfo info(c.requested, 512, 512, 2, 0, false);
        EXPECT_EQ(info.sampleRate, c.expected) << c.requested;
        EXPECT_EQ(info.sampleRateInt, static_cast<uint32_t>(c.expected));
    }
}

TEST(DSPInfo, BlockSizesBecomeNativeSizesAndAreLogged)
{
    struct Case {
        int requested, expected;
        bool logged;
    };
    // 1 and 2 are kept, and other sizes go up to the next native one, with 32 as the floor: 3
    // gives 32, 33 gives 64, 1000 gives 1024. Rounding up ends at 4096, so 4097 and 65535 both
    // come down to it, though 65536 itself is accepted.
    const Case cases[] = {{65536, 65536, false}, {65535, 4096, true}, {100, 128, true}, {3, 32, true},
                          {1, 1, false},         {0, 32, true},       {-7, 32, true},   {33, 64, true},
                          {1000, 1024, true},    {4097, 4096, true},  {2, 2, false}};
    for (const Case& c : cases) {
        LogCapture log;
        DSPInfo info(44100, c.requested, 512, 2, 0, false);
        EXPECT_EQ(info.blockSize, static_cast<uint32_t>(c.expected)) << c.requested;
        EXPECT_EQ(log.contains("DSPInfo buffersize:" + std::to_string(c.requested) + " NOT a native size"), c.logged)
            << c.requested;
        EXPECT_EQ(info.blockBytes, info.blockSize * 4);
    }
}

TEST(DSPInfo, TinyBlocksTurnVectorCodeOff)
{
    LogCapture log;
    DSPInfo one(44100, 1, 512, 2, 0, false);
    EXPECT_TRUE(log.contains("DSPInfo buffersize is less than 4, turning off vector availability"));
    // The flags are 0 or 1, so a sum of 0 shows that every one of them is off.
    EXPECT_EQ(one.hasMMX + one.hasSSE + one.hasSSE2 + one.hasSSE3 + one.hasAVX + one.vectorAllowed, 0);
    DSPInfo normal(44100, 64, 512, 2, 0, false);
    EXPECT_EQ(normal.vectorAllowed, normal.hasSSE);
    EXPECT_EQ(normal.hasSSE, processorFeatures().sse ? 1 : 0);
}

TEST(DSPInfo, FFTSizeAndOverlapAndFramesPerBlock)
{
    struct Case {
        int block, fft, overlap;
        uint32_t fftSize, overlapOut, framesPerBlock;
    };
    // An FFT size below the block is raised to it: 4096 with 512 gives 4096. Sizes not accepted,
    // such as 100 and 262144, become 512, and overlaps 3 and 0 become 2. Frames per block is block
    // / (fft / overlap), at least 1: 1024 / (1024 / 4) = 4, while 64 / (1024 / 4) would be 0 and
    // gives 1.
    const Case cases[] = {
        {512, 512, 2, 512, 2, 2},       {64, 1024, 4, 1024, 4, 1},  {4096, 512, 2, 4096, 2, 2},
        {1024, 256, 4, 1024, 4, 4},     {512, 100, 2, 512, 2, 2},   {512, 512, 3, 512, 2, 2},
        {32, 32768, 128, 32768, 128, 1}, {512, 262144, 0, 512, 2, 2}, {512, 131072, 1, 131072, 1, 1},
    };
    for (const Case& c : cases) {
        DSPInfo info(44100, c.block, c.fft, c.overlap, 1, false);
        EXPECT_EQ(info.fftSize, c.fftSize) << c.block << "/" << c.fft;
        EXPECT_EQ(info.fftOverlap, c.overlapOut) << c.overlap;
        EXPECT_EQ(info.framesPerBlock, c.framesPerBlock) << c.block << "/" << c.fft << "/" << c.overlap;
        EXPECT_EQ(info.binCount, info.fftSize / 2);
        EXPECT_EQ(info.binBytes, info.binCount * 4);
        EXPECT_EQ(info.fftHigherPrecision, 1);
    }
}

TEST(DSPInfo, DerivedValuesAndLogLines)
{
    LogCapture log;
    DSPInfo info(44100, 512, 512, 2, 0, false);
    // The lengths here and below match 6 ms of samples with the fraction dropped: 264.6 gives 264
    // at 44100, and 2.4 gives 2 at 400.
    EXPECT_EQ(info.fadeLength, 264u);
    EXPECT_DOUBLE_EQ(info.samplePeriod, 1.0 / 44100.0);
    EXPECT_DOUBLE_EQ(info.samplesPerMs, 44.1);
    EXPECT_DOUBLE_EQ(info.blockSeconds, 512.0 / 44100.0);
    EXPECT_DOUBLE_EQ(info.blockReciprocal, 1.0 / 512.0);
    EXPECT_EQ(info.nyquist, 22050.0);
    EXPECT_EQ(info.nyquistFloat, 22050.0f);
    EXPECT_FLOAT_EQ(info.step512, static_cast<float>(512.0 / 44100.0));
    EXPECT_DOUBLE_EQ(info.step512Double, 512.0 / 44100.0);
    EXPECT_FLOAT_EQ(info.step65536, static_cast<float>(65536.0 / 44100.0));
    EXPECT_EQ(info.offline, 0);
    EXPECT_EQ(info.fft(), nullptr);
    EXPECT_EQ(info.clock(), nullptr);
    for (const char* line : {"Using SampleRate: 44100", "Using BufferSize: 512", "Using FFTSize: 512",
                             "Using FFTOverlap: 2"})
        EXPECT_TRUE(log.contains(line)) << line;

    for (auto [rate, length] : {std::pair{48000, 288u}, std::pair{22050, 132u}, std::pair{400, 2u}}) {
        DSPInfo other(rate, 64, 512, 2, 0, false);
        EXPECT_EQ(other.fadeLength, length) << rate;
    }
}

TEST(DSPInfo, TablesHoldWindowsFadeCurveAndBins)
{
    DSPInfo info(48000, 256, 1024, 4, 0, true);
    ASSERT_NE(info.fft(), nullptr);
    ASSERT_NE(info.clock(), nullptr);
    const uint32_t n = info.fftSize;
    const uint32_t m = n / 2;
    const int rectangular = static_cast<int>(WindowKind::rectangular);
    const int bartlett = static_cast<int>(WindowKind::bartlett);
    const int hamming = static_cast<int>(WindowKind::hamming);
    const int hanning = static_cast<int>(WindowKind::hanning);
    const int blackman = static_cast<int>(WindowKind::blackman);
    EXPECT_EQ(info.window(rectangular)[17], 1.0f);
    EXPECT_EQ(info.windowDouble(bartlett)[0], 0.0);
    EXPECT_EQ(info.windowDouble(bartlett)[m], 1.0);
    // The window is periodic: with n = 1024 and m = 512 it falls to 1/512 at the last index, and
    // the closing zero would be index n, the start of the next period.
    EXPECT_DOUBLE_EQ(info.windowDouble(bartlett)[n - 1], 1.0 / m);
    EXPECT_NEAR(info.windowDouble(hamming)[0], 0.08, 1e-12);
    EXPECT_GT(info.windowDouble(hanning)[0], 0.0);
    EXPECT_LT(info.windowDouble(hanning)[0], 1e-4);
    EXPECT_NEAR(info.windowDouble(blackman)[0], 0.0, 1e-12);
    for (int k = 0; k < windowKindCount; ++k) {
        EXPECT_DOUBLE_EQ(info.windowDouble(k)[m], 1.0) << k;
        // Each window is symmetric around m. Index 0 is left out because its partner would be n,
        // one past the end.
        for (uint32_t j = 1; j < m; ++j) {
            ASSERT_NEAR(info.windowDouble(k)[m - j], info.windowDouble(k)[m + j], 1e-12) << k << " " << j;
            ASSERT_NEAR(info.window(k)[m + j], info.windowDouble(k)[m + j], 1e-6) << k;
        }
    }
    EXPECT_DOUBLE_EQ(info.windowDouble(hamming)[m / 2], 0.54 + 0.46 * std::cos(M_PI * -0.5));

    ASSERT_EQ(info.fadeLength, 288u);
    EXPECT_EQ(info.fadeCurve()[0], 0.0);
    for (uint32_t j = 1; j < info.fadeLength; ++j) {
        // The curve is a quarter sine that rises at each step and stops short of 1.0: the last
        // entry is sin(287 / 288 * pi / 2).
        ASSERT_GT(info.fadeCurve()[j], info.fadeCurve()[j - 1]);
        ASSERT_LT(info.fadeCurve()[j], 1.0);
    }
    EXPECT_DOUBLE_EQ(info.fadeCurve()[144], std::sin(144.0 / 288.0 * M_PI / 2.0));

    const uint32_t hop = n / info.fftOverlap;
    EXPECT_FLOAT_EQ(info.binFrequencies()[10], static_cast<float>(10 * 48000.0 / n));
    // The hop is 1024 / 4 = 256 samples, so bin 3 advances by 3 * pi / 2 per hop. The value is
    // stored as it is, not wrapped into -pi to pi.
    EXPECT_FLOAT_EQ(info.binPhaseAdvance()[3], static_cast<float>(3 * (hop * 2.0 * M_PI / n)));
    for (uint32_t j = 0; j < info.blockSize; ++j)
        ASSERT_EQ(info.silentBlock()[j], 0.0f);
    for (uint32_t j = 0; j < info.binCount; ++j)
        ASSERT_EQ(info.silentFrame()[j], 0.0f);
}
