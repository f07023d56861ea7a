// The engine in-process: the re-blocking adapter, the transport check, the
// instance's events and engine control, the host device module, the
// document, the idle timer, the dispatch queue and the worker thread.
#include "PluginTestSupport.h"

#include "settings/ConfigStore.h"
#include "settings/UserFolders.h"
#include "core/ModletGroup.h"
#include "devices/DeviceManager.h"
#include "plugin/engine/EngineOwner.h"
#include "plugin/engine/HostGUITimer.h"
#include "plugin/engine/HostTransport.h"
#include "plugin/engine/MainDispatchQueue.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/PluginDevice.h"
#include "plugin/engine/SlaveAdapter.h"
#include "plugin/engine/WorkerThreads.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace taviro;
using namespace taviro::test;

namespace {

// Copies its input to its output; records the MIDI and transport it saw.
class CopyListener : public SlaveAdapterListener {
public:
    void process(float** in, float** out, int frames, std::vector<HostMIDIEvent>& midiIn,
                 std::vector<HostMIDIEvent>& midiOut, SyncInfo& sync) override
    {
        std::copy(in[0], in[0] + frames, out[0]);
        firsts.push_back(in[0][0]);
        for (const HostMIDIEvent& e : midiIn) {
            seen.push_back({blocks, e.deltaFrames});
            midiOut.push_back(e);
        }
        tempos.push_back(sync.tempo);
        ppq.push_back(sync.ppqPos);
        samplePos.push_back(sync.samplePos);
        bars.push_back(sync.barStartPos);
        playing.push_back(sync.playing);
        changed.push_back(sync.transportChanged);
        ++blocks;
    }
    int blocks = 0;
    std::vector<std::pair<int, int>> seen;
    std::vector<double> tempos, ppq, samplePos, bars;
    std::vector<int> playing, changed;
    std::vector<float> firsts;  // each block's first input sample
};

// Copies its input to its output, but leaves (runs nothing of) as many
// blocks as it is told to, as the engine does while it is rebuilt; keeps
// every input frame it ran.
class LeavingListener : public SlaveAdapterListener {
public:
    void process(float** in, float** out, int frames, std::vector<HostMIDIEvent>&, std::vector<HostMIDIEvent>&,
                 SyncInfo&) override
    {
        left_ = leaving > 0;
        if (left_) {
            --leaving;
            std::fill(out[0], out[0] + frames, 0.0f);
            return;
        }
        std::copy(in[0], in[0] + frames, out[0]);
        ran.insert(ran.end(), in[0], in[0] + frames);
    }
    bool leftForRebuild() const override { return left_; }
    int leaving = 0;
    std::vector<float> ran;

private:
    bool left_ = false;
};

PluginDevice* deviceOf(ModletInstance& inst) { return dynamic_cast<PluginDevice*>(inst.pluginDevice.load()); }

struct Block {
    explicit Block(int frames, int channels = 2, float value = 0.0f)
        : in(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames), value)),
          out(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames), 9.0f))
    {
        for (auto& v : in)
            ip.push_back(v.data());
        for (auto& v : out)
            op.push_back(v.data());
        midiOut.reserve(64);
    }
    void run(PluginDevice* d)
    {
        d->duplexCallback(ip.data(), op.data(), static_cast<int>(in[0].size()), midiIn, midiOut, sync);
    }
    std::vector<std::vector<float>> in, out;
    std::vector<float*> ip, op;
    std::vector<HostMIDIEvent> midiIn, midiOut;
    SyncInfo sync;
};

class Thrower : public Modlet {
public:
    Thrower() { setPortCounts({0, 1, 0, 0}); }
    void process() override { throw std::runtime_error("module failed"); }
};

void addAndLink(ModletInstance& inst, Modlet* m, const std::vector<ModletLink>& links)
{
    m->init(&inst, inst.getDSPInfo());
    ASSERT_TRUE(inst.document->getRoot()->addModlet(m));
    for (const ModletLink& l : links)
        ASSERT_TRUE(inst.document->getRoot()->linkModlets(l, true));
}

}  // namespace

// ---- re-blocking ----

TEST(SlaveAdapter, AnyHostBlockSequenceComesBackDelayedByOneEngineBlock)
{
    struct Case {
        int engine, hostMax;
        std::vector<int> blocks;
    };
    const Case cases[] = {{512, 300, {300}}, {32, 1, {1}}, {512, 4096, {4096}}, {1024, 1000, {1, 31, 441, 1000, 7}},
                          {64, 64, {64}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine);
        CopyListener l;
        SlaveAdapter a(1, 1, c.engine, c.hostMax, &l);
        ASSERT_TRUE(a.ok());
        std::vector<float> in(static_cast<size_t>(c.hostMax)), out(static_cast<size_t>(c.hostMax));
        std::vector<HostMIDIEvent> none, midiOut;
        SyncInfo sync;
        long pos = 0;
        size_t k = 0;
        for (int round = 0; round < 200; ++round) {
            const int n = c.blocks[k++ % c.blocks.size()];
            for (int i = 0; i < n; ++i)
                in[static_cast<size_t>(i)] = static_cast<float>(pos + i + 1);
            float* ip = in.data();
            float* op = out.data();
            ASSERT_TRUE(a.process(&ip, &op, n, none, sync, midiOut));
            for (int i = 0; i < n; ++i) {
                const long frame = pos + i;
                const float want = frame < c.engine ? 0.0f : static_cast<float>(frame - c.engine + 1);
                ASSERT_EQ(out[static_cast<size_t>(i)], want) << "frame " << frame;
            }
            pos += n;
        }
    }
}

// Engine blocks the engine leaves (stopped for a rebuild), through the
// adapter and, direct, through the router: their frames run once it runs
// again, so it sees every host frame once, in order; the host hears
// silence where the adapter's delay leaves no room to run them late (going
// out of what came before and coming in again over 5 ms), and the output
// goes on at the delay it had (what comes later is not heard).
// Before, their frames never reached the engine.
TEST(SlaveAdapter, BlocksTheEngineLeavesRunOnceItRunsAgainAtTheSameDelay)
{
    const struct Row {
        const char* what;
        bool direct;
        int host, leave;
    } rows[] = {{"through the adapter, blocks of 300", false, 300, 3},
                {"through the adapter, blocks of 512", false, 512, 2},
                {"direct, blocks of 512", true, 512, 2},
                {"direct, blocks of 1024", true, 1024, 3}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        LeavingListener l;
        SlaveAdapter a(1, 1, 512, r.host, &l);
        ASSERT_TRUE(a.ok());
        HostBlockRouter router(a, l, 1, 1, r.direct, nullptr, "test", !r.direct);
        const int delay = router.latency();
        EXPECT_EQ(delay, r.direct ? 0 : 512);
        std::vector<float> in(static_cast<size_t>(r.host)), out(static_cast<size_t>(r.host));
        std::vector<HostMIDIEvent> none, midiOut;
        int64_t pos = 0, silent = 0, faded = 0;
        for (int k = 0; k < 40; ++k) {
            if (k == 10)
                l.leaving = r.leave;
            for (int i = 0; i < r.host; ++i)
                in[static_cast<size_t>(i)] = static_cast<float>(pos + i + 1);
            float* ip = in.data();
            float* op = out.data();
            router.process(&ip, &op, r.host, none, SyncInfo{}, false, 44100.0, midiOut);
            ASSERT_EQ(router.latency(), delay);
            for (int i = 0; i < r.host; ++i) {
                const int64_t frame = pos + i;
                const float want = frame < delay ? 0.0f : static_cast<float>(frame - delay + 1);
                const float got = out[static_cast<size_t>(i)];
                silent += got == 0.0f && want != 0.0f;
                // The silence comes in and goes out over a few ms: no
                // louder than the ramp there.
                const bool fading = got > 0.0f && got < want;
                faded += fading;
                ASSERT_TRUE(got == want || got == 0.0f || fading) << "frame " << frame << ": " << got;
            }
            pos += r.host;
        }
        EXPECT_GT(silent, 0) << "the blocks left are silence";
        EXPECT_LE(silent, static_cast<int64_t>(r.leave) * std::max(512, r.host) + 512);
        EXPECT_GT(faded, 0);
        EXPECT_LE(faded, 2 * 220);
        // Every frame once, in order, but for what the delay still holds.
        ASSERT_GE(l.ran.size(), static_cast<size_t>(pos - 2 * 512));
        for (size_t i = 0; i < l.ran.size(); ++i)
            ASSERT_EQ(l.ran[i], static_cast<float>(i + 1)) << "engine frame " << i;
    }
}

