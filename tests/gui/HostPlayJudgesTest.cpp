// The real-host timing tests' judges on recordings made for them, one row
// a case: the tone through the plug-in beside the host's dry track, and the
// synth's notes beside the host's step track, clean or with a fault of the
// plug-in's or a dropout of the host's put in where the row says. A clean
// play passes; a silent block of the plug-in's fails anywhere, at the
// tone's start of a later play too, and next to a dropout the host told of
// when it is longer than what the host lost there; a break of the host's
// reference is forgiven only where JACK told of an xrun; a note cut,
// missing or late fails, wherever else the host dropped out; a block the
// plug-in held longer than the host's period fails a play where JACK told
// of an xrun while it ran, or wherever it held the host for three periods.
#include "HostPlayJudges.h"
#include "plugin/vst/BlockWatch.h"
#include "platform/hosttime/HostTime.h"

#include "base/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace taviro::test {
namespace {

constexpr size_t rate = 48000;

// ---- made-up recordings ----

// Frames [at, at + frames) of channel `c` of a recording `channels` wide
// set to silence.
void silence(std::vector<float>& x, size_t channels, size_t c, size_t at, size_t frames)
{
    for (size_t i = at; i < at + frames && i * channels < x.size(); ++i)
        x[i * channels + c] = 0.0f;
}

// The host late for the period at `at` of `frames`, as Ardour on JACK is:
// that period comes out silent on every channel, and the host goes on
// where it was, a period behind the recording.
void hostLosesAPeriod(std::vector<float>& x, size_t channels, size_t at, size_t frames)
{
    x.insert(x.begin() + static_cast<long>(at * channels), frames * channels, 0.0f);
    x.resize(x.size() - frames * channels);
}

// The recording itself loses `frames` at `at`: every channel jumps on.
void recordingLoses(std::vector<float>& x, size_t channels, size_t at, size_t frames)
{
    x.erase(x.begin() + static_cast<long>(at * channels), x.begin() + static_cast<long>((at + frames) * channels));
    x.resize(x.size() + frames * channels, 0.0f);
}

// Seven seconds of the plug-in's track (channel 0) and the dry track
// (channel 1): the dry track plays 440 Hz at half scale from a second and
// a half for three seconds, and the plug-in's track is it `late` frames
// late.
constexpr size_t toneStart = 72000, toneFrames = 3 * rate, toneRecording = 7 * rate;
std::vector<float> tonePlay(size_t late)
{
    std::vector<float> x(toneRecording * 2, 0.0f);
    for (size_t i = toneStart; i < toneStart + toneFrames; ++i) {
        const float v = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i - toneStart) / rate));
        x[2 * i + 1] = v;
        x[2 * (i + late)] = v;
    }
    return x;
}

// A play of the synth beside the step track: `steps` clicks from a second
// and a half, an eighth apart at 120 beats a minute, 1 on a bar line (every
// eighth one) and 0.5 on the others; the ramp of the frames it ran; a note
// at each click, `offset` frames from it, as long as a step less its
// release.
constexpr long noteOffset = -272;
constexpr size_t noteFrames = 11890, stepsStart = 72000;
std::vector<float> synthPlay(size_t steps)
{
    const size_t frames = stepsStart + (steps + 3) * stepFrames;
    std::vector<float> x(frames * 3, 0.0f);
    for (size_t i = 0; i < frames; ++i)
        x[3 * i + 2] = static_cast<float>(i % rampFrames) / rampFrames;
    for (size_t k = 0; k < steps; ++k) {
        const size_t click = stepsStart + k * stepFrames;
        x[3 * click + 1] = k % 8 == 0 ? 1.0f : 0.5f;
        const size_t start = static_cast<size_t>(static_cast<long>(click) + noteOffset);
        for (size_t n = 0; n < noteFrames; ++n)
            x[3 * (start + n)] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(n) / rate));
    }
    return x;
}
// The note at step `k` of a synth play: its first frame.
size_t noteAt(size_t k) { return static_cast<size_t>(static_cast<long>(stepsStart + k * stepFrames) + noteOffset); }

// Where the host said it dropped out, as the recording client heard it:
// JACK tells of an xrun a period or so after it.
HostSaid xrunAt(size_t frame)
{
    HostSaid said;
    said.xruns.push_back(frame + 256);
    return said;
}

// ---- the tone ----

