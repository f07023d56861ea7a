// The recorder while blocks run on one thread and its idle step, or other
// users of the disk streamer's requests and of its settings, on another:
// none of them may cost a block of the recording. Part of the
// ThreadSanitizer stage (ctest -L tsan).
#include "ModuleTestSupport.h"
#include "StreamerTestSupport.h"
#include "modules/audiofile/AudioFileOutput.h"
#include "support/SparseTake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace taviro;
using namespace taviro::test;

namespace {

// A recorder of `channels` inputs, each fed a ramp of `blocks` blocks whose
// every frame holds its own index, recording 32-bit floats (the ramp kept
// as it is) to path.
struct RampRecorder {
    RampRecorder(int rate, uint32_t channels, size_t blocks, const std::string& path) : h(rate, 64), path(path)
    {
        rec = h.add<AudioFileOutput>(static_cast<int>(channels));
        std::vector<float> ramp(blocks * h.block());
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = static_cast<float>(i);
        for (uint32_t k = 0; k < channels; ++k)
            h.feed(rec, k, ramp);
        Harness::set(rec, AudioFileOutput::bitDepth, 2);
        Parameter* file = rec->getParameter(AudioFileOutput::file);
        rec->setParameter(file, path);
        rec->fireParameterUpdate(file, true);
        rec->executeCommand("AFR_setFilename", "");
        Harness::setBool(rec, AudioFileOutput::recording, true);
        EXPECT_TRUE(rec->isRecording());
    }
    // One block after the graph, as the block clock runs it.
    void block()
    {
        h.context.clock.preClock(h.context.cycle);
        h.context.clock.postClock(h.context.cycle);
        h.context.advance();
    }
    // Stops, lets the disk thread finish the file and reads its first
    // channel back through libsndfile.
    std::vector<float> stopAndRead()
    {
        Harness::setBool(rec, AudioFileOutput::recording, false);
        waitForStreamer();
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
        if (!f)
            return {};
        std::vector<float> all(static_cast<size_t>(info.frames * info.channels));
        EXPECT_EQ(sf_readf_float(f, all.data(), info.frames), info.frames);
        sf_close(f);
        std::vector<float> first(static_cast<size_t>(info.frames));
        for (size_t i = 0; i < first.size(); ++i)
            first[i] = all[i * static_cast<size_t>(info.channels)];
        return first;
    }
    Harness h;
    std::string path;
    AudioFileOutput* rec = nullptr;
};

// How many frames of the file are not their own index, counting every
// frame recorded but missing and every one beyond: 0 when nothing was lost.
size_t framesOutOfPlace(const std::vector<float>& file, uint64_t framesRecorded)
{
    size_t wrong = file.size() > framesRecorded ? file.size() - framesRecorded : framesRecorded - file.size();
    for (size_t i = 0; i < file.size(); ++i)
        wrong += file[i] != static_cast<float>(i);
    return wrong;
}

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
    std::vector<float> file;
};

// A mono recorder at 8 kHz records `requests` write requests' worth of
// blocks played back to back while `busy` runs on another thread until
// `stop`. The disk thread is held until the last block: the writer then
// needs a request from the pool at every hand-over, and finds one only if
// it may make it.
RampRecording recordRampWhile(const std::string& path, size_t requests,
                              const std::function<void(AudioFileOutput*)>& busy, std::atomic<bool>& stop)
{
    constexpr int rate = 8000;
    const size_t blocks = requests * rate * 2 / 64;
    RampRecorder r(rate, 1, blocks, path);
    DiskStall stall;
    stall.hold(Streamer::getInstance());
    stop.store(false);
    std::atomic<bool> started{false};
    std::thread other([&] {
        started.store(true);
        busy(r.rec);
    });
    while (!started.load())
        std::this_thread::yield();
    Log::setRealtimeThread(true);
    for (size_t b = 0; b < blocks; ++b)
        r.block();
    Log::setRealtimeThread(false);
    stop.store(true);
    other.join();
    stall.letGo();
    RampRecording out;
    out.skippedBlocks = r.rec->skippedBlocks();
    out.droppedSamples = r.rec->droppedSamples();
    out.framesRecorded = r.rec->framesRecorded();
    out.file = r.stopAndRead();
    return out;
}

}  // namespace

