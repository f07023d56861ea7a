#include "MediaTestSupport.h"
#include "media/FlacStreamEnd.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace taviro;
using namespace taviro::test;

namespace {

// A FLAC stream of noise (frames of many sizes), written by libsndfile as
// a recording is.
void writeNoiseFlac(const std::string& path, int channels, int64_t frames)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<int> block(static_cast<size_t>(channels) * 1000);
    uint32_t r = 7;
    for (int64_t at = 0; at < frames; at += 1000) {
        const int64_t n = std::min<int64_t>(1000, frames - at);
        for (int64_t i = 0; i < n * channels; ++i) {
            r = r * 1103515245u + 12345u;
            // Louder near the start of every second block: frames differ in size.
            const int shift = (at / 1000) % 2 ? 12 : 0;
            block[static_cast<size_t>(i)] = static_cast<int>(r & 0xFFFFFF00u) >> shift;
        }
        ASSERT_EQ(sf_writef_int(f, block.data(), n), n);
    }
    sf_close(f);
}

// Every sample as sox decodes it, and what sox said on the way.
std::vector<int32_t> soxDecode(const std::string& path, std::string& said)
{
    const std::string raw = path + ".s32";
    said = runTool("sox '" + path + "' -t s32 -L '" + raw + "'");
    std::ifstream in(raw, std::ios::binary);
    std::vector<int32_t> v;
    int32_t x = 0;
    while (in.read(reinterpret_cast<char*>(&x), sizeof x))
        v.push_back(x);
    std::filesystem::remove(raw);
    return v;
}

}  // namespace

// A stream cut anywhere (as a full disk or a failed write leaves it) ends
// after its last whole frame: sox decodes it to its end without a word,
// soxi gives its length, and both equal what the mend says it kept, which
// are the first samples of the stream as written. Cut inside its header,
// or not a FLAC stream at all, it is left as it was.
TEST(FlacStreamEnd, AStreamCutAnywhereEndsAfterItsLastWholeFrame)
{
    TempDir dir;
    for (int channels : {2, 8}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const std::string whole = dir.file("whole" + std::to_string(channels) + ".flac");
        const int64_t frames = 50000;
        writeNoiseFlac(whole, channels, frames);
        std::string said;
        const std::vector<int32_t> original = soxDecode(whole, said);
        ASSERT_EQ(original.size(), static_cast<size_t>(frames * channels)) << said;
        const auto size = static_cast<int64_t>(std::filesystem::file_size(whole));
        struct Cut {
            const char* what;
            int64_t bytes;
        } cuts[] = {
            {"a third in", size / 3},
            {"half way and a byte", size / 2 + 1},
            {"a byte short", size - 1},
            {"whole", size},
        };
        for (const Cut& c : cuts) {
            SCOPED_TRACE(c.what);
            const std::string path = dir.file("cut.flac");
            std::filesystem::copy_file(whole, path, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::resize_file(path, static_cast<uintmax_t>(c.bytes));
            std::string why;
            const int64_t kept = endFlacStreamAtLastWholeFrame(path, &why);
            ASSERT_GE(kept, 0) << why;
            if (c.bytes == size)
                EXPECT_EQ(kept, frames);
            else
                EXPECT_LT(kept, frames);
            EXPECT_GT(kept, c.bytes * frames / size - 2 * 4608) << "more than a frame or two lost";
            EXPECT_EQ(toolNumber("soxi -s '" + path + "'"), kept);
            const std::vector<int32_t> got = soxDecode(path, said);
            EXPECT_EQ(said, "") << "sox: " << said;
            ASSERT_EQ(got.size(), static_cast<size_t>(kept * channels));
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], original[i]) << "sample " << i;
        }
    }

    // Cut inside its metadata, or no FLAC stream: nothing is changed.
    const std::string header = dir.file("header.flac");
    writeNoiseFlac(header, 2, 10000);
    std::filesystem::resize_file(header, 30);
    const std::string wav = dir.file("plain.wav");
    {
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(wav.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<short> s(1000, 1000);
        sf_writef_short(f, s.data(), 1000);
        sf_close(f);
    }
    for (const std::string& path : {header, wav}) {
        SCOPED_TRACE(path);
        const auto before = std::filesystem::file_size(path);
        std::string why;
        EXPECT_EQ(endFlacStreamAtLastWholeFrame(path, &why), -1);
        EXPECT_NE(why, "");
        EXPECT_EQ(std::filesystem::file_size(path), before);
    }
    EXPECT_EQ(toolNumber("soxi -s '" + wav + "'"), 1000);
}