struct ToneCase {
    const char* name;
    size_t late, period;
    bool acrossAChange;
    std::function<void(std::vector<float>&)> change;
    HostSaid said;
    bool fails;
    bool dropout;
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

class TonePlays : public testing::TestWithParam<ToneCase> {};

TEST_P(TonePlays, AreJudgedAsTheRowSays)
{
    const ToneCase& c = GetParam();
    std::vector<float> x = tonePlay(c.late);
    if (c.change)
        c.change(x);
    const PlayJudged j = c.acrossAChange ? judgeAcrossAPeriodChange(x, c.said, c.late, c.period)
                                         : judgeTonePlay(x, c.said, c.late, c.period);
    EXPECT_EQ(!verdict(j).empty(), c.fails) << "fault: " << j.fault << "; dropout: " << j.dropout;
    EXPECT_EQ(!j.dropout.empty(), c.dropout) << j.dropout;
}

// A place in the tone a second in, at a period's start.
constexpr size_t inTheTone = toneStart + rate - toneStart % 256 + 2 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Rows, TonePlays,
    testing::Values(
        ToneCase{"a clean first play", 256, 256, false, {}, {}, false, false},
        ToneCase{"a clean play across a change", 1024, 1024, true, {}, {}, false, false},
        ToneCase{"a silent block of ours away from any break", 256, 256, false,
                 [](std::vector<float>& x) { silence(x, 2, 0, inTheTone, 256); }, {}, true, false},
        ToneCase{"a silent block of ours away from any break, JACK telling of an xrun elsewhere", 256, 256, false,
                 [](std::vector<float>& x) { silence(x, 2, 0, inTheTone, 256); }, xrunAt(toneStart + 2 * rate), true,
                 false},
        ToneCase{"the tone's first block silent in a play across a change", 1024, 1024, true,
                 [](std::vector<float>& x) { silence(x, 2, 0, toneStart + 1024, 1024); }, {}, true, false},
        ToneCase{"the tone's first block silent in a play across a change, JACK telling of an xrun there", 1024, 1024,
                 true, [](std::vector<float>& x) { silence(x, 2, 0, toneStart + 1024, 1024); }, xrunAt(toneStart),
                 true, false},
        ToneCase{"a block of ours lost across a change", 1024, 1024, true,
                 [](std::vector<float>& x) { silence(x, 2, 0, inTheTone, 1024); }, {}, true, false},
        ToneCase{"a period the host lost, JACK telling of it", 256, 256, false,
                 [](std::vector<float>& x) { hostLosesAPeriod(x, 2, inTheTone, 256); }, xrunAt(inTheTone), false,
                 true},
        ToneCase{"a period the host lost at 1024, JACK telling of it", 1024, 1024, true,
                 [](std::vector<float>& x) { hostLosesAPeriod(x, 2, inTheTone, 1024); }, xrunAt(inTheTone), false,
                 true},
        ToneCase{"frames the recording lost, JACK telling of it", 256, 256, false,
                 [](std::vector<float>& x) { recordingLoses(x, 2, inTheTone, 512); }, xrunAt(inTheTone), false, true},
        ToneCase{"a period the host lost, JACK telling of nothing", 256, 256, false,
                 [](std::vector<float>& x) { hostLosesAPeriod(x, 2, inTheTone, 256); }, {}, true, false},
        // JACK tells of an xrun a period or so after it: one told a second
        // later, or before, is another dropout's.
        ToneCase{"a period the host lost, JACK telling of an xrun a second later", 256, 256, false,
                 [](std::vector<float>& x) { hostLosesAPeriod(x, 2, inTheTone, 256); }, xrunAt(inTheTone + rate),
                 true, false},
        ToneCase{"a period the host lost, JACK telling of an xrun a second before", 256, 256, false,
                 [](std::vector<float>& x) { hostLosesAPeriod(x, 2, inTheTone, 256); }, xrunAt(inTheTone - rate),
                 true, false},
        // The period lost in our input too comes out of our track one
        // latency later: that silence is the host's as well.
        ToneCase{"a period the host lost, heard again one latency later through our input, JACK telling of it", 512,
                 256, false,
                 [](std::vector<float>& x) {
                     hostLosesAPeriod(x, 2, inTheTone, 256);
                     silence(x, 2, 0, inTheTone + 512, 256);
                 },
                 xrunAt(inTheTone), false, true},
        ToneCase{"a silent block of ours a period after the latency's echo of what the host lost", 512, 256, false,
                 [](std::vector<float>& x) {
                     hostLosesAPeriod(x, 2, inTheTone, 256);
                     silence(x, 2, 0, inTheTone + 512, 256);
                     silence(x, 2, 0, inTheTone + 1024, 256);
                 },
                 xrunAt(inTheTone), true, true},
        ToneCase{"a silence of ours longer than what the host lost, next to it", 256, 256, false,
                 [](std::vector<float>& x) {
                     hostLosesAPeriod(x, 2, inTheTone, 256);
                     silence(x, 2, 0, inTheTone + 256, 256);
                 },
                 xrunAt(inTheTone), true, true},
        ToneCase{"a silent block of ours 1,000 frames after what the host lost", 1024, 1024, false,
                 [](std::vector<float>& x) {
                     hostLosesAPeriod(x, 2, inTheTone, 1024);
                     silence(x, 2, 0, inTheTone + 1000, 256);
                 },
                 xrunAt(inTheTone), true, true},
        // At the stop the plug-in's track plays the tone's last latency:
        // the host may lose that period.
        ToneCase{"the tone's end in our latency lost with the period at the stop, JACK telling of it", 256, 256,
                 false, [](std::vector<float>& x) { silence(x, 2, 0, toneStart + toneFrames, 256); },
                 xrunAt(toneStart + toneFrames - 256), false, true},
        ToneCase{"the tone's end in our latency silent at the stop, JACK telling of nothing", 256, 256, false,
                 [](std::vector<float>& x) { silence(x, 2, 0, toneStart + toneFrames, 256); }, {}, true, false},
        ToneCase{"the tone's end in our latency silent for two periods at the stop, JACK telling of one", 512, 256,
                 false, [](std::vector<float>& x) { silence(x, 2, 0, toneStart + toneFrames, 512); },
                 xrunAt(toneStart + toneFrames - 256), true, true},
        ToneCase{"our track a frame late", 256, 256, false,
                 [](std::vector<float>& x) {
                     for (size_t i = x.size() / 2; i-- > 1;)
                         x[2 * i] = x[2 * (i - 1)];
                 },
                 {}, true, false}),
    [](const testing::TestParamInfo<ToneCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });

