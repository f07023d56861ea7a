// The level pictures without a toolkit: the min/max peak bytes of waveform
// views, the rows a level meter takes from its lit and unlit images, and
// port meters published by one thread while another takes them.
#include "core/DSPInfo.h"
#include "core/ModletTypes.h"
#include "gui/controls/PeakBlocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace taviro::test {
namespace {

std::vector<float> ramp(float from, float to, size_t n)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = from + (to - from) * static_cast<float>(i) / static_cast<float>(n - 1);
    return v;
}

TEST(PeakBlocks, EachBlockKeepsItsExtremesInTheOrderTheyCome)
{
    struct Case {
        const char* what;
        std::vector<float> block;
        int8_t first, second;
    } cases[] = {
        {"rising: minimum first", ramp(-0.5f, 0.5f, 32), -63, 64},
        {"falling: maximum first", ramp(0.5f, -0.5f, 32), 64, -63},
        {"above full scale", std::vector<float>(32, 2.0f), 127, 127},
        {"below full scale", std::vector<float>(32, -3.0f), -127, -127},
        {"constant: maximum first", std::vector<float>(32, 0.25f), 32, 32},
    };
    for (const Case& c : cases) {
        PeaksModel m = PeaksModel::forSamples(32);
        ASSERT_TRUE(computePeakBlocks(m, c.block.data(), 32)) << c.what;
        EXPECT_EQ(m.peaks[0], c.first) << c.what;
        EXPECT_EQ(m.peaks[1], c.second) << c.what;
    }
    // A lone spike between equal samples: the first sample is the
    // minimum, the spike the maximum after it.
    std::vector<float> spike(32, -0.1f);
    spike[20] = 0.9f;
    PeaksModel m = PeaksModel::forSamples(32);
    ASSERT_TRUE(computePeakBlocks(m, spike.data(), 32));
    EXPECT_EQ(m.peaks[0], static_cast<int8_t>(std::floor(-0.1f * 127.0f + 0.5f)));
    EXPECT_EQ(m.peaks[1], static_cast<int8_t>(std::floor(0.9f * 127.0f + 0.5f)));
}

TEST(PeakBlocks, AModelThatDoesNotFitTheSampleCountIsRefusedAndLeftUntouched)
{
    const std::vector<float> samples = ramp(-1.0f, 1.0f, 100);
    PeaksModel m = PeaksModel::forSamples(100);
    EXPECT_EQ(m.blockCount, 3u);
    EXPECT_EQ(m.remainder, 4);
    ASSERT_EQ(m.peaks.size(), 6u);
    EXPECT_TRUE(computePeakBlocks(m, samples.data(), 100));
    EXPECT_EQ(m.peaks[0], -127) << "the first block starts at -1";

    PeaksModel wrong = PeaksModel::forSamples(100);
    wrong.remainder = 5;
    wrong.peaks.assign(6, 99);
    EXPECT_FALSE(computePeakBlocks(wrong, samples.data(), 100));
    EXPECT_EQ(wrong.peaks, std::vector<int8_t>(6, 99));
    EXPECT_FALSE(computePeakBlocks(m, samples.data(), 64)) << "64 samples are two blocks, the model has three";

    // Fields that would read past the samples or write past the buffer.
    PeaksModel longBlocks = PeaksModel::forSamples(100);
    longBlocks.blockLength = 40;
    longBlocks.remainder = 100 - 40 * 3;
    EXPECT_FALSE(computePeakBlocks(longBlocks, samples.data(), 100));
    PeaksModel shortBuffer = PeaksModel::forSamples(100);
    shortBuffer.peaks.resize(4);
    EXPECT_FALSE(computePeakBlocks(shortBuffer, samples.data(), 100));

    PeaksModel few = PeaksModel::forSamples(31);
    EXPECT_EQ(few.blockCount, 0u);
    EXPECT_TRUE(computePeakBlocks(few, samples.data(), 31)) << "fewer than 32 samples: nothing to write";

    PeaksModel none = PeaksModel::forSamples(64);
    none.blockLength = 0;
    none.remainder = 64;
    EXPECT_TRUE(computePeakBlocks(none, samples.data(), 64));
    EXPECT_EQ(none.peaks, (std::vector<int8_t>{-127, 127, -127, 127}));
}

TEST(PeakBlocks, SamplesThatAreNotNumbersNeverWin)
{
    std::vector<float> block(33, 0.5f);
    block[0] = std::numeric_limits<float>::quiet_NaN();
    block[10] = -0.5f;
    PeaksModel m;
    m.sampleCount = 33;
    m.blockLength = 33;  // odd: the first sample seeds both extremes
    m.blockCount = 1;
    m.remainder = 0;
    m.peaks.assign(2, 0);
    ASSERT_TRUE(computePeakBlocks(m, block.data(), 33));
    EXPECT_EQ(m.peaks[0], -127) << "a seed that is not a number stays and reads as -1";

    std::vector<float> even(32, 0.5f);
    even[0] = std::numeric_limits<float>::quiet_NaN();
    PeaksModel e = PeaksModel::forSamples(32);
    ASSERT_TRUE(computePeakBlocks(e, even.data(), 32));
    EXPECT_EQ(e.peaks[0], 64);
    EXPECT_EQ(e.peaks[1], 64);
}

