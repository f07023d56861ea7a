/*
 * Holds one value as a number, text, boolean or integer, as chosen by the constructor, and
 * converts reads and writes between that type and the caller's. Text is guarded by a spin lock,
 * since a string cannot be read while another thread replaces it. The curve methods map a value to
 * a position from 0 to 1 in the user range and back; copying a value between parameters and
 * narrowing the user range work through that position. A choice list links texts to indices, and
 * adding or removing entries moves the maximum with it. Snapshots carry the value and the user
 * range out and back in.
 */
#include "core/Parameter.h"

#include "settings/ConfigStore.h"
#include "core/ParameterSource.h"
#include "core/ValueChecks.h"
#include "base/Log.h"
#include "base/TextUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace taviro {
namespace {

// The float constant widened, not the double 0.9999, so the double overload and copyValueFrom use
// exactly the threshold that setValue(float) compares with.
constexpr double strictTrueThreshold = static_cast<double>(0.9999f);

// Keeps text values whole across threads: the critical sections are a
// swap, a copy or a parse. A holder that was preempted gets the processor
// back through the yield.
class SpinGuard {
public:
    explicit SpinGuard(std::atomic_flag& f) : f_(f)
    {
        // The first 64 failed tries spin without yielding. The lock is not recursive: a thread
        // that takes it twice waits for itself forever, so code holding it must not call a method
        // that locks the text.
        for (int spins = 0; f_.test_and_set(std::memory_order_acquire); ++spins) {
            if (spins >= 64)
                std::this_thread::yield();
        }
    }
    ~SpinGuard() { f_.clear(std::memory_order_release); }

private:
    std::atomic_flag& f_;
};

// The printf format "%.<precision>f", cut to size as snprintf cuts it.
void printfFormat(char* out, size_t size, uint16_t precision)
{
    char text[16] = "%.";
    // A 16-bit precision has at most five digits, so even "%.65535f" fits into text. A precision
    // of 2 gives "%.2f".
    const auto [end, error] = std::to_chars(text + 2, text + sizeof text - 2, precision);
    char* e = error == std::errc() ? end : text + 2;
    *e++ = 'f';
    // One byte of out is kept for the terminator. size must be at least 1, because size - 1 would
    // wrap round at 0.
    const size_t length = std::min(static_cast<size_t>(e - text), size - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
}

}  // namespace

// The setting is read once, on the first call, and then holds for the rest of the run. value
// starts at 1, so rounding applies if the read leaves it alone; any value other than 1 selects
// truncation.
bool Parameter::roundBehavior()
{
    static const bool on = [] {
        int value = 1;
        readConfigInt("Parameter.useRoundBehavior", value);
        if (value == 1)
            LOG_I << "Parameter round behaviour enabled";
        return value == 1;
    }();
    return on;
}

// In the default rounding mode halves go to the even neighbour, so 2.5 becomes 2 and 3.5 becomes
// 4; without rounding 2.9 becomes 2.
int32_t Parameter::toInteger(double x)
{
    return saturatingCast<int32_t>(roundBehavior() ? std::nearbyint(x) : std::trunc(x));
}

void Parameter::initCommon(ParameterSource* owner, int32_t id, const std::string& name, int32_t guiKind,
                           bool published, ParameterCurve curve)
{
    // The result is not needed here. The call makes the configuration read happen while a
    // parameter is constructed, not during a later read or write of a value.
    roundBehavior();
    id_ = id;
    owner_ = owner;
    guiKind_ = guiKind;
    published_ = published;
    automatable_ = published;
    active_ = true;
    saveable_ = true;
    curve_ = curve;
    ownerModule_ = owner ? owner->asModlet() : nullptr;
    // Uses assignName and not setName, so no listener is told about an object that is still being
    // constructed.
    assignName(name);
}

Parameter::Parameter(ParameterSource* owner, int32_t id, const std::string& name, int32_t guiKind, bool published,
                     double value, double min, double max, double step, const std::string& unit, uint16_t precision,
                     ParameterCurve curve, const std::string& defaultText)
{
    initCommon(owner, id, name, guiKind, published, curve);
    type_ = ParameterType::number;
    numberValue_ = value;
    min_ = min;
    max_ = max;
    step_ = step;
    userMin_ = defaultUserMin_ = min;
    userMax_ = defaultUserMax_ = max;
    unit_ = unit;
    precision_ = precision;
    printfFormat(format_, sizeof format_, precision);
    // With no default text given, the start value written out serves as the default.
    if (defaultText.empty())
        doubleToString(defaultText_, false, value);
    else
        defaultText_ = defaultText;
}

Parameter::Parameter(ParameterSource* owner, int32_t id, const std::string& name, const std::string& value,
                     int32_t guiKind, bool published, const std::string& unit, ParameterCurve curve)
{
    initCommon(owner, id, name, guiKind, published, curve);
    type_ = ParameterType::text;
    stringValue_ = value;
    // Text starts with mutation factor 0 and locked for random changes. No range is set here; the
    // choice methods set the maximum later through setMax.
    mutationFactor_ = defaultMutationFactor_ = 0.0;
    unit_ = unit;
    lockedForRandom_ = true;
    defaultText_ = value;
}

Parameter::Parameter(ParameterSource* owner, int32_t id, const std::string& name, int32_t value, int32_t guiKind,
                     bool published, const std::string& unit, int32_t min, int32_t max, ParameterCurve curve)
{
    initCommon(owner, id, name, guiKind, published, curve);
    type_ = ParameterType::integer;
    intValue_ = value;
    min_ = min;
    max_ = max;
    step_ = 1.0;
    userMin_ = defaultUserMin_ = min;
    userMax_ = defaultUserMax_ = max;
    unit_ = unit;
    defaultText_ = std::to_string(value);
}

Parameter::Parameter(ParameterSource* owner, int32_t id, const std::string& name, bool value, int32_t guiKind,
                     bool published, ParameterCurve curve)
{
    initCommon(owner, id, name, guiKind, published, curve);
    type_ = ParameterType::boolean;
    boolValue_ = value;
    min_ = 0.0;
    max_ = 1.0;
    step_ = 1.0;
    userMin_ = defaultUserMin_ = 0.0;
    userMax_ = defaultUserMax_ = 1.0;
    defaultText_ = value ? "1" : "0";
}

// The members free themselves; nothing reads a parameter being destroyed.
Parameter::~Parameter() = default;

void Parameter::setStringValue(const std::string& text)
{
    std::string copy = text;  // allocate outside the lock
    SpinGuard g(textLock_);
    // After the swap copy holds the old text. It was declared before the guard, so it is destroyed
    // after the guard: the old text is freed outside the lock as well.
    stringValue_.swap(copy);
}

std::string Parameter::stringValueCopy() const
{
    SpinGuard g(textLock_);
    return stringValue_;
}

// Copies without allocating and returns the number of bytes copied, not the full length. A text of
// 10 bytes with size 8 gives 7 bytes and the terminator.
size_t Parameter::copyText(char* dest, size_t size) const
{
    if (!dest || size == 0)
        return 0;
    SpinGuard g(textLock_);
    const size_t n = stringValue_.size() < size - 1 ? stringValue_.size() : size - 1;
    std::memcpy(dest, stringValue_.data(), n);
    dest[n] = '\0';
    return n;
}

// The caller must hold textLock_, as stringValue_ is read here. With duplicate choices the lowest
// index wins; -1 means the text is not in the list.
int Parameter::choiceIndexNoLock() const
{
    for (size_t i = 0; i < choices_.size(); ++i)
        if (choices_[i] == stringValue_)
            return static_cast<int>(i);
    return -1;
}

// ---- typed reads ----

bool Parameter::getValue(int32_t& out) const
{
    // The typed reads share one pattern: switch on the stored type, convert, return true. The
    // false at the end is reached only if type_ is none of the four.
    switch (type_) {
    case ParameterType::number:
        out = toInteger(numberValue_);
        return true;
    case ParameterType::text: {
        SpinGuard g(textLock_);
        if (hasChoices_) {
            const int i = choiceIndexNoLock();
            // A text that is not among the choices leaves out as it was, although true is
            // returned, so callers should pass in a meaningful start value.
            if (i >= 0)
                out = i;
        } else {
            // strtol takes the leading digits and ignores the rest: "12abc" reads as 12, and a
            // text without a number as 0.
            out = saturatingCast<int32_t>(static_cast<double>(std::strtol(stringValue_.c_str(), nullptr, 10)));
        }
        return true;
    }
    case ParameterType::boolean:
        out = boolValue_ ? 1 : 0;
        return true;
    case ParameterType::integer:
        out = intValue_;
        return true;
    }
    return false;
}

bool Parameter::getValue(double& out) const
{
    switch (type_) {
    case ParameterType::number:
        out = numberValue_;
        return true;
    case ParameterType::text: {
        if (hasChoices_) {
            SpinGuard g(textLock_);
            const int i = choiceIndexNoLock();
            if (i >= 0)
                out = i;
            return true;
        }
        // Parsed in place: reading a text as a number allocates nothing. The
        // error line is written once the text is released.
        std::optional<LogLine> error;
        double v = 0.0;
        {
            SpinGuard g(textLock_);
            // A text that does not parse leaves out unchanged while the method still returns true;
            // the failure shows only in the log.
            if (TStringToDouble(stringValue_.c_str(), v))
                out = v;
            else
                error.emplace(LogKind::error) << "Parameter(" << id_ << ")::getValue TStringToDouble error:" << stringValue_;
        }
        return true;
    }
    case ParameterType::boolean:
        out = boolValue_ ? 1.0 : 0.0;
        return true;
    case ParameterType::integer:
        out = intValue_;
        return true;
    }
    return false;
}

bool Parameter::getValue(float& out) const
{
    // The caller's value is passed through d, so when the double read leaves it untouched the
    // caller gets its own value back and not 0.
    double d = out;
    const bool ok = getValue(d);
    if (ok)
        out = static_cast<float>(d);
    return ok;
}

bool Parameter::getValue(bool& out) const
{
    switch (type_) {
    case ParameterType::number:
        out = numberValue_ >= 0.5;
        return true;
    case ParameterType::text: {
        SpinGuard g(textLock_);
        // Only the exact texts "0" and "false" read as false; an empty text or "False" reads as
        // true.
        out = !(stringValue_ == "0" || stringValue_ == "false");
        return true;
    }
    case ParameterType::boolean:
        out = boolValue_;
        return true;
    case ParameterType::integer:
        out = intValue_ != 0;
        return true;
    }
    return false;
}

bool Parameter::getValue(std::string& out) const
{
    switch (type_) {
    case ParameterType::number:
        if (precision_ != 0) {
            doubleToString(out, false, numberValue_);
        } else {
            // Only a precision of 0 turns the number into a whole one and lets it name a choice.
            // With rounding and three choices 1.6 gives the entry at index 2, while 2.7 becomes 3,
            // is past the end and is written as "3".
            const double rounded = roundBehavior() ? std::nearbyint(numberValue_) : std::trunc(numberValue_);
            if (hasChoices_ && numberValue_ >= 0.0 && rounded < static_cast<double>(choices_.size()))
                out = choices_[static_cast<size_t>(rounded)];
            else
                out = std::to_string(saturatingCast<long>(rounded));
        }
        return true;
    case ParameterType::text: {
        SpinGuard g(textLock_);
        out.assign(stringValue_);
        return true;
    }
    case ParameterType::boolean:
        out = boolValue_ ? "1" : "0";
        return true;
    case ParameterType::integer:
        if (hasChoices_ && intValue_ >= 0 && static_cast<size_t>(intValue_) < choices_.size())
            out = choices_[static_cast<size_t>(intValue_)];
        else
            out = std::to_string(intValue_);
        return true;
    }
    return false;
}

// Unlike getValue(std::string&), this puts no choice name in place of a number or integer: an
// integer parameter at 2 gives "2" even if it has choices.
bool Parameter::getValueText(std::string& out) const
{
    switch (type_) {
    case ParameterType::number:
        doubleToString(out, true, numberValue_);
        return true;
    case ParameterType::text: {
        SpinGuard g(textLock_);
        out.assign(stringValue_);
        return true;
    }
    case ParameterType::boolean:
        out = boolValue_ ? "1" : "0";
        return true;
    case ParameterType::integer:
        out = std::to_string(intValue_);
        return true;
    }
    return false;
}

// Gives the same forms as getValueText, but from s. This parameter's type_ decides which field is
// read, so s should have been filled for the same type.
bool Parameter::snapshotToText(const ParameterSnapshot& s, std::string& out) const
{
    switch (type_) {
    case ParameterType::number:
        doubleToString(out, true, s.numberValue);
        return true;
    case ParameterType::text:
        out = s.stringValue;
        return true;
    case ParameterType::boolean:
        out = s.boolValue ? "1" : "0";
        return true;
    case ParameterType::integer:
        out = std::to_string(s.intValue);
        return true;
    }
    return false;
}

// ---- typed writes ----

void Parameter::setValue(int32_t v)
{
    // Numbers and integers are stored as given, with no check against the range; callers that need
    // a limit must apply it before.
    switch (type_) {
    case ParameterType::number:
        numberValue_ = v;
        break;
    case ParameterType::text:
        if (hasChoices_) {
            // An index outside the list is ignored and the old text stays.
            if (v >= 0 && static_cast<size_t>(v) < choices_.size())
                setStringValue(choices_[static_cast<size_t>(v)]);
        } else {
            setStringValue(std::to_string(v));
        }
        break;
    case ParameterType::boolean:
        boolValue_ = v != 0;
        break;
    case ParameterType::integer:
        intValue_ = v;
        break;
    }
}

void Parameter::setValue(bool b)
{
    switch (type_) {
    case ParameterType::number:
        numberValue_ = b ? 1.0 : 0.0;
        break;
    case ParameterType::text:
        if (hasChoices_) {
            if (!choices_.empty())
                setStringValue(b ? choices_.front() : choices_.back());
        } else {
            setStringValue(b ? "1" : "0");
        }
        break;
    case ParameterType::boolean:
        boolValue_ = b;
        break;
    case ParameterType::integer:
        intValue_ = b ? 1 : 0;
        break;
    }
}

void Parameter::setValue(float x)
{
    if (type_ == ParameterType::boolean) {
        // With strictTrue_ a value has to be almost 1 to count: 0.8 sets true normally but false
        // in strict mode.
        boolValue_ = strictTrue_ ? x > 0.9999f : x > 0.5f;
        return;
    }
    setValue(static_cast<double>(x));
}

void Parameter::setValue(double x)
{
    switch (type_) {
    case ParameterType::number:
        numberValue_ = x;
        break;
    case ParameterType::text:
        if (hasChoices_) {
            const double r = roundBehavior() ? std::nearbyint(x) : std::trunc(x);
            // Tested as a double before the cast, so a huge value cannot become a wrong index, and
            // NaN fails the comparison and changes nothing. A value of -0.4 rounds to negative
            // zero, which passes and picks the first choice.
            if (r >= 0.0 && r < static_cast<double>(choices_.size()))
                setStringValue(choices_[static_cast<size_t>(r)]);
        } else {
            setStringValue(doubleToString(x, false));
        }
        break;
    case ParameterType::boolean:
        boolValue_ = strictTrue_ ? x > strictTrueThreshold : x > 0.5;
        break;
    case ParameterType::integer:
        intValue_ = toInteger(x);
        break;
    }
}

void Parameter::setValue(const std::string& text)
{
    double v = 0.0;
    switch (type_) {
    case ParameterType::number:
        // v reaches the member only if the conversion succeeded, so a text that fails leaves the
        // old value in place.
        if (parameterValueFromText(*this, text, TextRange::clampToRange, "Parameter::setValue.str TStringToDouble error",
                                   v))
            numberValue_ = v;
        break;
    case ParameterType::text:
        // With choices only a text from the list is accepted, compared exactly; another one is
        // logged and the stored text stays.
        if (hasChoices_) {
            bool found = false;
            for (const std::string& c : choices_)
                if (c == text) {
                    found = true;
                    break;
                }
            if (found)
                setStringValue(text);
            else
                LOG_E << "Parameter::setValue.str choice isn't there: " << text;
        } else {
            setStringValue(text);
        }
        break;
    case ParameterType::boolean:
        if (parameterValueFromText(*this, text, TextRange::clampToRange, "Parameter::setValue.str", v))
            boolValue_ = v != 0.0;
        break;
    case ParameterType::integer:
        if (parameterValueFromText(*this, text, TextRange::clampToRange, "Parameter::setValue.str", v))
            intValue_ = toInteger(v);
        break;
    }
}

// x is the final value, not a distance: no step is added, and the second argument is ignored here
// and in setDecrementedValue.
void Parameter::setIncrementedValue(double x, int) { setValue(x); }

void Parameter::setDecrementedValue(double x, int) { setValue(x); }

// Converts like setValue(const std::string&) but writes into s and leaves the parameter as it is.
// Text is taken over without looking at the choices.
void Parameter::setValueToBasic(ParameterSnapshot& s, const std::string& text) const
{
    double v = 0.0;
    switch (type_) {
    case ParameterType::number:
        if (parameterValueFromText(*this, text, TextRange::clampToRange, "Parameter::setValueToBasic TStringToDouble error",
                                   v))
            s.numberValue = v;
        break;
    case ParameterType::text:
        s.stringValue = text;
        break;
    case ParameterType::boolean:
        if (parameterValueFromText(*this, text, TextRange::clampToRange, "Parameter::setValueToBasic", v))
            s.boolValue = v != 0.0;
        break;
    case ParameterType::integer:
        if (parameterValueFromText(*this, text, TextRange::clampToRange, "Parameter::setValueToBasic", v))
            s.intValue = toInteger(v);
        break;
    }
}

// ---- curves ----

bool Parameter::normalizedToValue(double x, double& out) const
{
    // x is not limited to 0..1; a position outside extrapolates on most curves. The user range
    // counts here, not min_ and max_.
    const double u0 = getUserMin();
    const double u1 = getUserMax();
    switch (getCurve()) {
    case ParameterCurve::linear:
        out = u0 + (u1 - u0) * x;
        return true;
    case ParameterCurve::squared:
        // For a user range of 0 to 100 the middle position gives 25 here and 12.5 on the cubed
        // curves, which leaves more travel for small values.
        out = u0 + (u1 - u0) * x * x;
        return true;
    case ParameterCurve::cubed:
    case ParameterCurve::cubedDecibel:
        out = u0 + (u1 - u0) * x * x * x;
        return true;
    case ParameterCurve::frequency:
        // Ignores the user range: ten octaves from 20, so 0 gives 20, 0.5 gives 640 and 1 gives
        // 20480.
        out = 20.0 * std::pow(2.0, 10.0 * x);
        return true;
    case ParameterCurve::decibelWarped: {
        // Interpolates the gain and not the decibels. From -60 to 0 dB the gains are 0.001 and 1;
        // position 0.5 gives 0.5005, about -6 dB.
        const double a = std::pow(10.0, 0.05 * u0);
        const double b = std::pow(10.0, 0.05 * u1);
        const double g = a + (b - a) * x;
        // Zero has no logarithm. It comes up when the lower limit is so low that its gain is 0,
        // and then the limit itself is the answer.
        out = g != 0.0 ? 20.0 * std::log10(g) : u0;
        return true;
    }
    case ParameterCurve::integerSteps: {
        // Gives each whole step an equally wide share of the travel. For 0 to 3 the factor is 4:
        // position 0.5 gives 2, and position 1 gives 4, which the next test brings back to 3.
        double v = u0 + static_cast<double>(saturatingCast<int32_t>((1.0 - u0 + u1) * x));
        if (v > u1)
            v = u1;
        out = v;
        return true;
    }
    }
    return false;
}

// The way back from normalizedToValue, used to carry a value over to another range. The result is
// not clamped, so a value outside the user range can give a position outside 0..1.
double Parameter::valueToNormalized() const
{
    const double u0 = getUserMin();
    const double u1 = getUserMax();
    switch (getType()) {
    case ParameterType::number: {
        double v = 0.0;
        getValue(v);
        const ParameterCurve c = getCurve();
        // Comes before the test for an empty range because this curve does not use the user
        // limits. For 640 it is log2(32) * 0.1 = 0.5.
        if (c == ParameterCurve::frequency)
            return std::log2(v * 0.05) * 0.1;
        if (u1 == u0)
            return 0.0;
        const double q = (v - u0) / (u1 - u0);
        switch (c) {
        case ParameterCurve::linear:
        case ParameterCurve::integerSteps:
            return q;
        case ParameterCurve::squared:
            // A value below the user minimum makes q negative, and the root is then NaN;
            // keepPosition turns such a position down.
            return std::sqrt(q);
        case ParameterCurve::cubed:
        case ParameterCurve::cubedDecibel:
            return std::pow(q, 1.0 / 3.0);
        case ParameterCurve::decibelWarped: {
            const double a = std::pow(10.0, 0.05 * u0);
            const double b = std::pow(10.0, 0.05 * u1);
            // Undoes the gain interpolation; equal gains at both ends would divide by zero and
            // give 0 instead.
            return b != a ? (std::pow(10.0, 0.05 * v) - a) / (b - a) : 0.0;
        }
        default:
            return 0.0;
        }
    }
    case ParameterType::text: {
        if (!hasChoices())
            return 0.0;
        const size_t count = getChoices().size();
        int index = -1;
        {
            SpinGuard g(textLock_);
            index = choiceIndexNoLock();
        }
        // A one-entry list sits at position 0.
        if (index < 0 || count < 2)
            return 0.0;
        // The first choice is at 0 and the last at 1: index 2 of five choices gives 2 / 4 = 0.5.
        return static_cast<double>(index) / static_cast<double>(count - 1);
    }
    case ParameterType::boolean: {
        bool b = false;
        getValue(b);
        return b ? 1.0 : 0.0;
    }
    case ParameterType::integer: {
        int32_t v = 0;
        getValue(v);
        return u1 == u0 ? 0.0 : (v - u0) / (u1 - u0);
    }
    }
    return 0.0;
}

// ---- ranges ----

bool Parameter::setUserMin(double x)
{
    // Written as a negated condition so that NaN is refused too. x may equal userMax_ but has to
    // stay below max_.
    if (!(min_ <= x && x < max_ && x <= userMax_))
        return false;
    if (type_ != ParameterType::number && type_ != ParameterType::integer)
        return false;
    // Has to be taken before userMin_ changes, because valueToNormalized measures against the
    // current user range.
    const double n = valueToNormalized();
    userMin_ = x;
    // The value moves only if the new limit would leave it outside. On a linear 0 to 10 a value of
    // 2 is at position 0.2; with the minimum raised to 5 it becomes 5 + 5 * 0.2 = 6.
    if (type_ == ParameterType::number ? x > numberValue_ : x > intValue_)
        keepPosition(n);
    return true;
}

bool Parameter::setUserMax(double x)
{
    if (!(min_ < x && x <= max_ && x >= userMin_))
        return false;
    if (type_ != ParameterType::number && type_ != ParameterType::integer)
        return false;
    const double n = valueToNormalized();
    userMax_ = x;
    // The mirror case: 8 on a linear 0 to 10 is at 0.8, so lowering the maximum to 5 moves it to
    // 4, while a value of 3 stays.
    if (type_ == ParameterType::number ? x < numberValue_ : intValue_ > x)
        keepPosition(n);
    return true;
}

void Parameter::keepPosition(double n)
{
    // Only a value inside the old user range keeps its knob position; one
    // that was already outside it (typed, or set from a message) stays as it
    // is, so a layout read back keeps it and a decibel curve of a huge value
    // never turns it into infinity.
    if (!(n >= 0.0 && n <= 1.0))
        return;
    double v = 0.0;
    // Goes through setValue(double), so an integer parameter rounds the result to a whole number.
    if (normalizedToValue(n, v) && std::isfinite(v))
        setValue(v);
}

void Parameter::setMax(double x)
{
    const double oldMax = max_;
    const double oldUserMax = userMax_;
    max_ = x;
    if (x < userMax_)
        userMax_ = x;
    if (x < userMin_)
        userMin_ = min_;
    // A user maximum that stood at the full maximum follows it upwards too: 10 of 10 becomes 20
    // when x is 20, while 8 of 10 stays 8. The stored value is not adjusted here.
    if (oldMax == oldUserMax)
        userMax_ = x;
    defaultUserMax_ = x;
}

void Parameter::setMin(double x)
{
    const double oldMin = min_;
    const double oldUserMin = userMin_;
    min_ = x;
    if (x > userMin_)
        userMin_ = x;
    // Raising the minimum past userMax_ leaves both user limits at x; valueToNormalized tests for
    // such a range of no width before it divides.
    if (x > userMax_)
        userMax_ = x;
    if (oldMin == oldUserMin)
        userMin_ = x;
    defaultUserMin_ = x;
}

// ---- choices ----

void Parameter::addChoices(const std::vector<std::string>& list)
{
    choices_.insert(choices_.end(), list.begin(), list.end());
    if (list.empty()) {
        hasChoices_ = false;
        setMax(0.0);
    } else {
        hasChoices_ = true;
        // The maximum is the position of the last entry: with min_ at 0 and three choices it
        // becomes 2. All entries count, including those from earlier calls.
        setMax(min_ + static_cast<double>(choices_.size()) - 1.0);
    }
}

bool Parameter::addChoice(const std::string& text)
{
    choices_.push_back(text);
    setMax(static_cast<double>(choices_.size()) - 1.0);
    hasChoices_ = true;
    return true;
}

bool Parameter::insertChoice(const std::string& before, const std::string& text)
{
    // An empty before means append. A before that is not in the list returns false with nothing
    // changed.
    if (before.empty()) {
        choices_.push_back(text);
    } else {
        auto it = choices_.begin();
        for (; it != choices_.end(); ++it)
            if (*it == before)
                break;
        if (it == choices_.end())
            return false;
        choices_.insert(it, text);
    }
    setMax(static_cast<double>(choices_.size()) - 1.0);
    return true;
}

bool Parameter::removeChoice(const std::string& text)
{
    for (auto it = choices_.begin(); it != choices_.end(); ++it) {
        if (*it == text) {
            // The loop must end after this, since erasing invalidates the iterator; so only the
            // first of several equal entries goes. The stored text is not changed, and if it was
            // the removed entry, index lookups no longer find it.
            choices_.erase(it);
            if (choices_.empty()) {
                setMax(0.0);
                hasChoices_ = false;
            } else {
                setMax(static_cast<double>(choices_.size()) - 1.0);
            }
            return true;
        }
    }
    return false;
}

bool Parameter::removeChoiceAt(unsigned index)
{
    if (index >= choices_.size())
        return false;
    choices_.erase(choices_.begin() + index);
    if (choices_.empty()) {
        setMax(0.0);
        hasChoices_ = false;
    } else {
        setMax(static_cast<double>(choices_.size()) - 1.0);
    }
    return true;
}

void Parameter::renameChoice(const std::string& text, unsigned index)
{
    // The count stays the same, so the maximum needs no update. An index past the end is ignored,
    // and a stored text equal to the old name is not rewritten.
    if (index < choices_.size())
        choices_[index] = text;
}

void Parameter::clearChoices()
{
    choices_.clear();
    hasChoices_ = false;
    setMax(0.0);
}

// ---- comparison and copying ----

bool Parameter::equals(const Parameter& other) const
{
    // Compares identity and value only; ranges, choices and attributes may differ between
    // parameters that count as equal.
    if (other.getId() != getId() || other.getType() != getType())
        return false;
    switch (getType()) {
    case ParameterType::number: {
        double a = 0.0, b = 0.0;
        getValue(a);
        other.getValue(b);
        return a == b;
    }
    case ParameterType::text: {
        std::string a, b;
        // Each read locks and releases its own parameter's text, so the two locks are never held
        // together and two threads comparing in opposite order cannot block each other.
        getValue(a);
        other.getValue(b);
        return a == b;
    }
    case ParameterType::boolean: {
        bool a = false, b = false;
        getValue(a);
        other.getValue(b);
        return a == b;
    }
    case ParameterType::integer: {
        int32_t a = 0, b = 0;
        getValue(a);
        other.getValue(b);
        return a == b;
    }
    }
    return false;
}

Parameter& Parameter::copyValueFrom(const Parameter& other)
{
    if (&other == this)
        return *this;
    switch (type_) {
    case ParameterType::number: {
        double v = 0.0;
        // The position is copied, not the value: 5 on a linear 0 to 10 is at 0.5 and becomes 100
        // on a linear 0 to 200.
        if (normalizedToValue(other.valueToNormalized(), v))
            numberValue_ = v;
        break;
    }
    case ParameterType::text:
        if (hasChoices_ && other.getType() != ParameterType::text) {
            if (choices_.empty())
                break;
            const double n = other.valueToNormalized();
            const long count = static_cast<long>(choices_.size());
            // Divides the travel evenly among the choices: with four of them position 0.5 gives
            // index 2. Position 1 gives 4, past the end, so the last choice is taken.
            const long i = saturatingCast<long>(static_cast<double>(count) * n);
            setStringValue(i >= 0 && i < count ? choices_[static_cast<size_t>(i)] : choices_.back());
        } else {
            std::string text;
            other.getValue(text);
            setStringValue(text);
        }
        break;
    case ParameterType::boolean: {
        const double n = other.valueToNormalized();
        boolValue_ = strictTrue_ ? n >= strictTrueThreshold : n >= 0.5;
        break;
    }
    case ParameterType::integer: {
        double v = 0.0;
        if (normalizedToValue(other.valueToNormalized(), v))
            setValue(v);
        break;
    }
    }
    return *this;
}

void Parameter::copyPropertiesFrom(const Parameter& other, bool withValue)
{
    min_ = other.getMin();
    max_ = other.getMax();
    userMin_ = other.getUserMin();
    userMax_ = other.getUserMax();
    lockedForRandom_ = other.isLockedForRandom();
    mutationFactor_ = other.getMutationFactor();
    choices_ = other.getChoices();
    hasChoices_ = !choices_.empty();
    // Old attributes are dropped first, so none remain that other lacks. other must be a different
    // parameter, because its attributes are read only after this.
    if (attributes_) {
        attributes_->text.clear();
        attributes_->pointers.clear();
    }
    std::map<std::string, std::string> text;
    other.getAttributes(text);
    std::map<std::string, void*> pointers;
    other.getPointerAttributes(pointers);
    // attributes() allocates on demand, so it is called only when there is something to store.
    if (!text.empty() || !pointers.empty()) {
        Attributes& a = attributes();
        a.text.swap(text);
        a.pointers.swap(pointers);
    }
    if (!withValue)
        return;
    // Takes the value itself, unlike copyValueFrom, which goes by position; the ranges were made
    // equal above.
    switch (type_) {
    case ParameterType::number: {
        double v{};
        other.getValue(v);
        numberValue_ = v;
        break;
    }
    case ParameterType::text: {
        std::string text;
        other.getValue(text);
        setStringValue(text);
        break;
    }
    case ParameterType::boolean: {
        bool v{};
        other.getValue(v);
        boolValue_ = v;
        break;
    }
    case ParameterType::integer: {
        int32_t v{};
        other.getValue(v);
        intValue_ = v;
        break;
    }
    }
}

void Parameter::getSnapshot(ParameterSnapshot& s, bool withValue) const
{
    s.userMin = getUserMin();
    // The flag records whether the limit differs from its default. applySnapshot uses it to fall
    // back to the receiving parameter's own default when the limit was never changed.
    s.userMinSet = getUserMin() != getDefaultUserMin();
    s.userMax = getUserMax();
    s.userMaxSet = getUserMax() != getDefaultUserMax();
    s.lockedForRandom = isLockedForRandom();
    s.mutationFactor = getMutationFactor();
    if (hasAttribute(ParameterAttribute::isMutableSaveable))
        s.saveable = isSaveable();
    if (!withValue)
        return;
    // Only the field that matches the type is written; the other value fields of s keep what they
    // held.
    switch (getType()) {
    case ParameterType::number:
        getValue(s.numberValue);
        break;
    case ParameterType::text:
        getValue(s.stringValue);
        break;
    case ParameterType::boolean:
        getValue(s.boolValue);
        break;
    case ParameterType::integer:
        getValue(s.intValue);
        break;
    }
}

void Parameter::applySnapshot(const ParameterSnapshot& s, bool withValue)
{
    userMin_ = s.userMinSet ? s.userMin : defaultUserMin_;
    userMax_ = s.userMaxSet ? s.userMax : defaultUserMax_;
    lockedForRandom_ = s.lockedForRandom;
    mutationFactor_ = s.mutationFactor;
    if (!withValue)
        return;
    // The value is stored without a range check, so it may lie outside the user limits set just
    // above.
    switch (type_) {
    case ParameterType::number:
        numberValue_ = s.numberValue;
        break;
    case ParameterType::text:
        setStringValue(s.stringValue);
        break;
    case ParameterType::boolean:
        boolValue_ = s.boolValue;
        break;
    case ParameterType::integer:
        intValue_ = s.intValue;
        break;
    }
}

// ---- attributes ----

Parameter::Attributes& Parameter::attributes()
{
    // Created by the first write. The reading methods test the pointer themselves and allocate
    // nothing for a parameter without attributes.
    if (!attributes_)
        attributes_ = std::make_unique<Attributes>();
    return *attributes_;
}

bool Parameter::hasAttribute(const std::string& key) const { return attributes_ && attributes_->text.count(key) != 0; }

bool Parameter::getAttribute(const std::string& key, std::string& out) const
{
    if (!attributes_)
        return false;
    auto it = attributes_->text.find(key);
    if (it == attributes_->text.end())
        return false;
    out = it->second;
    return true;
}

void Parameter::setAttribute(const std::string& key, const std::string& value) { attributes().text[key] = value; }

void Parameter::getAttributes(std::map<std::string, std::string>& out) const
{
    // insert does not overwrite: a key already in out keeps its value, so callers who want an
    // exact copy pass an empty map.
    if (attributes_)
        out.insert(attributes_->text.begin(), attributes_->text.end());
}

void* Parameter::getPointerAttribute(const std::string& key) const
{
    if (!attributes_)
        return nullptr;
    auto it = attributes_->pointers.find(key);
    return it == attributes_->pointers.end() ? nullptr : it->second;
}

// Stores the bare pointer; clearing the map or destroying the parameter does not free what it
// points to.
void Parameter::setPointerAttribute(const std::string& key, void* pointer) { attributes().pointers[key] = pointer; }

void Parameter::getPointerAttributes(std::map<std::string, void*>& out) const
{
    if (attributes_)
        out.insert(attributes_->pointers.begin(), attributes_->pointers.end());
}

// ---- stepping ----

bool Parameter::increment(int steps)
{
    switch (type_) {
    case ParameterType::number:
        if (numberValue_ >= userMax_)
            return false;
        // A step past the limit stops on it and still counts as a change: 9.5 plus 1 with a limit
        // of 10 gives 10 and true. Only a value already at or above the limit returns false.
        numberValue_ = std::min(userMax_, numberValue_ + steps * step_);
        return true;
    case ParameterType::text: {
        if (!hasChoices_ || choices_.empty())
            return false;
        int32_t i = 0;
        {
            SpinGuard g(textLock_);
            const int k = choiceIndexNoLock();
            // A text that is not in the list counts as the first choice, so one step up leads to
            // the second.
            i = k < 0 ? 0 : k;
        }
        const int32_t last = static_cast<int32_t>(choices_.size()) - 1;
        if (i == last)
            return false;
        // Summed in 64 bits, so a large steps cannot overflow. From index 3 of five choices, 4
        // steps stop at index 4; the lower bound in the next line covers negative steps.
        const int64_t target = std::min<int64_t>(static_cast<int64_t>(i) + steps, last);
        setStringValue(choices_[static_cast<size_t>(std::max<int64_t>(target, 0))]);
        return true;
    }
    case ParameterType::boolean:
        if (boolValue_)
            return false;
        boolValue_ = true;
        return true;
    case ParameterType::integer: {
        const int64_t next = static_cast<int64_t>(intValue_) + steps;
        // An integer step that would overshoot is refused whole and not shortened: 9 plus 3 with a
        // limit of 10 stays 9 and returns false.
        if (static_cast<double>(next) > userMax_)
            return false;
        intValue_ = saturatingCast<int32_t>(static_cast<double>(next));
        return true;
    }
    }
    return true;
}

bool Parameter::decrement(int steps)
{
    switch (type_) {
    case ParameterType::number:
        if (numberValue_ <= userMin_)
            return false;
        // Stops on the user minimum in the same way: 0.5 minus 1 with a minimum of 0 gives 0 and
        // true.
        numberValue_ = std::max(userMin_, numberValue_ - steps * step_);
        return true;
    case ParameterType::text: {
        if (!hasChoices_ || choices_.empty())
            return false;
        int32_t i = 0;
        {
            SpinGuard g(textLock_);
            const int k = choiceIndexNoLock();
            i = k < 0 ? 0 : k;
        }
        // Also reached by a text that is not in the list, since it was given index 0 above; such a
        // text stays as it is and false is returned.
        if (i == 0)
            return false;
        const int64_t last = static_cast<int64_t>(choices_.size()) - 1;
        const int64_t target = std::max<int64_t>(0, static_cast<int64_t>(i) - steps);
        // The upper bound matters for negative steps, which move up the list and could otherwise
        // pass its end.
        setStringValue(choices_[static_cast<size_t>(std::min(target, last))]);
        return true;
    }
    case ParameterType::boolean:
        if (!boolValue_)
            return false;
        boolValue_ = false;
        return true;
    case ParameterType::integer: {
        const int64_t next = static_cast<int64_t>(intValue_) - steps;
        // Refuses an overshoot as increment does: 1 minus 3 with a minimum of 0 stays 1.
        if (static_cast<double>(next) < userMin_)
            return false;
        intValue_ = saturatingCast<int32_t>(static_cast<double>(next));
        return true;
    }
    }
    return true;
}

}  // namespace taviro
