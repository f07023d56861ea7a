#include "media/FlacStreamEnd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace taviro {
namespace {

constexpr std::array<uint8_t, 256> crc8Table()
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t c = static_cast<uint8_t>(i);
        for (int k = 0; k < 8; ++k)
            c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
        t[static_cast<size_t>(i)] = c;
    }
    return t;
}

constexpr std::array<uint16_t, 256> crc16Table()
{
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k)
            c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
        t[static_cast<size_t>(i)] = c;
    }
    return t;
}

constexpr auto crc8s = crc8Table();
constexpr auto crc16s = crc16Table();

uint8_t crc8(const uint8_t* p, size_t n)
{
    uint8_t c = 0;
    for (size_t i = 0; i < n; ++i)
        c = crc8s[c ^ p[i]];
    return c;
}

uint16_t crc16(const uint8_t* p, size_t n)
{
    uint16_t c = 0;
    for (size_t i = 0; i < n; ++i)
        c = static_cast<uint16_t>((c << 8) ^ crc16s[(c >> 8) ^ p[i]]);
    return c;
}

struct FrameHeader {
    size_t length = 0;       // bytes, with its CRC-8
    uint32_t blockSize = 0;  // samples per channel
    uint64_t number = 0;     // frame number, or first sample when variable
    bool variable = false;
    int channels = 0;
};

// A frame header at p with a CRC-8 that holds.
bool parseHeader(const uint8_t* p, size_t avail, FrameHeader& h)
{
    if (avail < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8)
        return false;
    h.variable = (p[1] & 1) != 0;
    const int sizeCode = p[2] >> 4, rateCode = p[2] & 0x0F;
    const int assignment = p[3] >> 4, depthCode = (p[3] >> 1) & 7;
    if (sizeCode == 0 || rateCode == 15 || assignment > 10 || depthCode == 3 || (p[3] & 1))
        return false;
    h.channels = assignment < 8 ? assignment + 1 : 2;
    size_t i = 4;
    const uint8_t first = p[i];
    int extra = 0;
    uint64_t v = 0;
    if (!(first & 0x80)) {
        v = first;
    } else if ((first & 0xE0) == 0xC0) {
        extra = 1, v = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        extra = 2, v = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        extra = 3, v = first & 0x07;
    } else if ((first & 0xFC) == 0xF8) {
        extra = 4, v = first & 0x03;
    } else if ((first & 0xFE) == 0xFC) {
        extra = 5, v = first & 0x01;
    } else if (first == 0xFE && h.variable) {
        extra = 6;
    } else {
        return false;
    }
    if (i + 1 + static_cast<size_t>(extra) + 5 > avail)
        return false;
    for (int k = 1; k <= extra; ++k) {
        const uint8_t c = p[i + static_cast<size_t>(k)];
        if ((c & 0xC0) != 0x80)
            return false;
        v = (v << 6) | (c & 0x3F);
    }
    i += 1 + static_cast<size_t>(extra);
    h.number = v;
    if (sizeCode == 1) {
        h.blockSize = 192;
    } else if (sizeCode <= 5) {
        h.blockSize = 576u << (sizeCode - 2);
    } else if (sizeCode == 6) {
        h.blockSize = p[i] + 1u;
        i += 1;
    } else if (sizeCode == 7) {
        h.blockSize = ((uint32_t(p[i]) << 8) | p[i + 1]) + 1u;
        i += 2;
    } else {
        h.blockSize = 256u << (sizeCode - 8);
    }
    if (rateCode == 12)
        i += 1;
    else if (rateCode == 13 || rateCode == 14)
        i += 2;
    if (i + 1 > avail || crc8(p, i) != p[i])
        return false;
    h.length = i + 1;
    return true;
}

bool readAt(int fd, uint8_t* into, size_t n, off_t at)
{
    while (n > 0) {
        const ssize_t got = ::pread(fd, into, n, at);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            return false;
        }
        into += got;
        n -= static_cast<size_t>(got);
        at += got;
    }
    return true;
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

int64_t fail(std::string* why, const char* text)
{
    if (why)
        *why = text;
    return -1;
}

}  // namespace

