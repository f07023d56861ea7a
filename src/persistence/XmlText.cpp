#include "persistence/XmlText.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>

namespace taviro {
namespace {

void appendOne(std::string& out, char c, bool attribute)
{
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\r': out += "&#13;"; break;
    case '\t':
        if (attribute)
            out += "&#9;";
        else
            out += c;
        break;
    case '\n':
        if (attribute)
            out += "&#10;";
        else
            out += c;
        break;
    default: out += c; break;
    }
}

// Decodes one UTF-8 sequence at text[i]; returns its length (0 when the
// bytes there are not a valid sequence).
size_t decodeUtf8(std::string_view text, size_t i, uint32_t& codePoint)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        codePoint = b0;
        return 1;
    }
    size_t length = 0;
    uint32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are invalid.
    static constexpr uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    codePoint = cp;
    return length;
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text, bool attribute)
{
    out.reserve(out.size() + static_cast<size_t>(static_cast<double>(text.size()) * 1.05));
    for (char c : text)
        appendOne(out, c, attribute);
}

void appendLatin1Escaped(std::string& out, std::string_view utf8, bool attribute)
{
    out.reserve(out.size() + static_cast<size_t>(static_cast<double>(utf8.size()) * 1.05));
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        const size_t n = decodeUtf8(utf8, i, cp);
        if (n == 0) {
            out += utf8[i];
            ++i;
            continue;
        }
        i += n;
        if (cp < 0x80)
            appendOne(out, static_cast<char>(cp), attribute);
        else if (cp <= 0xFF)
            out += static_cast<char>(cp);
        else
            out += "&#" + std::to_string(cp) + ";";
    }
}

std::string latin1ToUtf8(std::string_view latin1)
{
    std::string out;
    out.reserve(latin1.size() + latin1.size() / 8);
    for (char c : latin1) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

bool utf8ToLatin1(std::string_view utf8, std::string& out)
{
    std::string result;
    result.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        const size_t n = decodeUtf8(utf8, i, cp);
        if (n == 0 || cp > 0xFF)
            return false;
        result += static_cast<char>(cp);
        i += n;
    }
    out.swap(result);
    return true;
}

std::string rawBytes(const char* parsed)
{
    if (!parsed)
        return {};
    std::string out;
    if (utf8ToLatin1(parsed, out))
        return out;
    return parsed;
}

ParseResult parseLatin1Document(TiXmlDocument& document, std::string_view latin1)
{
    // The parser keeps white space as it is: values such as custom data and
    // parameter texts hold runs of blanks and line feeds.
    TiXmlBase::SetCondenseWhiteSpace(false);
    const std::string text = latin1ToUtf8(latin1);
    const char* end = document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    ParseResult r;
    r.error = document.Error();
    if (!r.error && end && *end != '\0' && *end != '\n')
        r.stoppedEarly = true;
    return r;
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
    case ProcessingMode::processing: return "process";
    case ProcessingMode::mute: return "mute";
    case ProcessingMode::bypass: return "passthrough";
    }
    return "";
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

namespace {
struct NamedKind {
    int32_t kind;
    const char* name;
};
constexpr NamedKind guiKinds[] = {
    {0, "nogui"},  {1, "slider"},      {2, "checkbox"},        {3, "choice"},        {4, "textbox"},
    {5, "textarea"}, {6, "button"},    {10, "label"},          {11, "led"},          {13, "largelabel"},
    {14, "knob"},  {15, "verticalslider"}, {16, "gateled"},    {17, "switchbutton"}, {18, "mediumlabel"},
    {19, "slidernotext"}};
constexpr const char* noteProtections[] = {"none", "all", "lowest", "highest"};
constexpr const char* stealingPriorities[] = {"arbitrary", "quietest", "closest", "oldest", "newest"};
}  // namespace

const char* guiKindText(int32_t kind)
{
    for (const NamedKind& k : guiKinds)
        if (k.kind == kind)
            return k.name;
    return nullptr;
}

int32_t guiKindFromText(const char* text)
{
    if (!text)
        return 0;
    for (const NamedKind& k : guiKinds)
        if (std::strcmp(k.name, text) == 0)
            return k.kind;
    return 0;
}

const char* noteProtectionText(int32_t code)
{
    return code >= 0 && code < 4 ? noteProtections[code] : "";
}

int32_t noteProtectionFromText(const char* text)
{
    if (!text)
        return 0;
    for (int32_t i = 1; i < 4; ++i)
        if (std::strcmp(noteProtections[i], text) == 0)
            return i;
    return 0;
}

const char* stealingPriorityText(int32_t code)
{
    return code >= 0 && code < 5 ? stealingPriorities[code] : "";
}

int32_t stealingPriorityFromText(const char* text)
{
    if (!text)
        return 0;
    for (int32_t i = 1; i < 5; ++i)
        if (std::strcmp(stealingPriorities[i], text) == 0)
            return i;
    return 0;
}

}  // namespace taviro
