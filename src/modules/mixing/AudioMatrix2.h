#pragma once
// The audio matrix of a given size, mono or stereo (every input and output
// a pair of ports): "com.taviro.AudioMatrix2_%d" and
// "com.taviro.AudioMatrix2S_%d". It clears only the outputs the previous
// block wrote, which matters for the 128 ports of the largest variant.
#include "modules/mixing/AudioMatrixBase.h"

namespace taviro {

class AudioMatrix2 : public AudioMatrixBase {
public:
    explicit AudioMatrix2(int size, bool stereo = false);

    // GUI thread.
    void nameChannels() override;
};

}  // namespace taviro
