#include "MediaTestSupport.h"
#include "media/LoadProgress.h"
#include "media/MediaPool.h"
#include "media/TxAudioFile.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace taviro;
using namespace taviro::test;

namespace {

class TxAudioFileTest : public ::testing::Test {
protected:
    void SetUp() override { bindAudioLibraries(true, false); }
    TempDir dir;
};

std::string rowText(const std::vector<MediaInfoRow>& rows, const std::string& label)
{
    for (const MediaInfoRow& r : rows)
        if (r.label == label)
            return r.displayText;
    return "<none>";
}

int64_t rowValue(const std::vector<MediaInfoRow>& rows, const std::string& label)
{
    for (const MediaInfoRow& r : rows)
        if (r.label == label)
            return r.integerValue;
    return -12345;
}

}  // namespace

TEST_F(TxAudioFileTest, LoadsEverySampleWithGuardCopiesOfTheOtherEnd)
{
    const ReferenceAudio ref = readReference(dataPath("noise-stereo-16.wav"));
    TxAudioFile file(dataPath("noise-stereo-16.wav"));
    ASSERT_EQ(file.read(), 0);
    EXPECT_FALSE(file.isOpen);
    ASSERT_EQ(file.getFrameCount(), ref.frames);
    ASSERT_EQ(file.getChannelCount(), 2u);
    const int64_t n = ref.frames;
    for (int c = 0; c < 2; ++c) {
        const float* d = file.getChannelData(c);
        for (int64_t i = 0; i < n; ++i)
            ASSERT_EQ(d[i], ref.samples[i * 2 + c]) << "channel " << c << " frame " << i;
        EXPECT_EQ(d[-2], d[n - 2]);
        EXPECT_EQ(d[-1], d[n - 1]);
        for (int i = 0; i < 39; ++i)
            ASSERT_EQ(d[n + i], d[i]);
    }
}

TEST_F(TxAudioFileTest, SevenFramesGetNoGuardCopies)
{
    TxAudioFile file(dataPath("seven.wav"));
    ASSERT_EQ(file.read(), 0);
    ASSERT_EQ(file.getFrameCount(), 7u);
    const float* d = file.getChannelData(0);
    EXPECT_NE(d[1], 0.0f);
    EXPECT_EQ(d[-1], 0.0f);
    EXPECT_EQ(d[7], 0.0f);
}

