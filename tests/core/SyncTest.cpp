#include "core/Sync.h"

#include "CoreTestFakes.h"
#include "core/ModletGroup.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace taviro;
using namespace taviro::test;

namespace {

HostTimeInfo host(double ppq, int32_t flags, int32_t numerator = 4, int32_t denominator = 4, double barStart = 0.0)
{
    HostTimeInfo h;
    h.samplePos = 1024.0;
    h.sampleRate = 48000.0;
    h.ppqPos = ppq;
    h.barStartPos = barStart;
    h.timeSigNumerator = numerator;
    h.timeSigDenominator = denominator;
    h.flags = flags | HostTimeInfo::ppqPosValid | HostTimeInfo::timeSigValid;
    return h;
}

SyncInfo convert(const HostTimeInfo& h, bool& warned)
{
    SyncInfo out;
    hostTimeToSyncInfo(h, out, warned);
    return out;
}

class TestSource : public SyncSource {
public:
    explicit TestSource(std::string name) : name_(std::move(name)) {}
    std::string getSyncSourceName() const override { return name_; }

private:
    std::string name_;
};

class Follower : public SyncListener {};

class RecordingSourceListener : public SyncSourceListener {
public:
    void syncSourceAdded(SyncSource* s) override { added.push_back(s); }
    void syncSourceRemoved(SyncSource* s) override { removed.push_back(s); }
    std::vector<SyncSource*> added, removed;
};

void follow(SyncListener& listener, SyncSource& source)
{
    listener.setSyncSource(&source);
    source.addListener(&listener);
}

}  // namespace

// A host that sends no bars (Audacity sends none) is no fault: one
// information line for the flag's owner, and no error.
TEST(HostTimeToSyncInfo, ComputesTheBarStartWhenTheHostGivesNone)
{
    LogCapture log;
    bool warned = false;
    const SyncInfo s = convert(host(7.5, 0, 3, 4), warned);
    EXPECT_EQ(s.barStartPos, 6.0);
    EXPECT_EQ(s.timeSigNumerator, 3);
    EXPECT_EQ(s.samplePos, 1024.0);
    EXPECT_EQ(s.sampleRate, 48000.0);
    EXPECT_EQ(s.tempo, 120.0);  // tempo not marked valid
    EXPECT_TRUE(warned);
    EXPECT_EQ(log.count("kVstBarsValid NOT SET ! Compensating, but NO time signatures changes can occur"), 1u);
    convert(host(8.5, 0, 3, 4), warned);
    EXPECT_EQ(log.count("I:"), 1u);
    EXPECT_EQ(log.count("E:"), 0u);
}

// Bars that do not hold the position are the host's (or a signature it
// did not send, a 5/4 bar read as 4/4): corrected and told once as
// information, not as an error.
TEST(HostTimeToSyncInfo, CorrectsAWrongHostBarStartAndWarnsOnce)
{
    LogCapture log;
    bool warned = false;
    SyncInfo s = convert(host(13.0, HostTimeInfo::barsValid, 4, 4, 8.0), warned);
    EXPECT_EQ(s.barStartPos, 12.0);
    EXPECT_EQ(log.count("kVstBarsValid is set but its NOT RIGHT!"), 1u);
    EXPECT_EQ(log.count("in more details, sync->ppqPos:13 and sync->barStartPos:8"), 1u);
    s = convert(host(21.0, HostTimeInfo::barsValid, 4, 4, 8.0), warned);
    EXPECT_EQ(s.barStartPos, 20.0);
    EXPECT_EQ(log.count("I:"), 2u);

    // A position before the reported bar start has lines of its own.
    bool fresh = false;
    s = convert(host(3.0, HostTimeInfo::barsValid, 4, 4, 8.0), fresh);
    EXPECT_EQ(s.barStartPos, 0.0);
    EXPECT_EQ(log.count("2 -kVstBarsValid is set but its NOT RIGHT!"), 1u);
    EXPECT_EQ(log.count("2- in more details, sync->ppqPos:3 and sync->barStartPos:8"), 1u);
    EXPECT_EQ(log.count("I:"), 4u);
    EXPECT_EQ(log.count("E:"), 0u);
}

