#include "MediaTestSupport.h"
#include "base/Singleton.h"
#include "media/StreamedAudioFileWrite.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <cmath>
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
        EXPECT_EQ(e.what(), "Can not open file for writing : " + path);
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
