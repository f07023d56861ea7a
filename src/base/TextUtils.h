#pragma once
// Locale-independent number and text conversions and small string helpers.
// All functions are reentrant and may be called from any thread.
#include <cmath>
#include <cstdint>
#include <istream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace taviro {

constexpr double pi = 3.141592653589793;
constexpr double halfPi = 1.5707963267948966;
constexpr double quarterPi = 0.7853981633974483;
constexpr double twoPi = 6.283185307179586;
constexpr double semitonesPerLogUnit = 17.312340490667548;  // 12 / ln 2

// Parses a number: leading blanks and control characters skipped, optional
// sign, digits, optional fraction after '.' or ',', optional exponent
// (e, E, d, D). Returns true only when the whole text was consumed and at
// least one digit was read; out receives the value parsed so far even then
// (0 when no digit was read). Null or empty text: false, out unchanged.
// Overflow gives 4294967295 and underflow 0, both with errno = ERANGE.
bool TStringToDouble(const char* text, double& out);
inline bool TStringToDouble(const std::string& text, double& out) { return TStringToDouble(text.c_str(), out); }

// Strict reading of numbers that come from files: the whole text (blanks
// around it allowed) is one number, inside [lo, hi]. Nothing is wrapped or
// saturated into another valid-looking value: out is set only on ok.
// Reals are decimal (a comma is taken as the decimal point, as older
// files wrote it in some locales) and must be finite. Any thread.
enum class NumberRead { ok, missing, malformed, outOfRange };
NumberRead readStrictInteger(const char* text, int64_t lo, int64_t hi, int64_t& out);
NumberRead readStrictReal(const char* text, double lo, double hi, double& out);
// "missing", "not a number", "out of range" (empty for ok).
const char* numberReadText(NumberRead result);
// The whole text read as one number by TStringToDouble's rules, for values
// typed or sent from outside: an overflow (which TStringToDouble turns into
// a finite stand-in) or an underflow is out of range, infinities and texts
// that are not entirely a number are malformed. out is set only on ok.
NumberRead readFiniteNumber(const char* text, double& out);

// "%.1f" for whole numbers, "%.16e" when |x| >= 1e12 or |x| <= 1e-6, else
// "%f"; with commaToDot every ',' becomes '.'.
void doubleToString(std::string& out, bool commaToDot, double x);
std::string doubleToString(double x, bool commaToDot = true);
// The same into a buffer of size chars (always terminated); allocates
// nothing, so the audio thread may use it.
void doubleToChars(char* buf, size_t size, bool commaToDot, double x);

// Reads one line ending in LF, CR or CR LF (the end is not kept). False only
// when the text is empty and the stream has ended.
bool getLine(std::istream& in, std::string& out);

// The text in the system encoding (UTF-8 here, so the text itself).
void toSystemEncoding(const std::string& text, std::string& out);

// Pieces between separators, empty pieces included; after the last separator
// the rest is appended whenever the text is not empty ('a;b;' gives a, b, '').
// An empty separator gives the whole text as one piece.
void splitFields(const std::string& text, const std::string& separator, std::vector<std::string>& out);
// As splitFields, but the rest after the last separator is appended only when
// not empty ('a;b;' gives a, b; the empty text gives one empty piece).
void split(const std::string& text, const std::string& separator, std::vector<std::string>& out);
// Replaces every non-overlapping occurrence of what (left to right); an empty
// what copies the text unchanged.
void replaceAll(const std::string& text, std::string& out, const std::string& what, const std::string& with);
// Removes blanks (space, tab, LF, VT, FF, CR) at both ends.
void trim(const std::string& text, std::string& out);

// printf into a std::string (GUI-side helper).
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Copies text into a fixed buffer of size bytes, always terminated.
void copyBounded(char* dest, size_t size, std::string_view text) noexcept;

// Float to integer conversions that saturate at the target's limits; NaN
// gives 0. Every conversion of host or user values to an index or count
// goes through these.
template <class Int, class Float>
constexpr Int saturatingCast(Float x) noexcept
{
    if (!(x == x))
        return 0;
    constexpr Float lo = static_cast<Float>(std::numeric_limits<Int>::min());
    constexpr Float hi = static_cast<Float>(std::numeric_limits<Int>::max());
    if (x <= lo)
        return std::numeric_limits<Int>::min();
    if (x >= hi)
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(x);
}

// A float that is finite, or the fallback.
inline double finiteOr(double x, double fallback) noexcept { return std::isfinite(x) ? x : fallback; }

// A bars.beats.ticks position; the caller sets numerator and denominator.
struct MusicalTime {
    int32_t bar = 1;
    int32_t beat = 1;
    int32_t tick = 0;
    int32_t numerator = 4;
    int32_t denominator = 4;
    double ppqPosition = 0.0;
    double barStartPpq = 0.0;
    char text[32] = "";
};

// Parses "bar.beat.tick" (ticks per beat: 480 / denominator). False, record
// unchanged, when the text is malformed or out of range for the signature.
bool parseMusicalTime(MusicalTime& time, const char* text);

}  // namespace taviro