TEST(SlaveAdapter, MidiTravelsWithItsFramesAndTheHostTransportIsSpreadOverEngineBlocks)
{
    CopyListener l;
    SlaveAdapter a(1, 1, 512, 300, &l);
    std::vector<float> in(300, 0.0f), out(300);
    float* ip = in.data();
    float* op = out.data();
    SyncInfo sync;
    sync.playing = 1;
    sync.sampleRate = 44100;
    sync.tempo = 120;
    std::vector<HostMIDIEvent> midiIn{{0x90, 60, 100, 0, 10, 0.0f}}, none, midiOut;
    std::vector<std::pair<long, int>> back;
    for (int b = 0; b < 12; ++b) {
        SyncInfo s = sync;
        s.ppqPos = b * 300 / 22050.0;
        dumpSyncInfo(s, 300, "test", 44100);
        midiOut.clear();
        ASSERT_TRUE(a.process(&ip, &op, 300, b == 0 ? midiIn : none, s, midiOut));
        for (const HostMIDIEvent& e : midiOut)
            back.push_back({b * 300L + e.deltaFrames, e.status});
    }
    ASSERT_EQ(l.seen.size(), 1u);
    EXPECT_EQ(l.seen[0], (std::pair<int, int>{0, 10}));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].first, 512 + 10);
    ASSERT_GE(l.tempos.size(), 5u);
    for (size_t i = 0; i < l.tempos.size(); ++i) {
        EXPECT_TRUE(l.playing[i]);
        EXPECT_NEAR(l.tempos[i], 120.0, 1e-9);
        if (i > 0) {
            EXPECT_NEAR(l.ppq[i] - l.ppq[i - 1], 512.0 / 22050.0, 1e-9);
        }
    }
}

namespace {

// A host transport at 120 beats per minute, 44.1 kHz, 4/4, told per host
// block as the plug-in's shell passes it on: the position of the block's
// first frame, the changed flag on the block where a change takes effect.
struct ScriptedTransport {
    struct Change {
        int64_t frame;   // the first host block starting here or later takes it
        bool playing;
        double ppq;      // from here on
        bool flagged;
    };
    std::vector<Change> changes;
    size_t next = 0;
    bool playing = false;
    double startPpq = 0.0;
    int64_t startFrame = 0;
    std::vector<int64_t> takenAt;  // the frames where the changes took effect

    SyncInfo block(int64_t frame, int frames)
    {
        bool flagged = false;
        while (next < changes.size() && changes[next].frame <= frame) {
            const Change& c = changes[next++];
            playing = c.playing;
            startPpq = c.ppq;
            startFrame = frame;
            flagged = c.flagged;
            takenAt.push_back(frame);
        }
        SyncInfo s;
        s.playing = playing ? 1 : 0;
        s.tempo = 120.0;
        s.sampleRate = 44100.0;
        s.samplePos = static_cast<double>(frame);
        s.ppqPos = startPpq + (playing ? static_cast<double>(frame - startFrame) / 22050.0 : 0.0);
        s.barStartPos = std::floor(s.ppqPos / 4.0) * 4.0;
        s.transportChanged = flagged ? 1 : 0;
        dumpSyncInfo(s, frames, "test", 44100.0);
        return s;
    }
};

}  // namespace

