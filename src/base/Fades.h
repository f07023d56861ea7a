#pragma once
// The raised-cosine fades every short crossfade and fade of the engine
// uses (a hand-over between the re-blocking and direct blocks, the blocks
// after a stretch the host's call kept out): flat at both ends, so neither
// end adds a step. Any thread; no allocation.
#include <cmath>

namespace taviro {

// The gain of frame i (0 to length - 1) of a fade in over `length` frames:
// above 0 at the first frame, below 1 at the last.
inline float raisedCosineRise(int i, int length)
{
    constexpr double pi = 3.14159265358979323846;
    const double step = pi / (length + 1);
    return static_cast<float>(0.5 - 0.5 * std::cos(step * (i + 1)));
}

// The gain of frame i (0 to length - 1) of a fade out over `length`
// frames: 1 at the first frame.
inline float raisedCosineFall(int i, int length)
{
    constexpr double pi = 3.14159265358979323846;
    return static_cast<float>(0.5 + 0.5 * std::cos(pi * i / length));
}

}  // namespace taviro
