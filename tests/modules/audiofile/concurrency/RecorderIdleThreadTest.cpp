// The recorder while blocks run on one thread and its idle step, or other
// users of the disk streamer's requests and of its settings, on another:
// none of them may cost a block of the recording. Part of the
// ThreadSanitizer stage (ctest -L tsan).
#include "ModuleTestSupport.h"
#include "StreamerTestSupport.h"
#include "modules/audiofile/AudioFileOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

namespace {

// Holds the disk thread inside a request of its own until let go.
class DiskStall : public AudioFile {
public:
    DiskStall() : AudioFile("DiskStall", "(disk stall)") {}
    void hold(Streamer* streamer)
    {
        IORequest* request = readPool().take(this, true);
        ASSERT_NE(request, nullptr);
        request->kind = IO_READ;
        request->file = this;
        streamer->addToRequestQueue(request);
        while (!entered_.load())
            std::this_thread::yield();
    }
    void letGo() { released_.store(true); }
    void handleRequest(IORequest*) override
    {
        entered_.store(true);
        while (!released_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void freeBuffers() override {}
    void flush() override {}

private:
    std::atomic<bool> entered_{false};
    std::atomic<bool> released_{false};
};

struct RampRecording {
    uint64_t skippedBlocks = 0;
    uint64_t droppedSamples = 0;
    uint64_t framesRecorded = 0;
    std::vector<float> file;  // as libsndfile reads it back
};

// A mono recorder at 8 kHz takes a ramp whose every frame holds its own
// index, for `requests` write requests' worth of blocks played back to
// back while `busy` runs on another thread. The disk thread is held until
// the last block: the writer then needs a request from the pool at every
// hand-over, and finds one only if it may make it.
RampRecording recordRampWhile(const std::string& path, size_t requests, const std::function<void(AudioFileOutput*)>& busy,
                              std::atomic<bool>& stop)
{
    constexpr int rate = 8000;
    constexpr int block = 64;
    const size_t blocks = requests * rate * 2 / block;
    Harness h(rate, block);
    auto* rec = h.add<AudioFileOutput>(1);
    std::vector<float> ramp(blocks * block);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i);
    h.feed(rec, 0, ramp);
    Harness::set(rec, AudioFileOutput::bitDepth, 2);
    Parameter* file = rec->getParameter(AudioFileOutput::file);
    rec->setParameter(file, path);
    rec->fireParameterUpdate(file, true);
    rec->executeCommand("AFR_setFilename", "");
    Harness::setBool(rec, AudioFileOutput::recording, true);
    EXPECT_TRUE(rec->isRecording());

    DiskStall stall;
    stall.hold(Streamer::getInstance());
    stop.store(false);
    std::atomic<bool> started{false};
    std::thread other([&] {
        started.store(true);
        busy(rec);
    });
    while (!started.load())
        std::this_thread::yield();
    Log::setRealtimeThread(true);
    for (size_t b = 0; b < blocks; ++b) {
        h.context.clock.preClock(h.context.cycle);
        h.context.clock.postClock(h.context.cycle);
        h.context.advance();
    }
    Log::setRealtimeThread(false);
    stop.store(true);
    other.join();
    stall.letGo();
    RampRecording r;
    r.skippedBlocks = rec->skippedBlocks();
    r.droppedSamples = rec->droppedSamples();
    r.framesRecorded = rec->framesRecorded();
    Harness::setBool(rec, AudioFileOutput::recording, false);
    waitForStreamer();

    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (f) {
        r.file.resize(static_cast<size_t>(info.frames));
        EXPECT_EQ(sf_readf_float(f, r.file.data(), info.frames), info.frames);
        sf_close(f);
    }
    return r;
}

// How many frames of the file are not their own index (every frame, and
// none beyond, when nothing was lost).
size_t framesOutOfPlace(const RampRecording& r)
{
    size_t wrong = r.file.size() > r.framesRecorded ? r.file.size() - r.framesRecorded : r.framesRecorded - r.file.size();
    for (size_t i = 0; i < r.file.size(); ++i)
        wrong += r.file[i] != static_cast<float>(i);
    return wrong;
}

}  // namespace

// Other recorders, players and the disk thread take and give requests of
// the same pool while a recorder's writer needs one at its hand-over: the
// writer gets its request and the block is kept.
TEST_F(StreamerEnvironment, ARecorderLosesNoBlockWhileOtherThreadsUseTheRequestPool)
{
    std::atomic<bool> stop{false};
    const RampRecording r = recordRampWhile(
        folder.file("pool.wav"), 120,
        [&](AudioFileOutput*) {
            while (!stop.load()) {
                (void)writePool().idleCount();
                if (IORequest* mine = readPool().take(nullptr, true))
                    if (!readPool().give(mine))
                        IORequest::destroy(mine);
            }
        },
        stop);
    EXPECT_EQ(r.droppedSamples, 0u);
    EXPECT_EQ(r.skippedBlocks, 0u);
    EXPECT_EQ(r.framesRecorded, 120u * 16000u);
    EXPECT_EQ(framesOutOfPlace(r), 0u);
}

// The split settings sent again with the values they have (as hosts send
// every parameter), from another thread while recording: they change
// nothing, so they take no lock the block needs.
TEST_F(StreamerEnvironment, SplitSettingsSentAgainWhileRecordingCostNoBlock)
{
    std::atomic<bool> stop{false};
    const RampRecording r = recordRampWhile(
        folder.file("same.wav"), 60,
        [&](AudioFileOutput* rec) {
            Parameter* split = rec->getParameter(AudioFileOutput::multipleFiles);
            Parameter* perFile = rec->getParameter(AudioFileOutput::channelsPerFile);
            while (!stop.load()) {
                rec->setParameter(split, false);
                rec->fireParameterUpdate(split, true);
                rec->setParameter(perFile, 0);
                rec->fireParameterUpdate(perFile, true);
            }
        },
        stop);
    EXPECT_EQ(r.skippedBlocks, 0u);
    EXPECT_EQ(r.droppedSamples, 0u);
    EXPECT_EQ(framesOutOfPlace(r), 0u);
}
