#include "base/TextUtils.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string_view>

namespace taviro {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// strtol-like base 10 read that saturates instead of overflowing.
long readDecimal(const char* text, const char** end)
{
    errno = 0;
    char* e = nullptr;
    const long v = std::strtol(text, &e, 10);
    if (end)
        *end = e;
    return v;
}

}  // namespace

namespace {

// The text between leading and trailing blanks; empty for null.
std::string_view trimmed(const char* text)
{
    if (!text)
        return {};
    std::string_view v(text);
    while (!v.empty() && static_cast<unsigned char>(v.front()) <= ' ')
        v.remove_prefix(1);
    while (!v.empty() && static_cast<unsigned char>(v.back()) <= ' ')
        v.remove_suffix(1);
    return v;
}

}  // namespace

NumberRead readStrictInteger(const char* text, int64_t lo, int64_t hi, int64_t& out)
{
    std::string_view v = trimmed(text);
    if (v.empty())
        return text ? NumberRead::malformed : NumberRead::missing;
    if (v.front() == '+')
        v.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (error == std::errc::result_out_of_range)
        return NumberRead::outOfRange;
    if (error != std::errc() || end != v.data() + v.size())
        return NumberRead::malformed;
    if (value < lo || value > hi)
        return NumberRead::outOfRange;
    out = value;
    return NumberRead::ok;
}

NumberRead readStrictReal(const char* text, double lo, double hi, double& out)
{
    const std::string_view v = trimmed(text);
    if (v.empty())
        return text ? NumberRead::malformed : NumberRead::missing;
    std::string s(v.front() == '+' ? v.substr(1) : v);
    for (char& c : s)
        if (c == ',')
            c = '.';
    double value = 0.0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (error == std::errc::result_out_of_range)
        return NumberRead::outOfRange;
    if (error != std::errc() || end != s.data() + s.size())
        return NumberRead::malformed;
    if (!std::isfinite(value))
        return NumberRead::malformed;
    if (value < lo || value > hi)
        return NumberRead::outOfRange;
    out = value;
    return NumberRead::ok;
}

const char* numberReadText(NumberRead result)
{
    switch (result) {
    case NumberRead::ok: return "";
    case NumberRead::missing: return "missing";
    case NumberRead::malformed: return "not a number";
    case NumberRead::outOfRange: return "out of range";
    }
    return "";
}

NumberRead readFiniteNumber(const char* text, double& out)
{
    if (!text)
        return NumberRead::missing;
    const int saved = errno;
    errno = 0;
    double v = 0.0;
    const bool whole = TStringToDouble(text, v);
    const bool range = errno == ERANGE;
    errno = saved;
    if (!whole || !std::isfinite(v))
        return NumberRead::malformed;
    if (range)
        return NumberRead::outOfRange;
    out = v;
    return NumberRead::ok;
}

bool TStringToDouble(const char* text, double& out)
{
    if (!text || !*text)
        return false;
    const char* p = text;
    while (*p && (static_cast<unsigned char>(*p) <= ' ' || *p == '\x7f'))
        ++p;
    double sign = 1.0;
    if (*p == '-') {
        sign = -1.0;
        ++p;
    } else if (*p == '+') {
        ++p;
    }
    long double value = 0.0L;
    bool digits = false;
    while (isDigit(*p)) {
        value = value * 10.0L + (*p - '0');
        digits = true;
        ++p;
    }
    if (*p == '.' || *p == ',') {
        const char* q = p + 1;
        long double scale = 0.1L;
        bool fraction = false;
        while (isDigit(*q)) {
            value += (*q - '0') * scale;
            scale = static_cast<double>(scale * 0.1L);
            fraction = true;
            ++q;
        }
        if (fraction || digits)
            p = q;
        digits = digits || fraction;
    }
    if (!digits) {
        out = 0.0;
        return false;
    }
    if (*p == 'E' || *p == 'e' || *p == 'D' || *p == 'd') {
        const char* q = p + 1;
        bool negative = false;
        if (*q == '-') {
            negative = true;
            ++q;
        } else if (*q == '+') {
            ++q;
        }
        if (isDigit(*q)) {
            // The exponent is applied in one step; a huge exponent saturates.
            int32_t exponent = 0;
            bool overflow = false;
            while (isDigit(*q)) {
                if (exponent > 100000000)
                    overflow = true;
                else
                    exponent = exponent * 10 + (*q - '0');
                ++q;
            }
            p = q;
            if (value == 0.0L) {
                // zero stays zero whatever the exponent
            } else if (overflow) {
                errno = ERANGE;
                value = negative ? 0.0L : 4294967295.0L;
            } else if (negative) {
                value = value * std::pow(10.0L, -static_cast<long double>(exponent));
                if (value < DBL_MIN) {
                    errno = ERANGE;
                    value = 0.0L;
                }
            } else {
                value = value * std::pow(10.0L, static_cast<long double>(exponent));
                if (value > DBL_MAX) {
                    errno = ERANGE;
                    value = 4294967295.0L;
                }
            }
        }
    }
    // A mantissa too long for a double saturates like an overflowing exponent.
    if (value > DBL_MAX) {
        errno = ERANGE;
        value = 4294967295.0L;
    }
    out = static_cast<double>(value) * sign;
    return *p == '\0';
}

namespace {

// "%.1f" of a whole number below 1e15 in magnitude (not -0.0), without the
// printf machinery: layouts format thousands of defaults while loading.
// False when the locale's decimal point is not '.', where printf decides.
bool wholeNumberToChars(char* buf, size_t size, double x)
{
    const char* point = nl_langinfo(RADIXCHAR);
    if (!point || point[0] != '.' || point[1] != '\0')
        return false;
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text - 2, static_cast<int64_t>(x));
    if (error != std::errc())
        return false;
    char* e = end;
    *e++ = '.';
    *e++ = '0';
    // Cut as snprintf cuts.
    const size_t length = std::min(static_cast<size_t>(e - text), size - 1);
    std::memcpy(buf, text, length);
    buf[length] = '\0';
    return true;
}

}  // namespace

