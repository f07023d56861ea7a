#pragma once
// The equal-tempered frequency of every MIDI note (A4 = 440 Hz), built once
// per process and read-only afterwards. Any thread.
namespace taviro {

// 128 entries; entry n is the frequency of note n in hertz.
const float* noteFrequencies();

}  // namespace taviro
