/*
 * Checks the plan that splitAtMIDIEvents makes for one block: runs of samples with the events
 * between them. The plan helper builds events at the given offsets, splits the block and turns the
 * segments into text, so a table row can hold a whole plan as one string. Other tests look at the
 * event copied into a segment, at the logged errors for offsets out of order or past the block,
 * and at the total length covered.
 */
#include "core/MIDISplit.h"

#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace taviro;
using taviro::test::LogCapture;

namespace {

MIDIEvent note(int32_t offset, uint8_t key = 60)
{
    MIDIEvent e;
    e.status = 0x90;
    e.data1 = key;
    e.data2 = 100;
    e.sampleOffset = offset;
    return e;
}

// "R<n>" for a run, "E<offset>" for an event.
std::string describe(const std::vector<MIDISegment>& plan)
{
    std::string out;
    for (const MIDISegment& s : plan) {
        if (!out.empty())
            out += ' ';
        if (s.kind == MIDISegment::eventKind)
            out += "E" + std::to_string(s.event.sampleOffset);
        else
            out += "R" + std::to_string(s.length);
    }
    return out;
}

std::string plan(const std::vector<int32_t>& offsets, uint64_t blockSize, uint32_t quantum = 1)
{
    std::vector<MIDIEvent> events;
    for (int32_t o : offsets)
        events.push_back(note(o));
    std::vector<MIDISegment> segments(3);  // stale content is cleared
    splitAtMIDIEvents(events, segments, blockSize, quantum);
    return describe(segments);
}

}  // namespace

TEST(SplitAtMIDIEvents, AlternatesRunsAndEvents)
{
    struct Case {
        std::vector<int32_t> offsets;
        uint64_t blockSize;
        uint32_t quantum;
        const char* expected;
    };
    // Offsets round down to a multiple of the quantum: 7 with 4 gives 4, 61 with 3 gives 60. No
    // zero run stands before an event at 0 or between two at one offset, but an empty block still
    // gives R0. A run is at most 999999999 long, so 2000000000 becomes two of those and a run of
    // 2.
    const Case cases[] = {
        {{}, 512, 1, "R512"},
        {{}, 0, 1, "R0"},
        {{0, 100}, 512, 1, "E0 R100 E100 R412"},
        {{100, 100}, 512, 1, "R100 E100 E100 R412"},
        {{512}, 512, 1, "R512 E512"},
        {{7}, 512, 4, "R4 E4 R508"},
        {{61}, 512, 3, "R60 E60 R452"},
        {{3, 5}, 64, 2, "R2 E2 R2 E4 R60"},
        {{}, 2000000000ull, 1, "R999999999 R999999999 R2"},
        {{}, 1999999998ull, 1, "R999999999 R999999999"},
        {{}, 999999999ull, 1, "R999999999"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plan(c.offsets, c.blockSize, c.quantum), c.expected) << c.expected;
}

TEST(SplitAtMIDIEvents, EventsAreCopiedWithTheQuantizedOffset)
{
    std::vector<MIDIEvent> events{note(9, 64)};
    std::vector<MIDISegment> segments;
    splitAtMIDIEvents(events, segments, 32, 4);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[1].event.data1, 64);
    EXPECT_EQ(segments[1].event.status, 0x90);
    EXPECT_EQ(segments[1].event.sampleOffset, 8);
    EXPECT_EQ(segments[1].length, 0);
    EXPECT_EQ(segments[0].event.status, 0);
}

TEST(SplitAtMIDIEvents, BadlySortedEventsStopThePlan)
{
    LogCapture log;
    // The event at 200 ends the plan: neither it, nor 400, nor a closing run follows, so only 300
    // of the 512 samples are covered.
    EXPECT_EQ(plan({300, 200, 400}, 512), "R300 E300");
    EXPECT_TRUE(log.contains("E:"));
    EXPECT_TRUE(log.contains("badly sorted MIDI Events case #1 from 300 to 200"));
}

TEST(SplitAtMIDIEvents, APlanNeverCoversMoreThanTheBlock)
{
    LogCapture log;
    // 700 is pulled back to the block's end at 512, which leaves a run of 512 - 10 = 502 before
    // it.
    const std::string p = plan({10, 700}, 512);
    EXPECT_TRUE(log.contains("badly sorted MIDI Events case #2 bs 512"));
    std::vector<MIDIEvent> events{note(10), note(700), note(-5)};
    std::vector<MIDISegment> segments;
    splitAtMIDIEvents(events, segments, 512, 1);
    int64_t covered = 0;
    for (const MIDISegment& s : segments)
        covered += s.length;
    EXPECT_LE(covered, 512);
    EXPECT_EQ(p, "R10 E10 R502 E512");
}
