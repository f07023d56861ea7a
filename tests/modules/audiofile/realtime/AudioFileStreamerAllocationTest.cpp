// Proves that the audio file player allocates nothing on the audio thread
// in the steady state: playing, looping over the end, seeking, stopping and
// starting again, with speed changes, only operator new on this thread is
// counted (the disk thread fills the buffers meanwhile and may allocate);
// that the recorder only copies into write requests while it records; and
// that the basic players, the Zurirod Looper and the Zurirod Sampler only
// read the pool files they hold; the Looper rebuilds its plans from nodes
// made beforehand.
#include "support/HeapCounter.h"
#include "StreamerTestSupport.h"
#include "media/MediaPool.h"
#include "modules/audiofile/AudioFileLooper.h"
#include "modules/audiofile/AudioFileLooper2.h"
#include "modules/audiofile/AudioFileOutput.h"
#include "modules/audiofile/BasicAudioFilePlayer.h"
#include "modules/audiofile/ZoziziVuvoriv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>

namespace heap = taviro::test::heap;

using namespace taviro;
using namespace taviro::test;

TEST_F(StreamerEnvironment, PlayingLoopingSeekingAndRestartingAllocateNothingOnTheAudioThread)
{
    Rig rig(2, 44100, 64);
    rig.open(wav("loop.wav", 2, 44100, 30000));
    Harness::setBool(rig.player, AudioFileStreamer::loopMode, true);
    rig.setPlay(true);
    float peak = 0.0f;
    auto blocks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            rig.h.context.pullSample(rig.sink, 0);
            for (size_t k = 0; k < rig.h.block(); ++k)
                peak = std::max(peak, std::abs(rig.player->sampleOutput(0)[k]));
            rig.h.context.advance();
        }
    };
    // Warm-up: every path once, the disk thread's first buffers read.
    blocks(600);
    waitForStreamer();
    peak = 0.0f;

    for (int round = 0; round < 20; ++round) {
        heap::countingHere = true;
        blocks(100);
        heap::countingHere = false;
        // Parameter changes arrive from the GUI thread; waiting for the
        // disk thread keeps underflows out of the counted blocks' story.
        Harness::set(rig.player, AudioFileStreamer::speed, 0.5 + 0.25 * (round % 4));
        if (round % 5 == 2)
            rig.player->setPosition(static_cast<uint64_t>(round) * 1000);
        if (round % 7 == 3) {
            rig.setPlay(false);
            heap::countingHere = true;
            blocks(10);
            heap::countingHere = false;
            rig.setPlay(true);
        }
        waitForStreamer();
    }
    EXPECT_EQ(heap::allocations.load(), 0);
    EXPECT_GT(peak, 0.5f);  // it did play
}

TEST_F(StreamerEnvironment, RecordingAllocatesNothingOnTheAudioThread)
{
    for (bool split : {false, true}) {
        SCOPED_TRACE(split);
        Harness h(44100, 64);
        auto* rec = h.add<AudioFileOutput>(4);
        for (uint32_t k = 0; k < 4; ++k)
            h.feedConstant(rec, k, 0.25f * static_cast<float>(k + 1));
        Harness::setBool(rec, AudioFileOutput::multipleFiles, split);
        Harness::set(rec, AudioFileOutput::channelsPerFile, 1);
        Parameter* file = rec->getParameter(AudioFileOutput::file);
        rec->setParameter(file, folder.file(split ? "split.wav" : "one.wav"));
        rec->fireParameterUpdate(file, true);
        deliverModuleCommands(h.context);
        Harness::setBool(rec, AudioFileOutput::recording, true);
        ASSERT_TRUE(rec->isRecording());
        auto blocks = [&](int n) {
            for (int i = 0; i < n; ++i) {
                h.context.clock.preClock(h.context.cycle);
                h.context.clock.postClock(h.context.cycle);
                h.context.advance();
            }
        };
        // Warm-up: the first write requests handed over and the pool stocked.
        blocks(3000);
        waitForStreamer();
        const long before = heap::allocations.load();
        for (int round = 0; round < 10; ++round) {
            heap::countingHere = true;
            blocks(500);  // more than one write request of 2 s per round
            heap::countingHere = false;
            waitForStreamer();
        }
        EXPECT_EQ(heap::allocations.load() - before, 0);
        EXPECT_EQ(rec->droppedSamples(), 0u);
        Harness::setBool(rec, AudioFileOutput::recording, false);
        EXPECT_GT(rec->framesRecorded(), 0u);
    }
}

