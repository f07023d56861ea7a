// The recorder's idle step on a thread of its own while blocks run on
// another: the display it keeps up to date must never cost a block of the
// recording. Part of the ThreadSanitizer stage (ctest -L tsan).
#include "ModuleTestSupport.h"
#include "StreamerTestSupport.h"
#include "modules/audiofile/AudioFileOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace taviro;
using namespace taviro::test;

TEST_F(StreamerEnvironment, IdleStepsOnAnotherThreadCostTheRecordingNoBlock)
{
    // A minute of blocks played back to back while the idle spins: each new
    // second sends the idle for the file's size just as the next block is
    // due.
    constexpr int rate = 44100;
    constexpr int block = 64;
    constexpr size_t blocks = 41400;
    Harness h(rate, block);
    auto* rec = h.add<AudioFileOutput>(2);
    std::vector<float> ramp(blocks * block);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i);
    h.feed(rec, 0, ramp);
    h.feed(rec, 1, ramp);
    Harness::set(rec, AudioFileOutput::bitDepth, 2);  // float: the ramp is kept as it is
    const std::string path = folder.file("idle.wav");
    Parameter* file = rec->getParameter(AudioFileOutput::file);
    rec->setParameter(file, path);
    rec->fireParameterUpdate(file, true);
    rec->executeCommand("AFR_setFilename", "");
    Harness::setBool(rec, AudioFileOutput::recording, true);
    ASSERT_TRUE(rec->isRecording());

    std::atomic<bool> stop{false};
    std::thread idle([&] {
        while (!stop.load())
            rec->onNonGuiIdle();
    });
    Log::setRealtimeThread(true);
    for (size_t b = 0; b < blocks; ++b) {
        h.context.clock.preClock(h.context.cycle);
        h.context.clock.postClock(h.context.cycle);
        h.context.advance();
        // The disk thread keeps up, as it does at a real block rate.
        waitForStreamer();
    }
    Log::setRealtimeThread(false);
    stop.store(true);
    idle.join();
    EXPECT_EQ(rec->skippedBlocks(), 0u);
    EXPECT_EQ(rec->droppedSamples(), 0u);
    EXPECT_EQ(rec->framesRecorded(), blocks * block);
    Harness::setBool(rec, AudioFileOutput::recording, false);
    waitForStreamer();

    // Every frame, in order, as libsndfile reads the file back.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> got(static_cast<size_t>(info.frames) * 2);
    EXPECT_EQ(sf_readf_float(f, got.data(), info.frames), info.frames);
    sf_close(f);
    ASSERT_EQ(info.frames, static_cast<sf_count_t>(blocks * block));
    for (size_t i = 0; i < blocks * block; ++i)
        ASSERT_EQ(got[i * 2], static_cast<float>(i)) << "frame " << i;
    // The display still followed the recording.
    rec->onNonGuiIdle();
    EXPECT_EQ(rec->getParameter(AudioFileOutput::elapsedTime)->getText(), AudioFileOutput::formatElapsed(blocks * block / rate));
}
