#pragma once
// PNG files of 8-bit RGB rows for screenshots the tests take of other
// programs' windows (no toolkit in the test program to write them), and
// read back from those other programs.
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace taviro::test {

inline bool writeRgbPng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb)
{
    if (width <= 0 || height <= 0 || rgb.size() != size_t(width) * size_t(height) * 3)
        return false;
    auto put32 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(v >> shift));
    };
    auto chunk = [&](std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
        put32(out, uint32_t(body.size()));
        const size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), body.begin(), body.end());
        put32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
    };
    std::vector<uint8_t> raw;
    raw.reserve(size_t(height) * (size_t(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        const auto row = rgb.begin() + long(y) * width * 3;
        raw.insert(raw.end(), row, row + long(width) * 3);
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress(packed.data(), &packedSize, raw.data(), uLong(raw.size())) != Z_OK)
        return false;
    packed.resize(packedSize);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> header;
    put32(header, uint32_t(width));
    put32(header, uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    return bool(f.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size())));
}

// Reads back a PNG of 8-bit RGB rows with no filter, as the writer above and
// modlet-host write them.
inline bool readRgbPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb)
{
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.size() < 8)
        return false;
    auto be32 = [&](size_t at) {
        return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
               uint32_t(bytes[at + 3]);
    };
    std::vector<uint8_t> packed;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length = be32(at);
        const std::string type(bytes.begin() + long(at + 4), bytes.begin() + long(at + 8));
        if (at + 12 + length > bytes.size())
            return false;
        if (type == "IHDR") {
            width = int(be32(at + 8));
            height = int(be32(at + 12));
        } else if (type == "IDAT") {
            packed.insert(packed.end(), bytes.begin() + long(at + 8), bytes.begin() + long(at + 8 + length));
        }
        at += 12 + length;
    }
    if (width <= 0 || height <= 0)
        return false;
    std::vector<uint8_t> raw(size_t(height) * (size_t(width) * 3 + 1));
    uLongf rawSize = raw.size();
    if (uncompress(raw.data(), &rawSize, packed.data(), uLong(packed.size())) != Z_OK || rawSize != raw.size())
        return false;
    rgb.clear();
    for (int y = 0; y < height; ++y)
        rgb.insert(rgb.end(), raw.begin() + long(y) * (width * 3 + 1) + 1, raw.begin() + long(y + 1) * (width * 3 + 1));
    return true;
}

// What keeps an editor's screenshot (800 x 600, as modlet-host takes it of
// its window) from showing the canvas drawn: the canvas's background in the
// middle, away from the boxes, and the menus at the top over the host
// window's black. Empty when it shows it.
inline std::string editorNotDrawn(const std::string& path)
{
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    if (!readRgbPng(path, width, height, rgb))
        return "no screenshot in " + path;
    if (width != 800 || height != 600)
        return "a screenshot of " + std::to_string(width) + "x" + std::to_string(height);
    auto pixel = [&](int x, int y) {
        const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return std::vector<int>{rgb[at], rgb[at + 1], rgb[at + 2]};
    };
    if (pixel(100, 300) != std::vector<int>{34, 38, 46})
        return "no canvas background in the middle";
    if (pixel(400, 5) == std::vector<int>{0, 0, 0})
        return "the host window's black at the top";
    if (pixel(400, 5) == pixel(400, 300))
        return "no menus at the top";
    return {};
}

}  // namespace taviro::test
