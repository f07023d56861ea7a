#include "modules/midifilter/MIDITestSupport.h"
#include "modules/timing/MusicalPosition.h"
#include "modules/timing/SyncRecordCheck.h"
#include "modules/timing/SyncTransport.h"

#include <gtest/gtest.h>

#include <tuple>

#include <cmath>
#include <limits>

using namespace taviro;
using namespace taviro::test;

namespace {

struct TransportRig {
    explicit TransportRig(int sampleRate = 48000, int blockSize = 512) : context(sampleRate, blockSize)
    {
        transport.init(&context, context.getDSPInfo());
        follower.init(&context, context.getDSPInfo());
        transport.addListener(&follower);
        follower.setSyncSource(&transport);
    }
    const SyncInfo& block()
    {
        runBlock(context, transport);
        return *follower.getSyncInfo();
    }
    void set(int id, double v) { setAndTell(transport, id, v); }
    void osc(const char* method, OSCArgument a) { transport.handleOSCMessage(std::string("/modlet/x/") + method, {a}); }
    TestContext context;
    SyncTransport transport;
    SyncFollower follower;
};

struct TimeCase {
    double x;
    int numerator, denominator;
    const char* text;
    double barStart;
};

TEST(MusicalPosition, QuarterNotesBecomeBarsBeatsAndTicks)
{
    for (const TimeCase& c : {TimeCase{5.5, 4, 4, "2.02.060", 4.0}, TimeCase{5.5, 6, 8, "2.06.000", 3.0},
                              TimeCase{0.25, 4, 8, "1.01.030", 0.0}, TimeCase{1.999, 4, 4, "1.02.119", 0.0},
                              TimeCase{512.0, 4, 4, "129.01.000", 512.0}, TimeCase{9.0, 3, 4, "4.01.000", 9.0}}) {
        MusicalTime t;
        t.numerator = c.numerator;
        t.denominator = c.denominator;
        setMusicalTimePPQ(t, c.x);
        EXPECT_STREQ(t.text, c.text) << c.x;
        EXPECT_DOUBLE_EQ(t.barStartPpq, c.barStart) << c.x;
    }
    MusicalTime t;
    setMusicalTimePPQ(t, 3.0);
    for (double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        setMusicalTimePPQ(t, bad);
        EXPECT_STREQ(t.text, "1.04.000");
    }
    // Meters with a denominator up to 480 are used; a larger one, or a
    // zero, leaves the time as it was.
    for (const auto& [numerator, denominator, used] :
         {std::tuple{1, 480, true}, std::tuple{1, 481, false}, std::tuple{1, 1, true}, std::tuple{0, 4, false},
          std::tuple{1, 0, false}}) {
        SCOPED_TRACE(std::to_string(numerator) + "/" + std::to_string(denominator));
        MusicalTime m;
        setMusicalTimePPQ(m, 3.0);
        m.numerator = numerator;
        m.denominator = denominator;
        setMusicalTimePPQ(m, 0.0);
        EXPECT_STREQ(m.text, used ? "1.01.000" : "1.04.000");
    }
}

TEST(SyncTransport, StartsStoppedAt120In4Over4AndFirstPlaysFromZero)
{
    TransportRig rig;
    EXPECT_EQ(rig.transport.getTypeId(), "com.taviro.SyncTransport");
    EXPECT_TRUE(rig.transport.hasFlags(ModletFlags::syncSource));
    EXPECT_FALSE(rig.transport.hasFlags(ModletFlags::processingMode));
    EXPECT_FALSE(rig.transport.hasFlags(ModletFlags::presets));
    EXPECT_EQ(rig.transport.inText(), "1.01.000");
    EXPECT_EQ(rig.transport.outText(), "129.01.000");
    const SyncInfo& s = rig.block();
    EXPECT_EQ(s.playing, 0);
    EXPECT_DOUBLE_EQ(s.tempo, 120.0);
    EXPECT_EQ(s.timeSigNumerator, 4);
    EXPECT_EQ(s.timeSigDenominator, 4);
    EXPECT_STREQ(rig.transport.positionTime().text, "1.01.000");

    // At 120 BPM, 48 kHz and 512 samples a block moves 0.021333 quarter notes.
    rig.set(SyncTransport::play, 1);
    rig.block();
    EXPECT_DOUBLE_EQ(rig.transport.position(), 0.0);
    const SyncInfo& next = rig.block();
    EXPECT_EQ(next.playing, 1);
    EXPECT_NEAR(next.ppqPos, 512.0 / 48000.0 / 60.0 * 120.0, 1e-12);
    EXPECT_DOUBLE_EQ(next.samplePos, 512.0);
    EXPECT_NEAR(next.blockLengthPpq, 512.0 / 48000.0 * 2.0, 1e-12);
}

TEST(SyncTransport, AMeterChangedWhilePlayingStartsAtTheNextBarLine)
{
    TransportRig rig(48000, 512);
    rig.set(SyncTransport::bpm, 600.0);  // a bar every 19 blocks or so
    rig.set(SyncTransport::play, 1);
    while (rig.transport.position() < 2.5)
        rig.block();
    rig.set(SyncTransport::numerator, 2);  // 3/4
    double previous = 0.0;
    for (int i = 0; i < 200 && previous <= 9.0; ++i) {
        const SyncInfo& s = rig.block();
        if (s.ppqPos < 4.0) {
            EXPECT_EQ(s.timeSigNumerator, 4) << s.ppqPos;
            EXPECT_DOUBLE_EQ(s.barStartPos, 0.0) << s.ppqPos;
        } else {
            // Bars of three quarter notes, counted from 4.
            EXPECT_EQ(s.timeSigNumerator, 3) << s.ppqPos;
            EXPECT_DOUBLE_EQ(s.barStartPos, s.ppqPos < 7.0 ? 4.0 : 7.0) << s.ppqPos;
        }
        previous = s.ppqPos;
    }
    EXPECT_GT(previous, 9.0);
}

TEST(SyncTransport, AMeterChangedWhileStoppedAppliesAtOnce)
{
    TransportRig rig;
    rig.transport.locate(9.0);
    rig.block();
    rig.set(SyncTransport::numerator, 2);
    const SyncInfo& s = rig.block();
    EXPECT_STREQ(rig.transport.positionTime().text, "4.01.000");
    EXPECT_EQ(s.timeSigNumerator, 3);
    EXPECT_EQ(s.transportChanged, 0);
    EXPECT_EQ(rig.transport.outText(), "171.03.000");  // 512 quarter notes in 3/4
}

TEST(SyncTransport, LoopModeWrapsInTheBlockThatPassesTheOutPoint)
{
    TransportRig rig(48000, 512);
    rig.set(SyncTransport::inPPQ, 4.0);
    rig.set(SyncTransport::outPPQ, 8.0);
    rig.set(SyncTransport::loopMode, 1);
    rig.set(SyncTransport::bpm, 900.0);
    rig.set(SyncTransport::play, 1);
    rig.block();  // the pending start locate
    const SyncInfo& first = rig.block();
    EXPECT_NEAR(first.ppqPos, 4.0, 1e-9);  // moved up to the in point
    EXPECT_EQ(first.cycleActive, 1);
    double previous = first.ppqPos;
    bool wrapped = false;
    for (int i = 0; i < 100 && !wrapped; ++i) {
        const SyncInfo& s = rig.block();
        if (s.ppqPos < previous) {
            wrapped = true;
            EXPECT_NEAR(s.ppqPos, previous + s.blockLengthPpq - 4.0, 1e-9);
            EXPECT_EQ(s.transportChanged, 0);
        }
        previous = s.ppqPos;
        EXPECT_LE(s.ppqPos, 8.0);
    }
    EXPECT_TRUE(wrapped);

    // With the in point equal to the out point the position never goes back.
    rig.set(SyncTransport::inPPQ, 8.0);
    for (int i = 0; i < 50; ++i) {
        const SyncInfo& s = rig.block();
        EXPECT_GE(s.ppqPos, previous);
        previous = s.ppqPos;
    }
}

TEST(SyncTransport, BarMovesAndJumps)
{
    TransportRig rig;
    rig.transport.locate(3.0);
    rig.block();
    rig.set(SyncTransport::rewind, 1);
    rig.block();
    EXPECT_DOUBLE_EQ(rig.transport.position(), 3.0);
    bool b = true;
    rig.transport.getParameter(SyncTransport::rewind)->getValue(b);
    EXPECT_FALSE(b);
    rig.transport.locate(5.0);
    rig.block();
    rig.set(SyncTransport::rewind, 1);
    rig.block();
    EXPECT_DOUBLE_EQ(rig.transport.position(), 1.0);
    rig.set(SyncTransport::fastForward, 1);
    rig.block();
    EXPECT_DOUBLE_EQ(rig.transport.position(), 5.0);

    // While playing, moves wait for the next block and recompute the samples.
    rig.set(SyncTransport::play, 1);
    rig.block();
    rig.block();
    rig.set(SyncTransport::fastForward, 1);
    const double before = rig.transport.position();
    const SyncInfo& s = rig.block();
    EXPECT_DOUBLE_EQ(s.ppqPos, before + 4.0);
    EXPECT_DOUBLE_EQ(s.samplePos, s.ppqPos * 48000.0 * 60.0 / 120.0);
    EXPECT_EQ(s.transportChanged, 1);
    EXPECT_EQ(rig.block().transportChanged, 0);

    // position_set moves at once and keeps the sample count.
    const double samples = rig.block().samplePos;
    rig.osc("position_set", OSCArgument::fromFloat(20.0f));
    const SyncInfo& moved = rig.block();
    EXPECT_DOUBLE_EQ(moved.ppqPos, 20.0 + moved.blockLengthPpq);  // moved, then the block's advance
    EXPECT_DOUBLE_EQ(moved.samplePos, samples + 512.0);
    EXPECT_EQ(moved.transportChanged, 1);
    rig.set(SyncTransport::home, 1);
    const SyncInfo& home = rig.block();
    EXPECT_DOUBLE_EQ(home.ppqPos, 0.0);
    EXPECT_DOUBLE_EQ(home.samplePos, 0.0);
}

TEST(SyncTransport, InAndOutPointsKeepTheirOrder)
{
    TransportRig rig;
    rig.set(SyncTransport::inPPQ, 600.0);
    EXPECT_DOUBLE_EQ(rig.transport.outPosition(), 601.0);
    double v = 0;
    rig.transport.getParameter(SyncTransport::outPPQ)->getValue(v);
    EXPECT_DOUBLE_EQ(v, 601.0);
    rig.set(SyncTransport::inPPQ, 4.0);
    rig.set(SyncTransport::outPPQ, 0.5);
    EXPECT_DOUBLE_EQ(rig.transport.inPosition(), 0.0);

    LogCapture log;
    rig.osc("in_set", OSCArgument::fromString("2.02.060"));
    EXPECT_DOUBLE_EQ(rig.transport.inPosition(), 5.5);
    rig.osc("in_set", OSCArgument::fromString("2.05.000"));
    EXPECT_DOUBLE_EQ(rig.transport.inPosition(), 5.5);
    EXPECT_TRUE(log.contains("SyncTransport::setIn invalid music time:2.05.000"));
    OSCArgument integer;
    integer.intValue = 3;
    rig.osc("in_set", integer);
    EXPECT_DOUBLE_EQ(rig.transport.inPosition(), 5.5);
    double position = 0;
    rig.transport.setIn("", "-3", position, false);
    EXPECT_TRUE(log.contains("SyncTransport::setIn invalid ppq time:-3"));
    rig.transport.setOut("", "abc", position, false);
    EXPECT_TRUE(log.contains("SyncTransport::setOut invalid ppq time *abc*"));
}

TEST(SyncTransport, EachTransportChangeIsReportedForOneBlock)
{
    TransportRig rig;
    rig.block();
    auto changedOnce = [&rig](const std::function<void()>& change) {
        change();
        const int first = rig.block().transportChanged;
        const int second = rig.block().transportChanged;
        return first == 1 && second == 0;
    };
    EXPECT_TRUE(changedOnce([&] { rig.set(SyncTransport::play, 1); }));
    EXPECT_TRUE(changedOnce([&] { rig.set(SyncTransport::loopMode, 1); }));
    EXPECT_TRUE(changedOnce([&] { rig.set(SyncTransport::outPPQ, 300.0); }));
    EXPECT_TRUE(changedOnce([&] { rig.transport.locate(2.0); }));
    EXPECT_TRUE(changedOnce([&] { rig.osc("position_set", OSCArgument::fromString("3.01.000")); }));
    EXPECT_TRUE(changedOnce([&] { rig.set(SyncTransport::loopMode, 0); }));
    EXPECT_TRUE(changedOnce([&] { rig.set(SyncTransport::play, 0); }));
}

TEST(SyncTransport, HostileSettingsKeepTheRecordConsistent)
{
    TransportRig rig(8000, 4096);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double v : {nan, std::numeric_limits<double>::infinity(), -1e300, 1e300}) {
        for (int id : {SyncTransport::bpm, SyncTransport::numerator, SyncTransport::denominator, SyncTransport::inPPQ,
                       SyncTransport::outPPQ})
            rig.set(id, v);
        rig.transport.locate(v);
        rig.set(SyncTransport::play, 1);
        rig.set(SyncTransport::loopMode, 1);
        for (int i = 0; i < 20; ++i) {
            const SyncInfo& s = rig.block();
            ASSERT_TRUE(std::isfinite(s.ppqPos));
            ASSERT_TRUE(std::isfinite(s.tempo));
            ASSERT_GE(s.timeSigNumerator, 1);
            ASSERT_GE(s.timeSigDenominator, 1);
        }
    }
}