TEST(HostTimeToSyncInfo, KeepsAHostBarStartThatHoldsThePosition)
{
    LogCapture log;
    bool warned = false;
    EXPECT_EQ(convert(host(12.0, HostTimeInfo::barsValid, 4, 4, 12.0), warned).barStartPos, 12.0);
    EXPECT_EQ(convert(host(16.0, HostTimeInfo::barsValid, 4, 4, 12.0), warned).barStartPos, 12.0);
    // After a change to 7/8 the host's bar start (not a multiple of the new bar) stays.
    EXPECT_EQ(convert(host(13.0, HostTimeInfo::barsValid, 7, 8, 10.0), warned).barStartPos, 10.0);
    EXPECT_FALSE(warned);
    EXPECT_EQ(log.count("E:"), 0u);
}

TEST(HostTimeToSyncInfo, CopiesOnlyWhatTheHostMarksValid)
{
    bool warned = true;
    HostTimeInfo h = host(4.0, 0);
    h.flags = HostTimeInfo::transportPlaying | HostTimeInfo::transportCycleActive;
    h.nanoSeconds = 5.0;
    h.tempo = 90.0;
    h.cycleStartPos = 1.0;
    h.cycleEndPos = 9.0;
    h.smpteOffset = 3;
    h.samplesToNextClock = 17;
    SyncInfo s = convert(h, warned);
    EXPECT_EQ(s.ppqPos, 0.0);
    EXPECT_EQ(s.tempo, 120.0);
    EXPECT_EQ(s.nanoSeconds, 0.0);
    EXPECT_EQ(s.cycleEndPos, 0.0);
    EXPECT_EQ(s.smpteOffset, 0);
    EXPECT_EQ(s.samplesToNextClock, 0);
    EXPECT_EQ(s.timeSigNumerator, 4);
    EXPECT_EQ(s.playing, 1);
    EXPECT_EQ(s.cycleActive, 1);
    EXPECT_EQ(s.transportChanged, 0);

    h.flags = HostTimeInfo::nanosValid | HostTimeInfo::tempoValid | HostTimeInfo::cyclePosValid |
              HostTimeInfo::smpteValid | HostTimeInfo::clockValid | HostTimeInfo::transportChanged;
    s = convert(h, warned);
    EXPECT_EQ(s.nanoSeconds, 5.0);
    EXPECT_EQ(s.tempo, 90.0);
    EXPECT_EQ(s.cycleStartPos, 1.0);
    EXPECT_EQ(s.cycleEndPos, 9.0);
    EXPECT_EQ(s.smpteOffset, 3);
    EXPECT_EQ(s.samplesToNextClock, 17);
    EXPECT_EQ(s.playing, 0);
    EXPECT_EQ(s.transportChanged, 1);
}

TEST(HostTimeToSyncInfo, GarbageFromTheHostNeverDividesByZeroOrOverflows)
{
    bool warned = true;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const HostTimeInfo cases[] = {
        host(5.0, 0, 0, 0),         host(5.0, 0, 4, -2),        host(5.0, 0, -3, 4),
        host(1e300, 0, 4, 4),       host(-1e300, 0, 4, 4),      host(nan, 0, 4, 4),
        host(inf, HostTimeInfo::barsValid, 4, 4, inf),          host(5.0, HostTimeInfo::barsValid, 4, 4, nan),
        host(5.0, 0, 1, 1 << 30),   host(1e18, 0, 7, 64),
    };
    for (const HostTimeInfo& h : cases) {
        const SyncInfo s = convert(h, warned);
        EXPECT_GT(s.timeSigNumerator, 0);
        EXPECT_GT(s.timeSigDenominator, 0);
        EXPECT_TRUE(std::isfinite(s.ppqPos));
        EXPECT_TRUE(std::isfinite(s.barStartPos));
    }
    // A record that was not reset first still divides safely.
    SyncInfo dirty;
    dirty.timeSigDenominator = 0;
    HostTimeInfo noSignature = host(9.0, 0);
    noSignature.flags = HostTimeInfo::ppqPosValid;
    hostTimeToSyncInfo(noSignature, dirty, warned);
    EXPECT_EQ(dirty.barStartPos, 8.0);
}

