#pragma once
// Read-only tables shared by modules and panels: note names, equal-tempered
// note frequencies (note 69 = 440 Hz), a colour per pitch class, the
// controller events that silence all 16 channels, and wavetables of six
// waveforms in two sizes. Each is built on first use and never changes
// afterwards. Start-up builds the small note tables; the wavetables (8 M
// instructions, needed by few layouts) are built by the first module that
// reads them, in its constructor, so never on the audio thread. Any thread.
#include "core/ModletTypes.h"

namespace taviro {

// 128 entries; entry n is the frequency of note n in hertz.
const float* noteFrequencies();
// 128 zero-terminated names: "C0" for note 0, "C5" for 60, "G10" for 127;
// sharps only.
const char (*noteNames())[8];
struct NoteColour {
    float red, green, blue;
};
// 128 entries; every note of one pitch class has the same colour.
const NoteColour* noteColours();
// 32 events: (0xB0 + c, 123, 0) then (0xB0 + c, 120, 0) for c = 0..15.
const MIDIEvent* allNotesOffEvents();

enum class WaveTable : int { sine = 0, triangle = 1, fallingSaw = 2, square = 3, noise = 4, risingRamp = 5 };
constexpr int waveTableCount = 6;
struct WaveEntry {
    float value;
    float slope;  // value of the next entry (wrapping) minus this one; 0 for noise
};
// 512 entries of one small wavetable.
const WaveEntry* waveTable512(WaveTable table);
// 65536 entries of one large wavetable.
const float* waveTable65536(WaveTable table);
// Builds both wavetable sizes now unless built already (a reader's
// constructor calls it, off the audio thread).
void buildWaveTables();
// Whether the wavetables are built.
bool waveTablesBuilt();

// The colour of a wavelength in nanometres (0, 0, 0 outside 380..780).
NoteColour wavelengthColour(double nanometres);

// Builds the note tables now (start-up); the wavetables are left for
// buildWaveTables().
void buildSharedTables();

}  // namespace taviro
