#include "core/ValueChecks.h"

#include "core/Modlet.h"
#include "core/Parameter.h"
#include "base/Log.h"
#include "base/TextUtils.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace taviro {
namespace {

constexpr size_t shownTextLength = 64;

// The text as the log shows it: cut, so a hostile one cannot fill the line.
std::string_view shown(std::string_view text) { return text.substr(0, shownTextLength); }

void describe(LogLine& line, const Parameter& p, std::string_view text)
{
    if (const Modlet* m = p.getOwnerModule())
        line << m->uniqueName() << " ";
    line << "\"" << p.getName() << "\" (" << p.getId() << ") text \"" << shown(text)
         << (text.size() > shownTextLength ? "...\"" : "\"");
}

}  // namespace

TextRefusal readParameterText(const Parameter& p, std::string_view text, TextRange range, double& out,
                              bool& clamped)
{
    clamped = false;
    if (p.getType() == ParameterType::boolean) {
        if (text == "true" || text == "1")
            out = 1.0;
        else if (text == "false" || text == "0")
            out = 0.0;
        else
            return TextRefusal::notAWord;
        return TextRefusal::none;
    }
    const std::string copy(text);  // the reader wants a terminated text
    double v = 0.0;
    switch (readFiniteNumber(copy.c_str(), v)) {
    case NumberRead::ok: break;
    case NumberRead::outOfRange: return TextRefusal::overflow;
    default: return TextRefusal::notANumber;
    }
    if (p.getType() == ParameterType::integer &&
        !(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()))
        return TextRefusal::outsideInteger;
    const bool user = range == TextRange::refuseOutsideUserRange;
    const double lo = user ? p.getUserMin() : p.getMin(), hi = user ? p.getUserMax() : p.getMax();
    if (lo < hi && !(v >= lo && v <= hi)) {
        if (user)
            return TextRefusal::outsideRange;
        v = v < lo ? lo : hi;
        clamped = true;
    }
    out = v;
    return TextRefusal::none;
}

bool parameterValueFromText(const Parameter& p, std::string_view text, TextRange range, const char* from,
                            double& out)
{
    bool clamped = false;
    double v = 0.0;
    const TextRefusal refusal = readParameterText(p, text, range, v, clamped);
    if (refusal != TextRefusal::none) {
        LogLine line(LogKind::error);
        line << (from ? from : "") << ": ";
        describe(line, p, text);
        line << " refused: " << textRefusalText(refusal);
        if (refusal == TextRefusal::outsideRange)
            line << " " << p.getUserMin() << " to " << p.getUserMax();
        return false;
    }
    if (clamped) {
        LogLine line(LogKind::info);
        describe(line, p, text);
        line << " clamped to " << v;
    }
    out = v;
    return true;
}

const char* textRefusalText(TextRefusal refusal)
{
    switch (refusal) {
    case TextRefusal::none: return "";
    case TextRefusal::notANumber: return "not a number";
    case TextRefusal::overflow: return "out of range";
    case TextRefusal::notAWord: return "not true, false, 1 or 0";
    case TextRefusal::outsideInteger: return "outside 32-bit integers";
    case TextRefusal::outsideRange: return "outside the range";
    }
    return "";
}

BoundRefusal checkBound(double v, bool isMinimum, double otherBound)
{
    if (!std::isfinite(v))
        return BoundRefusal::notANumber;
    if (isMinimum ? !(v < otherBound) : !(v > otherBound))
        return BoundRefusal::outOfOrder;
    return BoundRefusal::none;
}

BoundRefusal checkBound(std::string_view text, bool isMinimum, double otherBound, bool integer, double& out)
{
    const std::string copy(text);
    double v = 0.0;
    if (integer) {
        int64_t n = 0;
        if (readStrictInteger(copy.c_str(), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                              n) != NumberRead::ok)
            return BoundRefusal::notANumber;
        v = static_cast<double>(n);
    } else if (readFiniteNumber(copy.c_str(), v) != NumberRead::ok) {
        return BoundRefusal::notANumber;
    }
    const BoundRefusal refusal = checkBound(v, isMinimum, otherBound);
    if (refusal == BoundRefusal::none)
        out = v;
    return refusal;
}

}  // namespace taviro
