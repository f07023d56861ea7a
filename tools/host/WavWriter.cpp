/*
 * Writes a float WAV file with plain stdio and a header built byte by byte. open() writes the
 * header for zero frames, write() appends samples and counts them in frames_, and close() goes
 * back to write the same header again with the final count. A failure sets failed_, which makes
 * later writes return false and close() report it.
 */
#include "WavWriter.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

namespace taviro::host {
namespace {

// The sum is 12 bytes for RIFF and WAVE, 24 for fmt, 12 for fact and 8 for the data tag and size.
// header() has to fill exactly this many, since its callers pass arrays of this size.
constexpr uint32_t headerBytes = 56;  // RIFF, fmt (16), fact (4), data headers
constexpr uint16_t ieeeFloat = 3;

void put16(uint8_t*& p, uint16_t v)
{
    *p++ = static_cast<uint8_t>(v);
    *p++ = static_cast<uint8_t>(v >> 8);
}

// Low byte first, the order RIFF uses, whatever the host's own order.
void put32(uint8_t*& p, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        *p++ = static_cast<uint8_t>(v >> shift);
}

void putTag(uint8_t*& p, const char* tag)
{
    std::memcpy(p, tag, 4);
    p += 4;
}

void header(uint8_t* out, int channels, int rate, uint64_t frames)
{
    const uint32_t block = static_cast<uint32_t>(channels) * 4;
    // Fits in 32 bits as long as frames stays within maxFrames(). One second of stereo at 48000
    // has a block of 8 and 384000 data bytes, and the RIFF size is then 384048, which leaves out
    // its own tag and size field.
    const uint32_t data = static_cast<uint32_t>(frames * block);
    uint8_t* p = out;
    putTag(p, "RIFF");
    put32(p, headerBytes - 8 + data);
    putTag(p, "WAVE");
    putTag(p, "fmt ");
    put32(p, 16);
    put16(p, ieeeFloat);
    put16(p, static_cast<uint16_t>(channels));
    put32(p, static_cast<uint32_t>(rate));
    put32(p, static_cast<uint32_t>(rate) * block);
    put16(p, static_cast<uint16_t>(block));
    put16(p, 32);
    // Formats other than integer PCM carry their frame count.
    putTag(p, "fact");
    put32(p, 4);
    put32(p, static_cast<uint32_t>(frames));
    putTag(p, "data");
    put32(p, data);
}

}  // namespace

// Only releases the stream: without close() the header keeps its sizes for zero frames.
WavWriter::~WavWriter()
{
    if (file_)
        std::fclose(file_);
}

uint64_t WavWriter::maxFrames(int channels)
{
    if (channels < 1)
        return 0;
    return (0xFFFFFFFFull - headerBytes) / (static_cast<uint64_t>(channels) * 4);
}

bool WavWriter::open(const std::string& path, int channels, int rate, uint64_t expectedFrames)
{
    if (channels < 1 || channels > 65535 || rate < 1) {
        error_ = "unusable channel count or rate";
        return false;
    }
    if (expectedFrames > maxFrames(channels)) {
        error_ = "the render is too long for a WAV file";
        return false;
    }
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error_ = std::strerror(errno);
        return false;
    }
    channels_ = channels;
    uint8_t h[headerBytes];
    header(h, channels, rate, 0);
    rate_ = rate;
    failed_ = std::fwrite(h, 1, sizeof h, file_) != sizeof h;
    if (failed_)
        error_ = std::strerror(errno);
    return !failed_;
}

bool WavWriter::write(const float* interleaved, size_t frames)
{
    if (!file_ || failed_)
        return false;
    const size_t samples = frames * static_cast<size_t>(channels_);
    if (frames_ + frames > maxFrames(channels_)) {
        failed_ = true;
        error_ = "the render is too long for a WAV file";
        return false;
    }
    // On a little-endian host the floats already lie in memory as the file needs them, so they go
    // out without a copy.
    if constexpr (std::endian::native == std::endian::little) {
        failed_ = std::fwrite(interleaved, sizeof(float), samples, file_) != samples;
    } else {
        std::vector<uint8_t> bytes(samples * 4);
        uint8_t* p = bytes.data();
        for (size_t i = 0; i < samples; ++i)
            put32(p, std::bit_cast<uint32_t>(interleaved[i]));
        failed_ = std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size();
    }
    frames_ += frames;
    if (failed_)
        error_ = std::strerror(errno);
    return !failed_;
}

bool WavWriter::close()
{
    if (!file_)
        return false;
    bool ok = !failed_;
    // A stream that cannot seek (a pipe) keeps the placeholder sizes.
    if (ok && std::fseek(file_, 0, SEEK_SET) == 0) {
        uint8_t h[headerBytes];
        header(h, channels_, rate_, frames_);
        ok = std::fwrite(h, 1, sizeof h, file_) == sizeof h;
    }
    // fclose() stands first so the stream is released even after a failure. It also flushes, so
    // its result can be the first sign of a full disk.
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (!ok && error_.empty())
        error_ = "writing the file failed";
    return ok;
}

}  // namespace taviro::host