// ---- the synth ----

struct SynthCase {
    const char* name;
    // Which play the row changes, and how; what the host said in it.
    bool loop;
    std::function<void(std::vector<float>&)> change;
    HostSaid said;
    bool fails;
    bool dropout;
};

void PrintTo(const SynthCase& c, std::ostream* os) { *os << c.name; }

class SynthPlays : public testing::TestWithParam<SynthCase> {};

// A loop play of 26 steps beside a normal play of 12, at period 256; and
// the changed play once more, judged as a play of its own.
TEST_P(SynthPlays, AreJudgedAsTheRowSays)
{
    const SynthCase& c = GetParam();
    std::vector<float> loop = synthPlay(26), normal = synthPlay(12);
    std::vector<float>& changed = c.loop ? loop : normal;
    if (c.change)
        c.change(changed);
    const HeardSteps heardLoop = heardSteps(loop, 3, c.loop ? c.said : HostSaid{});
    const HeardSteps heardNormal = heardSteps(normal, 3, c.loop ? HostSaid{} : c.said);
    long offset = 0;
    const PlayJudged both = judgeLoopBesideANormalPlay(heardLoop, heardNormal, 256, 256, offset);
    EXPECT_EQ(!verdict(both).empty(), c.fails) << "fault: " << both.fault << "; dropout: " << both.dropout;
    EXPECT_EQ(!both.dropout.empty(), c.dropout) << both.dropout;
    EXPECT_EQ(offset, noteOffset + 1) << "a sine's first frame is 0";
    const PlayJudged alone = judgeNormalPlay(c.loop ? heardLoop : heardNormal, 256, 256, offset);
    EXPECT_EQ(!verdict(alone).empty(), c.fails) << "fault: " << alone.fault << "; dropout: " << alone.dropout;
    const PlayJudged inside = judgeLoopInsideABar(c.loop ? heardLoop : heardNormal, noteFrames, 256, 256, 8);
    EXPECT_EQ(!verdict(inside).empty(), c.fails) << "fault: " << inside.fault << "; dropout: " << inside.dropout;
}

// The frames of the note at step k set to silence from `from` on: a note
// cut short.
void cut(std::vector<float>& x, size_t k, size_t from) { silence(x, 3, 0, noteAt(k) + from, noteFrames - from); }