TEST_F(TxAudioFileTest, LoopRecordsAndGuessedBeats)
{
    struct Case {
        const char* name;
        int numerator;
        double bpm;
        double beats;
        bool loop;
        int rootKey;
        const char* logLine;
    } cases[] = {
        {"loop-3-4.wav", 3, 95.5, 8.0, true, 60, "file contains some loop info:"},
        {"loop-bad-bpm.wav", 4, 120.0, 8.0, true, 60, "bad bpm:0"},
        {"two-seconds.wav", 4, 120.0, 4.0, true, -1, "guessed number of beats:4"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        TxAudioFile file(dataPath(c.name));
        ASSERT_EQ(file.read(), 0) << c.name;
        EXPECT_EQ(file.loopInfo.timeSigNumerator, c.numerator) << c.name;
        EXPECT_EQ(file.loopInfo.timeSigDenominator, 4) << c.name;
        EXPECT_DOUBLE_EQ(file.loopInfo.bpm, c.bpm) << c.name;
        EXPECT_DOUBLE_EQ(file.loopInfo.numBeats, c.beats) << c.name;
        EXPECT_EQ(file.loopInfo.loop, c.loop) << c.name;
        EXPECT_EQ(file.loopInfo.rootKey, c.rootKey) << c.name;
        EXPECT_EQ(file.loopInfo.loopEnd, 15999) << c.name;
        EXPECT_TRUE(log.contains(c.logLine)) << c.name;
    }
}

TEST_F(TxAudioFileTest, FilesThroughVUDAStartFromTheDefaults)
{
    bindAudioLibraries(false, true);
    writeVRAW(dir.file("a.vraw"), 1, 8000, std::vector<int16_t>(16000, 1000));
    TxAudioFile file(dir.file("a.vraw"));
    ASSERT_EQ(file.read(), 0);
    EXPECT_DOUBLE_EQ(file.loopInfo.numBeats, 4.0);
    EXPECT_NEAR(file.getChannelData(0)[123], 1000.0 / 32768.0, 1e-6);
    bindAudioLibraries(true, false);
}

TEST_F(TxAudioFileTest, AHeaderPromisingMoreThanTheFileHoldsIsNotBelieved)
{
    // A 16-bit mono WAV whose data chunk claims a gigabyte.
    std::ifstream in(dataPath("seven.wav"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    const uint32_t huge = 0x40000000;
    bytes.replace(data + 4, 4, reinterpret_cast<const char*>(&huge), 4);
    std::ofstream(dir.file("liar.wav"), std::ios::binary) << bytes;
    TxAudioFile file(dir.file("liar.wav"));
    ASSERT_EQ(file.read(), 0);
    EXPECT_LE(file.getFrameCount(), 28u);
}

TEST_F(TxAudioFileTest, CancellingTheProgressOfALongFileFailsTheLoad)
{
    std::vector<float> silence(200000, 0.0f);
    TxAudioFile writer(dir.file("long.wav"));
    ASSERT_TRUE(writer.create(8000, 16, 1, 0));
    writer.writeFrames(silence.data(), silence.size());
    VUDA::Factory::getInstance()->close(writer.handle);
    writer.handle = nullptr;
    writer.isOpen = false;

    struct Cancel : LoadProgress {
        bool update(int64_t, const std::string&) override { return false; }
    };
    int made = 0;
    setLoadProgressFactory([&made](const std::string& title, const std::string&, int64_t maximum, int style) {
        EXPECT_EQ(title, "MediaPool loading...");
        EXPECT_EQ(maximum, 200000);
        EXPECT_EQ(style, 4);
        ++made;
        return std::make_unique<Cancel>();
    });
    setProgressAllowed(true);
    MediaPool::destroyInstance();
    singletons::rearmAll();
    EXPECT_EQ(MediaPool::getInstance()->load(dir.file("long.wav")), MediaPool::outOfMemoryOrCancelled);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(MediaPool::getInstance()->getFile(dir.file("long.wav")), nullptr);
    setProgressAllowed(false);
    setLoadProgressFactory({});
    MediaPool::destroyInstance();
}

TEST_F(TxAudioFileTest, CreatedFilesHaveTheFormatIndependentToolsReport)
{
    struct Case {
        const char* name;
        int bits;
        int channels;
        int wavMode;
        const char* sndfileFormat;  // sndfile-info's text
        int soxBits;
    } cases[] = {
        {"plain.WAV", 16, 2, 1, "WAVE_FORMAT_PCM", 16},
        {"four.wav", 16, 4, 1, "WAVE_FORMAT_EXTENSIBLE", 16},
        {"deep.wav", 24, 2, 1, "WAVE_FORMAT_EXTENSIBLE", 24},
        {"forced-plain.wav", 24, 4, -1, "WAVE_FORMAT_PCM", 24},
        {"float.aiff", 32, 1, 0, "AIFC", 32},
        {"deep.flac", 32, 1, 0, "FLAC", 24},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        TxAudioFile file(path);
        ASSERT_TRUE(file.create(8000, c.bits, c.channels, c.wavMode)) << c.name;
        std::vector<float> frames(800 * c.channels);
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        file.writeFrames(frames.data(), 800);
        VUDA::Factory::getInstance()->close(file.handle);
        file.handle = nullptr;
        file.isOpen = false;

        const std::string info = runTool("sndfile-info '" + path + "'");
        EXPECT_NE(info.find(c.sndfileFormat), std::string::npos) << c.name << "\n" << info;
        EXPECT_EQ(toolNumber("soxi -b '" + path + "'"), c.soxBits) << c.name;
        EXPECT_EQ(toolNumber("soxi -c '" + path + "'"), c.channels) << c.name;
        EXPECT_EQ(toolNumber("soxi -s '" + path + "'"), 800) << c.name;
        const ReferenceAudio back = readReference(path);
        ASSERT_EQ(back.samples.size(), frames.size()) << c.name;
        EXPECT_NEAR(back.samples[123], frames[123], 1e-4) << c.name;
    }
}

TEST_F(TxAudioFileTest, CreateRefusesUnknownContainersAndBitSizes)
{
    EXPECT_FALSE(TxAudioFile(dir.file("a.ogg")).create(8000, 16, 1, 0));
    EXPECT_FALSE(TxAudioFile(dir.file("a.wav")).create(8000, 8, 1, 0));
    // A dot in a folder name is no extension.
    EXPECT_FALSE(TxAudioFile(dir.file("x.wav") + "/../noext").create(8000, 16, 1, 0));
}

TEST_F(TxAudioFileTest, InfoPageRows)
{
    MediaPool::destroyInstance();
    singletons::rearmAll();
    TxAudioFile file(dataPath("loop-3-4.wav"));
    ASSERT_EQ(file.read(), 0);
    std::vector<MediaInfoRow> rows;
    file.getInfo(rows);
    ASSERT_EQ(rows.size(), 12u);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].index, i);
    EXPECT_EQ(rowText(rows, "Filename"), "loop-3-4.wav");
    EXPECT_EQ(rowText(rows, "Type"), "WAV (Microsoft)");
    EXPECT_EQ(rowText(rows, "Encoding"), "Signed 16 bit PCM");
    EXPECT_EQ(rowText(rows, "Channels"), "stereo");
    EXPECT_EQ(rowText(rows, "Sample Rate"), "8000");
    EXPECT_EQ(rowText(rows, "File Size"), "62 kilobytes");
    EXPECT_EQ(rowValue(rows, "RAM Usage"), 16000 * 2 * 4);
    EXPECT_EQ(rowText(rows, "Time Sig"), "3/4");
    EXPECT_EQ(rowValue(rows, "Time Sig"), 0);
    EXPECT_EQ(rowValue(rows, "BPM"), 96);
    EXPECT_EQ(rowText(rows, "BPM"), "95.500000");
    EXPECT_EQ(rows[0].valueKind, MediaInfoRow::text);
    EXPECT_TRUE(rows[3].textValue.empty());
    MediaPool::destroyInstance();
}
