#include "gui/skin/SkinFile.h"

#include <cstdlib>

namespace taviro {
namespace {

std::string trim(const std::string& s)
{
    const char* ws = " \t\n\v\f\r";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

void takeLine(const std::string& line, SkinKeyTable& table, const std::string& skipKey)
{
    if (line.empty() || line[0] == '#')
        return;
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return;
    std::string key = trim(line.substr(0, eq));
    if (!skipKey.empty() && key == skipKey)
        return;
    table[key] = trim(line.substr(eq + 1));
}

}  // namespace

void readSkinLines(const std::string& text, SkinKeyTable& table, const std::string& skipKey)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            takeLine(text.substr(start), table, skipKey);
            break;
        }
        takeLine(text.substr(start, end - start), table, skipKey);
        if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
}

ColourRGBA parseSkinColour(const std::string& value)
{
    float c[4] = {0, 0, 0, 0};
    int present = 0;
    size_t pos = 0;
    while (present < 4) {
        const size_t comma = value.find(',', pos);
        const std::string field = value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        c[present++] = static_cast<float>(std::strtol(field.c_str(), nullptr, 10)) * 0.003921569f;
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    for (int i = present; i < 4; ++i)
        c[i] = c[present - 1];
    return {c[0], c[1], c[2], c[3]};
}

uint32_t parseSkinStipple(const std::string& value)
{
    if (value == "DOTTED")
        return 0x0101;
    if (value == "DASHED")
        return 0x00FF;
    if (value == "DASH_DOT_DASH")
        return 0x1C47;
    return 0xFFFF;
}

uint32_t parseSkinNumber(const std::string& value)
{
    return static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
}

}  // namespace taviro
