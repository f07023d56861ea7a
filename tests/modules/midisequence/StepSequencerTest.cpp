#include "base/Base64.h"
#include "modules/midifilter/MIDITestSupport.h"
#include "modules/midisequence/MIDIStepSequencer.h"
#include "modules/timing/SyncTransport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace taviro;
using namespace taviro::test;

namespace {

// One emitted event at its absolute sample.
struct Timed {
    int64_t sample;
    MIDIEvent event;
};

struct SequencerRig {
    SequencerRig(int sampleRate = 44100, int blockSize = 512) : context(sampleRate, blockSize)
    {
        sequencer.init(&context, context.getDSPInfo());
        follower.init(&context, context.getDSPInfo());
        sequencer.addListener(&follower);
        follower.setSyncSource(&sequencer);
    }
    std::vector<MIDIEvent> block()
    {
        std::vector<MIDIEvent> events = runBlock(context, sequencer).midi[0];
        expectOrdered(events, context.getDSPInfo()->blockSize);
        return events;
    }
    // Runs blocks, collecting every event with its absolute sample.
    std::vector<Timed> run(int blocks)
    {
        std::vector<Timed> all;
        const int64_t n = context.getDSPInfo()->blockSize;
        for (int b = 0; b < blocks; ++b) {
            for (const MIDIEvent& e : block())
                all.push_back({played * n + e.sampleOffset, e});
            ++played;
        }
        return all;
    }
    void play(bool on) { setAndTell(sequencer, MIDIStepSequencer::play, on ? 1 : 0); }
    TestContext context;
    MIDIStepSequencer sequencer;
    SyncFollower follower;
    int64_t played = 0;
};

std::vector<Timed> onsOnly(const std::vector<Timed>& all)
{
    std::vector<Timed> out;
    for (const Timed& t : all)
        if (t.event.isNoteOn())
            out.push_back(t);
    return out;
}

TEST(StepSequencer, ANewModulePlaysNothingAndHasSixteenFreshEvents)
{
    SequencerRig rig;
    EXPECT_EQ(rig.sequencer.getTypeId(), "com.taviro.MidiStepSequencer");
    EXPECT_TRUE(rig.sequencer.hasFlags(ModletFlags::syncSource | ModletFlags::followsSync));
    EXPECT_FALSE(rig.sequencer.hasFlags(ModletFlags::presets));
    ASSERT_EQ(rig.sequencer.playListSize(), 16u);
    EXPECT_EQ(rig.sequencer.playListStartEvent(), 0u);
    EXPECT_EQ(rig.sequencer.playListEndEvent(), 15u);
    const PlayListEvent e = rig.sequencer.playListEvent(7);
    for (int32_t s : e.sequence)
        EXPECT_EQ(s, 64);
    EXPECT_FLOAT_EQ(e.bpm, 120.0f);
    EXPECT_EQ(e.numSteps, 32);
    rig.play(true);
    EXPECT_TRUE(rig.run(100).empty());
    EXPECT_TRUE(rig.sequencer.isRunning());
}

// Randomize and mutate reach only what a user can see and set: the
// playlist switch (no OSC address, no host parameter) stays off, while the
// published parameters move.
TEST(StepSequencer, RandomizeLeavesThePlaylistModeAlone)
{
    SequencerRig rig;
    std::srand(17);
    Parameter* playlist = rig.sequencer.getParameter(MIDIStepSequencer::playlistMode);
    ASSERT_NE(playlist, nullptr);
    ASSERT_FALSE(playlist->isPublished());
    bool moved = false;
    for (int k = 0; k < 40; ++k) {
        double before = 0.0, after = 0.0;
        rig.sequencer.getParameter(MIDIStepSequencer::bpm)->getValue(before);
        k % 2 ? rig.sequencer.mutate() : rig.sequencer.randomize();
        rig.sequencer.getParameter(MIDIStepSequencer::bpm)->getValue(after);
        moved = moved || before != after;
        bool on = true;
        playlist->getValue(on);
        ASSERT_FALSE(on) << "pass " << k;
    }
    EXPECT_TRUE(moved);
}

struct TimingCase {
    double bpm;
    int sampleRate, blockSize;
};

class StepTiming : public ::testing::TestWithParam<TimingCase> {};

// The pattern of channel 1: note 60 on steps 0 and 1 (retriggered), 64 on
// step 5 tied through 7, 67 on step 31 sounding to the pattern's end.
void writePattern(MIDIStepSequencer& s)
{
    s.setCell(0, 0, 60, 100);
    s.setCell(0, 1, 60, 100);
    s.setCell(0, 5, 64, 90);
    s.setCell(0, 6, 64, -1);
    s.setCell(0, 7, 64, -2);
    s.setCell(0, 31, 67, 80);
}

struct Expected {
    double position;  // quarter notes; note-offs a sample earlier
    bool off;
    uint8_t note, velocity;
};

const Expected patternEvents[] = {{0.0, false, 60, 100}, {0.125, true, 60, 0}, {0.125, false, 60, 100},
                                  {0.25, true, 60, 0},   {0.625, false, 64, 90}, {1.0, true, 64, 0},
                                  {3.875, false, 67, 80}, {4.0, true, 67, 0}};

TEST_P(StepTiming, EventsLandAtTheirSamplesAcrossPatterns)
{
    const TimingCase& c = GetParam();
    SequencerRig rig(c.sampleRate, c.blockSize);
    writePattern(rig.sequencer);
    setAndTell(rig.sequencer, MIDIStepSequencer::bpm, c.bpm);
    rig.play(true);
    const double samplesPerQuarter = c.sampleRate * 60.0 / c.bpm;
    const double Q = c.blockSize / samplesPerQuarter;
    const int blocks = static_cast<int>(std::ceil(10.0 / Q));
    const std::vector<Timed> all = rig.run(blocks);

    // Every pattern event, once per pattern, in order; two patterns and a half.
    std::vector<std::pair<double, Expected>> expected;
    for (int r = 0; r < 3; ++r)
        for (const Expected& e : patternEvents)
            if (r * 4.0 + e.position < blocks * Q - 1e-9)
                expected.push_back({r * 4.0 + e.position, e});
    ASSERT_EQ(all.size(), expected.size());
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& [position, e] = expected[i];
        const MIDIEvent& got = all[i].event;
        EXPECT_EQ(got.status, 0x90) << i;
        EXPECT_EQ(got.data1, e.note) << i;
        EXPECT_EQ(got.data2, e.velocity) << i;
        // The block's span of quarter notes maps onto its samples with a
        // scale of (B - 1) / B: an event lies at most two samples early.
        const double ideal = position * samplesPerQuarter - (e.off ? 1.0 : 0.0);
        EXPECT_LE(static_cast<double>(all[i].sample), ideal + 1e-6) << i << " at " << position;
        EXPECT_GT(static_cast<double>(all[i].sample), ideal - 2.0) << i << " at " << position;
    }