TEST_F(StreamerEnvironment, BasicPlayersAllocateNothingOnTheAudioThread)
{
    MediaPool* pool = MediaPool::getInstance();
    pool->buildFileTypes();
    const std::string a = wav("a.wav", 2, 44100, 5000);
    const std::string b = wav("b.wav", 1, 48000, 3000);
    ASSERT_EQ(pool->load(a), MediaPool::loaded);
    ASSERT_EQ(pool->load(b), MediaPool::loaded);
    for (int variant : {0, 1}) {
        SCOPED_TRACE(variant);
        Harness h(44100, 64);
        auto* player = h.add<BasicAudioFilePlayer>(variant, 4u);
        std::vector<float> position(4000), index(4000);
        for (size_t i = 0; i < position.size(); ++i) {
            position[i] = static_cast<float>(i) * 0.7f;
            index[i] = static_cast<float>((i / 37) % 3);  // switches files, and to none
        }
        uint32_t in = 0;
        if (variant == 1)
            h.feed(player, in++, index);
        h.feed(player, in++, {1.0f, 0.0f}, 0.0f);
        h.feedConstant(player, in++, 1.0f);
        h.feed(player, in++, position);
        h.feedConstant(player, in++, 1.0f);
        for (int round = 0; round < 10; ++round) {
            if (variant == 0) {
                Parameter* p = player->getParameter(BasicAudioFilePlayer::audioFile);
                player->setParameter(p, std::string(round % 2 ? "b.wav" : "a.wav"));
                player->fireParameterUpdate(p, true);
                Harness::set(player, BasicAudioFilePlayer::interpolation, round % 6);
            }
            auto blocks = [&](int n) {
                for (int i = 0; i < n; ++i) {
                    h.context.pullSample(player, 0);
                    h.context.advance();
                }
            };
            blocks(1);  // the choice installed
            h.context.nonGuiIdle.generateIdle();
            heap::countingHere = true;
            blocks(10);
            heap::countingHere = false;
        }
        EXPECT_EQ(heap::allocations.load(), 0);
    }
    pool->unload(a);
    pool->unload(b);
}

TEST_F(StreamerEnvironment, TheZurirodLooperAllocatesNothingOnTheAudioThread)
{
    MediaPool* pool = MediaPool::getInstance();
    pool->buildFileTypes();
    const std::string a = wav("la.wav", 2, 44100, 5000);
    const std::string b = wav("lb.wav", 1, 48000, 3000);
    ASSERT_EQ(pool->load(a), MediaPool::loaded);
    ASSERT_EQ(pool->load(b), MediaPool::loaded);
    {
        Harness h(44100, 64);
        auto* looper = h.add<AudioFileLooper>();
        for (int round = 0; round < 12; ++round) {
            Parameter* p = looper->getParameter(AudioFileLooper::audioFile);
            looper->setParameter(p, std::string(round % 2 ? "lb.wav" : "la.wav"));
            looper->fireParameterUpdate(p, true);
            Harness::set(looper, AudioFileLooper::speed, -2.0 + 0.37 * round);
            Harness::set(looper, AudioFileLooper::interpolation, round % 6);
            h.context.pullSample(looper, 0);
            h.context.advance();
            h.context.nonGuiIdle.generateIdle();
            heap::countingHere = true;
            for (int i = 0; i < 20; ++i) {
                h.context.pullSample(looper, 0);
                h.context.advance();
            }
            heap::countingHere = false;
        }
        EXPECT_EQ(heap::allocations.load(), 0);
    }
    pool->unload(a);
    pool->unload(b);
}

