#include "MediaTestSupport.h"
#include "media/AudioFileLibrary.h"
#include "media/Sndfile.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace taviro;
using namespace taviro::test;

namespace {

AudioFileHandle* openFile(const std::string& path, AudioFileInfo& info, uint32_t mode)
{
    info = AudioFileInfo{};
    return VUDA::Factory::getInstance()->open(path, &info, mode);
}

}  // namespace

TEST(AudioFileLibrary, WithLibsndfileAloneEveryOpenLandsOnIt)
{
    bindAudioLibraries(true, false);
    VUDA::Factory* factory = VUDA::Factory::getInstance();
    EXPECT_TRUE(factory->isSndfileLoaded());
    EXPECT_FALSE(factory->isVUDALoaded());
    TempDir dir;
    AudioFileInfo info;
    for (uint32_t mode : {audioOpenRead, audioOpenReadStreamed}) {
        AudioFileHandle* handle = openFile(dataPath("noise-stereo-16.wav"), info, mode);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->backEnd, audioBackEndSndfile);
        EXPECT_EQ(info.sf.channels, 2);
        EXPECT_EQ(info.sf.frames, 28000);
        float frame[2];
        EXPECT_EQ(audioReadFloatFrames(handle, frame, 1), 1);
        EXPECT_EQ(audioSeekFrame(handle, 10), 10);
        factory->close(handle);
    }
    info = AudioFileInfo{};
    info.sf.samplerate = 8000;
    info.sf.channels = 1;
    info.sf.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    AudioFileHandle* writer = factory->open(dir.file("out.wav"), &info, audioOpenWrite);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->backEnd, audioBackEndSndfile);
    factory->close(writer);
    factory->close(nullptr);
}

TEST(AudioFileLibrary, WithVUDAAloneReadsWorkAndWritesAreRefused)
{
    bindAudioLibraries(false, true);
    VUDA::Factory* factory = VUDA::Factory::getInstance();
    EXPECT_TRUE(factory->isVUDALoaded());
    EXPECT_FALSE(factory->isSndfileLoaded());
    TempDir dir;
    writeVRAW(dir.file("a.vraw"), 1, 8000, {100, -200, 300});
    LogCapture log;
    AudioFileInfo info;
    AudioFileHandle* handle = openFile(dir.file("a.vraw"), info, audioOpenRead);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->backEnd, audioBackEndVUDA);
    EXPECT_STREQ(info.tail.vuda.formatInfo[0], "VRAW");
    EXPECT_TRUE(log.contains("VUDA:stand-in opened a file"));
    int16_t samples[3] = {};
    EXPECT_EQ(audioReadShortFrames(handle, samples, 3), 3);
    EXPECT_EQ(samples[2], 300);
    EXPECT_EQ(audioSeekFrame(handle, 1), 1);
    // Writes through this back end are dropped.
    EXPECT_EQ(audioWriteFloatSamples(handle, nullptr, 4), 0);
    factory->close(handle);

    handle = openFile(dir.file("b.wav"), info, audioOpenWrite);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(log.contains("libsndfile is not there, currently cannot write through VUDA"));
    bindAudioLibraries(true, false);
}

TEST(AudioFileLibrary, AFileOnlyVUDATakesOpensThereWithoutAParseLog)
{
    bindAudioLibraries(true, true);
    TempDir dir;
    writeVRAW(dir.file("a.vraw"), 2, 8000, {1, 2, 3, 4});
    std::ofstream(dir.file("junk.bin")) << "neither library reads this";
    LogCapture log;
    AudioFileInfo info;
    AudioFileHandle* handle = openFile(dir.file("a.vraw"), info, audioOpenRead);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->backEnd, audioBackEndVUDA);
    EXPECT_FALSE(log.contains("trying to extract some juice"));
    VUDA::Factory::getInstance()->close(handle);

    EXPECT_EQ(openFile(dir.file("junk.bin"), info, audioOpenRead), nullptr);
    EXPECT_TRUE(log.contains("trying to extract some juice out of it from parsing log:"));
    bindAudioLibraries(true, false);
}

TEST(AudioFileLibrary, MissingLibrariesAreReportedByName)
{
    LogCapture log;
    bindAudioLibraries(false, false);
    EXPECT_FALSE(VUDA::Factory::getInstance()->anyLoaded());
    EXPECT_TRUE(log.contains("bundleURL failed for VUDA mainBundle"));
    EXPECT_TRUE(log.contains("CFBundleCreate failed for libsndfile"));
    AudioFileInfo info;
    EXPECT_EQ(openFile(dataPath("seven.wav"), info, audioOpenRead), nullptr);
    bindAudioLibraries(true, false);
    EXPECT_TRUE(log.contains("Success attaching to libsndfile-1."));
}

TEST(AudioFileLibrary, InstrumentLoopsFillTheLoopSlots)
{
    bindAudioLibraries(true, false);
    TempDir dir;
    SF_INFO sfinfo{};
    sfinfo.samplerate = 8000;
    sfinfo.channels = 1;
    sfinfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* raw = sf_open(dir.file("inst.wav").c_str(), SFM_WRITE, &sfinfo);
    ASSERT_NE(raw, nullptr);
    SF_INSTRUMENT inst{};
    inst.basenote = 61;
    inst.gain = 1;
    inst.loop_count = 2;
    inst.loops[0] = {SF_LOOP_FORWARD, 10, 20, 0};
    inst.loops[1] = {SF_LOOP_ALTERNATING, 30, 40, 0};
    sf_command(raw, SFC_SET_INSTRUMENT, &inst, sizeof inst);
    std::vector<short> silence(100, 0);
    sf_write_short(raw, silence.data(), 100);
    sf_close(raw);

    AudioFileInfo info;
    AudioFileHandle* handle = openFile(dir.file("inst.wav"), info, audioOpenRead);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(info.baseNote, 61);
    EXPECT_EQ(info.loopCount, 2);
    EXPECT_EQ(info.loops()[0].mode, 1);
    EXPECT_EQ(info.loops()[0].start, 10u);
    EXPECT_EQ(info.loops()[1].mode, 3);
    EXPECT_EQ(info.loops()[1].end, 40u);
    VUDA::Factory::getInstance()->close(handle);
}