    // The blocks of the first pattern that hold no wrap follow the mapping
    // exactly: offset = trunc((k - s) / Q * (B - 1)).
    for (size_t i = 0; i < all.size() && expected[i].first < 4.0 - Q; ++i) {
        const double k = expected[i].first - (expected[i].second.off ? Q / c.blockSize : 0.0);
        const int64_t b = static_cast<int64_t>(std::floor(k / Q));
        const double s = b * Q;
        const int64_t offset = static_cast<int64_t>(std::trunc((k - s) / Q * (c.blockSize - 1)));
        EXPECT_EQ(all[i].sample, b * c.blockSize + offset) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Tempos, StepTiming,
                         ::testing::Values(TimingCase{120.0, 44100, 512}, TimingCase{97.3, 48000, 64},
                                           TimingCase{174.0, 96000, 256}, TimingCase{60.0, 22050, 1024},
                                           TimingCase{333.0, 8000, 32}),
                         [](const auto& info) {
                             return "bpm" + std::to_string(static_cast<int>(info.param.bpm)) + "_sr" +
                                    std::to_string(info.param.sampleRate) + "_bs" +
                                    std::to_string(info.param.blockSize);
                         });

// From one sample to the largest engine block, the first bars play the same
// events in the same order on the same samples: the steps are timed inside
// the block, never rounded to block boundaries. What is left is the block
// mapping's scale of (B - 1) / B and the position summed block by block,
// together never more than two samples early and never late.
TEST(StepSequencer, CellsOutsideTheSixtyFourSequencesAreRefusedAndTheSilentOneStaysSilent)
{
    MIDIStepSequencer m;
    struct Case {
        int32_t sequence, step, note;
        bool kept;
    };
    const Case cases[] = {{0, 0, 0, true},
                          {63, 31, 127, true},
                          {MIDIStepSequencer::silentSequence, 0, 0, false},
                          {MIDIStepSequencer::silentSequence, 31, 127, false},
                          {-1, 0, 0, false},
                          {0, 32, 0, false},
                          {0, 0, 128, false},
                          {0, -1, 0, false},
                          {0, 0, -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sequence) + "/" + std::to_string(c.step) + "/" + std::to_string(c.note));
        m.setCell(c.sequence, c.step, c.note, 9);
        EXPECT_EQ(m.cell(c.sequence, c.step, c.note), c.kept ? 9 : 0);
    }
    for (int32_t t = 0; t < MIDIStepSequencer::stepCount; ++t)
        for (int32_t n = 0; n < MIDIStepSequencer::noteCount; ++n)
            ASSERT_EQ(m.cell(MIDIStepSequencer::silentSequence, t, n), 0) << t << " " << n;
}