namespace {

// Note-ons and note-offs in every block.
class NoteSource : public Modlet {
public:
    NoteSource()
    {
        setTypeId("com.taviro.test.NoteSource");
        mutablePortCounts().midiOut = 1;
    }
    void process() override
    {
        auto& out = midiOutput(0);
        out.clear();
        MIDIEvent on;
        on.status = 0x90;
        on.data1 = static_cast<uint8_t>(48 + block % 24);
        on.data2 = 100;
        on.sampleOffset = static_cast<int32_t>(block % 60);
        out.push_back(on);
        MIDIEvent off = on;
        off.status = 0x80;
        off.data1 = static_cast<uint8_t>(48 + (block + 7) % 24);
        off.sampleOffset = 62;
        out.push_back(off);
        ++block;
    }
    unsigned block = 0;
};

}  // namespace

TEST_F(StreamerEnvironment, TheSamplerAllocatesNothingOnTheAudioThread)
{
    MediaPool* pool = MediaPool::getInstance();
    pool->buildFileTypes();
    const std::string a = wav("sa.wav", 2, 44100, 5000);
    const std::string b = wav("sb.wav", 1, 48000, 300);
    ASSERT_EQ(pool->load(a), MediaPool::loaded);
    ASSERT_EQ(pool->load(b), MediaPool::loaded);
    {
        Harness h(44100, 64);
        auto* sampler = h.add<ZoziziVuvoriv>();
        auto* notes = h.add<NoteSource>();
        ASSERT_TRUE(h.root.linkModlets({notes->uniqueName(), 0, sampler->uniqueName(), 0}, false));
        for (int round = 0; round < 12; ++round) {
            Parameter* p = sampler->getParameter(ZoziziVuvoriv::firstFile + round);
            sampler->setParameter(p, std::string(round % 2 ? "sb.wav" : "sa.wav"));
            sampler->fireParameterUpdate(p, true);
            h.context.pullSample(sampler, 0);
            h.context.advance();
            h.context.nonGuiIdle.generateIdle();
            heap::countingHere = true;
            for (int i = 0; i < 30; ++i) {
                h.context.pullSample(sampler, static_cast<uint32_t>(i % 12));
                h.context.advance();
            }
            heap::countingHere = false;
        }
        EXPECT_EQ(heap::allocations.load(), 0);
    }
    pool->unload(a);
    pool->unload(b);
}

namespace {

class HostFeed : public SyncSource {
public:
    std::string getSyncSourceName() const override { return "host"; }
};

}  // namespace

TEST_F(StreamerEnvironment, TheLooperRebuildsItsPlanWithoutAllocating)
{
    MediaPool* pool = MediaPool::getInstance();
    pool->buildFileTypes();
    const std::string a = wav("loop2.wav", 2, 44100, 90000);
    ASSERT_EQ(pool->load(a), MediaPool::loaded);
    {
        HostFeed host;
        Harness h(44100, 256);
        auto* looper = h.add<AudioFileLooper2>();
        Parameter* p = looper->getParameter(AudioFileLooper2::audioFile);
        looper->setParameter(p, std::string("loop2.wav"));
        looper->fireParameterUpdate(p, true);
        Harness::set(looper, AudioFileLooper2::numberOfBeats, 14.0);
        looper->setSyncSource(&host);
        looper->setSyncInfo(&host.getInfo());
        SyncInfo& info = host.getInfo();
        info.playing = 1;
        info.tempo = 133.0;
        std::set<double> planLengths;
        for (int round = 0; round < 16; ++round) {
            // Meter, stretch and transport changes: each one rebuilds the plan.
            info.timeSigNumerator = 2 + round % 5;
            info.timeSigDenominator = round % 3 ? 4 : 8;
            info.transportChanged = round % 2;
            Harness::set(looper, AudioFileLooper2::stretchType, round % 3);
            Harness::set(looper, AudioFileLooper2::grainSize, 200.0 + 37.0 * round);
            heap::countingHere = true;
            for (int i = 0; i < 20; ++i) {
                info.ppqPos += 133.0 / 60.0 / 44100.0 * 256;
                h.context.pullSample(looper, 0);
                h.context.advance();
            }
            heap::countingHere = false;
            planLengths.insert(looper->streamer()->planLength);
        }
        EXPECT_EQ(heap::allocations.load(), 0);
        EXPECT_GE(planLengths.size(), 4u);  // the plans were rebuilt
        looper->setSyncInfo(nullptr);
        looper->setSyncSource(nullptr);
    }
    pool->unload(a);
}

