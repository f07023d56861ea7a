#pragma once
// Checks of the user's printf and scanf patterns of the OSC modules: a
// pattern is used only when it holds exactly one conversion of the
// expected kind, with a width (and precision) of at most three digits, no
// "*", no "%n", no sets and no length modifiers; "%%" is a plain percent
// sign. Everything else is refused, so nothing but the one value is ever
// read or written. Any thread.
#include <string>

namespace taviro {

enum class OSCFormatKind { floating, integer };

// The conversion character of a usable pattern, or 0 when it is refused.
char checkPrintPattern(const std::string& pattern, OSCFormatKind kind);
char checkScanPattern(const std::string& pattern, OSCFormatKind kind);

}  // namespace taviro
