// Feeds arbitrary bytes to the phase-vocoder file reader.
#include "media/PVOCFile.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    taviro::PVOCFile file("fuzz.pv");
    if (file.readFrom(in, size)) {
        volatile float sum = 0.0f;
        for (int32_t f = 0; f < file.frameCount; ++f)
            for (int32_t j = 0; j < file.binCount(); ++j)
                sum = sum + file.magnitudes[f][j] + file.frequencies[f][j];
    }
    return 0;
}