TEST(StepSequencer, TheFirstBarsDoNotDependOnTheBlockSize)
{
    constexpr int rate = 48000;
    const double samplesPerQuarter = rate * 60.0 / 120.0;
    const int64_t length = static_cast<int64_t>(8.5 * samplesPerQuarter);
    std::vector<double> ideal;  // the samples of the events of two bars and a bit
    for (int r = 0; r < 3; ++r)
        for (const Expected& e : patternEvents)
            if ((r * 4.0 + e.position) * samplesPerQuarter - (e.off ? 1.0 : 0.0) < static_cast<double>(length))
                ideal.push_back((r * 4.0 + e.position) * samplesPerQuarter - (e.off ? 1.0 : 0.0));
    for (int blockSize : {1, 2, 32, 64, 128, 512, 4096}) {
        SequencerRig rig(rate, blockSize);
        ASSERT_EQ(rig.context.getDSPInfo()->blockSize, static_cast<uint32_t>(blockSize));
        writePattern(rig.sequencer);
        rig.play(true);
        std::vector<Timed> all = rig.run(static_cast<int>((length + blockSize - 1) / blockSize));
        std::erase_if(all, [&](const Timed& t) { return t.sample >= length; });
        ASSERT_EQ(all.size(), ideal.size()) << blockSize;
        for (size_t i = 0; i < all.size(); ++i) {
            const Expected& e = patternEvents[i % std::size(patternEvents)];
            EXPECT_EQ(all[i].event.data1, e.note) << blockSize << " event " << i;
            EXPECT_EQ(all[i].event.data2, e.velocity) << blockSize << " event " << i;
            EXPECT_LE(static_cast<double>(all[i].sample), ideal[i] + 1e-6) << blockSize << " event " << i;
            EXPECT_GE(static_cast<double>(all[i].sample), ideal[i] - 2.0) << blockSize << " event " << i;
        }
    }
}

TEST(StepSequencer, ShortPatternsSetTheMeterAndAdvanceThePlaylist)
{
    SequencerRig rig(44100, 256);
    for (int s = 2; s <= 4; ++s)
        rig.sequencer.setCell(s, 0, static_cast<int32_t>(60 + s), 100);
    for (size_t i = 0; i < 16; ++i) {
        PlayListEvent e = rig.sequencer.playListEvent(i);
        e.sequence[0] = static_cast<int32_t>(i);
        e.numSteps = 16;
        rig.sequencer.setPlayListEvent(i, e);
    }
    rig.sequencer.setPlayListRange(2, 4);
    setAndTell(rig.sequencer, MIDIStepSequencer::playlistMode, 1);
    rig.play(true);
    const std::vector<Timed> ons = onsOnly(rig.run(1000));
    EXPECT_EQ(rig.follower.getSyncInfo()->timeSigNumerator, 2);
    EXPECT_EQ(rig.follower.getSyncInfo()->timeSigDenominator, 4);
    ASSERT_GE(ons.size(), 6u);
    const uint8_t order[] = {62, 63, 64, 62, 63, 64};
    const double samplesPerQuarter = 44100 * 60.0 / 120.0;
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(ons[i].event.data1, order[i]) << i;
        EXPECT_NEAR(static_cast<double>(ons[i].sample), i * 2.0 * samplesPerQuarter, 2.0) << i;  // every 2 quarters
    }

    // An event outside a new range sends the walk back to its start.
    rig.sequencer.setPlayListRange(3, 3);
    const std::vector<Timed> later = onsOnly(rig.run(700));
    ASSERT_GE(later.size(), 3u);
    EXPECT_EQ(later[1].event.data1, 63);
    EXPECT_EQ(later[2].event.data1, 63);
}

TEST(StepSequencer, StoppingClosesTheSoundingNotes)
{
    SequencerRig rig;
    rig.sequencer.setCell(0, 0, 50, 100);
    for (int t = 1; t < 32; ++t)
        rig.sequencer.setCell(0, t, 50, -1);
    rig.play(true);
    rig.run(5);
    rig.play(false);
    const std::vector<MIDIEvent> events = rig.block();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, 0x90);
    EXPECT_EQ(events[0].data1, 50);
    EXPECT_EQ(events[0].data2, 0);
    EXPECT_EQ(events[0].sampleOffset, 0);
    EXPECT_FALSE(rig.sequencer.isRunning());
    EXPECT_EQ(rig.follower.getSyncInfo()->playing, 0);
}

TEST(StepSequencer, FollowsTheBarsAndTransportOfItsSource)
{
    TestContext context(48000, 256);
    SyncTransport transport;
    transport.init(&context, context.getDSPInfo());
    MIDIStepSequencer sequencer;
    sequencer.init(&context, context.getDSPInfo());
    transport.addListener(&sequencer);
    sequencer.setSyncSource(&transport);
    setAndTell(sequencer, MIDIStepSequencer::steps, 16);
    sequencer.setCell(0, 0, 60, 100);
    sequencer.setCell(0, 15, 61, 100);

    runBlock(context, sequencer);  // sees the source, stays stopped
    bool play = true;
    sequencer.getParameter(MIDIStepSequencer::play)->getValue(play);
    EXPECT_FALSE(play);
    setAndTell(transport, SyncTransport::play, 1);
    std::vector<double> positions;
    const double Q = 256.0 / 48000.0 * 2.0;
    for (int b = 0; b < 1200; ++b) {
        const std::vector<MIDIEvent> events = runBlock(context, sequencer).midi[0];
        if (b == 0) {
            sequencer.getParameter(MIDIStepSequencer::play)->getValue(play);
            EXPECT_TRUE(play) << "starts with the source";
            EXPECT_TRUE(sequencer.isRunning());
        }
        for (const MIDIEvent& e : events)
            if (e.isNoteOn())
                positions.push_back(b * Q + e.sampleOffset * Q / 256.0);
    }
    ASSERT_GE(positions.size(), 6u);  // three bars and a bit
    for (double p : positions)
        EXPECT_LT(std::fmod(p + Q, 4.0), 2.0) << p;  // the second half of each bar is silent (a block's slack)

    setAndTell(transport, SyncTransport::play, 0);
    runBlock(context, sequencer);
    const std::vector<MIDIEvent> after = runBlock(context, sequencer).midi[0];
    sequencer.getParameter(MIDIStepSequencer::play)->getValue(play);
    EXPECT_FALSE(play);
    EXPECT_FALSE(sequencer.isRunning());
    EXPECT_TRUE(after.empty());
}