TEST(SyncSource, PublishesItsRecordToListenersAndThroughRelayingGroups)
{
    TestContext context;
    TestSource transport("Host");
    ModletGroup group(nullptr);
    group.init(&context, context.dsp.get());
    ParameterModule inner;
    Follower direct;
    follow(group, transport);
    follow(direct, transport);
    follow(inner, group);
    transport.addListener(&direct);  // twice: kept once
    EXPECT_EQ(transport.listenerCount(), 2u);
    EXPECT_EQ(direct.getSyncInfo(), nullptr);  // joined, but nothing published yet

    transport.getInfo().tempo = 133.0;
    transport.updateListeners();
    EXPECT_EQ(direct.getSyncInfo(), &transport.getInfo());
    EXPECT_EQ(group.getSyncInfo(), &transport.getInfo());
    EXPECT_EQ(inner.getSyncInfo(), &transport.getInfo());
    EXPECT_EQ(inner.getSyncInfo()->tempo, 133.0);

    // A group that follows a source does not publish its own record.
    group.updateListeners();
    EXPECT_EQ(inner.getSyncInfo(), &transport.getInfo());

    // Once the group follows nothing, its modules read nothing.
    group.setSyncSource(nullptr);
    EXPECT_EQ(transport.listenerCount(), 1u);
    group.updateListeners();
    EXPECT_EQ(inner.getSyncInfo(), nullptr);
    EXPECT_EQ(inner.getSyncSource(), &group);
    inner.setSyncSource(nullptr);
}

TEST(SyncSource, ADestroyedSourceLeavesNoPointerToItsRecord)
{
    TestContext context;
    Follower direct;
    ModletGroup group(nullptr);
    group.init(&context, context.dsp.get());
    ParameterModule inner;
    follow(inner, group);
    {
        TestSource transport("Host");
        follow(direct, transport);
        follow(group, transport);
        transport.updateListeners();
        ASSERT_EQ(inner.getSyncInfo(), &transport.getInfo());
    }
    EXPECT_EQ(direct.getSyncSource(), nullptr);
    EXPECT_EQ(direct.getSyncInfo(), nullptr);
    EXPECT_EQ(group.getSyncSource(), nullptr);
    EXPECT_EQ(inner.getSyncInfo(), nullptr);
    inner.setSyncSource(nullptr);
}

TEST(SyncSource, ListenersLeaveOnSwitchAndDestruction)
{
    TestSource a("A"), b("B");
    EXPECT_EQ(b.getSerial(), a.getSerial() + 1);
    {
        Follower f;
        follow(f, a);
        EXPECT_EQ(a.listenerCount(), 1u);
        follow(f, b);
        EXPECT_EQ(a.listenerCount(), 0u);
        EXPECT_EQ(b.listenerCount(), 1u);
    }
    EXPECT_EQ(b.listenerCount(), 0u);
    a.addListener(nullptr);
    EXPECT_EQ(a.listenerCount(), 0u);
}

// A layout's sources are numbered by their manager in the order they join,
// from 0 again once it is empty: the same layout opened again, or in
// another instance, shows the same numbers.
TEST(SyncSourceManager, NumbersItsSourcesInJoiningOrderAndStartsAgainWhenEmpty)
{
    SyncSourceManager first, second;
    TestSource a("A"), b("B"), c("C");
    first.addSyncSource(&a, nullptr);
    first.addSyncSource(&b, nullptr);
    second.addSyncSource(&c, nullptr);
    EXPECT_EQ(a.getSerial(), 0);
    EXPECT_EQ(b.getSerial(), 1);
    EXPECT_EQ(c.getSerial(), 0) << "another instance counts its own";

    first.removeSyncSource(&a);
    first.addSyncSource(&a, nullptr);
    EXPECT_EQ(a.getSerial(), 2) << "numbers are not reused while others remain";
    first.removeSyncSource(&a);
    first.removeSyncSource(&b);
    first.addSyncSource(&b, nullptr);
    first.addSyncSource(&a, nullptr);
    EXPECT_EQ(b.getSerial(), 0);
    EXPECT_EQ(a.getSerial(), 1);
    first.removeSyncSource(&a);
    first.removeSyncSource(&b);
    second.removeSyncSource(&c);
}