TEST_F(StreamerEnvironment, IdleStepsOnAnotherThreadCostTheRecordingNoBlock)
{
    // A minute of blocks played back to back while the idle spins: each new
    // second sends the idle for the file's size just as the next block is
    // due.
    constexpr int rate = 44100;
    constexpr size_t blocks = 41400;
    RampRecorder r(rate, 2, blocks, folder.file("idle.wav"));
    std::atomic<bool> stop{false};
    std::thread idle([&] {
        while (!stop.load())
            r.rec->onNonGuiIdle();
    });
    Log::setRealtimeThread(true);
    for (size_t b = 0; b < blocks; ++b) {
        r.block();
        // The disk thread keeps up, as it does at a real block rate.
        waitForStreamer();
    }
    Log::setRealtimeThread(false);
    stop.store(true);
    idle.join();
    EXPECT_EQ(r.rec->skippedBlocks(), 0u);
    EXPECT_EQ(r.rec->droppedSamples(), 0u);
    EXPECT_EQ(r.rec->framesRecorded(), blocks * 64);
    // Every frame, in order, as libsndfile reads the file back.
    const std::vector<float> file = r.stopAndRead();
    EXPECT_EQ(framesOutOfPlace(file, blocks * 64), 0u);
    // The display still followed the recording.
    r.rec->onNonGuiIdle();
    EXPECT_EQ(r.rec->getParameter(AudioFileOutput::elapsedTime)->getText(),
              AudioFileOutput::formatElapsed(blocks * 64 / rate));
}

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
    EXPECT_EQ(framesOutOfPlace(r.file, r.framesRecorded), 0u);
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
    EXPECT_EQ(framesOutOfPlace(r.file, r.framesRecorded), 0u);
}

// A take appended to a file its format is full of goes on in the next
// take's file on the disk thread while blocks run on this thread and the
// idle on another: no block is lost, the idle follows the take to the new
// file, and the frames run on across the two.
TEST_F(StreamerEnvironment, ATakeGoingOnInTheNextFileCostsNoBlockWhileTheIdleRuns)
{
    constexpr int rate = 8000;
    constexpr size_t blocks = 10 * rate / 64;
    const std::string path = folder.file("full.wav");
    RampRecorder r(rate, 1, blocks, path);
    Harness::setBool(r.rec, AudioFileOutput::recording, false);
    waitForStreamer();
    // 64 KB short of 4 GiB: the take goes on after 2 s.
    const int64_t before = (int64_t(0xFFFFFFFF) - 65536) / 4;
    ASSERT_TRUE(makeSparseTake(path, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, rate, 1, before, 4));
    Harness::setBool(r.rec, AudioFileOutput::recording, true);
    ASSERT_TRUE(r.rec->isRecording());
    std::atomic<bool> stop{false};
    std::thread idle([&] {
        while (!stop.load())
            r.rec->onNonGuiIdle();
    });
    // Blocks back to back: the disk thread goes on in the next file while
    // they keep coming.
    Log::setRealtimeThread(true);
    for (size_t b = 0; b < blocks; ++b)
        r.block();
    Log::setRealtimeThread(false);
    waitForStreamer();
    stop.store(true);
    idle.join();
    r.rec->onNonGuiIdle();
    EXPECT_EQ(r.rec->skippedBlocks(), 0u);
    EXPECT_EQ(r.rec->droppedSamples(), 0u);
    const std::string next = folder.file("full_0002.wav");
    EXPECT_EQ(r.rec->getParameter(AudioFileOutput::currentTake)->getText(), next);
    Harness::setBool(r.rec, AudioFileOutput::recording, false);
    waitForStreamer();
    EXPECT_EQ(r.rec->framesRecorded(), blocks * 64);

    std::vector<float> ramp;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    ASSERT_GT(info.frames, before);
    ramp.resize(static_cast<size_t>(info.frames - before));
    sf_seek(f, before, SEEK_SET);
    EXPECT_EQ(sf_readf_float(f, ramp.data(), static_cast<sf_count_t>(ramp.size())), static_cast<sf_count_t>(ramp.size()));
    sf_close(f);
    f = sf_open(next.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> more(static_cast<size_t>(info.frames));
    EXPECT_EQ(sf_readf_float(f, more.data(), info.frames), info.frames);
    sf_close(f);
    ramp.insert(ramp.end(), more.begin(), more.end());
    EXPECT_EQ(framesOutOfPlace(ramp, blocks * 64), 0u);
    std::filesystem::remove(path);
}
