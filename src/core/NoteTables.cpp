#include "core/NoteTables.h"

namespace taviro {

const float* noteFrequencies()
{
    struct Table {
        float f[128];
        Table()
        {
            double v = 8.175798915643709;
            for (int n = 0; n < 128; ++n) {
                f[n] = static_cast<float>(v);
                v *= 1.0594630943592953;
            }
        }
    };
    static const Table table;
    return table.f;
}

}  // namespace taviro