INSTANTIATE_TEST_SUITE_P(
    Rows, SynthPlays,
    testing::Values(
        SynthCase{"clean plays", true, {}, {}, false, false},
        SynthCase{"one note of the loop play cut", true, [](std::vector<float>& x) { cut(x, 9, 9000); }, {}, true,
                  false},
        SynthCase{"one note of the normal play cut", false, [](std::vector<float>& x) { cut(x, 5, 9000); }, {},
                  true, false},
        SynthCase{"one note of the loop play missing", true, [](std::vector<float>& x) { cut(x, 12, 0); }, {}, true,
                  false},
        SynthCase{"one note 30 frames late",
                  false,
                  [](std::vector<float>& x) {
                      const size_t at = noteAt(6);
                      for (size_t n = noteFrames; n-- > 0;)
                          x[3 * (at + n + 30)] = x[3 * (at + n)];
                      silence(x, 3, 0, at, 30);
                  },
                  {}, true, false},
        SynthCase{"a note cut where the recording lost frames, JACK telling of it", true,
                  [](std::vector<float>& x) { recordingLoses(x, 3, noteAt(9) + 5000, 512); },
                  xrunAt(noteAt(9) + 5000), false, true},
        SynthCase{"a note cut where the recording lost frames, JACK telling of nothing", true,
                  [](std::vector<float>& x) { recordingLoses(x, 3, noteAt(9) + 5000, 512); }, {}, true, false},
        // The host's reference may begin a step late; the note before its
        // first click is judged on the step it would have clicked on.
        SynthCase{"the normal play's first click not given, its note on that step", false,
                  [](std::vector<float>& x) { x[3 * stepsStart + 1] = 0.0f; }, {}, false, false},
        SynthCase{"the normal play's first click not given, its note of ours off that step", false,
                  [](std::vector<float>& x) {
                      x[3 * stepsStart + 1] = 0.0f;
                      const size_t at = noteAt(0);
                      for (size_t n = 0; n < noteFrames; ++n)
                          x[3 * (at - 2000 + n)] = x[3 * (at + n)];
                      silence(x, 3, 0, at - 2000 + noteFrames, 2000);
                  },
                  {}, true, false},
        SynthCase{"a note missing after a dropout the host told of elsewhere", true,
                  [](std::vector<float>& x) {
                      // Cut where the note is played, before the recording
                      // shifts it: the notes around it stay whole.
                      cut(x, 15, 0);
                      recordingLoses(x, 3, noteAt(2) + 5000, 256);
                  },
                  xrunAt(noteAt(2) + 5000), true, true}),
    [](const testing::TestParamInfo<SynthCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });

// What the recording client printed of what JACK told it.
TEST(WhatTheHostSaid, IsTheXrunsTheRecorderPrinted)
{
    const HostSaid said = hostSaid("period 256 from frame 0\nxrun at frame 89344 at 5000100 us\n"
                                   "xrun at frame 89344 at 5000300 us\nperiod 1024 from frame 144128\n"
                                   "xrun at frame 121600 at 5700000 us\nrecorded 336000 frames from 3100000 us to 10100000 us\n");
    EXPECT_EQ(said.xruns, (std::vector<size_t>{89344, 89344, 121600}));
    EXPECT_EQ(said.xrunMicros, (std::vector<uint64_t>{5000100, 5000300, 5700000}));
    ASSERT_EQ(said.recorded.size(), 1u);
    EXPECT_EQ(said.recorded[0], std::make_pair(uint64_t{3100000}, uint64_t{10100000}));
    // An older recorder's lines: the frames without the times.
    const HostSaid older = hostSaid("xrun at frame 512\nrecorded 336000 frames\n");
    EXPECT_EQ(older.xruns, (std::vector<size_t>{512}));
    EXPECT_TRUE(older.xrunMicros.empty());
    EXPECT_TRUE(hostSaid("recorded 336000 frames\n").xruns.empty());
}

// ---- the plug-in's blocks ----

