#pragma once
// The skin key file: its line syntax and its value forms. Pure text
// handling, no toolkit, so it is tested on its own.
#include <cstdint>
#include <map>
#include <string>

namespace taviro {

struct ColourRGBA {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

using SkinKeyTable = std::map<std::string, std::string>;

// Adds the lines of text to table: blank lines and lines starting with "#"
// are skipped, other lines split at their first "=" (lines without one are
// skipped), key and value trimmed; a later key replaces an earlier one.
// Lines end with LF, CR or CR LF. skipKey, when not empty, is never taken.
void readSkinLines(const std::string& text, SkinKeyTable& table, const std::string& skipKey = {});

// Up to four base-10 integers "r,g,b,a" on a 0..255 scale, each times
// 0.003921569, unclamped; a missing field repeats the last one present.
ColourRGBA parseSkinColour(const std::string& value);
// "DOTTED" 0x0101, "DASHED" 0x00FF, "DASH_DOT_DASH" 0x1C47, else solid.
uint32_t parseSkinStipple(const std::string& value);
// Read like strtoul in base 10 (0 when not a number).
uint32_t parseSkinNumber(const std::string& value);

}  // namespace taviro
