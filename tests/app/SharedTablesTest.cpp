// The shared note and waveform tables.
#include "core/NoteTables.h"

#include <gtest/gtest.h>

#include <cstring>

namespace taviro {
namespace {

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
    const MIDIEvent* e = allNotesOffEvents();
    EXPECT_EQ(e[0].status, 0xB0);
    EXPECT_EQ(e[0].data1, 123);
    EXPECT_EQ(e[1].data1, 120);
    EXPECT_EQ(e[31].status, 0xBF);
    EXPECT_EQ(e[31].data1, 120);
    const WaveEntry* sine = waveTable512(WaveTable::sine);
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

}  // namespace
}  // namespace taviro
