/*
 * Computes lookup tables inside function-local statics, which C++ initialises once even when
 * several threads ask together, and then only hands out pointers into them. The colours are
 * derived from the note frequencies, so asking for colours builds the frequencies as well. Both
 * wavetable sizes are filled by one constructor, and an atomic flag lets others see that this has
 * finished without starting it.
 */
#include "core/NoteTables.h"

#include "base/Random.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <memory>

namespace taviro {
namespace {

struct SmallTables {
    WaveEntry entries[waveTableCount][512];
};

struct LargeTables {
    float values[waveTableCount][65536];
};

// Needs all values written first. The modulo joins the last entry to entry 0: in the rising ramp
// entry 511 gets the slope 0 - 511/512.
void fillSlopes(WaveEntry* t, int n)
{
    for (int i = 0; i < n; ++i)
        t[i].slope = t[(i + 1) % n].value - t[i].value;
}

// Small and large tables are built together so that the noise tables take
// successive values of one random sequence.
struct WaveTables {
    // Every entry is written below: no zeroing first.
    std::unique_ptr<SmallTables> small = std::make_unique_for_overwrite<SmallTables>();
    std::unique_ptr<LargeTables> large = std::make_unique_for_overwrite<LargeTables>();

    WaveTables()
    {
        constexpr double twoPiValue = 6.283185307179586;
        WaveEntry* s = small->entries[static_cast<int>(WaveTable::sine)];
        for (int i = 0; i < 512; ++i)
            s[i].value = static_cast<float>(std::sin(i * twoPiValue / 512));
        fillSlopes(s, 512);
        float* l = large->values[static_cast<int>(WaveTable::sine)];
        for (int i = 0; i < 65536; ++i)
            l[i] = static_cast<float>(std::sin(i * twoPiValue / 65536));

        // Built by quarters: up to 1 at entry 128, down to 0 at entry 256, then the first half
        // negated, which puts -1 at entry 384.
        s = small->entries[static_cast<int>(WaveTable::triangle)];
        s[0].value = 0.0f;
        for (int j = 1; j <= 128; ++j)
            s[j].value = j / 128.0f;
        for (int k = 1; k <= 128; ++k)
            s[128 + k].value = 1.0f - k / 128.0f;
        for (int i = 0; i < 256; ++i)
            s[256 + i].value = -s[i].value;
        fillSlopes(s, 512);
        l = large->values[static_cast<int>(WaveTable::triangle)];
        l[0] = 0.0f;
        for (int j = 1; j <= 16384; ++j)
            l[j] = j / 16384.0f;
        for (int k = 1; k <= 16384; ++k)
            l[16384 + k] = 1.0f - k / 16384.0f;
        for (int i = 0; i < 32768; ++i)
            l[32768 + i] = -l[i];

        s = small->entries[static_cast<int>(WaveTable::fallingSaw)];
        s[0].value = 1.0f;
        // Crosses 0 at entry 256 and ends at 1 - 511/256, just above -1.
        for (int j = 1; j < 512; ++j)
            s[j].value = 1.0f - j / 256.0f;
        fillSlopes(s, 512);
        l = large->values[static_cast<int>(WaveTable::fallingSaw)];
        l[0] = 1.0f;
        for (int j = 1; j < 65536; ++j)
            l[j] = 1.0f - j / 32768.0f;

        s = small->entries[static_cast<int>(WaveTable::square)];
        for (int i = 0; i < 512; ++i)
            s[i].value = i < 256 ? 1.0f : -1.0f;
        // Only two slopes differ from 0: entry 255 gets -2 and entry 511, wrapping round, gets 2.
        fillSlopes(s, 512);
        l = large->values[static_cast<int>(WaveTable::square)];
        for (int i = 0; i < 65536; ++i)
            l[i] = i < 32768 ? 1.0f : -1.0f;

        s = small->entries[static_cast<int>(WaveTable::risingRamp)];
        for (int i = 0; i < 512; ++i)
            s[i].value = i / 512.0f;
        fillSlopes(s, 512);
        l = large->values[static_cast<int>(WaveTable::risingRamp)];
        for (int i = 0; i < 65536; ++i)
            l[i] = i / 65536.0f;

        // A fixed seed: the noise tables are the same in every run.
        Random random(1);
        // The small table must draw before the large one: with the order swapped both would hold
        // other values despite the fixed seed.
        s = small->entries[static_cast<int>(WaveTable::noise)];
        for (int i = 0; i < 512; ++i)
            s[i] = {random.nextBipolar(), 0.0f};
        l = large->values[static_cast<int>(WaveTable::noise)];
        for (int i = 0; i < 65536; ++i)
            l[i] = random.nextBipolar();
    }
};

std::atomic<bool> waveTablesReady{false};

const WaveTables& waveTables()
{
    static const WaveTables tables;
    // Runs after the static is complete. The release pairs with the acquire in waveTablesBuilt, so
    // a thread that reads true there also sees the filled tables.
    waveTablesReady.store(true, std::memory_order_release);
    return tables;
}

// A value outside the enumeration falls back to index 0, the sine, so the arrays are not read out
// of bounds.
int tableIndex(WaveTable t)
{
    const int i = static_cast<int>(t);
    return i >= 0 && i < waveTableCount ? i : 0;
}

}  // namespace

const float* noteFrequencies()
{
    struct Table {
        float f[128];
        Table()
        {
            // Four notes from each base, then the base moves up a major
            // third: the rounding error never builds up past four steps.
            double b = 8.175798915643709;
            // Note 69 is written in the round k = 68: b is about 415.30 by then, and times 1.05946
            // it gives 440.
            for (int k = 0; k < 128; k += 4) {
                f[k] = static_cast<float>(b);
                f[k + 1] = static_cast<float>(b * 1.0594630943592953);
                f[k + 2] = static_cast<float>(b * 1.122462048309373);
                f[k + 3] = static_cast<float>(b * 1.1892071150027212);
                b *= 1.2599210498948734;
            }
        }
    };
    static const Table table;
    return table.f;
}

const char (*noteNames())[8]
{
    struct Table {
        char names[128][8];
        Table()
        {
            static const char* const pitch[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
            std::memset(names, 0, sizeof names);
            // Note 61 has 61 % 12 = 1 and 61 / 12 = 5, hence "C#5". The longest names, such as
            // "C#10", take five bytes with the terminator.
            for (int n = 0; n < 128; ++n)
                std::snprintf(names[n], sizeof names[n], "%s%d", pitch[n % 12], n / 12);
        }
    };
    static const Table table;
    return table.names;
}

NoteColour wavelengthColour(double l)
{
    double r = 0, g = 0, b = 0;
    if (l >= 380 && l <= 439) {
        r = (440 - l) / 60;
        b = 1;
    } else if (l >= 440 && l <= 489) {
        g = (l - 440) / 50;
        b = 1;
    } else if (l >= 490 && l <= 509) {
        g = 1;
        b = (510 - l) / 20;
    } else if (l >= 510 && l <= 579) {
        r = (l - 510) / 70;
        g = 1;
    } else if (l >= 580 && l <= 644) {
        r = 1;
        g = (645 - l) / 65;
    } else if (l >= 645 && l <= 780) {
        r = 1;
    }
    // Fades towards both ends of the visible range: 380 and 780 give 0.3, and 400 gives 0.3 + 0.7
    // * 20 / 40 = 0.65.
    double d = 0;
    if (l >= 380 && l <= 419)
        d = 0.3 + 0.7 * (l - 380) / 40;
    else if (l >= 420 && l <= 650)
        d = 1;
    else if (l >= 651 && l <= 780)
        d = 0.3 + 0.7 * (780 - l) / 130;
    auto shape = [d](double c) { return c == 0 ? 0.0f : static_cast<float>(std::pow(c * d, 0.8)); };
    return {shape(r), shape(g), shape(b)};
}

const NoteColour* noteColours()
{
    struct Table {
        NoteColour c[128];
        Table()
        {
            const float* f = noteFrequencies();
            NoteColour octave[12];
            // The frequency raised by 40 octaves, taken as light.
            for (int n = 66; n <= 77; ++n)
                octave[n - 66] = wavelengthColour(272659.6521824831 / f[n]);
            // C++ keeps the sign in %, so 12 is added before the second modulo: note 0 gives -66 %
            // 12 = -6, then 6, the entry computed from note 72, also a C.
            for (int n = 0; n < 128; ++n)
                c[n] = octave[((n - 66) % 12 + 12) % 12];
        }
    };
    static const Table table;
    return table.c;
}

const MIDIEvent* allNotesOffEvents()
{
    struct Table {
        MIDIEvent e[32];
        Table()
        {
            // Channel c fills entries 2c and 2c + 1, so each channel gets 123 directly followed by
            // 120.
            for (int c = 0; c < 16; ++c) {
                e[2 * c].status = static_cast<uint8_t>(0xB0 + c);
                e[2 * c].data1 = 123;
                e[2 * c + 1].status = static_cast<uint8_t>(0xB0 + c);
                e[2 * c + 1].data1 = 120;
            }
        }
    };
    static const Table table;
    return table.e;
}

const WaveEntry* waveTable512(WaveTable t) { return waveTables().small->entries[tableIndex(t)]; }

const float* waveTable65536(WaveTable t) { return waveTables().large->values[tableIndex(t)]; }

void buildSharedTables()
{
    noteNames();
    noteFrequencies();
    noteColours();
    allNotesOffEvents();
}

void buildWaveTables() { waveTables(); }

// Reads the flag only and never triggers the build.
bool waveTablesBuilt() { return waveTablesReady.load(std::memory_order_acquire); }

}  // namespace taviro