namespace {

class ScriptedSource : public SyncSource {
public:
    std::string getSyncSourceName() const override { return "script"; }
};

}  // namespace

// Following a loop of one beat that its source tells a block late (as hosts
// that do not split their blocks at the loop's end do): the pattern wraps
// within the block that reaches the loop's end, so the late word, flagged
// as a change, finds the position going on and must cut nothing; a real
// jump, flagged or not, ends the sounding note at once. Before, every
// flagged block cut the notes, also the one the wrap had just started.
// Positions that drift from the source's tempo by less than a thousandth
// of a block go on too.
TEST(StepSequencer, ALoopBackItAlreadyMadeCutsNoNoteButAJumpDoes)
{
    const struct {
        const char* what;
        bool jump, flagged;
        double drift;  // of the last block's position, in blocks
        bool cuts;
    } rows[] = {
        {"the loop back told a block late", false, true, 0.0, false},
        {"a locate", true, true, 0.0, true},
        {"a jump nobody flagged", true, false, 0.0, true},
        {"a drift of a ten-thousandth of a block", false, false, 1e-4, false},
        {"a drift of two thousandths of a block", false, false, 2e-3, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TestContext context(44100, 512);
        ScriptedSource source;
        MIDIStepSequencer sequencer;
        sequencer.init(&context, context.getDSPInfo());
        source.addListener(&sequencer);
        sequencer.setSyncSource(&source);
        // Note 60 from step 0 tied through step 7: the whole beat.
        sequencer.setCell(0, 0, 60, 100);
        for (int t = 1; t < 7; ++t)
            sequencer.setCell(0, t, 60, -1);
        sequencer.setCell(0, 7, 60, -2);
        source.updateListeners();
        const double Q = 512.0 * 2.0 / 44100.0;
        SyncInfo& s = source.getInfo();
        s.playing = 1;
        s.tempo = 120.0;
        s.sampleRate = 44100.0;
        s.cycleActive = 1;
        s.cycleStartPos = 0.0;
        s.cycleEndPos = 1.0;
        s.blockSize = 512;
        s.blockLengthPpq = Q;
        double ppq = 0.0;
        bool wrapped = false;
        for (int b = 0; !wrapped; ++b) {
            s.ppqPos = ppq;
            s.transportChanged = b == 0 ? 1 : 0;
            runBlock(context, sequencer);
            wrapped = ppq + Q > 1.0;
            ppq += Q;
        }
        s.ppqPos = row.jump ? 0.5 : ppq - 1.0 + row.drift * Q;
        s.transportChanged = row.flagged ? 1 : 0;
        const std::vector<MIDIEvent> events = runBlock(context, sequencer).midi[0];
        int cut = 0;
        for (const MIDIEvent& e : events)
            cut += e.isNoteOff();
        EXPECT_EQ(cut, row.cuts ? 1 : 0);
    }
}

// Following a source, each bar of the source's meter starts the pattern,
// wherever the song is: 4/4 and 6/8 (a bar of three quarters), from the
// song's start and two thousand bars in. Step 0 sounds on every bar's
// first beat; the step on the fourth quarter only where the bar reaches it.
TEST(StepSequencer, FollowingASourceEachBarOfItsMeterStartsThePattern)
{
    const struct {
        const char* what;
        int numerator, denominator;
        double startPpq;
        int firstBeats, fourthBeats;
    } rows[] = {
        {"4/4 from the start", 4, 4, 0.0, 3, 2},
        {"6/8 from the start", 6, 8, 0.0, 4, 0},
        {"4/4 two thousand bars in", 4, 4, 8000.0, 3, 2},
        {"6/8 two thousand bars in", 6, 8, 6000.0, 4, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TestContext context(44100, 512);
        ScriptedSource source;
        MIDIStepSequencer sequencer;
        sequencer.init(&context, context.getDSPInfo());
        source.addListener(&sequencer);
        sequencer.setSyncSource(&source);
        sequencer.setCell(0, 0, 60, 100);
        sequencer.setCell(0, 24, 61, 100);
        source.updateListeners();
        const double Q = 512.0 * 2.0 / 44100.0;
        const double bar = row.numerator * 4.0 / row.denominator;
        SyncInfo& s = source.getInfo();
        s.playing = 1;
        s.tempo = 120.0;
        s.sampleRate = 44100.0;
        s.blockSize = 512;
        s.blockLengthPpq = Q;
        s.timeSigNumerator = row.numerator;
        s.timeSigDenominator = row.denominator;
        int firstBeats = 0, fourthBeats = 0;
        for (int b = 0; b < 400; ++b) {
            const double ppq = row.startPpq + b * Q;
            s.ppqPos = ppq;
            s.barStartPos = std::floor(ppq / bar) * bar;
            s.transportChanged = b == 0 ? 1 : 0;
            const std::vector<MIDIEvent> events = runBlock(context, sequencer).midi[0];
            for (const MIDIEvent& e : events) {
                if (!e.isNoteOn())
                    continue;
                // Where in its bar, within a sample (offsets are truncated).
                const double at = ppq + e.sampleOffset * Q / 512.0;
                const double place = std::fmod(at + 0.01, bar) - 0.01;
                if (e.data1 == 60) {
                    ++firstBeats;
                    EXPECT_NEAR(place, 0.0, 1e-4) << at;
                } else {
                    ++fourthBeats;
                    EXPECT_NEAR(place, 3.0, 1e-4) << at;
                }
            }
        }
        EXPECT_EQ(firstBeats, row.firstBeats);
        EXPECT_EQ(fourthBeats, row.fourthBeats);
    }
}

// A source that tells its loop's end as a block's position, before it goes
// back: the block plays from the loop's start, not from the pattern's.
TEST(StepSequencer, ABlockToldAtTheLoopsEndPlaysFromTheLoopsStart)
{
    TestContext context(44100, 512);
    ScriptedSource source;
    MIDIStepSequencer sequencer;
    sequencer.init(&context, context.getDSPInfo());
    source.addListener(&sequencer);
    sequencer.setSyncSource(&source);
    sequencer.setCell(0, 0, 60, 100);  // the first beat
    sequencer.setCell(0, 8, 62, 100);  // the second beat, where the loop starts
    source.updateListeners();
    const double Q = 512.0 * 2.0 / 44100.0;
    SyncInfo& s = source.getInfo();
    s.playing = 1;
    s.tempo = 120.0;
    s.sampleRate = 44100.0;
    s.blockSize = 512;
    s.blockLengthPpq = Q;
    s.cycleActive = 1;
    s.cycleStartPos = 1.0;
    s.cycleEndPos = 2.0;
    std::vector<MIDIEvent> last;
    for (int b = 10; b >= 0; --b) {
        s.ppqPos = 2.0 - b * Q;
        s.transportChanged = b == 10 ? 1 : 0;
        last = runBlock(context, sequencer).midi[0];
    }
    std::vector<std::pair<int, int>> ons;
    for (const MIDIEvent& e : last)
        if (e.isNoteOn())
            ons.push_back({e.data1, e.sampleOffset});
    EXPECT_EQ(ons, (std::vector<std::pair<int, int>>{{62, 0}}));
}

// Following a loop anywhere in the song, told as a host whose blocks run
// on through the loop's end tells it (the next block goes on from the
// loop's start, flagged as a change or not): each eighth's note starts on
// its step, pitched for its place in the bar, and lasts to the step that
// ends it or to the loop's end, where a note it cuts ends. A bar line
// inside the loop starts the next bar from its start. Before, a bar line
// in a loop that began inside the first bar went on from the loop's
// start, and a loop's end past the first bar was no wrap: the notes after
// it sounded and the next block cut them.
TEST(StepSequencer, FollowingALoopAnywhereInTheSongEachNoteStartsOnItsStepAndLastsItsLength)
{
    const struct {
        const char* what;
        double from, to;  // the loop, in quarter notes
        bool flagged;     // the block after the loop's end flagged as a change
    } loops[] = {
        {"in the first bar", 0.0, 1.0, false},
        {"from inside the first bar into the second", 2.0, 6.0, false},
        {"the same, its loop back flagged", 2.0, 6.0, true},
        {"not whole bars", 2.0, 5.0, true},
        {"inside the second bar", 5.0, 7.0, false},
        {"across a bar line", 3.5, 4.5, false},
        {"its end cutting a note", 2.0, 4.75, true},
        // The bar line at 4 and the loop's end both inside one block.
        {"its end just after a bar line", 2.0, 4.01, false},
        {"its end just after a bar line, its loop back flagged", 2.0, 4.01, true},
    };
    constexpr int rate = 44100, blockSize = 512;
    constexpr double perSample = 2.0 / rate;  // quarter notes at 120 beats a minute
    constexpr double eighth = 0.5;
    for (const auto& loop : loops) {
        SCOPED_TRACE(loop.what);
        TestContext context(rate, blockSize);
        ScriptedSource source;
        MIDIStepSequencer sequencer;
        sequencer.init(&context, context.getDSPInfo());
        source.addListener(&sequencer);
        sequencer.setSyncSource(&source);
        // An eighth's note on every eighth, each a pitch of its own.
        for (int t = 0; t < 32; t += 4) {
            const int note = 60 + t / 4;
            sequencer.setCell(0, t, note, 100);
            sequencer.setCell(0, t + 1, note, -1);
            sequencer.setCell(0, t + 2, note, -1);
            sequencer.setCell(0, t + 3, note, -2);
        }
        source.updateListeners();
        const double Q = blockSize * perSample;
        SyncInfo& s = source.getInfo();
        s.playing = 1;
        s.tempo = 120.0;
        s.sampleRate = rate;
        s.blockSize = blockSize;
        s.blockLengthPpq = Q;
        s.cycleActive = 1;
        s.cycleStartPos = loop.from;
        s.cycleEndPos = loop.to;
        // Each note as (on, off, note), in samples from the play's start.
        struct Heard {
            int64_t on, off;
            int note;
        };
        std::vector<Heard> heard;
        int strayOffs = 0;  // note-offs of notes not sounding
        double ppq = loop.from;
        bool loopedBack = false;
        const int blocks = 5 * rate / blockSize;
        for (int b = 0; b < blocks; ++b) {
            s.ppqPos = ppq;
            s.barStartPos = std::floor(ppq / 4.0) * 4.0;
            s.transportChanged = b == 0 || (loopedBack && loop.flagged) ? 1 : 0;
            const std::vector<MIDIEvent> events = runBlock(context, sequencer).midi[0];
            for (const MIDIEvent& e : events) {
                const int64_t at = static_cast<int64_t>(b) * blockSize + e.sampleOffset;
                if (e.isNoteOn()) {
                    heard.push_back({at, -1, e.data1});
                } else {
                    auto open = std::find_if(heard.rbegin(), heard.rend(),
                                             [&](const Heard& h) { return h.note == e.data1 && h.off < 0; });
                    if (open == heard.rend())
                        ++strayOffs;
                    else
                        open->off = at;
                }
            }
            ppq += Q;
            loopedBack = ppq > loop.to;
            if (loopedBack)
                ppq = loop.from + (ppq - loop.to);
        }
        // What the loop plays: every eighth from its start, pass by pass;
        // a note still sounding when the blocks end has no end yet.
        const int64_t played = static_cast<int64_t>(blocks) * blockSize;
        const double loopSamples = (loop.to - loop.from) / perSample;
        std::vector<Heard> wanted;
        for (int pass = 0; pass * loopSamples < static_cast<double>(played); ++pass)
            for (double at = std::ceil(loop.from / eighth) * eighth; at < loop.to; at += eighth) {
                const double on = pass * loopSamples + (at - loop.from) / perSample;
                const double off = on + std::min(eighth, loop.to - at) / perSample;
                if (on < static_cast<double>(played))
                    wanted.push_back({static_cast<int64_t>(on), off < static_cast<double>(played) ? static_cast<int64_t>(off) : -1,
                                      60 + static_cast<int>(std::fmod(at, 4.0) / eighth + 0.5)});
            }
        EXPECT_EQ(strayOffs, 0);
        EXPECT_EQ(heard.size(), wanted.size());
        for (size_t k = 0; k < heard.size() && k < wanted.size(); ++k) {
            const Heard& h = heard[k];
            const Heard& w = wanted[k];
            // Offsets are truncated within each block; a note-off lies one
            // sample before the step that ends the note.
            const bool inPlace = h.note == w.note && std::llabs(h.on - w.on) <= 2 &&
                                 (w.off < 0 ? h.off < 0 || h.off >= played - blockSize
                                            : h.off >= 0 && std::llabs(h.off - w.off) <= 2);
            if (!inPlace) {
                ADD_FAILURE() << "note " << k << ": " << h.note << " from " << h.on << " to " << h.off << ", wanted "
                              << w.note << " from " << w.on << " to " << w.off;
                break;
            }
        }
    }
}

TEST(StepSequencer, TheShownSequenceFollowsTheShownChannel)
{
    SequencerRig rig;
    auto value = [&rig](int id) {
        double v = 0;
        rig.sequencer.getParameter(id)->getValue(v);
        return v;
    };
    setAndTell(rig.sequencer, MIDIStepSequencer::channel, 3);
    setAndTell(rig.sequencer, MIDIStepSequencer::firstChannelSequence + 2, 5);
    EXPECT_EQ(value(MIDIStepSequencer::sequence), 5.0);
    EXPECT_EQ(rig.sequencer.sequenceOfChannel(2), 4);
    setAndTell(rig.sequencer, MIDIStepSequencer::channel, 1);
    setAndTell(rig.sequencer, MIDIStepSequencer::firstChannelSequence + 2, 9);
    EXPECT_EQ(value(MIDIStepSequencer::sequence), 5.0);
    setAndTell(rig.sequencer, MIDIStepSequencer::playlistMode, 1);
    setAndTell(rig.sequencer, MIDIStepSequencer::firstChannelSequence + 2, 12);
    EXPECT_EQ(rig.sequencer.sequenceOfChannel(2), 8);
}

TEST(StepSequencer, HighTempoOneStepPatternsWrapManyTimesPerBlock)
{
    SequencerRig rig(8000, 4096);
    setAndTell(rig.sequencer, MIDIStepSequencer::bpm, 999.999);
    setAndTell(rig.sequencer, MIDIStepSequencer::steps, 1);
    rig.sequencer.setCell(0, 0, 60, 100);
    rig.play(true);
    int ons = 0, offs = 0;
    for (int b = 0; b < 30; ++b)
        for (const MIDIEvent& e : rig.block())
            (e.isNoteOn() ? ons : offs) += 1;
    EXPECT_GT(ons, 30 * 60);  // about 68 patterns a block
    EXPECT_LE(ons - offs, 1);
}

// ---- saved state ----

std::vector<char> decoded(const std::string& text)
{
    std::vector<char> out(base64DecodedCapacity(text.size()));
    size_t length = 0, sum = 0;
    base64Decode(text, &length, &sum, out.data());
    out.resize(length);
    return out;
}

TEST(StepSequencerState, AnEmptyModuleSavesZlibOfZeroCellsAndTheDefaultAssignment)
{
    SequencerRig rig;
    rig.sequencer.preSave();
    const std::vector<char> compressed = decoded(rig.sequencer.getCustomData("sequences"));
    EXPECT_EQ(rig.sequencer.getCustomData("sequencesCompressed"), "yes");
    EXPECT_EQ(rig.sequencer.getCustomData("sequencesCompressedSize"), std::to_string(compressed.size()));
    std::vector<unsigned char> cells(262144 + 16, 1);
    uLongf length = static_cast<uLongf>(cells.size());
    ASSERT_EQ(uncompress(cells.data(), &length, reinterpret_cast<const Bytef*>(compressed.data()),
                         static_cast<uLong>(compressed.size())),
              Z_OK);
    EXPECT_EQ(length, 262144u);
    EXPECT_TRUE(std::all_of(cells.begin(), cells.begin() + 262144, [](unsigned char c) { return c == 0; }));
    EXPECT_EQ(rig.sequencer.getCustomData("sequencesSum"), std::to_string(byteSum(compressed.data(), compressed.size())));

    const std::vector<char> assignment = decoded(rig.sequencer.getCustomData("seqsPlaying"));
    ASSERT_EQ(assignment.size(), 64u);
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(assignment[static_cast<size_t>(c * 4)], c);
        EXPECT_EQ(assignment[static_cast<size_t>(c * 4 + 3)], 0);
    }
    EXPECT_EQ(rig.sequencer.getCustomData("playListSize"), "16");
    EXPECT_EQ(rig.sequencer.getCustomData("defaultBPM"), "120.0");
    std::string line;
    for (int i = 0; i < 16; ++i)
        line += "64,";
    line += "120.0,32\n";
    EXPECT_EQ(rig.sequencer.getCustomData("playList").substr(0, line.size()), line);
}

TEST(StepSequencerState, WhatIsSavedReadsBack)
{
    SequencerRig rig;
    writePattern(rig.sequencer);
    rig.sequencer.setCell(63, 31, 127, 1);
    rig.sequencer.setSequenceOfChannel(5, 40);
    rig.sequencer.resizePlayList(20);
    PlayListEvent e = rig.sequencer.playListEvent(19);
    e.sequence[3] = 7;
    e.bpm = 133.5f;
    e.numSteps = 12;
    rig.sequencer.setPlayListEvent(19, e);
    rig.sequencer.setPlayListRange(3, 19);
    rig.sequencer.setDefaults(90.25f, 24);
    rig.sequencer.preSave();

    SequencerRig other;
    // A row used before the load and empty in what is loaded.
    ASSERT_EQ(rig.sequencer.cell(62, 0, 5), 0);
    other.sequencer.setCell(62, 0, 5, 3);
    for (const std::string& key : rig.sequencer.getCustomDataKeys())
        other.sequencer.setCustomData(key, rig.sequencer.getCustomData(key));
    LogCapture log;
    other.sequencer.postLoad();
    EXPECT_FALSE(log.contains("E:"));
    for (int s = 0; s < 64; ++s)
        for (int t = 0; t < 32; ++t)
            for (int n = 0; n < 128; ++n)
                ASSERT_EQ(other.sequencer.cell(s, t, n), rig.sequencer.cell(s, t, n));
    // Each row's "used" mark is whether any of its steps holds a note.
    for (int s = 0; s <= 64; ++s)
        for (int n = 0; n < 128; ++n) {
            bool used = false;
            for (int t = 0; t < 32 && s < 64; ++t)
                used = used || rig.sequencer.cell(s, t, n) > 0;
            ASSERT_EQ(other.sequencer.isNoteUsed(s, n), used) << s << " " << n;
        }
    EXPECT_TRUE(other.sequencer.isNoteUsed(0, 64));
    EXPECT_FALSE(other.sequencer.isNoteUsed(0, 65));
    EXPECT_EQ(other.sequencer.sequenceOfChannel(5), 40);
    EXPECT_EQ(other.sequencer.playListSize(), 20u);
    EXPECT_EQ(other.sequencer.playListStartEvent(), 3u);
    EXPECT_EQ(other.sequencer.playListEndEvent(), 19u);
    const PlayListEvent back = other.sequencer.playListEvent(19);
    EXPECT_EQ(back.sequence[3], 7);
    EXPECT_FLOAT_EQ(back.bpm, 133.5f);
    EXPECT_EQ(back.numSteps, 12);
    EXPECT_FLOAT_EQ(other.sequencer.defaultBPM(), 90.25f);
    EXPECT_EQ(other.sequencer.defaultNumSteps(), 24);
}

TEST(StepSequencerState, OldAndDamagedEntriesAreRepairedOrBounded)
{
    SequencerRig rig;
    // Raw cells without compression, an assignment stored big-endian, a
    // short playlist whose end lies beyond it, and more lines than events.
    std::vector<char> raw(4096, 0);
    raw[128 + 60] = 100;  // sequence 0, step 1, note 60
    std::string text;
    const int64_t sum = base64Encode(raw.data(), raw.size(), text);
    rig.sequencer.setCustomData("sequences", text);
    rig.sequencer.setCustomData("sequencesSum", std::to_string(sum));
    char assignment[64] = {};
    assignment[3] = 5;  // channel 1 plays sequence 5, big-endian
    std::string assignmentText;
    rig.sequencer.setCustomData("seqsPlayingSum", std::to_string(base64Encode(assignment, 64, assignmentText)));
    rig.sequencer.setCustomData("seqsPlaying", assignmentText);
    rig.sequencer.setCustomData("playListSize", "4");
    rig.sequencer.setCustomData("playListEndEvent", "9");
    rig.sequencer.setCustomData("defaultBPM", "fast");
    std::string lines;
    for (int i = 0; i < 6; ++i)
        lines += "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,900,oops,77\r\n";
    rig.sequencer.setCustomData("playList", lines);
    LogCapture log;
    rig.sequencer.postLoad();
    EXPECT_EQ(rig.sequencer.cell(0, 1, 60), 100);
    EXPECT_TRUE(rig.sequencer.isNoteUsed(0, 60));
    EXPECT_TRUE(log.contains("Inverting seqsPlaying endian-ness"));
    EXPECT_EQ(rig.sequencer.sequenceOfChannel(0), 5);
    EXPECT_EQ(rig.sequencer.playListSize(), 4u);
    EXPECT_EQ(rig.sequencer.playListEndEvent(), 3u);
    EXPECT_TRUE(log.contains("Modlet MIDI SEquencer default bpm read error!!"));
    EXPECT_TRUE(log.contains("MIDIStepSequencer::postLoad bpm"));
    const PlayListEvent e = rig.sequencer.playListEvent(3);
    EXPECT_EQ(e.sequence[0], 1);
    EXPECT_EQ(e.sequence[15], 64);  // 900 bounded to "none"
    EXPECT_FLOAT_EQ(e.bpm, 120.0f);
    EXPECT_EQ(e.numSteps, 32);  // 77 bounded

    // A wrong byte sum is reported and the data kept.
    rig.sequencer.setCustomData("sequencesSum", "12");
    rig.sequencer.postLoad();
    EXPECT_TRUE(log.contains("ERROR! Checksum failed on sequences load!"));
    EXPECT_EQ(rig.sequencer.cell(0, 1, 60), 100);
}

// A module made ready again starts from empty sequences whichever way its
// cells were written, and a fresh one starts empty too.
TEST(StepSequencerState, InitialisingAgainClearsTheCells)
{
    struct Case {
        const char* name;
        void (*write)(MIDIStepSequencer&);
    };
    const Case cases[] = {
        {"nothing written", [](MIDIStepSequencer&) {}},
        {"one cell", [](MIDIStepSequencer& s) { s.setCell(0, 1, 60, 100); }},
        {"loaded cells",
         [](MIDIStepSequencer& s) {
             std::vector<char> raw(4096, 0);
             raw[128 + 60] = 100;
             std::string text;
             s.setCustomData("sequencesSum", std::to_string(base64Encode(raw.data(), raw.size(), text)));
             s.setCustomData("sequences", text);
             s.postLoad();
         }},
    };
    for (const Case& c : cases) {
        SequencerRig rig;
        c.write(rig.sequencer);
        const bool written = rig.sequencer.cell(0, 1, 60) == 100;
        EXPECT_EQ(written, std::strcmp(c.name, "nothing written") != 0) << c.name;
        EXPECT_EQ(rig.sequencer.isNoteUsed(0, 60), written) << c.name;
        rig.sequencer.init(&rig.context, rig.context.getDSPInfo());
        EXPECT_EQ(rig.sequencer.cell(0, 1, 60), 0) << c.name;
        EXPECT_FALSE(rig.sequencer.isNoteUsed(0, 60)) << c.name;
        // Cleared, then written again: the next clear is not skipped.
        rig.sequencer.setCell(5, 2, 7, 9);
        rig.sequencer.init(&rig.context, rig.context.getDSPInfo());
        EXPECT_EQ(rig.sequencer.cell(5, 2, 7), 0) << c.name;
        EXPECT_FALSE(rig.sequencer.isNoteUsed(5, 7)) << c.name;
    }
}

TEST(StepSequencerLayout, SurvivesSaveLoadSave)
{
    expectLayoutRoundTrip("com.taviro.MidiStepSequencer", [](Modlet& m) {
        auto& s = dynamic_cast<MIDIStepSequencer&>(m);
        writePattern(s);
        s.setCell(12, 3, 40, -2);
        s.setSequenceOfChannel(2, 33);
        s.resizePlayList(3);
        setAndTell(m, MIDIStepSequencer::bpm, 133.0);
        setAndTell(m, MIDIStepSequencer::steps, 12);
        setAndTell(m, MIDIStepSequencer::playlistMode, 1);
    });
}

}  // namespace