int64_t endFlacStreamAtLastWholeFrame(const std::string& path, std::string* why)
{
    Fd file;
    file.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0)
        return fail(why, std::strerror(errno));
    const off_t size = st.st_size;
    uint8_t head[8];
    if (size < 8 + 34 || !readAt(file.fd, head, 8, 0) || std::memcmp(head, "fLaC", 4) != 0 || (head[4] & 0x7F) != 0 ||
        ((uint32_t(head[5]) << 16) | (uint32_t(head[6]) << 8) | head[7]) != 34)
        return fail(why, "no FLAC stream information at its start");
    uint8_t info[34];
    if (!readAt(file.fd, info, sizeof info, 8))
        return fail(why, "its stream information cannot be read");
    // The metadata blocks, up to the last of them.
    off_t framesStart = 8 + 34;
    for (bool last = (head[4] & 0x80) != 0; !last;) {
        uint8_t block[4];
        if (!readAt(file.fd, block, 4, framesStart))
            return fail(why, "its metadata ends early");
        last = (block[0] & 0x80) != 0;
        framesStart += 4 + static_cast<off_t>((uint32_t(block[1]) << 16) | (uint32_t(block[2]) << 8) | block[3]);
        if (framesStart > size)
            return fail(why, "its metadata ends early");
    }
    const uint32_t maxBlock = (uint32_t(info[2]) << 8) | info[3];
    const int channels = ((info[12] >> 1) & 7) + 1;
    const int bits = (((info[12] & 1) << 4) | (info[13] >> 4)) + 1;
    // A frame is never much larger than its samples stored verbatim, so
    // the last whole frame starts within two of them of the end.
    const off_t frameBound =
        static_cast<off_t>(std::max<uint32_t>(maxBlock, 4608)) * channels * ((bits + 7) / 8 + 1) + 1024;
    const off_t windowStart = std::max<off_t>(framesStart, size - 2 * frameBound - 65536);
    std::vector<uint8_t> window(static_cast<size_t>(size - windowStart));
    if (!window.empty() && !readAt(file.fd, window.data(), window.size(), windowStart))
        return fail(why, "its last frames cannot be read");

    struct Candidate {
        size_t at;
        FrameHeader header;
    };
    std::vector<Candidate> candidates;
    for (size_t i = 0; i + 1 < window.size(); ++i) {
        FrameHeader h;
        if (window[i] == 0xFF && parseHeader(window.data() + i, window.size() - i, h) && h.channels == channels)
            candidates.push_back({i, h});
    }
    off_t keepEnd = framesStart;
    uint64_t samples = 0;
    bool found = false;
    for (size_t c = candidates.size(); c-- > 0 && !found;) {
        const size_t start = candidates[c].at;
        for (size_t e = c + 1; e <= candidates.size() && !found; ++e) {
            const size_t end = e < candidates.size() ? candidates[e].at : window.size();
            if (end < start + candidates[c].header.length + 2)
                continue;
            const uint16_t stored = static_cast<uint16_t>((window[end - 2] << 8) | window[end - 1]);
            if (crc16(window.data() + start, end - start - 2) != stored)
                continue;
            const FrameHeader& h = candidates[c].header;
            samples = (h.variable ? h.number : h.number * maxBlock) + h.blockSize;
            keepEnd = windowStart + static_cast<off_t>(end);
            found = true;
        }
    }
    if (!found && windowStart != framesStart)
        return fail(why, "no whole frame near its end");

    const uint64_t told = (uint64_t(info[13] & 0x0F) << 32) | (uint64_t(info[14]) << 24) | (uint64_t(info[15]) << 16) |
                          (uint64_t(info[16]) << 8) | info[17];
    if (keepEnd == size && told == samples)
        return static_cast<int64_t>(samples);  // a whole stream, its MD5 kept
    if (keepEnd < size && ::ftruncate(file.fd, keepEnd) != 0)
        return fail(why, std::strerror(errno));
    // Total samples: the low 36 bits of bytes 10 to 17; then the MD5.
    info[13] = static_cast<uint8_t>((info[13] & 0xF0) | ((samples >> 32) & 0x0F));
    info[14] = static_cast<uint8_t>(samples >> 24);
    info[15] = static_cast<uint8_t>(samples >> 16);
    info[16] = static_cast<uint8_t>(samples >> 8);
    info[17] = static_cast<uint8_t>(samples);
    std::memset(info + 18, 0, 16);
    if (::pwrite(file.fd, info, sizeof info, 8) != static_cast<ssize_t>(sizeof info))
        return fail(why, std::strerror(errno));
    return static_cast<int64_t>(samples);
}

}  // namespace taviro
