#pragma once
// The text rules of the system's XML documents: escaping, real numbers in
// the short stream form, and enumeration names.
#include "core/ModletTypes.h"

#include <string>

namespace taviro {

// &, <, >, " become entities; nothing else changes.
std::string xmlEscape(const std::string& text);
// "%g": 1 is "1", 0.25 "0.25", 1234567 "1.23457e+06".
std::string xmlReal(double value);
const char* processingModeText(ProcessingMode mode);
ProcessingMode processingModeFromText(const char* text);
const char* channelKindText(ChannelKind kind);

}  // namespace taviro
