#include "TimingTestSupport.h"
#include "modules/timing/SyncToMIDI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

using namespace taviro;
using namespace taviro::test;

namespace {

// Appends the events of one block to a dump read by check_midi_clock.py.
void dump(std::ofstream& out, const std::vector<MIDIEvent>& events, uint64_t blockStart)
{
    for (const MIDIEvent& e : events) {
        const uint64_t at = blockStart + static_cast<uint64_t>(e.sampleOffset);
        uint8_t bytes[3] = {e.status, e.data1, e.data2};
        const uint8_t length = e.status == 0xF2 ? 3 : 1;
        out.write(reinterpret_cast<const char*>(&at), sizeof at);
        out.write(reinterpret_cast<const char*>(&length), 1);
        out.write(reinterpret_cast<const char*>(bytes), length);
    }
}

std::string checkClocks(const std::string& file, int rate, double tempo, uint64_t firstPlay, uint64_t end,
                        int& exitCode)
{
    std::string output;
    std::ostringstream t;
    t.precision(17);
    t << tempo;
    exitCode = runPython(std::string(MODLET_TIMING_DATA_DIR) + "/check_midi_clock.py",
                         {file, std::to_string(rate), t.str(), std::to_string(firstPlay), std::to_string(end)}, output);
    return output;
}

struct ClockRun {
    int rate;
    int block;
    double tempo;
    double quarterNotes;
};

}  // namespace

TEST(SyncToMIDI, SendsTwentyFourClocksPerQuarterNoteAtEveryTempoRateAndBlockSize)
{
    const ClockRun runs[] = {{44100, 64, 120.0, 400.0},     {48000, 512, 133.7, 600.0},
                             {44144, 32, 97.31, 100.0},     {22050, 1, 174.3, 6.0},
                             {96000, 4096, 999.999, 3000.0}, {44100, 256, 0.5, 1.2},
                             {192000, 2048, 61.0, 80.0},    {8000, 128, 300.0, 800.0}};
    for (const ClockRun& run : runs) {
        SCOPED_TRACE(std::to_string(run.rate) + " Hz, block " + std::to_string(run.block) + ", " +
                     std::to_string(run.tempo) + " BPM");
        TempDir dir;
        const std::string file = dir.file("clocks.bin");
        std::ofstream out(file, std::ios::binary);
        TransportAndFollower<SyncToMIDI> rig(run.rate, run.block);
        rig.set(SyncTransport::bpm, run.tempo);
        uint64_t at = 0;
        for (int b = 0; b < 3; ++b, at += run.block)
            dump(out, rig.block().midi[0], at);
        rig.set(SyncTransport::play, 1);
        const uint64_t firstPlay = at;
        const double samples = run.quarterNotes * run.rate * 60.0 / run.tempo;
        while (at - firstPlay < samples) {
            dump(out, rig.block().midi[0], at);
            at += run.block;
        }
        out.close();
        int code = -1;
        const std::string report = checkClocks(file, run.rate, run.tempo, firstPlay, at, code);
        EXPECT_EQ(code, 0) << report;
        // The stopped transport says so once; then the start.
        EXPECT_EQ(report.rfind("stop 0\nstart " + std::to_string(firstPlay) + "\n", 0), 0u) << report;
    }
}

TEST(SyncToMIDI, AClockOnABlockBoundaryIsSentOnce)
{
    // 117.1875 BPM at 48000 Hz is a clock every 1024 samples: with blocks of
    // 1024 every clock falls on a block's first sample.
    for (double nudge : {0.0, 1e-12, -1e-12}) {
        ScriptedSyncSource source;
        TestContext context(48000, 1024);
        SyncToMIDI m;
        m.init(&context, context.getDSPInfo());
        source.follow(m);
        for (int b = 0; b < 3000; ++b) {
            // Positions rebuilt from the block index, as a host reports them,
            // with seams a rounding step either way.
            SyncInfo& s = source.playingAt(b / 24.0 + (b % 2 ? nudge : 0.0), 117.1875);
            s.transportChanged = b == 0;
            const BlockResult r = runBlock(context, m);
            int clocks = 0;
            for (const MIDIEvent& e : r.midi[0])
                if (e.status == 0xF8) {
                    ++clocks;
                    EXPECT_EQ(e.sampleOffset, 0) << b;
                }
            ASSERT_EQ(clocks, 1) << "block " << b << " nudge " << nudge;
        }
    }
    // A continue exactly on a clock (a jump from 0, so with the song
    // position) sends that clock at offset 0.
    ScriptedSyncSource source;
    TestContext exact(48000, 1024);
    SyncToMIDI e;
    e.init(&exact, exact.getDSPInfo());
    source.follow(e);
    source.playingAt(5.0 / 24.0, 120.0).transportChanged = 1;
    const BlockResult r = runBlock(exact, e);
    ASSERT_GE(r.midi[0].size(), 3u);
    EXPECT_EQ(r.midi[0][0].status, 0xFB);
    EXPECT_EQ(r.midi[0][1].status, 0xF2);
    EXPECT_EQ(r.midi[0][2].status, 0xF8);
    EXPECT_EQ(r.midi[0][2].sampleOffset, 0);
}