void doubleToChars(char* buf, size_t size, bool commaToDot, double x)
{
    if (!buf || size == 0)
        return;
    const double t = static_cast<double>(saturatingCast<int64_t>(x));
    if (t == x && std::fabs(x) < 1e15 && !(x == 0.0 && std::signbit(x)) && wholeNumberToChars(buf, size, x))
        return;
    if (std::fabs(t - x) <= 2.220446049250313e-16)
        std::snprintf(buf, size, "%.1f", x);
    else if (std::fabs(x) >= 1e12 || std::fabs(x) <= 1e-6)
        std::snprintf(buf, size, "%.16e", x);
    else
        std::snprintf(buf, size, "%f", x);
    if (commaToDot) {
        for (char* c = buf; *c; ++c)
            if (*c == ',')
                *c = '.';
    }
}

void doubleToString(std::string& out, bool commaToDot, double x)
{
    char buf[128];
    doubleToChars(buf, sizeof buf, commaToDot, x);
    out = buf;
}

std::string doubleToString(double x, bool commaToDot)
{
    std::string s;
    doubleToString(s, commaToDot, x);
    return s;
}

bool getLine(std::istream& in, std::string& out)
{
    out.clear();
    for (;;) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof())
            break;
        if (c == '\n')
            return true;
        if (c == '\r') {
            const int next = in.peek();
            if (next == '\n')
                in.get();
            else if (next == std::char_traits<char>::eof())
                in.clear(in.rdstate() & ~std::ios::eofbit);
            return true;
        }
        out.push_back(static_cast<char>(c));
    }
    return !out.empty();
}

void toSystemEncoding(const std::string& text, std::string& out)
{
    // The system encoding is UTF-8 here: the round trip through it changes
    // nothing, and a text too long for the conversion buffer stays as it is.
    out = text;
}

void splitFields(const std::string& text, const std::string& separator, std::vector<std::string>& out)
{
    if (separator.empty() || text.size() < separator.size() || text.find(separator) == std::string::npos) {
        out.push_back(text);
        return;
    }
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find(separator, start);
        if (pos == std::string::npos) {
            out.push_back(text.substr(start));
            return;
        }
        out.push_back(text.substr(start, pos - start));
        start = pos + separator.size();
    }
}

void split(const std::string& text, const std::string& separator, std::vector<std::string>& out)
{
    if (separator.empty() || text.size() < separator.size() || text.find(separator) == std::string::npos) {
        out.push_back(text);
        return;
    }
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find(separator, start);
        if (pos == std::string::npos) {
            if (start < text.size())
                out.push_back(text.substr(start));
            return;
        }
        out.push_back(text.substr(start, pos - start));
        start = pos + separator.size();
    }
}

void replaceAll(const std::string& text, std::string& out, const std::string& what, const std::string& with)
{
    out.clear();
    out.reserve(text.size());
    if (what.empty()) {
        out = text;
        return;
    }
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find(what, start);
        if (pos == std::string::npos) {
            out.append(text, start, std::string::npos);
            return;
        }
        out.append(text, start, pos - start);
        out.append(with);
        start = pos + what.size();
    }
}

void trim(const std::string& text, std::string& out)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    size_t b = 0;
    size_t e = text.size();
    while (b < e && blank(text[b]))
        ++b;
    while (e > b && blank(text[e - 1]))
        --e;
    out = text.substr(b, e - b);
}

std::string formatString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string s;
    if (n > 0) {
        s.resize(static_cast<size_t>(n));
        std::vsnprintf(s.data(), static_cast<size_t>(n) + 1, format, args);
    }
    va_end(args);
    return s;
}

void copyBounded(char* dest, size_t size, std::string_view text) noexcept
{
    if (!dest || size == 0)
        return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

bool parseMusicalTime(MusicalTime& time, const char* text)
{
    if (!text)
        return false;
    const char* end = nullptr;
    const long bar = readDecimal(text, &end);
    const char* dot1 = std::strchr(text, '.');
    if (!dot1)
        return false;
    const long beat = readDecimal(dot1 + 1, &end);
    const char* dot2 = std::strchr(dot1 + 1, '.');
    if (!dot2)
        return false;
    const long tick = readDecimal(dot2 + 1, &end);

    if (time.numerator <= 0 || time.denominator <= 0 || time.denominator > 480)
        return false;
    const long ticksPerBeat = 480 / time.denominator;
    if (beat > time.numerator || tick > ticksPerBeat - 1)
        return false;
    // Keep the position arithmetic in range whatever the text says.
    constexpr long limit = 1000000000L;
    if (bar > limit || bar < -limit || beat < -limit || tick < -limit)
        return false;

    time.bar = static_cast<int32_t>(bar);
    time.beat = static_cast<int32_t>(beat);
    time.tick = static_cast<int32_t>(tick);
    time.barStartPpq = static_cast<double>(time.numerator) * static_cast<double>(bar - 1) * 4.0 / time.denominator;
    time.ppqPosition = (static_cast<double>(tick) +
                        static_cast<double>(ticksPerBeat) *
                            (static_cast<double>(beat - 1) + static_cast<double>(time.numerator) * static_cast<double>(bar - 1))) /
                       120.0;
    char written[48];
    std::snprintf(written, sizeof written, "%d.%02d.%03d", time.bar, time.beat, time.tick);
    copyBounded(time.text, sizeof time.text, written);
    return true;
}

}  // namespace taviro
