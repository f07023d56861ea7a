#include "modules/timing/MusicalPosition.h"

#include <cmath>
#include <cstdio>

namespace taviro {
namespace {

void fill(MusicalTime& time, double x, double barStart, double barIndex)
{
    const double normSig = barLengthOf(time.numerator, time.denominator);
    const double beatValue = (x - barStart) * time.numerator / normSig;
    const double beatIndex = std::trunc(beatValue);
    const int32_t ticksPerBeat = 480 / time.denominator;
    time.barStartPpq = barStart;
    time.bar = saturatingCast<int32_t>(barIndex + 1.0);
    time.beat = saturatingCast<int32_t>(beatIndex + 1.0);
    time.tick = saturatingCast<int32_t>(ticksPerBeat * (beatValue - beatIndex));
    time.ppqPosition = x;
    char text[48];
    std::snprintf(text, sizeof text, "%d.%02d.%03d", time.bar, time.beat, time.tick);
    copyBounded(time.text, sizeof time.text, text);
}

bool usable(const MusicalTime& time) { return time.numerator >= 1 && time.denominator >= 1 && time.denominator <= 480; }

}  // namespace

bool isValidMeter(int32_t numerator, int32_t denominator)
{
    if (numerator < 1 || numerator > 64)
        return false;
    switch (denominator) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
        return true;
    default:
        return false;
    }
}

void setMusicalTimePPQ(MusicalTime& time, double x)
{
    if (!(x >= 0.0) || !std::isfinite(x) || !usable(time))
        return;
    const double normSig = barLengthOf(time.numerator, time.denominator);
    const double barIndex = std::trunc(x / normSig);
    fill(time, x, barIndex * normSig, barIndex);
}

void reexpressMusicalTime(MusicalTime& time, int32_t numerator, int32_t denominator)
{
    time.numerator = numerator;
    time.denominator = denominator;
    if (time.ppqPosition >= 0.0)
        setMusicalTimePPQ(time, time.ppqPosition);
}

void setMusicalTimeFromBarStart(MusicalTime& time, double x, double barStart)
{
    if (!(x >= 0.0) || !std::isfinite(x) || !std::isfinite(barStart) || !usable(time))
        return;
    const double normSig = barLengthOf(time.numerator, time.denominator);
    fill(time, x, barStart, std::trunc(x / normSig));
}

}  // namespace taviro