TEST(SyncToMIDI, JumpsSendTheSongPositionWithStopAndStartWhenAsked)
{
    struct Case {
        bool stopAndStart;
        double from, to;
        std::vector<uint8_t> statuses;  // at offset 0 of the jump block, clocks left out
        uint8_t data1, data2;
    };
    const Case cases[] = {
        {false, 8.0, 2.0, {0xF2}, 8, 0},
        {true, 8.0, 2.0, {0xFC, 0xF2, 0xFA}, 8, 0},
        {false, 1.0, 4096.0, {0xF2}, 0, 0},  // 16384 sixteenths wrap to 14 bits
        {false, 1.0, 100.25, {0xF2}, 401 & 0x7F, 401 >> 7},
    };
    for (const Case& c : cases) {
        ScriptedSyncSource source;
        TestContext context(44100, 512);
        SyncToMIDI m;
        m.init(&context, context.getDSPInfo());
        setAndTell(m, SyncToMIDI::stopAndStartId, c.stopAndStart ? 1.0 : 0.0);
        source.follow(m);
        source.playingAt(c.from, 120.0).transportChanged = 1;
        runBlock(context, m);
        source.playingAt(c.to, 120.0).transportChanged = 0;
        std::vector<uint8_t> statuses;
        const MIDIEvent* pointer = nullptr;
        const BlockResult r = runBlock(context, m);
        for (const MIDIEvent& e : r.midi[0]) {
            if (e.status == 0xF8)
                continue;
            EXPECT_EQ(e.sampleOffset, 0);
            statuses.push_back(e.status);
            if (e.status == 0xF2)
                pointer = &e;
            if (pointer) {
                EXPECT_EQ(pointer->data1, c.data1) << c.to;
                EXPECT_EQ(pointer->data2, c.data2) << c.to;
                pointer = nullptr;
            }
        }
        EXPECT_EQ(statuses, c.statuses) << c.to;
    }
}

TEST(SyncToMIDI, StartsAtZeroWithStartAndOneClockAndStopsWithStop)
{
    // 120 BPM, 44100 Hz, 512 samples: the next clock (1/24) is beyond the
    // 0.0232 quarter notes of the first block.
    TransportAndFollower<SyncToMIDI> rig(44100, 512);
    EXPECT_EQ(rig.block().midi[0].size(), 1u);  // the first block says "stopped"
    EXPECT_TRUE(rig.block().midi[0].empty());
    rig.set(SyncTransport::play, 1);
    const std::vector<MIDIEvent> first = rig.block().midi[0];
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].status, 0xFA);
    EXPECT_EQ(first[1].status, 0xF8);
    EXPECT_EQ(first[1].sampleOffset, 0);
    EXPECT_EQ(first[1].timestamp, 0);
    const std::vector<MIDIEvent> second = rig.block().midi[0];
    ASSERT_EQ(second.size(), 1u);
    // 1/24 quarter note = 918.75 samples, 406.75 into the second block.
    EXPECT_NEAR(second[0].sampleOffset, 406, 1);
    EXPECT_NEAR(static_cast<double>(second[0].timestamp), 1e9 * 918.75 / 44100.0, 1e9 / 44100.0);
    rig.set(SyncTransport::play, 0);
    const std::vector<MIDIEvent> stopped = rig.block().midi[0];
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].status, 0xFC);
    // Continue from where it stopped.
    rig.set(SyncTransport::play, 1);
    const std::vector<MIDIEvent> again = rig.block().midi[0];
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again[0].status, 0xFB);
}

TEST(SyncToMIDI, NoClocksBeforeTheSongStartOrWithoutTempo)
{
    struct Case {
        double from, tempo;
    };
    for (const Case& c : {Case{-0.5, 120.0}, Case{-1.0 / 24.0, 120.0}, Case{2.0, 0.0}, Case{2.0, -60.0}}) {
        ScriptedSyncSource source;
        TestContext context(48000, 256);
        SyncToMIDI m;
        m.init(&context, context.getDSPInfo());
        source.follow(m);
        int clocks = 0;
        for (int b = 0; b < 3; ++b) {
            // Each block a little further, as far as the tempo goes.
            source.playingAt(c.from + b * 256.0 / 48000.0 * c.tempo / 60.0 * 0.999, c.tempo).transportChanged = b == 0;
            const BlockResult r = runBlock(context, m);
            for (const MIDIEvent& e : r.midi[0])
                clocks += e.status == 0xF8;
        }
        EXPECT_EQ(clocks, 0) << c.from << " at " << c.tempo;
    }
}
