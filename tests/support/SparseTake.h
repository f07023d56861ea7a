#pragma once
// Long takes that cost no disk: a WAV or AIFF file whose header, as
// libsndfile writes it, says it holds many frames, which are a hole in a
// sparse file. For tests of what happens as a take nears 4 GiB.
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace taviro::test {

// The first n bytes of the file.
inline std::string headBytes(const std::string& path, size_t n)
{
    std::ifstream in(path, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    return s;
}

// A 32-bit size in a RIFF (little-endian) or AIFF (big-endian) header.
inline uint32_t sizeField(const std::string& bytes, size_t at, bool bigEndian)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const auto b = static_cast<uint8_t>(bytes[at + static_cast<size_t>(bigEndian ? i : 3 - i)]);
        v = (v << 8) | b;
    }
    return v;
}

inline void putSizeField(std::string& bytes, size_t at, uint32_t v, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(bigEndian ? 3 - i : i)] = static_cast<char>(v >> (8 * i));
}

// A file of the format whose header says it holds `frames` frames of
// frameBytes each; false when it cannot be made.
inline bool makeSparseTake(const std::string& path, int format, int sampleRate, int channels, int64_t frames,
                           int frameBytes)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    sf_close(f);
    std::string head = headBytes(path, static_cast<size_t>(std::filesystem::file_size(path)));
    const bool aiff = head.compare(0, 4, "FORM") == 0;
    const uint64_t data = static_cast<uint64_t>(frames) * static_cast<uint64_t>(frameBytes);
    size_t samplesAt = 0;
    for (size_t at = 12; at + 8 <= head.size();) {
        const std::string id = head.substr(at, 4);
        const uint32_t size = sizeField(head, at + 4, aiff);
        if (id == "fact")
            putSizeField(head, at + 8, static_cast<uint32_t>(frames), false);
        if (id == "COMM")
            putSizeField(head, at + 10, static_cast<uint32_t>(frames), true);
        if (id == "data" || id == "SSND") {
            samplesAt = at + 8 + (aiff ? 8 : 0);
            putSizeField(head, at + 4, static_cast<uint32_t>(data + (aiff ? 8 : 0)), aiff);
            break;
        }
        at += 8 + size + (size & 1);
    }
    if (samplesAt == 0)
        return false;
    putSizeField(head, 4, static_cast<uint32_t>(samplesAt + data - 8), aiff);
    {
        std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
        io.write(head.data(), static_cast<std::streamsize>(samplesAt));
    }
    std::error_code ec;
    std::filesystem::resize_file(path, samplesAt + data, ec);
    return !ec;
}

}  // namespace taviro::test