// Starts, a locate, a jump the host does not flag, a stop and a start again,
// then a stop and a start the host does not flag, each at a host block
// boundary, under host blocks of many sizes: each flagged change, and each
// start and stop, is flagged in exactly one engine block (the one holding
// its first frame), which takes the host's position; every other playing
// block goes on from the one before. A start begins an engine block of its
// own (the frames before it run as a block made up with silence), so the
// engine's timeline is the host's wherever the start falls: what follows
// the transport comes out exactly the delay late, the same in every play.
// Before, the flag set at the start was never cleared and the host's later
// positions were never followed; and a start inside an engine block was
// taken from that block's first frame, up to an engine block early, by as
// much as the host's blocks happened to put it there (at 441 a synth's
// notes moved from play to play).
TEST(SlaveAdapter, EachHostTransportChangeReachesTheEngineOnceWhateverTheBlocks)
{
    const std::vector<ScriptedTransport::Change> changes = {
        {1000, true, 0.0, true},      // start
        {20000, true, 16.0, true},    // locate
        {30000, true, 2.0, false},    // a jump the host does not flag
        {40000, false, 2.0, true},    // stop
        {45000, true, 0.0, true},     // start again
        {50000, false, 4.0, false},   // a stop the host does not flag
        {60000, true, 4.0, false},    // nor the start after it
    };
    const double perFrame = 1.0 / 22050.0;
    struct Case {
        int engine, hostMax;
        std::vector<int> blocks;
    };
    const Case cases[] = {{64, 64, {64}},          {32, 1, {1}},          {32, 7, {7}},     {32, 31, {31}},
                          {128, 96, {96}},         {512, 441, {441}},     {512, 500, {500}}, {1024, 1000, {1000}},
                          {512, 4096, {4096}},     {512, 8192, {8192}},   {1024, 1000, {1, 31, 441, 1000, 7}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("engine " + std::to_string(c.engine) + " host blocks " + std::to_string(c.blocks[0]) +
                     (c.blocks.size() > 1 ? " and more" : ""));
        CopyListener l;
        SlaveAdapter a(1, 1, c.engine, c.hostMax, &l);
        ASSERT_TRUE(a.ok());
        ScriptedTransport host;
        host.changes = changes;
        // Each input sample names its frame (from 1: the silence a block is
        // made up with reads 0).
        std::vector<float> in(static_cast<size_t>(c.hostMax)), out(in);
        float* ip = in.data();
        float* op = out.data();
        std::vector<HostMIDIEvent> none, midiOut;
        int64_t frame = 0;
        for (size_t k = 0; frame < 70000; ++k) {
            const int n = c.blocks[k % c.blocks.size()];
            for (int i = 0; i < n; ++i)
                in[static_cast<size_t>(i)] = static_cast<float>(frame + i + 1);
            ASSERT_TRUE(a.process(&ip, &op, n, none, host.block(frame, n), midiOut));
            frame += n;
        }
        ASSERT_EQ(host.takenAt.size(), changes.size());
        // The engine block that holds a host frame.
        auto blockOf = [&](int64_t f) {
            const auto after = std::upper_bound(l.firsts.begin(), l.firsts.end(), static_cast<float>(f + 1));
            return static_cast<size_t>(after - l.firsts.begin()) - 1;
        };
        std::vector<int> flaggedBlocks, expectedBlocks;
        for (int b = 0; b < l.blocks; ++b)
            if (l.changed[static_cast<size_t>(b)])
                flaggedBlocks.push_back(b);
        for (size_t i = 0; i < changes.size(); ++i)
            if (changes[i].flagged || changes[i].playing != (i > 0 && changes[i - 1].playing))
                expectedBlocks.push_back(static_cast<int>(blockOf(host.takenAt[i])));
        EXPECT_EQ(flaggedBlocks, expectedBlocks);
        for (size_t i = 0; i < changes.size(); ++i) {
            const size_t b = blockOf(host.takenAt[i]);
            ASSERT_LT(b, l.ppq.size());
            EXPECT_EQ(l.playing[b] != 0, changes[i].playing) << "change " << i;
            const bool start = changes[i].playing && (i == 0 || !changes[i - 1].playing);
            if (start) {
                EXPECT_EQ(l.firsts[b], static_cast<float>(host.takenAt[i] + 1)) << "change " << i;
            }
            if (changes[i].playing) {
                EXPECT_NEAR(l.ppq[b], changes[i].ppq, 1e-9) << "change " << i;
                EXPECT_EQ(l.samplePos[b], static_cast<double>(host.takenAt[i])) << "change " << i;
            }
        }
        // Between the changes the blocks run on.
        for (size_t b = 1; b < l.ppq.size(); ++b) {
            const bool seated = std::find_if(host.takenAt.begin(), host.takenAt.end(), [&](int64_t f) {
                                    return blockOf(f) == b;
                                }) != host.takenAt.end();
            if (seated || !l.playing[b] || !l.playing[b - 1])
                continue;
            ASSERT_NEAR(l.ppq[b] - l.ppq[b - 1], c.engine * perFrame, 1e-9) << "block " << b;
            ASSERT_EQ(l.samplePos[b] - l.samplePos[b - 1], c.engine) << "block " << b;
            ASSERT_NEAR(l.tempos[b], 120.0, 1e-9) << "block " << b;
        }
    }
}

// A host loop of three beats that goes back at its first block past the
// loop's end (flagged), as hosts that do not split their blocks there do:
// the engine's blocks wrap at the loop's end themselves, so the host's late
// word is flagged once per pass and moves nothing.
TEST(SlaveAdapter, AHostLoopIsFlaggedOncePerPassAndPlaysOnWithoutAJump)
{
    const double perFrame = 1.0 / 22050.0;
    const int64_t loopFrames = 66150;  // three beats
    for (const int hostBlock : {1, 31, 441, 500, 4096}) {
        const int engine = hostBlock == 4096 ? 512 : hostBlock < 32 ? 32 : 512;
        SCOPED_TRACE("host blocks " + std::to_string(hostBlock));
        CopyListener l;
        SlaveAdapter a(1, 1, engine, hostBlock, &l);
        std::vector<float> in(static_cast<size_t>(hostBlock)), out(in);
        float* ip = in.data();
        float* op = out.data();
        std::vector<HostMIDIEvent> none, midiOut;
        int64_t pass = 0;
        int loopBacks = 0;
        for (int64_t frame = 0; frame < 3 * loopFrames + 8192; frame += hostBlock) {
            SyncInfo s;
            s.playing = 1;
            s.tempo = 120.0;
            s.sampleRate = 44100.0;
            s.cycleActive = 1;
            s.cycleStartPos = 0.0;
            s.cycleEndPos = 3.0;
            const int64_t thisPass = frame / loopFrames;
            s.transportChanged = frame == 0 || thisPass != pass ? 1 : 0;
            loopBacks += thisPass != pass;
            pass = thisPass;
            s.ppqPos = static_cast<double>(frame - thisPass * loopFrames) * perFrame;
            s.barStartPos = 0.0;
            dumpSyncInfo(s, hostBlock, "test", 44100.0);
            ASSERT_TRUE(a.process(&ip, &op, hostBlock, none, s, midiOut));
        }
        ASSERT_EQ(loopBacks, 3);
        int flagged = 0;
        for (size_t b = 0; b < l.ppq.size(); ++b) {
            flagged += l.changed[b];
            const double want = std::fmod(static_cast<double>(b) * engine, static_cast<double>(loopFrames)) * perFrame;
            ASSERT_NEAR(l.ppq[b], want, 1e-9) << "block " << b;
        }
        EXPECT_EQ(flagged, 1 + loopBacks);
    }
}

// Host blocks of two engine blocks each, the host playing on at 120 beats
// per minute. Where the host's meter shrinks from 4/4 to 1/4 in the middle
// of the song, the block transport's bar, counted in the old meter, no
// longer holds its position: the one block the check refuses is played
// stopped, and the next starts again where the host is at its first frame
// (inside the host's block), in the host's bars. Bars shorter than an
// engine block (1/32) are counted on by whole bars, so no block is
// refused; before, every second block was played stopped.
TEST(SlaveAdapter, ABlockTheCheckRefusesIsFollowedByOneAtTheHostsPosition)
{
    const double perFrame = 1.0 / 22050.0;
    constexpr int engine = 4096, hostBlock = 8192;
    const struct {
        const char* what;
        int numerator, denominator;   // from the meter change on
        int64_t changeAt;             // the host frame of the meter change
        std::vector<size_t> stopped;  // the engine blocks played stopped
    } rows[] = {
        {"4/4 to 1/4 at the third beat", 1, 4, 8 * hostBlock, {16}},
        {"1/32 from the start", 1, 32, 0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        CopyListener l;
        SlaveAdapter a(1, 1, engine, hostBlock, &l);
        std::vector<float> in(hostBlock), out(in);
        float* ip = in.data();
        float* op = out.data();
        std::vector<HostMIDIEvent> none, midiOut;
        for (int64_t frame = 0; frame < 24 * hostBlock; frame += hostBlock) {
            SyncInfo s;
            s.playing = 1;
            s.tempo = 120.0;
            s.sampleRate = 44100.0;
            s.transportChanged = frame == 0 ? 1 : 0;
            s.samplePos = static_cast<double>(frame);
            s.ppqPos = static_cast<double>(frame) * perFrame;
            const bool changed = frame >= row.changeAt;
            s.timeSigNumerator = changed ? row.numerator : 4;
            s.timeSigDenominator = changed ? row.denominator : 4;
            const double bar = s.timeSigNumerator * 4.0 / s.timeSigDenominator;
            s.barStartPos = std::floor(s.ppqPos / bar) * bar;
            dumpSyncInfo(s, hostBlock, "test", 44100.0);
            ASSERT_TRUE(a.process(&ip, &op, hostBlock, none, s, midiOut));
        }
        std::vector<size_t> stopped;
        for (size_t b = 0; b < l.ppq.size(); ++b)
            if (!l.playing[b])
                stopped.push_back(b);
        EXPECT_EQ(stopped, row.stopped);
        for (size_t b = 1; b < l.ppq.size(); ++b)
            if (l.playing[b]) {
                const double ppq = static_cast<double>(b * engine) * perFrame;
                const double bar = b * engine >= static_cast<size_t>(row.changeAt)
                                       ? row.numerator * 4.0 / row.denominator
                                       : 4.0;
                EXPECT_NEAR(l.ppq[b], ppq, 1e-9) << "block " << b;
                EXPECT_EQ(l.samplePos[b], static_cast<double>(b * engine)) << "block " << b;
                EXPECT_NEAR(l.bars[b], std::floor(ppq / bar + 1e-9) * bar, 1e-9) << "block " << b;
            }
    }
}

TEST(SlaveAdapter, EventsOnTheEdgesOfEngineAndHostBlocksLandInTheBlockThatHoldsTheirFrame)
{
    // Engine blocks of 64 under host blocks of 100: each event goes in with
    // the host block that holds its frame, reaches the engine block that
    // holds it, and comes back one engine block later in the host block
    // that holds that frame; the first frame of a block belongs to it, not
    // to the block before.
    constexpr int engine = 64, host = 100;
    const int frames[] = {0, 36, 63, 64, 99, 100, 127, 128, 136, 199, 236, 255, 256, 299};
    for (int frame : frames) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        CopyListener l;
        SlaveAdapter a(1, 1, engine, host, &l);
        std::vector<float> in(host, 0.0f), out(host);
        float* ip = in.data();
        float* op = out.data();
        SyncInfo sync;
        std::vector<HostMIDIEvent> midiIn, midiOut;
        std::vector<long> back;
        for (int b = 0; b < 6; ++b) {
            midiIn.clear();
            if (b == frame / host)
                midiIn.push_back({0x90, 60, 100, 0, frame % host, 0.0f});
            midiOut.clear();
            ASSERT_TRUE(a.process(&ip, &op, host, midiIn, sync, midiOut));
            for (const HostMIDIEvent& e : midiOut) {
                EXPECT_GE(e.deltaFrames, 0);
                EXPECT_LT(e.deltaFrames, host);
                back.push_back(b * static_cast<long>(host) + e.deltaFrames);
            }
        }
        ASSERT_EQ(l.seen.size(), 1u);
        EXPECT_EQ(l.seen[0], (std::pair<int, int>{frame / engine, frame % engine}));
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0], frame + engine);
    }
}

TEST(SlaveAdapter, BlocksBeyondItsCapacityAreRefusedWithSilence)
{
    CopyListener l;
    SlaveAdapter a(1, 1, 64, 64, &l);
    std::vector<float> in(1000, 1.0f), out(1000, 5.0f);
    float* ip = in.data();
    float* op = out.data();
    std::vector<HostMIDIEvent> none, midiOut;
    EXPECT_FALSE(a.process(&ip, &op, 1000, none, SyncInfo{}, midiOut));
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    EXPECT_TRUE(a.process(&ip, &op, 64, none, SyncInfo{}, midiOut));
}

// ---- transport check ----