TEST(SyncTransportLayout, SurvivesSaveLoadSave)
{
    expectLayoutRoundTrip("com.taviro.SyncTransport", [](Modlet& m) {
        setAndTell(m, SyncTransport::bpm, 97.5);
        setAndTell(m, SyncTransport::numerator, 6);
        setAndTell(m, SyncTransport::denominator, 3);
        setAndTell(m, SyncTransport::loopMode, 1);
        setAndTell(m, SyncTransport::outPPQ, 64.0);
        setAndTell(m, SyncTransport::inPPQ, 16.0);
    });
}

struct RecordCase {
    const char* name;
    std::function<void(SyncInfo&)> change;
    int code;
};

TEST(SyncRecordCheck, APlayingRecordThatCannotBeRightIsResetWithItsCode)
{
    for (const RecordCase& c :
         {RecordCase{"consistent", [](SyncInfo&) {}, 0}, RecordCase{"tempo", [](SyncInfo& s) { s.tempo = 0; }, 3},
          RecordCase{"numerator", [](SyncInfo& s) { s.timeSigNumerator = 0; }, 5},
          RecordCase{"denominator", [](SyncInfo& s) { s.timeSigDenominator = 0; }, 6},
          RecordCase{"before the bar", [](SyncInfo& s) { s.barStartPos = 10.0; }, 7},
          RecordCase{"after the bar", [](SyncInfo& s) { s.ppqPos = 13.0; }, 8},
          RecordCase{"not a number", [](SyncInfo& s) { s.ppqPos = std::nan(""); }, 7},
          RecordCase{"cycle end", [](SyncInfo& s) { s.cycleEndPos = -1; }, 9},
          RecordCase{"cycle start", [](SyncInfo& s) { s.cycleStartPos = -1; }, 10}}) {
        SyncInfo s;
        s.playing = 1;
        s.tempo = 120.0;
        s.ppqPos = 9.5;
        s.barStartPos = 8.0;
        s.cycleActive = 1;
        s.cycleStartPos = 8.0;
        s.cycleEndPos = 16.0;
        c.change(s);
        LogCapture log;
        EXPECT_EQ(checkSyncRecord(s, 512, "Test", 48000.0), c.code) << c.name;
        if (c.code != 0) {
            EXPECT_TRUE(log.contains("Test: " + std::to_string(c.code) + " ppq:")) << c.name;
            EXPECT_EQ(s.playing, 0) << c.name;
            EXPECT_DOUBLE_EQ(s.tempo, 120.0) << c.name;
        } else {
            // 2.5 quarter notes to the bar line at 12, at 24000 samples a quarter.
            EXPECT_EQ(s.samplesToNextBar, 60000);
            EXPECT_DOUBLE_EQ(s.barLength, 4.0);
            EXPECT_NEAR(s.blockLengthPpq, 512.0 / 24000.0, 1e-12);
            EXPECT_EQ(s.barInBlock, 0);
            EXPECT_EQ(s.cycleActive, 1);
        }
    }
    SyncInfo s;
    s.cycleActive = 1;
    s.cycleStartPos = 8.0;
    s.cycleEndPos = 4.0;
    checkSyncRecord(s, 512, "Test", 48000.0);
    EXPECT_EQ(s.cycleActive, 0);
}

}  // namespace
