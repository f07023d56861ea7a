// The shared note and waveform tables.
#include "core/NoteTables.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace taviro {
namespace {

// Checks the shared lookup tables against known values and, for the drawn waveforms, against
// formulas written out here. Names and frequencies are indexed by MIDI note number, with the
// octave in a name being the number divided by 12: 69 / 12 gives 5, hence "A5". The names use
// sharps only, so no lower-case b may occur.
TEST(SharedTablesTest, NoteNamesAndFrequencies)
{
    EXPECT_STREQ(noteNames()[0], "C0");
    EXPECT_STREQ(noteNames()[61], "C#5");
    EXPECT_STREQ(noteNames()[69], "A5");
    EXPECT_STREQ(noteNames()[127], "G10");
    for (int n = 0; n < 128; ++n)
        EXPECT_EQ(std::strchr(noteNames()[n], 'b'), nullptr) << n;
    EXPECT_EQ(noteFrequencies()[69], 440.0f);
    EXPECT_FLOAT_EQ(noteFrequencies()[60], 261.62558f);
    EXPECT_FLOAT_EQ(noteFrequencies()[127], 12543.85f);
}

TEST(SharedTablesTest, EveryPitchClassHasOneColour)
{
    const NoteColour* c = noteColours();
    // Steps of 12 visit each C from 0 to 120, and all must match the colour of note 72.
    for (int n = 0; n <= 120; n += 12) {
        EXPECT_EQ(c[n].red, c[72].red) << n;
        EXPECT_EQ(c[n].green, c[72].green) << n;
    }
    EXPECT_NEAR(c[72].red, 0.2290f, 1e-4);
    EXPECT_NEAR(c[69].green, 0.4704f, 1e-4);
    EXPECT_NEAR(c[77].blue, 0.5573f, 1e-4);
    EXPECT_NEAR(c[66].red, 0.6035f, 1e-4);
    EXPECT_EQ(wavelengthColour(300).red, 0.0f);
}

TEST(SharedTablesTest, AllNotesOffAndWavetableSlopes)
{
    // The events come in pairs per channel, controller 123 and then 120, so index 31 is the second
    // event of the sixteenth channel.
    const MIDIEvent* e = allNotesOffEvents();
    EXPECT_EQ(e[0].status, 0xB0);
    EXPECT_EQ(e[0].data1, 123);
    EXPECT_EQ(e[1].data1, 120);
    EXPECT_EQ(e[31].status, 0xBF);
    EXPECT_EQ(e[31].data1, 120);
    const WaveEntry* sine = waveTable512(WaveTable::sine);
    // A slope is the next value minus this one, and the last entry wraps round to the first. For
    // the square wave that gives -1 - 1 = -2 at 255 and 1 - (-1) = 2 at 511.
    EXPECT_EQ(sine[511].slope, sine[0].value - sine[511].value);
    const WaveEntry* square = waveTable512(WaveTable::square);
    EXPECT_EQ(square[255].slope, -2.0f);
    EXPECT_EQ(square[511].slope, 2.0f);
    EXPECT_FLOAT_EQ(waveTable512(WaveTable::risingRamp)[511].slope, -511.0f / 512.0f);
    EXPECT_EQ(waveTable65536(WaveTable::triangle)[16384], 1.0f);
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(waveTable512(WaveTable::noise)[i].slope, 0.0f);
        ASSERT_LE(std::abs(waveTable512(WaveTable::noise)[i].value), 1.0f);
    }
}

// Every entry of the five drawn waveforms in both sizes, bit for bit, from
// their definitions; a table built faster must still give these.
TEST(SharedTablesTest, EveryEntryOfTheDrawnWaveformsIsItsDefinition)
{
    constexpr double twoPi = 6.283185307179586;
    // Comparing bits is stricter than ==, which treats 0.0 and -0.0 as equal. The triangle's entry
    // halfway through is -0.0.
    auto bits = [](float v) { return std::bit_cast<uint32_t>(v); };
    struct Case {
        WaveTable table;
        float (*entry)(int i, int n);
    };
    const Case cases[] = {
        {WaveTable::sine, [](int i, int n) { return static_cast<float>(std::sin(i * twoPi / n)); }},
        {WaveTable::triangle,
         [](int i, int n) {
             // With n = 512, q is 128: i = 64 gives 0.5 on the way up, i = 192 gives 1 - 64/128 =
             // 0.5 on the way down, and i = 320 repeats k = 64 negated, -0.5.
             const int q = n / 4;
             const int k = i % (n / 2);
             const float v = k <= q ? static_cast<float>(k) / static_cast<float>(q)
                                    : 1.0f - static_cast<float>(k - q) / static_cast<float>(q);
             return i < n / 2 ? v : -v;
         }},
        {WaveTable::fallingSaw, [](int i, int n) { return 1.0f - static_cast<float>(i) / static_cast<float>(n / 2); }},
        {WaveTable::square, [](int i, int n) { return i < n / 2 ? 1.0f : -1.0f; }},
        {WaveTable::risingRamp, [](int i, int n) { return static_cast<float>(i) / static_cast<float>(n); }},
    };
    for (const Case& c : cases) {
        const WaveEntry* small = waveTable512(c.table);
        for (int i = 0; i < 512; ++i) {
            ASSERT_EQ(bits(small[i].value), bits(c.entry(i, 512))) << static_cast<int>(c.table) << " small " << i;
            ASSERT_EQ(bits(small[i].slope), bits(c.entry((i + 1) % 512, 512) - c.entry(i, 512)))
                << static_cast<int>(c.table) << " slope " << i;
        }
        const float* large = waveTable65536(c.table);
        for (int i = 0; i < 65536; ++i)
            ASSERT_EQ(bits(large[i]), bits(c.entry(i, 65536))) << static_cast<int>(c.table) << " large " << i;
    }
    // The noise: fixed draws, each in [-1, 1).
    const float* noise = waveTable65536(WaveTable::noise);
    for (int i = 0; i < 65536; ++i)
        ASSERT_TRUE(noise[i] >= -1.0f && noise[i] < 1.0f) << i;
}

}  // namespace
}  // namespace taviro
