#include "persistence/XmlText.h"

#include <cstdio>
#include <cstring>

namespace taviro {

std::string xmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string xmlReal(double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

const char* processingModeText(ProcessingMode mode)
{
    switch (mode) {
    case ProcessingMode::mute: return "mute";
    case ProcessingMode::bypass: return "passthrough";
    default: return "process";
    }
}

ProcessingMode processingModeFromText(const char* text)
{
    if (!text)
        return ProcessingMode::processing;
    if (std::strcmp(text, "mute") == 0)
        return ProcessingMode::mute;
    if (std::strcmp(text, "passthrough") == 0 || std::strcmp(text, "bypass") == 0)
        return ProcessingMode::bypass;
    return ProcessingMode::processing;
}

const char* channelKindText(ChannelKind kind)
{
    switch (kind) {
    case ChannelKind::sample: return "samples";
    case ChannelKind::midi: return "midi";
    case ChannelKind::magnitude: return "magnitudes";
    case ChannelKind::frequency: return "frequencies";
    }
    return "";
}

}  // namespace taviro