TEST(SyncSourceManager, TellsSourceListenersOfEachChangeOnce)
{
    SyncSourceManager manager;
    RecordingSourceListener first, second;
    manager.addSyncSourceListener(&first);
    manager.addSyncSourceListener(nullptr);
    manager.addSyncSourceListener(&second);
    TestSource a("A"), b("B");
    manager.addSyncSource(&a, nullptr);
    manager.addSyncSource(&a, nullptr);
    manager.addSyncSource(&b, nullptr);
    std::vector<SyncSource*> listed;
    manager.getSyncSources(listed);
    EXPECT_EQ(listed, (std::vector<SyncSource*>{&a, &b}));
    EXPECT_EQ(first.added, (std::vector<SyncSource*>{&a, &b}));

    manager.removeSyncSource(&a);
    manager.removeSyncSource(&a);
    EXPECT_EQ(first.removed, (std::vector<SyncSource*>{&a}));
    EXPECT_EQ(second.removed, (std::vector<SyncSource*>{&a}));
    EXPECT_FALSE(manager.hasSyncSource(&a));
    EXPECT_TRUE(manager.hasSyncSource(&b));
}

namespace {
// A module that follows one source and publishes a record of its own, as a
// sequencer following the host does; it notes what it read when it stepped.
class RelayingModule : public ParameterModule, public SyncSource {
public:
    RelayingModule() { setOwner(this); }
    std::string getSyncSourceName() const override { return "Relay"; }
    void updateListeners() override
    {
        const SyncInfo* read = getSyncInfo();
        readTempo.push_back(read ? read->tempo : -1.0);
        SyncSource::updateListeners();
    }
    std::vector<double> readTempo;
};
}  // namespace

TEST(SyncSourceManager, AFollowerThatJoinedFirstReadsItsSourceInTheFirstBlock)
{
    SyncSourceManager manager;
    TestSource host("Host");
    RelayingModule relay, unrelated;
    follow(relay, host);
    manager.addSyncSource(&relay, &relay);  // joins before the source it follows
    manager.addSyncSource(&unrelated, nullptr);
    manager.addSyncSource(&host, nullptr);

    host.getInfo().tempo = 90.0;
    manager.updateAll();
    host.getInfo().tempo = 91.0;
    manager.updateAll();
    EXPECT_EQ(relay.readTempo, (std::vector<double>{90.0, 91.0}));
    EXPECT_EQ(unrelated.readTempo, (std::vector<double>{-1.0, -1.0}));  // stepped once per block all the same

    // Leaving the list stops the ordering from reaching a source that is gone.
    manager.removeSyncSource(&host);
    manager.updateAll();
    EXPECT_EQ(relay.readTempo.size(), 3u);
    relay.setSyncSource(nullptr);
}

// The blocks read a listed source's owner without a lock: it comes with the
// listing, and a listed source keeps it (said in the log); once unlisted
// the source takes another.
TEST(SyncSourceManager, AListedSourceKeepsTheOwnerItWasListedWith)
{
    SyncSourceManager manager;
    RelayingModule first, second;
    manager.addSyncSource(&first, &first);
    EXPECT_EQ(first.getOwner(), &first);
    {
        LogCapture log;
        first.setOwner(&second);
        EXPECT_EQ(first.getOwner(), &first);
        EXPECT_EQ(log.count("E:"), 1u);
        EXPECT_TRUE(log.contains("Relay is listed already")) << (log.lines().empty() ? "" : log.lines().front());
        first.setOwner(&first);
        EXPECT_EQ(log.count("E:"), 1u) << "the owner it has is no change";
    }
    manager.addSyncSource(&first, &second);
    EXPECT_EQ(first.getOwner(), &first) << "listed again, it stays as it is";
    manager.removeSyncSource(&first);
    first.setOwner(&second);
    EXPECT_EQ(first.getOwner(), &second);

    // A source without an owner takes the one it is listed with; one
    // listed without an owner keeps its own.
    TestSource plain("Plain"), owned("Owned");
    owned.setOwner(&second);
    manager.addSyncSource(&plain, &first);
    manager.addSyncSource(&owned, nullptr);
    EXPECT_EQ(plain.getOwner(), &first);
    EXPECT_EQ(owned.getOwner(), &second);
    manager.removeSyncSource(&plain);
    manager.removeSyncSource(&owned);
}

