#include "modules/buffers/TimeDomainConvolver.h"

#include "core/DSPInfo.h"

#include <cstring>

namespace taviro {
namespace {

// out[0 .. 2n) = a * b over n samples each; out[2n - 1] stays 0. The inner
// loop runs over contiguous samples with a[i] held, so it vectorises.
void convolveHalves(const float* a, const float* b, float* out, uint32_t n)
{
    std::memset(out, 0, 2 * n * sizeof(float));
    for (uint32_t i = 0; i < n; ++i) {
        const float x = a[i];
        float* o = out + i;
        for (uint32_t k = 0; k < n; ++k)
            o[k] += b[k] * x;
    }
}

}  // namespace

TimeDomainConvolver::TimeDomainConvolver()
{
    setTypeId("com.taviro.TimeDomainConvolver");
    assignName("Time-Domain Convolver");
    PortCounts counts;
    counts.sampleIn = 2;
    counts.sampleOut = 2;
    setPortCounts(counts);
    setFlags(ModletFlags::defaults & ~(ModletFlags::randomize | ModletFlags::presets));
    setGUIType(2);
}

void TimeDomainConvolver::process()
{
    const uint32_t n = dspInfo_->blockSize / 2;
    if (n == 0)
        return;
    const float* a = sampleInput(0);
    const float* b = sampleInput(1);
    convolveHalves(a, b, sampleOutput(0), n);
    convolveHalves(a + n, b + n, sampleOutput(1), n);
}

}  // namespace taviro
