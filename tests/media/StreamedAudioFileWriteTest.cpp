#include "MediaTestSupport.h"
#include "base/Singleton.h"
#include "media/StreamedAudioFileWrite.h"
#include "support/SparseTake.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

using namespace taviro;
using namespace taviro::test;

namespace {

class StreamedWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bindAudioLibraries(true, false);
        singletons::rearmAll();
        streamer = Streamer::getInstance();
        ASSERT_NE(streamer, nullptr);
    }
    void closeAndWait(StreamedAudioFileWrite* writer, bool now = false)
    {
        IORequest::createCloseRequest(streamer, writer, now);
        while (streamer->pendingRequests() != 0)
            std::this_thread::yield();
    }
    std::vector<float> signal(size_t frames, int channels)
    {
        std::vector<float> s(frames * channels);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = 0.7f * std::sin(0.001f * static_cast<float>(i * (i % channels + 1)));
        return s;
    }
    Streamer* streamer = nullptr;
    TempDir dir;
};

}  // namespace

TEST_F(StreamedWriteTest, FormatsAsIndependentToolsSeeThem)
{
    struct Case {
        const char* name;
        int code, wavex;
        unsigned bits, channels;
        const char* sndfileText;
        int soxBits;
        const char* soxType;
    } cases[] = {
        {"a.wav", 0, 1, 16, 2, "WAVE_FORMAT_PCM", 16, "wav"},
        {"b.wav", 0, 1, 24, 2, "WAVE_FORMAT_EXTENSIBLE", 24, "wav"},
        {"c.wav", 0, 1, 16, 3, "WAVE_FORMAT_EXTENSIBLE", 16, "wav"},
        {"d.wav", 0, 0, 24, 4, "WAVE_FORMAT_PCM", 24, "wav"},
        {"e.wav", 0, 2, 16, 1, "WAVE_FORMAT_EXTENSIBLE", 16, "wav"},
        {"f.wav", 0, 1, 32, 1, "WAVE_FORMAT_EXTENSIBLE", 32, "wav"},
        {"g.aiff", 1, 1, 32, 2, "AIFC", 32, "aif"},
        {"h.flac", 2, 1, 32, 1, "FLAC", 24, "flac"},
        {"i.w64", 3, 1, 32, 1, "WAVE_FORMAT_IEEE_FLOAT", 32, "w64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        StreamedAudioFileWrite* writer =
            streamer->openWriteFile(path, c.code, c.wavex, 8000, c.bits, c.channels, false);
        EXPECT_EQ(writer->bufferSize, 8000u * c.channels * 2);
        const std::vector<float> s = signal(2500, c.channels);
        for (size_t at = 0; at < 2500; at += 100)
            writer->write(s.data() + at * c.channels, 100 * c.channels, false);
        closeAndWait(writer);
        EXPECT_NE(runTool("sndfile-info '" + path + "'").find(c.sndfileText), std::string::npos);
        EXPECT_EQ(toolNumber("soxi -b '" + path + "'"), c.soxBits);
        EXPECT_EQ(toolNumber("soxi -c '" + path + "'"), static_cast<int>(c.channels));
        EXPECT_EQ(toolNumber("soxi -s '" + path + "'"), 2500);
        EXPECT_NE(runTool("soxi -t '" + path + "'").find(c.soxType), std::string::npos);
        const ReferenceAudio back = readReference(path);
        ASSERT_EQ(back.samples.size(), s.size());
        const float tolerance = c.soxBits == 16 ? 1.0f / 16384 : 1.0f / 4000000;
        for (size_t i = 0; i < s.size(); i += 37)
            ASSERT_NEAR(back.samples[i], s[i], tolerance) << i;
    }
}

TEST_F(StreamedWriteTest, RecordingsLongerThanARequestKeepEverySampleInOrder)
{
    const std::string path = dir.file("long.wav");
    StreamedAudioFileWrite* writer = streamer->openWriteFile(path, 0, 0, 8000, 32, 2, false);
    const std::vector<float> s = signal(8000 * 5 + 17, 2);
    // Blocks of 64 frames fill requests of 16000 frames exactly.
    size_t at = 0;
    while (at < s.size()) {
        const size_t n = std::min<size_t>(128, s.size() - at);
        writer->write(s.data() + at, n, false);
        at += n;
    }
    closeAndWait(writer);
    const ReferenceAudio back = readReference(path);
    ASSERT_EQ(back.samples.size(), s.size());
    EXPECT_EQ(back.samples, s);
}

TEST_F(StreamedWriteTest, DirectWritesAndAppending)
{
    const std::string path = dir.file("append.wav");
    const std::vector<float> first = signal(300, 1);
    StreamedAudioFileWrite* writer = streamer->openWriteFile(path, 0, 0, 8000, 32, 1, false);
    writer->write(first.data(), first.size(), true);
    closeAndWait(writer, true);
    EXPECT_FALSE(streamer->isFileOpenedInWrite(path));

    writer = streamer->openWriteFile(path, 0, 0, 8000, 32, 1, true);
    const std::vector<float> second(200, 0.125f);
    writer->write(second.data(), second.size(), false);
    closeAndWait(writer);
    const ReferenceAudio back = readReference(path);
    ASSERT_EQ(back.samples.size(), 500u);
    EXPECT_EQ(back.samples[299], first[299]);
    EXPECT_EQ(back.samples[300], 0.125f);
}

TEST_F(StreamedWriteTest, UnsupportedBitsFailToOpen)
{
    const std::string path = dir.file("eight.wav");
    try {
        streamer->openWriteFile(path, 0, 1, 8000, 8, 1, false);
        ADD_FAILURE() << "8 bits opened";
    } catch (const AudioFileException& e) {
        EXPECT_EQ(e.what(), "Can not open file for writing : " + path + " (no 8-bit samples: 16, 24 or 32 bits)");
    }
    EXPECT_FALSE(streamer->isFileOpenedInWrite(path));
}

TEST(StreamedWriteFormat, FormatCodes)
{
    EXPECT_EQ(StreamedAudioFileWrite::formatFor(2, 1, 32, 2), SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_EQ(StreamedAudioFileWrite::formatFor(1, 1, 16, 2), SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    EXPECT_EQ(StreamedAudioFileWrite::formatFor(7, 1, 24, 2), SF_FORMAT_WAVEX | SF_FORMAT_PCM_24);
    EXPECT_EQ(StreamedAudioFileWrite::formatFor(0, 1, 8, 1), SF_FORMAT_WAV);
}

// A switch to offline rendering while the disk thread still holds what
// real time handed it: the writes made offline wait their turn (queued
// until the disk thread is through, then on this thread), and a close "at
// once" waits for the disk thread too; the file keeps every sample in
// order.
TEST_F(StreamedWriteTest, OfflineWritesAndClosesWaitForTheDiskThread)
{
    const std::string path = dir.file("levels.wav");
    // 8000 Hz mono: a request holds 16,000 samples.
    StreamedAudioFileWrite* writer = streamer->openWriteFile(path, 0, 0, 8000, 32, 1, false);
    float next = 0.0f;
    auto give = [&](size_t count, bool direct) {
        std::vector<float> s(count);
        for (float& v : s)
            v = next++;
        writer->write(s.data(), s.size(), direct);
    };
    auto hold = [&](std::atomic<int>& deleted) {
        auto* gate = new GateFile("gate", &deleted);
        auto* r = new IORequest();
        r->file = gate;
        r->kind = IO_READ;
        streamer->addToRequestQueue(r);
        gate->waitEntered();
        return gate;
    };
    std::atomic<int> firstDeleted{0}, secondDeleted{0};
    GateFile* gate = hold(firstDeleted);
    give(20000, false);  // one request handed over, 4,000 samples kept
    give(3000, true);
    give(3000, true);
    gate->letGo();
    IORequest::createCloseRequest(streamer, gate, false);
    while (streamer->pendingRequests() != 0)
        std::this_thread::yield();
    give(2000, true);  // now on this thread, after the 10,000 kept
    // Real time while the disk thread is held, then offline and closed at
    // once.
    gate = hold(secondDeleted);
    give(1000, false);
    give(17000, false);  // two requests handed over, 1,000 kept
    give(500, true);
    IORequest::createCloseRequest(streamer, writer, true);
    EXPECT_EQ(toolNumber("soxi -s '" + path + "'"), 28000);
    gate->letGo();
    IORequest::createCloseRequest(streamer, gate, false);
    while (streamer->pendingRequests() != 0)
        std::this_thread::yield();
    EXPECT_FALSE(streamer->isFileOpenedInWrite(path));
    const ReferenceAudio back = readReference(path);
    ASSERT_EQ(back.samples.size(), 46500u);
    for (size_t i = 0; i < back.samples.size(); ++i)
        ASSERT_EQ(back.samples[i], static_cast<float>(i)) << i;
}

namespace {

// The sample of frame f, channel c in the long takes below: exact in
// every format they use.
float longTakeSample(int64_t f, int c) { return static_cast<float>((f * 7 + c * 977) % 65536 - 32768) / 32768.0f; }

// Frames [from, from + count) of the file as sox decodes them, as floats.
std::vector<float> soxFrames(const std::string& path, int64_t from, int64_t count)
{
    const std::string raw = path + ".part";
    runTool("sox '" + path + "' -t f32 -L '" + raw + "' trim " + std::to_string(from) + "s " + std::to_string(count) +
            "s");
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> v;
    float x = 0.0f;
    while (in.read(reinterpret_cast<char*>(&x), sizeof x))
        v.push_back(x);
    std::filesystem::remove(raw);
    return v;
}

long infoNumber(const std::string& info, const std::string& pattern)
{
    std::smatch m;
    return std::regex_search(info, m, std::regex(pattern)) ? std::stol(m[1].str()) : -1;
}

}  // namespace

// A WAV take past 4 GiB (64 channels of floats at 48 kHz, 5.8 minutes,
// written at offline speed): its header holds every frame, as RF64, and
// its last frames are where they belong. A take of the same layout that
// stays small is a RIFF/WAVE file.
TEST_F(StreamedWriteTest, AWavTakePastFourGiBHasAHeaderThatHoldsEveryFrame)
{
    const int channels = 64;
    const int64_t frames = 16800000;  // 4,300,800,000 bytes of samples
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(dir.path(), ec);
    if (ec || space.available < static_cast<uintmax_t>(frames) * channels * 4 + (uintmax_t(1) << 30))
        GTEST_SKIP() << "less than 5 GiB free in " << dir.path() << ": no take past 4 GiB can be written here";

    const std::string small = dir.file("small.wav");
    StreamedAudioFileWrite* writer = streamer->openWriteFile(small, 0, 1, 48000, 32, channels, false);
    std::vector<float> block(static_cast<size_t>(4096) * channels);
    for (int64_t i = 0; i < 1000; ++i)
        for (int c = 0; c < channels; ++c)
            block[static_cast<size_t>(i * channels + c)] = longTakeSample(i, c);
    writer->write(block.data(), 1000u * channels, true);
    closeAndWait(writer, true);
    EXPECT_EQ(headBytes(small, 4), "RIFF");
    EXPECT_NE(runTool("sndfile-info '" + small + "'").find("WAVE_FORMAT_EXTENSIBLE"), std::string::npos);
    EXPECT_EQ(toolNumber("soxi -s '" + small + "'"), 1000);

    const std::string path = dir.file("long.wav");
    writer = streamer->openWriteFile(path, 0, 1, 48000, 32, channels, false);
    for (int64_t at = 0; at < frames; at += 4096) {
        const int64_t n = std::min<int64_t>(4096, frames - at);
        for (int64_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                block[static_cast<size_t>(i * channels + c)] = longTakeSample(at + i, c);
        writer->write(block.data(), static_cast<uint64_t>(n) * channels, true);
    }
    EXPECT_FALSE(writer->failed());
    closeAndWait(writer, true);

    EXPECT_EQ(headBytes(path, 4), "RF64");
    EXPECT_EQ(toolNumber("soxi -s '" + path + "'"), frames);
    const std::string info = runTool("sndfile-info '" + path + "' | head -20");
    EXPECT_EQ(infoNumber(info, "\n +Frames +: (\\d+)"), frames) << info;
    EXPECT_EQ(infoNumber(info, "\n +Data size : (\\d+)"), frames * channels * 4) << info;
    EXPECT_EQ(infoNumber(info, "\nLength : (\\d+)"), static_cast<long>(std::filesystem::file_size(path))) << info;
    // Frames on either side of the 4 GiB the old header could count, and
    // the last ones.
    for (int64_t from : {int64_t(16777000), frames - 100}) {
        const std::vector<float> got = soxFrames(path, from, 100);
        ASSERT_EQ(got.size(), 100u * channels) << "from frame " << from;
        for (int64_t i = 0; i < 100; ++i)
            for (int c = 0; c < channels; ++c)
                ASSERT_EQ(got[static_cast<size_t>(i * channels + c)], longTakeSample(from + i, c))
                    << "frame " << from + i << " channel " << c;
    }
    std::filesystem::remove(path);
}

namespace {

}  // namespace

// A take appended to a file whose header has 32-bit sizes and is near 4
// GiB (plain WAV, a RIFF/WAVE file of the extensible layout, AIFF): the
// file is closed at the last whole frame its header can count, with sizes
// that are true, and the take goes on in the next take's file; no frame is
// lost or doubled between them.
TEST_F(StreamedWriteTest, ATakeThatFillsItsFormatGoesOnInTheNextTakesFile)
{
    struct Case {
        const char* name;
        const char* next;
        int code, wavex, format;
        unsigned bits;
        int channels;
        bool aiff;
    } cases[] = {
        {"plain.wav", "plain_0002.wav", 0, 0, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, 2, false},
        {"wide.wav", "wide_0002.wav", 0, 1, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 32, 8, false},
        {"take.aiff", "take_0002.aiff", 1, 1, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        const int frameBytes = static_cast<int>(c.bits / 8) * c.channels;
        // 3 MB short of 4 GiB; the take appends 6 MB.
        const int64_t before = (int64_t(0xFFFFFFFF) - 3 * 1048576) / frameBytes;
        const int64_t appended = 6 * 1048576 / frameBytes;
        ASSERT_TRUE(makeSparseTake(path, c.format, 48000, c.channels, before, frameBytes));
        ASSERT_EQ(toolNumber("soxi -s '" + path + "'"), before);

        StreamedAudioFileWrite* writer = streamer->openWriteFile(path, c.code, c.wavex, 48000, c.bits, c.channels, true);
        std::vector<float> block(static_cast<size_t>(512) * c.channels);
        for (int64_t at = 0; at < appended; at += 512) {
            const int64_t n = std::min<int64_t>(512, appended - at);
            for (int64_t i = 0; i < n; ++i)
                for (int k = 0; k < c.channels; ++k)
                    block[static_cast<size_t>(i * c.channels + k)] = longTakeSample(at + i, k);
            writer->write(block.data(), static_cast<uint64_t>(n) * c.channels, false);
        }
        EXPECT_EQ(writer->droppedSamples.load(), 0u);
        closeAndWait(writer);

        const std::string next = dir.file(c.next);
        ASSERT_TRUE(std::filesystem::exists(next));
        EXPECT_FALSE(streamer->isFileOpenedInWrite(path));
        EXPECT_FALSE(streamer->isFileOpenedInWrite(next));
        const long first = toolNumber("soxi -s '" + path + "'");
        const long second = toolNumber("soxi -s '" + next + "'");
        EXPECT_EQ(first + second, before + appended) << first << " + " << second;
        const uintmax_t length = std::filesystem::file_size(path);
        EXPECT_LE(length, uintmax_t(0xFFFFFFFF) + 8);
        EXPECT_GT(length, uintmax_t(0xFFFFFFFF) - uintmax_t(1048576)) << "closed long before it was full";
        const std::string head = headBytes(path, 12);
        EXPECT_EQ(sizeField(head, 4, c.aiff), length - 8);
        EXPECT_LT(length - static_cast<uintmax_t>(first) * frameBytes, 4096u) << "its header counts " << first;
        const std::string info = runTool("sndfile-info '" + next + "'");
        EXPECT_EQ(infoNumber(info, "\nFrames +: (\\d+)"), second) << info;

        // The appended frames in order across the two files.
        const double tolerance = c.bits == 16 ? 1.5 / 32768 : c.bits == 24 ? 1.5 / 8388608 : 0.0;
        const int64_t inFirst = first - before;
        std::vector<float> got = soxFrames(path, before, inFirst);
        const std::vector<float> rest = soxFrames(next, 0, second);
        got.insert(got.end(), rest.begin(), rest.end());
        ASSERT_EQ(got.size(), static_cast<size_t>(appended * c.channels));
        for (int64_t i = 0; i < appended; ++i)
            for (int k = 0; k < c.channels; ++k)
                ASSERT_NEAR(got[static_cast<size_t>(i * c.channels + k)], longTakeSample(i, k), tolerance)
                    << "appended frame " << i << " channel " << k;
        std::filesystem::remove(path);
    }
}
