#include "media/PeaksModel.h"

#include "base/Sanitize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace taviro {
namespace {

int8_t peakByte(float v)
{
    if (!(v == v))
        v = -1.0f;
    v = std::clamp(v, -1.0f, 1.0f);
    return static_cast<int8_t>(std::floor(v * 127.0f + 0.5f));
}

}  // namespace

uint32_t peakBlockCount(uint32_t count) { return static_cast<uint32_t>(static_cast<float>(count) * 0.03125f); }

PeaksModel PeaksModel::forSamples(uint32_t count)
{
    PeaksModel m;
    m.sampleCount = count;
    m.blockLength = 32;
    m.blockCount = peakBlockCount(count);
    m.remainder = static_cast<int32_t>(static_cast<int64_t>(count) - 32 * static_cast<int64_t>(m.blockCount));
    m.peaks.assign(2 * static_cast<size_t>(m.blockCount), 0);
    return m;
}

bool computePeakBlocks(PeaksModel& model, const float* samples, uint32_t count)
{
    const uint32_t n = peakBlockCount(count);
    if (n != model.blockCount)
        return false;
    const int64_t length = model.blockLength;
    if (static_cast<int64_t>(count) - length * n != model.remainder)
        return false;
    if (n == 0)
        return true;
    // Never read past the samples or write past the buffer, whatever the
    // model's fields say.
    if (model.peaks.size() < 2 * static_cast<size_t>(n) || length * n > static_cast<int64_t>(count) || !samples)
        return false;
    int8_t* out = model.peaks.data();
    if (length == 0) {
        for (uint32_t i = 0; i < n; ++i) {
            out[2 * i] = -127;
            out[2 * i + 1] = 127;
        }
        return true;
    }
    const size_t L = static_cast<size_t>(length);
    for (uint32_t i = 0; i < n; ++i) {
        const float* s = samples + i * L;
        float lo = 9999.0f, hi = -9999.0f;
        size_t loAt = 0, hiAt = 0, k = 0;
        if (L % 2 == 1) {
            lo = hi = clampOr(s[0], -9999.0f, 9999.0f, s[0]);
            k = 1;
        }
        for (; k < L; ++k) {
            if (s[k] < lo) {
                lo = s[k];
                loAt = k;
            }
            if (s[k] > hi) {
                hi = s[k];
                hiAt = k;
            }
        }
        if (hiAt <= loAt) {
            out[2 * i] = peakByte(hi);
            out[2 * i + 1] = peakByte(lo);
        } else {
            out[2 * i] = peakByte(lo);
            out[2 * i + 1] = peakByte(hi);
        }
    }
    return true;
}

}  // namespace taviro
