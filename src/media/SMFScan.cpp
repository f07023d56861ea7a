#include "media/SMFScan.h"

#include <cstring>

namespace taviro {
namespace {

// A reader cursor that mirrors the byte counting of the SMF reader: every
// byte taken inside a chunk lowers toRead, and running off the end of the
// data is where the reader stops by itself.
struct Cursor {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    long toRead = 0;
    bool ended = false;

    int get()
    {
        if (pos >= size) {
            ended = true;
            return -1;
        }
        --toRead;
        return data[pos++];
    }
    // Bytes the last quantity took; more than 4 is malformed.
    int quantityBytes = 0;

    long quantity()
    {
        quantityBytes = 1;
        int c = get();
        if (ended)
            return 0;
        unsigned long value = static_cast<unsigned long>(c);
        if (c & 0x80) {
            value &= 0x7F;
            do {
                c = get();
                if (ended)
                    return 0;
                ++quantityBytes;
                value = (value << 7) + static_cast<unsigned long>(c & 0x7F);
            } while (c & 0x80);
        }
        return static_cast<long>(value);
    }
    long bits32()
    {
        long v = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = get();
            if (ended)
                return 0;
            v = (v << 8) + c;
        }
        return v;
    }
    int bits16()
    {
        const int a = get();
        if (ended)
            return 0;
        const int b = get();
        if (ended)
            return 0;
        return (a << 8) + b;
    }
    bool tag(const char* name)
    {
        if (pos > size || size - pos < 4) {
            ended = true;
            return false;
        }
        const bool same = std::memcmp(data + pos, name, 4) == 0;
        pos += 4;
        return same;
    }
};

// Four printable ASCII characters, as every chunk type is.
bool isChunkTag(const uint8_t* p)
{
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E)
            return false;
    return true;
}

}  // namespace

std::vector<uint8_t> withoutForeignChunks(const uint8_t* data, const SMFScanResult& scan)
{
    std::vector<uint8_t> out;
    out.reserve(scan.safeLength);
    size_t from = 0;
    for (const auto& [start, bytes] : scan.foreignChunks) {
        out.insert(out.end(), data + from, data + start);
        from = start + bytes;
    }
    if (from < scan.safeLength)
        out.insert(out.end(), data + from, data + scan.safeLength);
    return out;
}

int metaEventFieldBytes(int type)
{
    switch (type) {
    case 0x00: return 2;  // sequence number
    case 0x20: return 1;  // channel prefix
    case 0x21: return 1;  // port prefix
    case 0x51: return 3;  // tempo
    case 0x54: return 5;  // SMPTE offset
    case 0x58: return 4;  // time signature
    case 0x59: return 2;  // key signature
    default: return 0;
    }
}

SMFScanResult scanStandardMIDIFile(const uint8_t* data, size_t size)
{
    SMFScanResult result;
    result.safeLength = size;
    Cursor in{data, size};
    auto cutAt = [&](size_t at, const char* why) {
        result.safeLength = at;
        result.cut = true;
        result.reason = why;
        return result;
    };

    if (!in.tag("MThd"))
        return result;
    in.toRead = in.bits32();
    if (in.ended)
        return result;
    in.bits16();  // format
    const int tracks = in.bits16();
    in.bits16();  // division
    if (in.ended)
        return result;
    while (in.toRead > 0) {
        in.get();
        if (in.ended)
            return result;
    }

    static const int channelBytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
    for (int t = 0; t < tracks; ++t) {
        while (in.size - in.pos >= 8 && std::memcmp(in.data + in.pos, "MTrk", 4) != 0 &&
               isChunkTag(in.data + in.pos)) {
            const size_t start = in.pos;
            const uint64_t length = (uint64_t(in.data[start + 4]) << 24) | (uint64_t(in.data[start + 5]) << 16) |
                                    (uint64_t(in.data[start + 6]) << 8) | uint64_t(in.data[start + 7]);
            if (length > in.size - start - 8)
                return cutAt(start, "unknown chunk longer than the file");
            result.foreignChunks.emplace_back(start, static_cast<size_t>(length) + 8);
            in.pos = start + 8 + static_cast<size_t>(length);
        }
        if (!in.tag("MTrk"))
            return result;
        in.toRead = in.bits32();
        if (in.ended)
            return result;
        int status = 0;
        while (in.toRead > 0) {
            const size_t eventStart = in.pos;
            in.quantity();
            if (in.ended)
                return result;
            if (in.quantityBytes > 4)
                return cutAt(eventStart, "delta time longer than four bytes");
            const int c = in.get();
            if (in.ended)
                return result;
            bool running = false;
            if ((c & 0x80) == 0) {
                if (status == 0)
                    return result;  // the reader refuses it itself
                running = true;
            } else {
                status = c;
            }
            const int needed = channelBytes[(status >> 4) & 0xF];
            if (needed) {
                if (!running)
                    in.get();
                if (needed > 1)
                    in.get();
                if (in.ended)
                    return result;
                continue;
            }
            int type = -1;
            if (c == 0xFF) {
                type = in.get();
                if (in.ended)
                    return result;
            } else if (c != 0xF0 && c != 0xF7) {
                return result;  // an unexpected byte stops the reader
            }
            const long length = in.quantity();
            if (in.ended)
                return result;
            if (in.quantityBytes > 4)
                return cutAt(eventStart, "event length longer than four bytes");
            if (static_cast<unsigned long>(length) > maxMessageBytes)
                return cutAt(eventStart, "event longer than the reader takes");
            if (type >= 0 && length < metaEventFieldBytes(type))
                return cutAt(eventStart, "meta event shorter than its fields");
            if (static_cast<size_t>(length) > in.size - in.pos)
                return result;  // ends inside the event: the reader stops there
            in.pos += static_cast<size_t>(length);
            in.toRead -= length;
        }
    }
    return result;
}

}  // namespace taviro