// The plug-in's own block watch says in its log a block it held longer
// than the host's period, and only such a block: the judges read that
// line, and a clean play with it fails.
TEST(OurBlocksInAPlay, ABlockLongerThanThePeriodFailsACleanPlay)
{
    std::string log;
    Log::setCapture([&](const std::string& line) { log += line + "\n"; });
    BlockWatch watch;
    {
        const BlockWatch::Timed block(watch, hostTimeNanos(), nullptr, 256, 256, 48000.0);
    }
    // A second of audio is no block's length.
    {
        const BlockWatch::Timed block(watch, hostTimeNanos(), nullptr, rate, rate, 48000.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(ourBlocks(log).longestMs, 0.0) << log;
    const PlayJudged clean = judgeTonePlay(tonePlay(256), {}, 256, 256);
    PlayJudged within = clean;
    judgeOurBlocks(within, ourBlocks(log));
    EXPECT_EQ(verdict(within), "");

    {
        const BlockWatch::Timed block(watch, hostTimeNanos(), nullptr, 256, 256, 48000.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    watch.tell(&watch);
    Log::setCapture({});
    const OurBlocks blocks = ourBlocks(log);
    EXPECT_GE(blocks.longestMs, 16.0) << log;
    EXPECT_NEAR(blocks.periodMs, 256.0 / 48, 0.01) << log;
    EXPECT_EQ(blocks.frames, 256u) << log;
    ASSERT_EQ(blocks.over.size(), 1u) << log;
    // Told as it ended, on the clock the recorder tells its xruns by.
    const auto now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    EXPECT_LE(blocks.over[0].endMicros, now);
    EXPECT_GT(blocks.over[0].endMicros + 10000000, now);
    EXPECT_EQ(watch.blocksOverPeriod(), 1u);
    EXPECT_NE(log.find("the longest block took "), std::string::npos) << log;
    // Three periods (the stall) fail a play where the host said nothing.
    PlayJudged stalled = clean;
    judgeOurBlocks(stalled, blocks);
    EXPECT_NE(verdict(stalled), "");

    // Timed to the end of the block's last engine block, which the engine
    // read for its load: 10 ms after the start is longer than the period
    // with no wait here. An end from before the start (no engine block
    // since) is none: the watch reads the clock itself.
    BlockWatch engine;
    std::atomic<uint64_t> engineEnd{0};
    {
        const uint64_t start = hostTimeNanos();
        engineEnd.store(start + 10'000'000);
        const BlockWatch::Timed block(engine, start, &engineEnd, 256, 256, 48000.0);
    }
    EXPECT_EQ(engine.blocksOverPeriod(), 1u);
    EXPECT_GE(engine.longestNs(), 10'000'000u);
    {
        const uint64_t start = hostTimeNanos();
        engineEnd.store(start - 1);
        const BlockWatch::Timed block(engine, start, &engineEnd, 256, 256, 48000.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    EXPECT_EQ(engine.blocksOverPeriod(), 2u);
    EXPECT_GE(engine.longestNs(), 16'000'000u);
}

// A block over the period against what JACK told: each row a block of
// the plug-in's (its length in periods of 256 frames), the xruns told
// (periods from its end) and whether it ran inside the recording.
TEST(OurBlocksInAPlay, AreThePlugInsWhereTheHostLostAPeriodThereOrWhenFarBeyond)
{
    const double period = 256.0 / 48;  // ms
    const uint64_t end = 50000000;     // us
    const struct Row {
        const char* what;
        double periods;
        std::vector<double> xrunsAfter;
        bool recorded;
        bool ours;
    } rows[] = {
        {"a little over, no xrun told: the machine's", 1.02, {}, true, false},
        {"half a period over, an xrun told while it ran", 1.5, {-0.5}, true, true},
        {"half a period over, an xrun told just after", 1.5, {2.5}, true, true},
        {"half a period over, an xrun told ten periods later", 1.5, {10}, true, false},
        {"half a period over, an xrun told long before", 1.5, {-6}, true, false},
        {"within a quarter period, an xrun told while it ran", 1.2, {-0.5}, true, false},
        {"twice the period, outside the recordings", 2.0, {}, false, false},
        {"three periods, the host telling of nothing", 3.0, {}, true, true},
        {"three periods, outside the recordings", 3.05, {}, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        OurBlocks blocks;
        blocks.over.push_back({end, r.periods * period, period, 256});
        HostSaid said;
        for (const double after : r.xrunsAfter)
            said.xrunMicros.push_back(static_cast<uint64_t>(static_cast<double>(end) + after * period * 1000.0));
        if (r.recorded)
            said.recorded.emplace_back(end - 3000000, end + 3000000);
        PlayJudged j;
        judgeOurBlocks(j, blocks, said);
        EXPECT_EQ(!verdict(j).empty(), r.ours) << verdict(j);
        EXPECT_EQ(j.machine.empty(), r.ours) << j.machine;
    }
}

}  // namespace
}  // namespace taviro::test