TEST(HostTransportContinuity, OnlyARealChangeOfAHostTransportCounts)
{
    // 120 beats per minute at 48 kHz in blocks of 512: 0.02133 quarter
    // notes a block. The host reports each block's position rounded down
    // to 1/960 of a beat and sets the changed flag as each step says.
    constexpr int block = 512;
    constexpr double advance = block * 2.0 / 48000.0;
    struct Step {
        const char* what;
        double truePpq;
        bool playing, hostFlag;
        bool changed;  // what followers see
    };
    const Step steps[] = {
        {"the first block keeps the host's flag", 0.0, true, true, true},
        {"flag on an unchanged transport", advance, true, true, false},
        {"again", 2 * advance, true, true, false},
        {"a relocation", 8.0, true, true, true},
        {"continues from there", 8.0 + advance, true, true, false},
        {"a jump the host does not flag stays unflagged", 2.0, true, false, false},
        {"stopping", 2.0, false, true, true},
        {"stopped, flag each block", 2.0, false, true, false},
        {"starting", 2.0, true, true, true},
    };
    HostTransportContinuity continuity;
    bool warned = false;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        HostTimeInfo h = host(std::floor(s.truePpq * 960.0) / 960.0,
                              (s.playing ? HostTimeInfo::transportPlaying : 0) |
                                  (s.hostFlag ? HostTimeInfo::transportChanged : 0) | HostTimeInfo::tempoValid |
                                  HostTimeInfo::barsValid,
                              4, 4, std::floor(s.truePpq / 4.0) * 4.0);
        h.tempo = 120.0;
        SyncInfo info = convert(h, warned);
        continuity.settle(info, block, 48000.0);
        EXPECT_EQ(info.transportChanged != 0, s.changed);
        // A continued position is the true one, not the host's rounding; a
        // changed one is the host's.
        EXPECT_NEAR(info.ppqPos, s.changed ? h.ppqPos : s.truePpq, 1e-9);
        EXPECT_LE(info.barStartPos, info.ppqPos);
        EXPECT_LT(info.ppqPos, info.barStartPos + 4.0);
    }
}

namespace {

// A host that reports a true position rounded to its grid of ticks a beat
// (down, or to the nearest tick), with the changed flag in every answer
// while it plays, and its bar start worked from the rounded position.
struct GridHost {
    int ticksPerBeat;
    bool nearest;
    HostTimeInfo report(double truePpq, bool playing) const
    {
        const double scaled = truePpq * ticksPerBeat;
        const double ppq = (nearest ? std::round(scaled) : std::floor(scaled)) / ticksPerBeat;
        HostTimeInfo h = host(ppq,
                              (playing ? HostTimeInfo::transportPlaying | HostTimeInfo::transportChanged : 0) |
                                  HostTimeInfo::tempoValid | HostTimeInfo::barsValid,
                              4, 4, std::floor(ppq / 4.0) * 4.0);
        h.tempo = 97.3;
        return h;
    }
};

}  // namespace

TEST(HostTransportContinuity, AnyHostGridUpToA96thOfABeatReadsAsOneUnbrokenTransport)
{
    // 97.3 beats a minute at 48 kHz in blocks of 512: no block starts on a
    // tick of any grid, and ten beats (two and a half bars) go by.
    constexpr int block = 512;
    constexpr double advance = block * 97.3 / 60.0 / 48000.0;
    for (const int grid : {96, 192, 384, 480, 960}) {
        for (const bool nearest : {false, true}) {
            SCOPED_TRACE(std::to_string(grid) + (nearest ? " ticks a beat, to the nearest" : " ticks a beat, down"));
            const GridHost gridHost{grid, nearest};
            HostTransportContinuity continuity;
            bool warned = false;
            int changes = 0;
            for (int k = 0; k < 600; ++k) {
                const double truePpq = k * advance;
                SyncInfo info = convert(gridHost.report(truePpq, true), warned);
                continuity.settle(info, block, 48000.0);
                changes += info.transportChanged;
                ASSERT_NEAR(info.ppqPos, truePpq, 1e-9) << "block " << k;
                ASSERT_EQ(info.barStartPos, std::floor(truePpq / 4.0) * 4.0) << "block " << k;
            }
            EXPECT_EQ(changes, 1);  // the start
        }
    }
}

