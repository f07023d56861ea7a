#include "osc/modules/OSCFormat.h"

#include <cctype>
#include <cstring>

namespace taviro {
namespace {

char checkPattern(const std::string& pattern, OSCFormatKind kind, bool print)
{
    const char* floats = "fFeEgGaA";
    const char* integers = "diuxXo";
    char found = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        ++i;
        if (i < pattern.size() && pattern[i] == '%')
            continue;
        if (print)
            while (i < pattern.size() && std::strchr("-+ #0", pattern[i]))
                ++i;
        int digits = 0;
        while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i]))) {
            ++i;
            if (++digits > 3)
                return 0;
        }
        if (print && i < pattern.size() && pattern[i] == '.') {
            ++i;
            digits = 0;
            while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i]))) {
                ++i;
                if (++digits > 3)
                    return 0;
            }
        }
        if (i >= pattern.size() || found)
            return 0;
        const char c = pattern[i];
        const char* allowed = kind == OSCFormatKind::floating ? floats : integers;
        if (c == '\0' || !std::strchr(allowed, c))
            return 0;
        found = c;
    }
    return found;
}

}  // namespace

char checkPrintPattern(const std::string& pattern, OSCFormatKind kind) { return checkPattern(pattern, kind, true); }

char checkScanPattern(const std::string& pattern, OSCFormatKind kind) { return checkPattern(pattern, kind, false); }

}  // namespace taviro
