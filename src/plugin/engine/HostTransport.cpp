#include "plugin/engine/HostTransport.h"

#include "base/Log.h"
#include "base/TextUtils.h"

#include <cmath>
#include <cstdio>

namespace taviro {
namespace {

// Right-aligned number in the default stream format (6 significant digits).
void field(char* out, size_t size, double v, int width)
{
    char number[64];
    std::snprintf(number, sizeof number, "%g", v);
    std::snprintf(out, size, "%*s", width, number);
}

// Out of line: the check runs every block and is seldom wrong, so the
// formatting stays off its path.
[[gnu::cold, gnu::noinline]] void reportBadSync(SyncInfo& info, int error, const char* prefix)
{
    char code[16], ppq[72], length[72], diff[72], bar[72], bpm[72], size[16];
    std::snprintf(code, sizeof code, "%2d", error);
    field(ppq, sizeof ppq, info.ppqPos, 10);
    field(length, sizeof length, info.blockLengthPpq, 10);
    field(diff, sizeof diff, info.ppqPos - info.previousPpqPos, 12);
    field(bar, sizeof bar, info.barStartPos, 6);
    field(bpm, sizeof bpm, info.tempo, 6);
    std::snprintf(size, sizeof size, "%5d", static_cast<int16_t>(info.blockSize));
    LOG_E << (prefix ? prefix : "") << ": " << code << " ppq:" << ppq << " L:" << length << " D:" << diff
          << " bar:" << bar << " (" << info.timeSigNumerator << "/" << info.timeSigDenominator << ")"
          << " bpm:" << bpm << " play:" << (info.playing != 0) << " loop:" << (info.cycleActive != 0)
          << " diff:" << (info.transportChanged != 0) << " sr:" << info.sampleRate << " sl:" << size
          << " sp:" << info.samplePos << " ls:" << info.cycleStartPos << " le:" << info.cycleEndPos;
    info.reset();
    info.previousPpqPos = -1.0;
}

}  // namespace

bool checkSyncInfo(SyncInfo& info, int blockLength, const char* prefix, double sampleRate)
{
    info.barLength = info.timeSigDenominator >= 1 ? info.timeSigNumerator * 4.0 / info.timeSigDenominator : 4.0;
    info.blockSize = static_cast<uint16_t>(blockLength);
    info.sampleRate = sampleRate;

    int error = 0;
    if (info.playing) {
        if (!(info.sampleRate > 0))
            error = 1;
        else if (!(info.tempo > 0))
            error = 3;
        else if (info.timeSigNumerator <= 0)
            error = 5;
        else if (info.timeSigDenominator <= 0)
            error = 6;
        else if (info.barStartPos > info.ppqPos)
            error = 7;
        else if (info.ppqPos > info.barStartPos + info.barLength)
            error = 8;
        else if (info.cycleActive && info.cycleEndPos < 0)
            error = 9;
        else if (info.cycleActive && info.cycleStartPos < 0)
            error = 10;
        else if (info.cycleActive && (info.cycleEndPos < info.cycleStartPos || info.ppqPos > info.cycleEndPos ||
                                      info.cycleStartPos > info.ppqPos + info.blockLengthPpq))
            info.cycleActive = 0;
    }
    if (error) {
        reportBadSync(info, error, prefix);
        return false;
    }
    return true;
}

void dumpSyncInfo(SyncInfo& info, int blockLength, const char* prefix, double sampleRate)
{
    if (!checkSyncInfo(info, blockLength, prefix, sampleRate))
        return;

    const double b = info.timeSigDenominator != 0 && info.timeSigNumerator * 4.0 / info.timeSigDenominator > 0
                         ? info.timeSigNumerator * 4.0 / info.timeSigDenominator
                         : 4.0;
    double m = 0.0;
    if (info.ppqPos != info.barStartPos && std::isfinite(info.ppqPos) && std::isfinite(info.barStartPos)) {
        m = info.barStartPos - info.ppqPos + b;
        // Bounded: a position far off the bar would otherwise loop for long.
        if (m < 0)
            m += std::ceil(-m / b) * b;
        if (m > b)
            m -= std::floor((m - b) / b) * b;
        while (m > b)
            m -= b;
    }
    const double beatsPerSecond = info.tempo * 0.016666666666666666;
    if (info.sampleRate > 0 && beatsPerSecond > 0) {
        const double samples = std::trunc(m * info.sampleRate / beatsPerSecond);
        info.samplesToNextBar = samples > 0 ? saturatingCast<int32_t>(samples) : 0;
        info.blockLengthPpq = beatsPerSecond / info.sampleRate * blockLength;
    } else {
        info.samplesToNextBar = 0;
        info.blockLengthPpq = 0.0;
    }
    info.barInBlock = (info.ppqPos == info.barStartPos) || (info.ppqPos + info.blockLengthPpq > info.barStartPos + info.barLength);
    info.cycleInBlock = info.cycleActive &&
                        ((info.ppqPos == info.cycleStartPos) || (info.ppqPos + info.blockLengthPpq > info.cycleEndPos));
}

}  // namespace taviro