TEST(HostTransportContinuity, PositionsDriftingFromTheReportedTempoStayWithinAStepOfTheHostsOwn)
{
    // The host's clock runs 0.05 % off the 97.3 beats a minute it reports
    // (a tempo rounded for the answer, a sample clock against a beat
    // clock): over 3000 blocks of 512 at 48 kHz its positions move 0.026
    // beats away from what the reported tempo gives, more than twice the
    // 96th of a beat a continued position may differ from the host's. The
    // transport reads as unbroken and never leaves the host by more than
    // that 96th, on every grid.
    constexpr int block = 512;
    constexpr double reported = block * 97.3 / 60.0 / 48000.0;
    for (const double drift : {1.0005, 0.9995}) {
        for (const int grid : {96, 384, 960}) {
            SCOPED_TRACE(std::to_string(grid) + " ticks a beat, clock " + std::to_string(drift));
            const GridHost gridHost{grid, false};
            HostTransportContinuity continuity;
            bool warned = false;
            int changes = 0;
            double furthest = 0.0;
            for (int k = 0; k < 3000; ++k) {
                const HostTimeInfo h = gridHost.report(k * reported * drift, true);
                SyncInfo info = convert(h, warned);
                continuity.settle(info, block, 48000.0);
                changes += info.transportChanged;
                furthest = std::max(furthest, std::fabs(info.ppqPos - h.ppqPos));
                ASSERT_LE(std::fabs(info.ppqPos - h.ppqPos), 1.0 / 96.0 + 1e-9) << "block " << k;
            }
            EXPECT_EQ(changes, 1);  // the start
            EXPECT_GT(furthest, 0.5 / 96.0) << "the drift reached the tolerance";
        }
    }
}

TEST(HostTransportContinuity, ARealJumpOnACoarseGridStillRestarts)
{
    // A host on 384 ticks a beat that flags every block: a locate, a loop
    // back and the smallest jump past the coarsest grid (two 96ths back)
    // each start the transport afresh from the host's position.
    constexpr int block = 512;
    constexpr double advance = block * 97.3 / 60.0 / 48000.0;
    const GridHost gridHost{384, false};
    struct Step {
        const char* what;
        double truePpq;
        bool changed;
    };
    const Step steps[] = {
        {"the start", 0.0, true},
        {"plays on", advance, false},
        {"plays on again", 2 * advance, false},
        {"a locate", 32.25 + 0.1 / 384.0, true},
        {"plays on from there", 32.25 + 0.1 / 384.0 + advance, false},
        {"a loop back", 4.0, true},
        {"plays on from the loop start", 4.0 + advance, false},
        {"two 96ths back", 4.0 + 2 * advance - 2.0 / 96.0, true},
    };
    HostTransportContinuity continuity;
    bool warned = false;
    double last = 0.0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const HostTimeInfo h = gridHost.report(s.truePpq, true);
        SyncInfo info = convert(h, warned);
        continuity.settle(info, block, 48000.0);
        EXPECT_EQ(info.transportChanged != 0, s.changed);
        // A restart takes the host's rounded position; playing on continues
        // the last position by the advance (the locate's rounding carries
        // over).
        EXPECT_NEAR(info.ppqPos, s.changed ? h.ppqPos : last + advance, 1e-12);
        last = info.ppqPos;
    }
}