// MIDI that waited through blocks that did not run it is laid out at the
// next block's first frames in its order, a note-off a frame after a
// note-on of the same note and channel that waited with it (and only
// then), up to the block's last frame; the block's own events go after it,
// each that came later than the one before still a frame after it.
TEST(WaitingMidi, IsLaidOutInOrderEachNoteOffAFrameAfterItsOwnNoteOn)
{
    auto event = [](uint8_t status, uint8_t key, uint8_t velocity, int32_t frame) {
        HostMIDIEvent e;
        e.status = status;
        e.data1 = key;
        e.data2 = velocity;
        e.deltaFrames = frame;
        return e;
    };
    struct Row {
        const char* what;
        std::vector<HostMIDIEvent> waited;
        int32_t first, last;
        std::vector<int32_t> frames;
        int32_t floor;
    };
    const Row rows[] = {
        {"a note", {event(0x90, 60, 100, 300), event(0x80, 60, 0, 400)}, 0, 511, {0, 1}, 2},
        {"a note ended by a note-on of no velocity", {event(0x90, 60, 100, 9), event(0x90, 60, 0, 9)}, 4, 511, {4, 5}, 6},
        {"the next note's off", {event(0x90, 60, 100, 300), event(0x80, 61, 0, 400)}, 0, 511, {0, 0}, 1},
        {"another channel's off", {event(0x90, 60, 100, 300), event(0x81, 60, 0, 400)}, 0, 511, {0, 0}, 1},
        {"two notes after each other",
         {event(0x90, 60, 100, 1), event(0x80, 60, 0, 2), event(0x90, 62, 100, 3), event(0x80, 62, 0, 4)}, 0, 511,
         {0, 1, 1, 2}, 3},
        {"no room left in the block", {event(0x90, 60, 100, 300), event(0x80, 60, 0, 400)}, 5, 5, {5, 5}, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<HostMIDIEvent> events = r.waited;
        EXPECT_EQ(layOutWaitingMidi(events.data(), events.size(), r.first, r.last), r.floor);
        std::vector<int32_t> frames;
        for (const HostMIDIEvent& e : events)
            frames.push_back(e.deltaFrames);
        EXPECT_EQ(frames, r.frames);
    }

    // The block's own events after a floor of 2: none before it, the order
    // kept, and one that came later than the one before a frame after it.
    struct Own {
        int32_t frame, placed;
    };
    AfterWaiting after(2, 511);
    for (const Own& o : {Own{0, 2}, Own{0, 2}, Own{2, 3}, Own{9, 9}, Own{9, 9}, Own{5, 9}, Own{7, 10}, Own{40, 40}})
        EXPECT_EQ(after(o.frame), o.placed) << "an event at frame " << o.frame;
    EXPECT_EQ(AfterWaiting()(17), 17) << "without a floor nothing moves";
}

TEST(HostTransport, CompletesValidRecordsAndResetsInvalidOnes)
{
    SyncInfo s;
    s.playing = 1;
    s.tempo = 120;
    s.ppqPos = 3.5;
    dumpSyncInfo(s, 512, "test", 44100);
    EXPECT_EQ(s.barLength, 4.0);
    EXPECT_NEAR(s.blockLengthPpq, 0.02322, 1e-5);
    EXPECT_EQ(s.samplesToNextBar, 11025);
    EXPECT_FALSE(s.barInBlock);

    s = SyncInfo{};
    s.playing = 1;
    dumpSyncInfo(s, 512, "test", 44100);
    EXPECT_TRUE(s.barInBlock);
    EXPECT_EQ(s.samplesToNextBar, 0);

    struct Bad {
        const char* what;
        void (*spoil)(SyncInfo&);
        const char* code;
    };
    const Bad bad[] = {
        {"tempo 0", [](SyncInfo& x) { x.tempo = 0; }, ":  3 "},
        {"bar after position", [](SyncInfo& x) { x.barStartPos = 2; x.ppqPos = 1; }, ":  7 "},
        {"position past the bar", [](SyncInfo& x) { x.ppqPos = 9; }, ":  8 "},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        LogCapture log;
        SyncInfo x;
        x.playing = 1;
        b.spoil(x);
        dumpSyncInfo(x, 512, "Prefix", 44100);
        Log::flush();
        EXPECT_TRUE(log.contains(std::string("Prefix") + b.code)) << b.code;
        EXPECT_EQ(x.tempo, 120.0);
        EXPECT_EQ(x.playing, 0);
        // The check alone (the host block's log line) finds and resets the same.
        LogCapture checkLog;
        SyncInfo y;
        y.playing = 1;
        b.spoil(y);
        EXPECT_FALSE(checkSyncInfo(y, 512, "Whole", 44100));
        Log::flush();
        EXPECT_TRUE(checkLog.contains(std::string("Whole") + b.code)) << b.code;
        EXPECT_EQ(y.playing, 0);
    }
    SyncInfo good;
    good.playing = 1;
    good.ppqPos = 3.5;
    EXPECT_TRUE(checkSyncInfo(good, 512, "test", 44100));
    EXPECT_EQ(good.playing, 1);
    EXPECT_EQ(good.barLength, 4.0);
    SyncInfo quiet;
    quiet.timeSigDenominator = 0;
    dumpSyncInfo(quiet, 512, "test", 44100);
    EXPECT_EQ(quiet.barLength, 4.0);
    SyncInfo cycle;
    cycle.playing = 1;
    cycle.cycleActive = 1;
    cycle.cycleStartPos = 4;
    cycle.cycleEndPos = 2;
    dumpSyncInfo(cycle, 512, "test", 44100);
    EXPECT_EQ(cycle.cycleActive, 0);
    EXPECT_EQ(cycle.tempo, 120.0);
}

// ---- instance ----

TEST(ModletInstance, EventsRunAtOnceOnTheGuiThreadAndAtIdleFromOthers)
{
    auto inst = makeInstance();
    LogCapture log;
    ModletEventChunk e(ModletEvent::logError);
    e.setText("now on the gui thread");
    inst->pushEvent(ModletEvent::logError, &e);
    Log::flush();
    EXPECT_TRUE(log.contains("now on the gui thread"));

    std::thread([&] {
        ModletEventChunk later(ModletEvent::logError);
        later.setText("from another thread");
        inst->pushEvent(ModletEvent::logError, &later);
        inst->pushEvent(ModletEvent::layoutModified, nullptr);
        inst->pushEvent(ModletEvent::dspChangeRequest, nullptr);
        ModletEventChunk unknown(30);
        inst->pushEvent(30, &unknown);
    }).join();
    Log::flush();
    EXPECT_FALSE(log.contains("from another thread"));
    EXPECT_EQ(inst->modified.load(), 1);
    EXPECT_TRUE(log.contains("bad event:4"));
    EXPECT_EQ(inst->queuedEventCount(), 2u);
    inst->onGuiIdle(0);
    Log::flush();
    EXPECT_TRUE(log.contains("from another thread"));
    EXPECT_TRUE(log.contains("Unknown event! (30)"));
    EXPECT_EQ(inst->queuedEventCount(), 0u);
}

// The requests the processing makes: the newest size wins while one is
// pending (one rebuild serves them all, and only the first posts an
// event), a rebuild made leaves a newer size pending, and the end of a run
// drops what was pending, so the event of a dropped request finds its
// generation gone. The structure lock nests on one thread and is refused
// to another while held.
TEST(ModletInstance, EngineRequestsMergeUntilMadeAndAreDroppedWithTheirRun)
{
    EngineOwner owner;
    uint32_t first = 0, again = 0;
    EXPECT_TRUE(owner.request(512, first));
    EXPECT_FALSE(owner.request(256, again));
    EXPECT_EQ(again, first);
    EngineOwner::Request made = owner.pending();
    EXPECT_EQ(made.frames, 256);
    EXPECT_FALSE(owner.request(128, again));
    owner.done(made);
    EXPECT_EQ(owner.pending().frames, 128) << "asked after the rebuild began";
    owner.done(owner.pending());
    EXPECT_EQ(owner.pending().frames, 0);
    EXPECT_TRUE(owner.request(1024, again));
    EXPECT_EQ(again, first);
    owner.dropRequests();
    const EngineOwner::Request after = owner.pending();
    EXPECT_EQ(after.frames, 0);
    EXPECT_NE(after.generation, first);
    uint32_t next = 0;
    EXPECT_TRUE(owner.request(512, next));
    EXPECT_EQ(next, after.generation);
    owner.done(made);
    EXPECT_EQ(owner.pending().frames, 512) << "a rebuild of a dropped run made nothing of this one";

    EngineOwner::Lock held = owner.hold();
    EXPECT_TRUE(owner.tryHold().owns_lock());
    bool elsewhere = true;
    std::thread([&] { elsewhere = owner.tryHold().owns_lock(); }).join();
    EXPECT_FALSE(elsewhere);
    held.unlock();
    std::thread([&] { elsewhere = owner.tryHold().owns_lock(); }).join();
    EXPECT_TRUE(elsewhere);
}

// A block that found the blocks kept out counts what it skipped after it
// looked: the call that kept it out, once it lets blocks in, waits for
// that count before it says the frames (otherwise the last skip of a
// stretch could come after the line, and its stretch go unsaid). The
// skipping block is held in its skip until the keeper has let blocks in.
TEST(ModletInstance, TheKeeperOfBlocksSaysTheFramesOfEverySkipThatFoundThemOut)
{
    EngineOwner owner;
    std::atomic<int64_t> skippedFrames{0};
    std::atomic<bool> inSkip{false}, letIn{false};
    std::optional<EngineOwner::BlocksOut> out;
    out.emplace(&owner);
    std::thread block([&] {
        ASSERT_FALSE(owner.enterBlock());
        inSkip.store(true);
        while (!letIn.load())
            std::this_thread::yield();
        // Late, as a thread the machine held up.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        skippedFrames.fetch_add(512, std::memory_order_relaxed);
        owner.leaveSkipped();
    });
    while (!inSkip.load())
        std::this_thread::yield();
    out->letIn();
    EXPECT_FALSE(owner.blocksKeptOut());
    letIn.store(true);
    owner.waitForSkips();
    EXPECT_EQ(skippedFrames.exchange(0, std::memory_order_relaxed), 512);
    block.join();
    EXPECT_TRUE(owner.enterBlock()) << "blocks let in run";
    owner.leaveBlock();
}

TEST(ModletInstance, StartAndStopRequestsFollowThePlayState)
{
    auto inst = makeInstance();
    DeviceManager* dm = DeviceManager::getInstance();
    ASSERT_TRUE(dm->isPlaying(inst.get(), true));
    std::thread([&] { inst->pushEvent(ModletEvent::stopRequest, nullptr); }).join();
    // Stopped meanwhile: the queued request finds nothing to stop.
    dm->setPlaying(inst.get(), false);
    inst->onGuiIdle(0);
    EXPECT_FALSE(dm->isPlaying(inst.get(), true));
    inst->pushEvent(ModletEvent::stopRequest, nullptr);
    EXPECT_FALSE(dm->isPlaying(inst.get(), true));
    std::thread([&] { inst->pushEvent(ModletEvent::startRequest, nullptr); }).join();
    EXPECT_FALSE(dm->isPlaying(inst.get(), true));
    inst->onGuiIdle(0);
    EXPECT_TRUE(dm->isPlaying(inst.get(), true));
}

// What the host's blocks said holds while they keep coming; a host that
// stops calling process (Qtractor does, with its transport) and one that has
// not begun are heard as stopped.
TEST(ModletInstance, TheHostsTransportIsHeardOnlyWhileItsBlocksKeepComing)
{
    auto inst = makeInstance(48000, 512);
    constexpr uint64_t ms = 1'000'000;
    constexpr uint64_t t0 = 1000 * ms;
    EXPECT_EQ(inst->heardHostTransport(t0), 0) << "no block yet, though the host plays";
    struct Case {
        const char* what;
        int reported, frames;
        int64_t sinceBlockMs;
        int heard;
    };
    const Case cases[] = {
        {"a block just now, playing", 1, 512, 0, 1},
        {"a block just now, stopped", 0, 512, 0, 0},
        {"a block without time information", -1, 512, 0, -1},
        {"a pause of 400 ms", 1, 512, 400, 1},
        {"half a second and a bit", 1, 512, 510, 0},
        {"no block for a minute, time information missing", -1, 512, 60000, 0},
        // Four blocks of 16384 frames last 1.37 s.
        {"1.3 s after a long block", 1, 16384, 1300, 1},
        {"1.4 s after a long block", 1, 16384, 1400, 0},
        {"a clock read just before the block's stamp", 1, 512, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inst->hostTransport.store(c.reported);
        inst->lastHostBlockFrames.store(c.frames);
        inst->lastHostBlockNs.store(t0);
        EXPECT_EQ(inst->heardHostTransport(t0 + static_cast<uint64_t>(c.sinceBlockMs * int64_t(ms))), c.heard);
    }
}

TEST(ModletInstance, CrashEventStopsProcessingAndTellsTheUserOnce)
{
    static int boxes = 0;
    boxes = 0;
    setMessageBoxHandler([](const std::string&, const std::string&) { ++boxes; });
    auto inst = makeInstance();
    DeviceManager::getInstance()->setPlaying(inst.get(), false);
    inst->pushEvent(ModletEvent::audioCrashed, nullptr);
    EXPECT_EQ(boxes, 0);
    inst->onGuiIdle(0);
    EXPECT_EQ(boxes, 1);
    EXPECT_FALSE(DeviceManager::getInstance()->isPlaying(inst.get(), true));
    setMessageBoxHandler(nullptr);
}

TEST(ModletInstance, ConfigurationChoosesFFTSettingsAndAutoProcess)
{
    writeConfigInt("DSP.FFTSize", 1024);
    {
        auto inst = makeInstance();
        EXPECT_EQ(inst->getDSPInfo()->fftSize, 1024u);
    }
    writeConfigInt("Plugin.DSP.FFTSize", 512);
    writeConfigInt("Plugin.autoProcess", 0);
    {
        LogCapture log;
        auto inst = makeInstance();
        Log::flush();
        EXPECT_EQ(inst->getDSPInfo()->fftSize, 512u);
        EXPECT_FALSE(DeviceManager::getInstance()->isPlaying(inst.get(), true));
        EXPECT_TRUE(log.contains("Config says no processing at startup for plugin mode"));
        auto other = makeInstance();
        EXPECT_NE(inst->graphMutex->getName(), other->graphMutex->getName());
    }
    removeConfigKey("DSP.FFTSize");
    removeConfigKey("Plugin.DSP.FFTSize");
    removeConfigKey("Plugin.autoProcess");
}

TEST(ModletInstance, DspResetKeepsSettingsRestartsAndReplacesTheRecord)
{
    for (int useOld : {0, 1}) {
        SCOPED_TRACE(useOld);
        writeConfigInt("DSP.useOldResetDSP", useOld);
        auto inst = makeInstance(44100, 256);
        DeviceManager* dm = DeviceManager::getInstance();
        Block b(256, 2, 0.5f);
        b.run(deviceOf(*inst));
        EXPECT_GT(dm->getSamplePosition(inst.get()), 0u);
        DSPInfo* before = inst->getDSPInfo();
        const uint32_t fft = before->fftSize;
        inst->resetStaticDSP(48000, 0, 0, 0, -1);
        DSPInfo* after = inst->getDSPInfo();
        EXPECT_NE(after, before);
        EXPECT_EQ(after->sampleRate, 48000.0);
        EXPECT_EQ(after->blockSize, 256u);
        EXPECT_EQ(after->fftSize, fft);
        EXPECT_EQ(dm->getSamplePosition(inst.get()), 0u);
        EXPECT_TRUE(dm->isPlaying(inst.get(), true));
        EXPECT_FALSE(fileExists(getTempFolder() + "/resetDSP.modlet"));
        // The layout survived and still passes audio.
        PluginDevice* d = deviceOf(*inst);
        ASSERT_NE(d, nullptr);
        Block again(256, 2, 0.5f);
        again.run(d);
        EXPECT_EQ(again.out[1][100], 0.5f);
    }
    removeConfigKey("DSP.useOldResetDSP");
}

TEST(ModletInstance, TwoChunksFromAnotherThreadOpenTheNewerOnce)
{
    auto inst = makeInstance();
    const void* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(inst->document->saveDocumentChunk(&data, &size));
    const std::vector<uint8_t> chunk(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    std::thread([&] {
        for (int i = 0; i < 2; ++i) {
            ModletEventChunk e(ModletEvent::openHostChunk);
            e.payload.blob.data = chunk.data();
            e.payload.blob.length = chunk.size();
            inst->pushEvent(ModletEvent::openHostChunk, &e);
        }
    }).join();
    LogCapture log;
    inst->onGuiIdle(0);
    Log::flush();
    EXPECT_EQ(log.count("openDocumentChunk received chunk"), 1u);
    EXPECT_EQ(log.count(" E:"), 0u);
}

// ---- host device ----

TEST(PluginDevice, NamesItsHostParametersNumberedInColumnsOfThreeAndFour)
{
    auto inst = makeInstance();
    PluginDevice* d = deviceOf(*inst);
    ASSERT_NE(d, nullptr);
    const struct {
        int id;
        const char* name;
    } cases[] = {{0, "Parameter   1"},    {8, "Parameter   9"},    {98, "Parameter  99"},  {99, "Parameter 100"},
                 {511, "Parameter 512"},  {512, "Parameter    1"}, {520, "Parameter    9"},
                 {611, "Parameter  100"}, {1023, "Parameter  512"}};
    for (const auto& c : cases) {
        ASSERT_NE(d->getParameter(c.id), nullptr) << c.id;
        EXPECT_EQ(d->getParameter(c.id)->getName(), c.name) << c.id;
    }
}

TEST(PluginDevice, ResumingMakesTheProcessingOrderBeforeAnyIdle)
{
    registerTestModules();
    auto inst = makeInstance();
    PluginDevice* d = deviceOf(*inst);
    ASSERT_NE(d, nullptr);
    auto* c = new ConstantSource(0.125f);
    addAndLink(*inst, c, {{c->uniqueName(), 0, d->uniqueName(), 0}});
    Block pulled(512, 2, 0.5f);
    pulled.run(d);
    EXPECT_EQ(d->scheduledModuleCount(), 0u);
    d->processingResumed();
    Block ordered(512, 2, 0.5f);
    ordered.run(d);
    EXPECT_GT(d->scheduledModuleCount(), 0u);
    EXPECT_EQ(ordered.out, pulled.out);
}

TEST(PluginDevice, BusyGraphSkipsTheBlockWithSilence)
{
    auto inst = makeInstance();
    PluginDevice* d = deviceOf(*inst);
    ASSERT_NE(d, nullptr);
    LogCapture log;
    ASSERT_TRUE(inst->graphMutex->lock());
    Block b(512, 2, 0.5f);
    b.run(d);
    inst->graphMutex->unlock();
    Log::flush();
    EXPECT_TRUE(log.contains("GraphTryLock() FAILED"));
    EXPECT_EQ(b.out[0][0], 0.0f);
    EXPECT_EQ(b.out[1][511], 0.0f);
    Block ok(512, 2, 0.5f);
    ok.run(d);
    EXPECT_EQ(ok.out[1][511], 0.5f);
}

TEST(PluginDevice, InPlaceHostBuffersStillFeedTheUnalteredInput)
{
    auto inst = makeInstance();
    PluginDevice* d = deviceOf(*inst);
    std::vector<float> a(512, 0.25f), b(512, 0.75f);
    float* io[2] = {a.data(), b.data()};
    std::vector<HostMIDIEvent> none, out;
    SyncInfo sync;
    d->duplexCallback(io, io, 512, none, out, sync);
    EXPECT_EQ(a[3], 0.25f);
    EXPECT_EQ(b[3], 0.75f);
    // Crossed cables: the second output still reads the first input as the
    // host gave it, although the first output has been written over it.
    const std::string dev = d->uniqueName();
    ModletGroup* root = inst->document->getRoot();
    ASSERT_TRUE(root->unlinkModlets({dev, 0, dev, 0}, true));
    ASSERT_TRUE(root->unlinkModlets({dev, 1, dev, 1}, true));
    ASSERT_TRUE(root->linkModlets({dev, 1, dev, 0}, true));
    ASSERT_TRUE(root->linkModlets({dev, 0, dev, 1}, true));
    d->duplexCallback(io, io, 512, none, out, sync);
    EXPECT_EQ(a[3], 0.75f);
    EXPECT_EQ(b[3], 0.25f);
}

// A host that now gives one input where the device was made with two (the
// device hears of it with the next processing settings): only the input
// the host gives is read, the other is silence, whatever lies beyond.
TEST(PluginDevice, InputsTheHostNoLongerGivesAreReadAsSilence)
{
    auto inst = makeInstance();
    PluginDevice* d = deviceOf(*inst);
    inst->hostInputs = 1;
    Block b(512, 2, 0.5f);
    std::fill(b.in[1].begin(), b.in[1].end(), 9.0f);
    b.run(d);
    EXPECT_EQ(b.out[0][7], 0.5f);
    EXPECT_EQ(b.out[1][7], 0.0f);
}

// Host input that no audio holds (garbage in the host's buffers), alone or
// one sample in 97, through the shipped effect and synth layouts: it is
// read as silence before the layout sees it, so every output is the one an
// instance given 0 there plays, bit for bit, and finite; the log says so
// once per instance, from idle, however many blocks and kinds held it, and
// says nothing of subnormal samples (quietly read as 0). Before, one NaN
// every 100 samples made most of the effect's output not finite.
TEST(PluginDevice, HostInputNoAudioHoldsIsReadAsSilenceAndSaidOnce)
{
    const struct {
        const char* what;
        float value;
    } values[] = {{"subnormal", 1e-40f}, {"not a number", std::nanf("")}, {"+inf", INFINITY},
                  {"-inf", -INFINITY},   {"+3e38", 3e38f},              {"-3e38", -3e38f}};
    constexpr int64_t frames = 8192;
    const std::string line = "not finite or beyond any audio level";
    std::vector<float> noise(frames);
    unsigned seed = 7;
    for (float& x : noise) {
        seed = seed * 1664525u + 1013904223u;
        x = 0.3f * (float(seed >> 8) / float(1 << 23) - 1.0f);
    }
    // "": the default layout, whose cables hand the input to the outputs
    // as it comes.
    for (const char* layout : {"", "effect.modlet", "synth.modlet"}) {
        SCOPED_TRACE(*layout ? layout : "the default layout");
        // One instance plays each input as it is, the other with 0 where
        // the first has the value: the two must stay alike throughout.
        auto spoiltInstance = makeInstance(44100, 512, 2), cleanInstance = makeInstance(44100, 512, 2);
        for (auto* inst : {spoiltInstance.get(), cleanInstance.get()}) {
            if (*layout) {
                ASSERT_TRUE(inst->document->openDocument(sourceDir() + "/resources/layouts/" + layout, nullptr));
            }
        }
        LogCapture log;
        for (const auto& v : values)
            for (const int every : {0, 97}) {
                SCOPED_TRACE(std::string(v.what) + (every ? " one in 97" : " alone"));
                std::vector<float> clean = noise, spoilt = noise;
                for (int64_t i = 0; i < frames; ++i)
                    if (every ? i % every == 40 : i == 1000)
                        clean[static_cast<size_t>(i)] = 0.0f, spoilt[static_cast<size_t>(i)] = v.value;
                const test::HostBlockRun got = runHostBlocks(*spoiltInstance, frames, {441}, true, spoilt);
                const test::HostBlockRun want = runHostBlocks(*cleanInstance, frames, {441}, true, clean);
                spoiltInstance->onGuiIdle(0.0);
                cleanInstance->onGuiIdle(0.0);
                ASSERT_FALSE(got.refused);
                for (const auto* channel : {&got.left, &got.right}) {
                    size_t notFinite = 0;
                    for (float x : *channel)
                        notFinite += !std::isfinite(x);
                    EXPECT_EQ(notFinite, 0u);
                }
                EXPECT_EQ(got.left, want.left);
                EXPECT_EQ(got.right, want.right);
                EXPECT_EQ(log.count(line), v.value == values[0].value ? 0u : 1u);
            }
    }
}

// The synth's cutoff turned past Nyquist while it plays, and the layout
// then saved and opened in another instance: the two play alike (the
// level of the notes after the filter within a percent, the first half
// second left for the turn to settle). Before, from about 0.99 of Nyquist
// on the playing filter kept 1800 Hz while the opened one kept 440 Hz.
TEST(PluginDevice, ASynthWithItsCutoffPastNyquistSoundsTheSameSavedAndOpened)
{
    constexpr int rate = 44100;
    constexpr int64_t frames = 2 * rate;
    auto level = [&](const test::HostBlockRun& run) {
        double energy = 0.0;
        for (size_t i = rate / 2; i < run.left.size(); ++i)
            energy += static_cast<double>(run.left[i]) * run.left[i];
        return std::sqrt(energy / static_cast<double>(run.left.size() - rate / 2));
    };
    for (const double cutoff : {30000.0, 1e7}) {
        SCOPED_TRACE(cutoff);
        auto playing = makeInstance(rate, 512, 2);
        ASSERT_TRUE(playing->document->openDocument(sourceDir() + "/resources/layouts/synth.modlet", nullptr));
        const double before = level(runHostBlocks(*playing, frames, {512}, true));
        Modlet* constant = playing->document->getRoot()->getModlet("Cutoff");
        ASSERT_NE(constant, nullptr);
        ASSERT_TRUE(constant->setParameter(1, std::to_string(cutoff)));
        constant->fireParameterUpdate(constant->getParameter(1), true);
        const double turned = level(runHostBlocks(*playing, frames, {512}, true));
        std::string saved;
        ASSERT_TRUE(playing->document->saveDocumentText(saved));
        playing.reset();
        auto opened = makeInstance(rate, 512, 2);
        ASSERT_TRUE(opened->document->openDocumentText(saved, nullptr));
        const double reopened = level(runHostBlocks(*opened, frames, {512}, true));
        EXPECT_GT(std::fabs(turned - before), 0.05 * before);  // the turn is heard
        EXPECT_NEAR(reopened / turned, 1.0, 0.01);
    }
}

TEST(PluginDevice, CablesIntoOneInputAreSummedAndMidiKeepsItsOrder)
{
    registerTestModules();
    auto inst = makeInstance();
    PluginDevice* d = deviceOf(*inst);
    const std::string dev = d->uniqueName();
    auto* c = new ConstantSource(0.125f);
    addAndLink(*inst, c, {{c->uniqueName(), 0, dev, 0}});
    Block b(512, 2, 0.5f);
    b.midiIn = {{0x90, 1, 1, 0, 10, 0}, {0x90, 2, 1, 0, 5, 0}, {0x90, 3, 1, 0, 5, 0}};
    b.run(d);
    // Output 0: host input 0 (default cable) plus the constant.
    EXPECT_EQ(b.out[0][7], 0.625f);
    EXPECT_EQ(b.out[1][7], 0.5f);
    ASSERT_EQ(b.midiOut.size(), 0u);
    // With the MIDI cable the host gets the events back sorted, stable.
    ASSERT_TRUE(inst->document->getRoot()->linkModlets({dev, 2, dev, 2}, true));
    Block m(512, 2, 0.0f);
    m.midiIn = b.midiIn;
    m.run(d);
    ASSERT_EQ(m.midiOut.size(), 3u);
    EXPECT_EQ(m.midiOut[0].data1, 2);
    EXPECT_EQ(m.midiOut[1].data1, 3);
    EXPECT_EQ(m.midiOut[2].data1, 1);
    EXPECT_EQ(m.midiOut[0].data3, 0);
    // Two events out of order are sorted too.
    Block two(512, 2, 0.0f);
    two.midiIn = {{0x90, 4, 1, 0, 9, 0}, {0x90, 5, 1, 0, 2, 0}};
    two.run(d);
    ASSERT_EQ(two.midiOut.size(), 2u);
    EXPECT_EQ(two.midiOut[0].data1, 5);
    EXPECT_EQ(two.midiOut[1].data1, 4);
    // A module of the layout gets the two in that order as well (the
    // host's MIDI out sorts what it gathers anyway).
    auto* sink = new MIDISink();
    addAndLink(*inst, sink, {{dev, 2, sink->uniqueName(), 0}, {sink->uniqueName(), 0, dev, 1}});
    Block seen(512, 2, 0.0f);
    seen.midiIn = two.midiIn;
    seen.run(d);
    ASSERT_EQ(sink->last.size(), 2u);
    EXPECT_EQ(sink->last[0].data1, 5);
    EXPECT_EQ(sink->last[1].data1, 4);
}

// The host's buffers hold whatever it left there: every output is written,
// with the bits of clearing it and adding each cable's block.
TEST(PluginDevice, HostOutputsAreOverwrittenWithTheSumOfTheirCables)
{
    registerTestModules();
    // The usual block of 64 has a loop of its own.
    for (int frames : {512, 64}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        const size_t n = static_cast<size_t>(frames);
        auto inst = makeInstance(44100, frames);
        PluginDevice* d = deviceOf(*inst);
        const std::string dev = d->uniqueName();
        ASSERT_TRUE(inst->document->getRoot()->unlinkModlets({dev, 1, dev, 1}, true));
        Block b(frames, 2, -0.0f);
        b.in[0][3] = 0.375f;
        b.in[0][n - 2] = -1.5f;
        b.run(d);
        // 0 + -0 is +0: a copy of the block would keep the sign.
        EXPECT_FALSE(std::signbit(b.out[0][0]));
        EXPECT_EQ(b.out[0][3], 0.375f);
        EXPECT_EQ(b.out[0][n - 2], -1.5f);
        EXPECT_FALSE(std::signbit(b.out[0][n - 1]));
        // No cable: silence, not the host's 9.
        EXPECT_EQ(b.out[1], std::vector<float>(n, 0.0f));
        auto* c = new ConstantSource(0.125f);
        addAndLink(*inst, c, {{c->uniqueName(), 0, dev, 0}, {c->uniqueName(), 0, dev, 1}});
        Block s(frames, 2, 0.5f);
        s.run(d);
        EXPECT_EQ(s.out[0], std::vector<float>(n, 0.625f));
        EXPECT_EQ(s.out[1], std::vector<float>(n, 0.125f));
        // In place: the host's input block is its output block too.
        Block p(frames, 2, 0.25f);
        p.op = p.ip;
        p.run(d);
        EXPECT_EQ(p.in[0], std::vector<float>(n, 0.375f));
        EXPECT_EQ(p.in[1], std::vector<float>(n, 0.125f));
    }
}

TEST(PluginDevice, AnExceptionInTheLayoutHaltsTheDeviceAndReportsOnce)
{
    auto inst = makeInstance();
    PluginDevice* d = deviceOf(*inst);
    auto* t = new Thrower;
    addAndLink(*inst, t, {{t->uniqueName(), 0, d->uniqueName(), 1}});
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
        Block b(512, 2, 0.5f);
        b.run(d);
        if (i > 0) {
            EXPECT_EQ(b.out[0][0], 0.0f);
        }
    }
    Log::flush();
    EXPECT_TRUE(d->isHalted());
    EXPECT_EQ(log.count("std::exception(module failed) in audio thread setting crashed flag"), 1u);
    EXPECT_EQ(log.count("std::exception in slave audio thread:module failed"), 1u);
    EXPECT_EQ(inst->queuedEventCount(), 1u);
    // The graph mutex was released.
    EXPECT_TRUE(inst->graphMutex->tryLock());
    inst->graphMutex->unlock();
}

TEST(PluginDevice, HostParametersAreNotEchoedButLayoutChangesReachTheHost)
{
    registerTestModules();
    RecordingHost host;
    auto inst = makeInstance(44100, 512, 2, &host);
    PluginDevice* d = deviceOf(*inst);
    auto* g = new GainSum(1);
    addAndLink(*inst, g, {});
    Parameter* gain = g->getParameter(0);
    ASSERT_NE(gain, nullptr);
    d->addParameterLink(3, gain);
    host.edits.clear();
    d->setHostParameter(3, 0.5f);
    EXPECT_TRUE(host.edits.empty());
    double v = 0;
    gain->getValue(v);
    EXPECT_GT(v, 0.0);
    g->setParameter(gain, 1.5);
    g->fireParameterUpdate(gain, true);
    ASSERT_FALSE(host.edits.empty());
    EXPECT_EQ(host.edits.back().first, 3);
}

TEST(PluginDevice, LatencyUnitsPortsAndSavedCounts)
{
    auto inst = makeInstance(48000, 512, 2);
    PluginDevice* d = deviceOf(*inst);
    d->setParameter(d->getParameter(PluginDevice::latencyParameter), 10.0);
    EXPECT_DOUBLE_EQ(d->getLatencyMs(), 10.0);
    d->setParameter(d->getParameter(PluginDevice::unitParameter), true);
    d->parameterChanged(PluginDevice::unitParameter, d->getParameter(PluginDevice::unitParameter));
    d->setParameter(d->getParameter(PluginDevice::latencyParameter), 480.0);
    EXPECT_DOUBLE_EQ(d->getLatencyMs(), 10.0);

    auto wide = makeInstance(44100, 512, 32);
    PluginDevice* w = deviceOf(*wide);
    w->preSave();
    EXPECT_EQ(w->getCustomData("numInputs"), "33");
    EXPECT_EQ(w->getCustomData("numOutputs"), "33");
    EXPECT_EQ(w->getCustomData("numAudioInsToUse"), "32");
    EXPECT_EQ(w->getCustomData("numAudioOutsToUse"), "32");
    EXPECT_EQ(w->getCustomData("numMIDIOutChannels"), "1");
    EXPECT_EQ(w->getCustomData("numMIDIInChannels"), "1");

    EXPECT_THROW(Factory::getInstance()->newInstance(inst.get(), "SlaveDuplex_0"), InstantiationException);
    inst->document->clearDocument();
    Modlet* m = Factory::getInstance()->newInstance(inst.get(), "SlaveDuplex_1");
    ASSERT_NE(m, nullptr);
    m->init(inst.get(), inst->getDSPInfo());
    EXPECT_EQ(m->portCounts().sampleIn, 4u);
    EXPECT_EQ(m->getParameter(PluginDevice::latencyParameter), nullptr);
    EXPECT_EQ(m->getGUIType(), 2);
    delete m;
}

// ---- document ----

TEST(ModletDocument, FailedSavesKeepTheLayoutMarkedAsChanged)
{
    auto inst = makeInstance();
    inst->modified.store(1);
    EXPECT_FALSE(inst->document->saveDocument("/nonexistent-dir/layout.modlet", nullptr, true, true, false, true));
    EXPECT_EQ(inst->modified.load(), 1);
    EXPECT_TRUE(inst->document->getFilePath().empty());
    const std::string path = tempDir() + "/saved.modlet";
    EXPECT_TRUE(inst->document->saveDocument(path, nullptr, true, true, false, true));
    EXPECT_EQ(inst->modified.load(), 0);
    EXPECT_EQ(inst->document->getFilePath(), path);
    EXPECT_TRUE(inst->document->openDocument(path, nullptr));
    EXPECT_NE(deviceOf(*inst), nullptr);
}

TEST(ModletDocument, MissingFilesAndGroupsWithPortsLeaveAnEmptyLayout)
{
    auto inst = makeInstance();
    LogCapture log;
    EXPECT_FALSE(inst->document->openDocument("/nonexistent.modlet", "Untitled"));
    ASSERT_NE(inst->document->getRoot(), nullptr);
    EXPECT_TRUE(inst->document->getRoot()->getChildren().empty());
    EXPECT_EQ(inst->document->getFilePath(), "Untitled");
    const std::string path = tempDir() + "/withports.modlet";
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<BoardLayout>\n"
                           "\t<ModletGroup id=\"G\" displayName=\"G\" zoom=\"1\" processingMode=\"process\" version=\"1.0\">\n"
                           "\t\t<Channel index=\"0\" name=\"in\" direction=\"input\" type=\"samples\"/>\n"
                           "\t</ModletGroup>\n</BoardLayout>\n";
    EXPECT_FALSE(inst->document->openDocument(path, nullptr));
    EXPECT_TRUE(inst->document->getRoot()->getChannels(0).empty());
    Log::flush();
    EXPECT_TRUE(log.contains("Cannot open a group as main layout"));
    EXPECT_TRUE(log.contains("openDocument file:/nonexistent.modlet not found!"));
}

// ---- idle timer, dispatch queue, worker thread ----

namespace {
struct CountingIdle : GuiIdleListener, NonGuiIdleListener {
    std::vector<double> gui;
    int nonGui = 0;
    void onGuiIdle(double ms) override { gui.push_back(ms); }
    void onNonGuiIdle() override { ++nonGui; }
};
}  // namespace

TEST(HostGUITimer, SteadyTicksPaceGuiAndNonGuiIdle)
{
    HostGUITimer* timer = HostGUITimer::getInstance();
    timer->install();
    CountingIdle idle;
    timer->guiIdle->addListener(&idle);
    timer->nonGuiIdle->addListener(&idle);
    double t = timer->guiIdle->limiter().lastTime;
    timer->nonGuiLimiter->lastTime = t;
    timer->nonGuiLimiter->accumulated = 0;
    timer->guiIdle->limiter().accumulated = 0;
    for (int i = 0; i < 40; ++i) {
        t += 0.02;
        timer->tickAt(t);
    }
    ASSERT_EQ(idle.gui.size(), 10u);
    EXPECT_NEAR(idle.gui[0], 80.0, 1e-6);
    EXPECT_EQ(idle.nonGui, 8);
    timer->guiIdle->removeListener(&idle);
    timer->nonGuiIdle->removeListener(&idle);
}

TEST(MainDispatchQueue, RunsPostsInOrderAndSkipsUnknownKinds)
{
    MainDispatchQueue* q = MainDispatchQueue::getInstance();
    LogCapture log;
    MainDispatchEvent a;
    a.kind = 2;
    q->post(a);
    MainDispatchEvent b;
    b.kind = MainDispatchEvent::unloadMediaFile;
    setDispatchPath(b, std::string(5000, 'x'));
    EXPECT_EQ(std::strlen(b.path), 2047u);
    q->post(b);
    EXPECT_EQ(q->pendingCount(), 2u);
    q->onGuiIdle(0);
    Log::flush();
    EXPECT_TRUE(log.contains("Unknown event! (2)"));
    EXPECT_EQ(q->pendingCount(), 0u);
}

namespace {
struct Unit : WorkUnit {
    std::atomic<int> runs{0};
    void doWork() override { runs.fetch_add(1); }
};
}  // namespace

TEST(WorkerThread, RunsEachAddedUnitOnceAfterTheBlock)
{
    DSPWorkerThreadPool* pool = DSPWorkerThreadPool::getInstance();
    pool->init(0);
    WorkerThread* w = pool->worker();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(pool->threads().empty());
    w->blockDone(0);
    EXPECT_EQ(w->runs(), 0u);
    Unit u;
    w->addWorkUnit(&u);
    w->addWorkUnit(&u);
    for (int i = 0; i < 500 && u.runs.load() < 2; ++i) {
        w->blockDone(64);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(u.runs.load(), 2);
    Unit other;
    w->addWorkUnit(&u);
    w->removeWorkUnit(&other);
    EXPECT_TRUE(w->unitsRegistered());
    w->removeWorkUnit(&u);
    EXPECT_FALSE(w->unitsRegistered());
}

// The host playing at 120 beats per minute, then at 90 once the engine
// block has changed: the first engine block after the restart is silence,
// and its tempo is the host's new one alone (the host's word on the frames
// the restart dropped goes with them).
TEST(SlaveAdapter, ARestartWithAnotherEngineBlockBeginsWithSilence)
{
    CopyListener l;
    SlaveAdapter a(1, 1, 256, 512, &l);
    std::vector<float> in(512, 1.0f), out(512);
    float* ip = in.data();
    float* op = out.data();
    std::vector<HostMIDIEvent> none, midiOut;
    double ppq = 0.0;
    auto hostAt = [&](double tempo) {
        SyncInfo s;
        s.playing = 1;
        s.tempo = tempo;
        s.sampleRate = 44100.0;
        s.ppqPos = ppq;
        s.barStartPos = std::floor(ppq / 4.0) * 4.0;
        dumpSyncInfo(s, 300, "test", 44100.0);
        ppq += 300 * tempo / 60.0 / 44100.0;
        return s;
    };
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(a.process(&ip, &op, 300, none, hostAt(120.0), midiOut));
    a.resetServerSize(128);
    const size_t before = l.tempos.size();
    ASSERT_TRUE(a.process(&ip, &op, 300, none, hostAt(90.0), midiOut));
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], 0.0f) << i;
    EXPECT_EQ(out[128], 1.0f);
    ASSERT_GT(l.tempos.size(), before);
    EXPECT_TRUE(l.playing[before]);
    EXPECT_NEAR(l.tempos[before], 90.0, 1e-9);
}