namespace {

// Holds the disk thread in its first request until let go.
class HeldDisk : public AudioFile {
public:
    HeldDisk() : AudioFile("held", "held") {}
    void handleRequest(IORequest*) override
    {
        std::unique_lock<std::mutex> lock(m_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    void freeBuffers() override {}
    void flush() override {}
    void hold(Streamer* streamer)
    {
        auto* r = new IORequest();
        r->file = this;
        streamer->addToRequestQueue(r);
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return entered_; });
    }
    void letGo()
    {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool entered_ = false, open_ = false;
};

}  // namespace

// While the writer can make no request (the disk thread held, the pool
// empty, allocation failing), each block the recorder is given adds exactly
// its own samples to the drop count, once; the drop is told by the idle,
// once for what is new, and never from the audio thread. Once requests can
// be had again the recording goes on.
TEST_F(StreamerEnvironment, BlocksThatFindNoRequestAreCountedOnceAndToldFromTheIdle)
{
    if (!heap::canFail)
        GTEST_SKIP() << "under a sanitizer no allocation can be made to fail";
    // 8000 Hz stereo: a request holds 2 s, 250 blocks of 64 frames.
    Harness h(8000, 64);
    auto* rec = h.add<AudioFileOutput>(2);
    h.feedConstant(rec, 0, 0.25f);
    h.feedConstant(rec, 1, -0.25f);
    Parameter* file = rec->getParameter(AudioFileOutput::file);
    const std::string path = folder.file("drops.wav");
    rec->setParameter(file, path);
    rec->fireParameterUpdate(file, true);
    deliverModuleCommands(h.context);
    Harness::setBool(rec, AudioFileOutput::recording, true);
    ASSERT_TRUE(rec->isRecording());
    auto blocks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            h.context.clock.preClock(h.context.cycle);
            h.context.clock.postClock(h.context.cycle);
            h.context.advance();
        }
    };
    waitForStreamer();
    auto* held = new HeldDisk();
    held->hold(Streamer::getInstance());
    writePool().drain();
    LogCapture log;
    // The current request and the spare take 500 blocks, the rest none.
    heap::failingHere = true;
    blocks(600);
    heap::failingHere = false;
    EXPECT_EQ(rec->droppedSamples(), 100u * 64 * 2);
    EXPECT_FALSE(log.contains("dropp"));
    rec->onNonGuiIdle();
    EXPECT_EQ(log.count("dropped 12800 samples for want of a free write request (12800 in all)"), 1u);
    rec->onNonGuiIdle();
    EXPECT_EQ(log.count("dropped"), 1u);

    held->letGo();
    IORequest::createCloseRequest(Streamer::getInstance(), held, false);
    waitForStreamer();
    blocks(10);
    Harness::setBool(rec, AudioFileOutput::recording, false);
    waitForStreamer();
    EXPECT_EQ(rec->droppedSamples(), 100u * 64 * 2);
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.frames, 510 * 64);
}
