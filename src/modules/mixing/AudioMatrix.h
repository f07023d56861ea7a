#pragma once
// The fixed 8 x 8 mono audio matrix ("com.taviro.AudioMatrix"); it clears
// all eight outputs every block.
#include "modules/mixing/AudioMatrixBase.h"

namespace taviro {

class AudioMatrix : public AudioMatrixBase {
public:
    AudioMatrix();
};

}  // namespace taviro