TEST(HostTransportContinuity, APositionContinuedOntoABarLineGetsThatBarsStart)
{
    // 120 beats a minute at 48 kHz: 24000 frames are one beat exactly, 23975
    // frames 0.998958333 beats. The last block was reported at 7.0 (bar
    // start 4.0); this one as each row says.
    struct Row {
        const char* what;
        int lastFrames;
        double reportedPpq, reportedBarStart;
        double ppq, barStart;  // worked by hand
    };
    const Row rows[] = {
        {"lands on the bar line, reported just below it", 24000, 8.0 - 1.0 / 384.0, 4.0, 8.0, 8.0},
        {"lands on the bar line, reported on it", 24000, 8.0, 8.0, 8.0, 8.0},
        {"lands just below the bar line, reported on it", 23975, 8.0, 8.0, 7.998958333333333, 4.0},
        {"lands just below the bar line, reported below it", 23975, 8.0 - 1.0 / 384.0, 4.0, 7.998958333333333, 4.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        HostTransportContinuity continuity;
        bool warned = false;
        const int32_t flags = HostTimeInfo::transportPlaying | HostTimeInfo::transportChanged |
                              HostTimeInfo::tempoValid | HostTimeInfo::barsValid;
        HostTimeInfo last = host(7.0, flags, 4, 4, 4.0);
        last.tempo = 120.0;
        SyncInfo info = convert(last, warned);
        continuity.settle(info, r.lastFrames, 48000.0);
        HostTimeInfo now = host(r.reportedPpq, flags, 4, 4, r.reportedBarStart);
        now.tempo = 120.0;
        info = convert(now, warned);
        continuity.settle(info, 512, 48000.0);
        EXPECT_FALSE(info.transportChanged);
        EXPECT_NEAR(info.ppqPos, r.ppq, 1e-12);
        EXPECT_EQ(info.barStartPos, r.barStart);
    }
}

// A host that sends no position in beats and no bars while it plays (as
// Audacity answers: the tempo, the frames so far, playing): over twelve
// bars the position is the one the frames give, to the last bit whatever
// the block size, and the bar start follows it bar by bar. Before, the bar
// start stayed at the second bar (every later block was refused as a
// position past its bar, with an "E:" line each), and the position summed
// block by block came a sample early at bar lines in blocks of 256.
TEST(HostTransportContinuity, AHostThatSendsNoPositionPlaysOnFromItsFramesBarByBar)
{
    for (const int block : {256, 441, 8192}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        HostTransportContinuity continuity;
        bool warned = false;
        LogCapture log;
        for (long long frames = 0; frames < 12 * 88200; frames += block) {
            HostTimeInfo h;
            h.samplePos = static_cast<double>(frames);
            h.sampleRate = 44100.0;
            h.tempo = 120.0;
            h.timeSigNumerator = 4;
            h.timeSigDenominator = 4;
            h.flags = HostTimeInfo::tempoValid | HostTimeInfo::nanosValid | HostTimeInfo::transportPlaying;
            SyncInfo info = convert(h, warned);
            continuity.settle(info, block, 44100.0);
            const double ppq = static_cast<double>(frames) / 44100.0 * 2.0;  // as a host that sends it would
            ASSERT_EQ(info.ppqPos, ppq) << "frame " << frames;
            ASSERT_EQ(info.barStartPos, std::floor(ppq / 4.0) * 4.0) << "frame " << frames;
            ASSERT_EQ(info.transportChanged, 0) << "frame " << frames;
        }
        EXPECT_EQ(log.count("E:"), 0u);
    }
}

TEST(HostTransportContinuity, SlicesAnsweredWithTheirPeriodsStartPlayOnAndALocateStillRestarts)
{
    // A host that runs each period in slices of 256 frames and the rest,
    // answering every slice with the position of the period's start (on a
    // 960-tick grid, flagged each time): the slices continue each other at
    // every period; a locate and a loop back between periods still count.
    constexpr double perFrame = 120.0 / 60.0 / 48000.0;
    for (const int period : {384, 441, 1000}) {
        SCOPED_TRACE(std::to_string(period) + "-frame periods");
        const GridHost gridHost{960, false};
        HostTransportContinuity continuity;
        bool warned = false;
        int changes = 0;
        double periodStart = 0.0;
        for (int p = 0; p < 40; ++p) {
            const bool locate = p == 20 || p == 30;
            if (p == 20)
                periodStart = 64.0;
            else if (p == 30)
                periodStart = 8.0;
            double truePpq = periodStart;
            for (int done = 0; done < period;) {
                const int slice = std::min(256, period - done);
                HostTimeInfo h = gridHost.report(periodStart, true);
                h.tempo = 120.0;
                SyncInfo info = convert(h, warned);
                continuity.settle(info, slice, 48000.0);
                const bool first = done == 0;
                ASSERT_EQ(info.transportChanged != 0, (p == 0 || locate) && first) << "period " << p;
                ASSERT_NEAR(info.ppqPos, (p == 0 || locate) && first ? h.ppqPos : truePpq, 1e-3 / 960.0)
                    << "period " << p << ", frame " << done;
                changes += info.transportChanged;
                truePpq = info.ppqPos + slice * perFrame;
                done += slice;
            }
            periodStart = truePpq;
        }
        EXPECT_EQ(changes, 3);
    }
}
