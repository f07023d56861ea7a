#include "modules/mixing/AudioMatrix.h"

namespace taviro {

AudioMatrix::AudioMatrix() : AudioMatrixBase(8, false, false)
{
    setTypeId("com.taviro.AudioMatrix");
    assignName("Audio Matrix");
}

}  // namespace taviro