TEST(PeakMeterRows, LevelsLightTheCubeRootOfTheMeter)
{
    struct Case {
        float level, hold;
        bool horizontal;
        int size;
        int unlit;
        bool lit;
        int holdRow;
    } cases[] = {
        {0.0f, 0.0f, false, 64, 64, false, -1},
        {1.0f, 1.0f, false, 64, 0, true, 0},
        {7.0f, 0.0f, false, 64, 0, true, -1},      // above 1 draws as 1
        {0.125f, 0.125f, false, 64, 31, true, 31}, // just under a cube root
        {0.00001f, 0.0f, false, 64, 62, true, -1},
        {0.000001f, 0.000001f, false, 64, 63, false, -1},  // only the bottom row: nothing lit, no mark
        {-1.0f, std::numeric_limits<float>::quiet_NaN(), false, 64, 64, false, -1},
        {0.125f, 1.0f, true, 64, 31, true, -1},    // horizontal meters have no hold mark
        {0.0f, 0.5f, true, 64, 64, false, -1},
    };
    for (const Case& c : cases) {
        const PeakMeterRows r = peakMeterRows(c.level, c.hold, c.horizontal, c.size, c.size);
        EXPECT_EQ(r.unlit, c.unlit) << c.level;
        EXPECT_EQ(r.lit, c.lit) << c.level;
        EXPECT_EQ(r.holdRow, c.holdRow) << c.level;
    }
}

TEST(PeakMeterRows, ThePictureIsMadeOfWholeRowsOfTheTwoImages)
{
    // 4 x 8 images, one byte a pixel: on is 1, off is 2, out starts at 9.
    const int W = 4, H = 8;
    std::vector<uint8_t> on(W * H, 1), off(W * H, 2);
    const PixelRows onRows{on.data(), W, H, W}, offRows{off.data(), W, H, W};
    auto paint = [&](float level, float hold, bool horizontal) {
        std::vector<uint8_t> out(W * H, 9);
        composePeakMeter(onRows, offRows, out.data(), W, level, hold, horizontal);
        return out;
    };
    auto row = [&](const std::vector<uint8_t>& out, int y) {
        return std::vector<uint8_t>(out.begin() + y * W, out.begin() + (y + 1) * W);
    };
    const std::vector<uint8_t> onRow(W, 1), offRow(W, 2);

    // Level 0.125 on 8 rows: f is a hair above 0.5, so (1 - f) x 8
    // truncates to 3 unlit rows; hold at 0.001: g = 0.1, row (int)(0.9 x 8)
    // = 7 is the bottom row, so no mark.
    std::vector<uint8_t> out = paint(0.125f, 0.001f, false);
    for (int y = 0; y < H; ++y)
        EXPECT_EQ(row(out, y), y < 3 ? offRow : onRow) << y;
    // A hold mark above the lit part is one lit row among unlit ones.
    out = paint(0.0f, 0.125f, false);
    for (int y = 0; y < H; ++y)
        EXPECT_EQ(row(out, y), y == 3 ? onRow : offRow) << y;
    // Only the bottom row would light: no row lights, the bottom one shows
    // the off picture too, also over a paint that lit it (a level decaying
    // towards silence left a lit row standing).
    out = paint(0.0005f, 0.0f, false);
    for (int y = 0; y < H; ++y)
        EXPECT_EQ(row(out, y), offRow) << y;
    composePeakMeter(onRows, offRows, out.data(), W, 1.0f, 1.0f, false);
    ASSERT_EQ(row(out, H - 1), onRow);
    composePeakMeter(onRows, offRows, out.data(), W, 0.0005f, 0.0f, false);
    for (int y = 0; y < H; ++y)
        EXPECT_EQ(row(out, y), offRow) << y;
    // Horizontal: all rows unlit, then the first W - u = 3 pixels lit; the
    // hold level draws nothing.
    out = paint(0.125f, 1.0f, true);
    for (int y = 0; y < H; ++y)
        EXPECT_EQ(row(out, y), (std::vector<uint8_t>{1, 1, 1, 2})) << y;
}

TEST(PortMeterPublishing, AReaderTakesLevelsWhileTheAudioThreadWritesThem)
{
    DSPInfo dsp(44100, 64, 1024, 4, 0, false);
    PortMeter meter;
    std::vector<float> block(64, 0.5f);
    block[7] = -0.8f;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int i = 0; i < 20000; ++i)
            updatePortMeter(meter, block.data(), 64, dsp);
        done = true;
    });
    float highest = 0.0f;
    while (!done) {
        const PortMeterReading r = takePortMeter(meter);
        highest = std::max(highest, r.maximum);
        EXPECT_LE(r.level, 0.8f);
        EXPECT_LE(r.heldPeak, 0.8f);
        EXPECT_FALSE(r.clipped);
    }
    audio.join();
    const PortMeterReading last = takePortMeter(meter);
    EXPECT_NEAR(last.level, 0.8f, 0.02f) << "the level decays between equal peaks";
    EXPECT_FLOAT_EQ(meter.peakSample, -0.8f);
    EXPECT_GE(std::max(highest, last.maximum), 0.8f);
    const PortMeterReading again = takePortMeter(meter);
    EXPECT_EQ(again.maximum, 0.0f) << "taking the maximum resets it";
    EXPECT_FALSE(again.updated);

    std::vector<float> loud(64, 1.5f);
    updatePortMeter(meter, loud.data(), 64, dsp);
    EXPECT_TRUE(takePortMeter(meter).clipped);
    clearPortMeterClip(meter);
    EXPECT_FALSE(takePortMeter(meter).clipped);
}

}  // namespace
}  // namespace taviro::test
