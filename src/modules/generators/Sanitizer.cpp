#include "modules/generators/Sanitizer.h"

#include "core/DSPInfo.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace taviro {

float sanitizedSample(float x) noexcept
{
    const uint32_t exponent = std::bit_cast<uint32_t>(x) & 0x7f800000u;
    return exponent == 0u || exponent == 0x7f800000u ? 0.0f : x;
}

Sanitizer::Sanitizer()
{
    setTypeId("com.taviro.Sanitizer");
    assignName("Sanitizer");
    PortCounts counts;
    counts.sampleIn = 1;
    counts.sampleOut = 1;
    setPortCounts(counts);
    setFlags((ModletFlags::defaults | ModletFlags::singleSample) & ~(ModletFlags::randomize | ModletFlags::presets));
    setGUIType(2);
}

void Sanitizer::process()
{
    const uint32_t n = dspInfo_->blockSize;
    const float* in = sampleInput(0);
    float* out = sampleOutput(0);
    for (uint32_t k = 0; k < n; ++k)
        out[k] = sanitizedSample(in[k]);
}

void Sanitizer::processSample() { sampleOutputValue(0) = sanitizedSample(sampleInputValue(0)); }

}  // namespace taviro
