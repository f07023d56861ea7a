#include "modules/midiconvert/ConvertTestSupport.h"
#include "modules/midiconvert/MIDIMatrices.h"
#include "modules/midiconvert/MIDINoteCloser.h"
#include "modules/midiconvert/MIDIOutputSelector.h"
#include "modules/midiconvert/MIDISplitter.h"

#include <gtest/gtest.h>

#include <limits>

using namespace taviro;
using namespace taviro::test;

namespace {
int cellId(int n, int in, int out) { return in * n + out; }
}  // namespace

// Routing tables: which outputs receive each input's events for a set of
// cells, checked against the table itself.
TEST(MIDIMatrix, RoutesEveryInputToTheOutputsOfItsCells)
{
    struct Case {
        int size;
        std::vector<std::pair<int, int>> cells;
    };
    const Case cases[] = {{8, {}},
                          {8, {{0, 0}}},
                          {8, {{0, 1}, {0, 2}, {3, 1}}},
                          {8, {{7, 7}, {7, 0}, {0, 7}}},
                          {16, {{15, 0}, {2, 2}, {9, 15}}},
                          {32, {{31, 31}, {0, 31}}},
                          {64, {{63, 0}, {1, 63}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " x " << c.size << ", " << c.cells.size() << " cells");
        auto run = [&](auto& rig) {
            for (auto [i, o] : c.cells)
                setAndTell(rig.module, cellId(c.size, i, o), 1);
            std::vector<std::vector<MIDIEvent>> more;
            for (int i = 1; i < c.size; ++i)
                more.push_back({midi(0x90, static_cast<uint8_t>(i), 100, i % 64)});
            BlockResult r = rig.block({midi(0x90, 0, 100, 0)}, more);
            ASSERT_EQ(r.midi.size(), static_cast<size_t>(c.size));
            for (int o = 0; o < c.size; ++o) {
                std::vector<uint8_t> expected;
                for (int i = 0; i < c.size; ++i)
                    for (auto [ci, co] : c.cells)
                        if (ci == i && co == o)
                            expected.push_back(static_cast<uint8_t>(i));
                std::vector<uint8_t> got;
                for (const MIDIEvent& e : r.midi[static_cast<size_t>(o)])
                    got.push_back(e.data1);
                EXPECT_EQ(got, expected) << "output " << o + 1;
            }
        };
        if (c.size == 8) {
            Rig<MIDIMatrix> rig;
            EXPECT_EQ(rig.module.getTypeId(), "com.taviro.MIDIMatrix");
            EXPECT_EQ(rig.module.getParameter(64)->getName(), "Close MIDI Notes");
            EXPECT_EQ(rig.module.getParameter(65)->getName(), "Close Sustain Pedal");
            run(rig);
        } else {
            Rig<MIDIMatrix2> rig(44100, 64, c.size);
            EXPECT_EQ(rig.module.getTypeId(), "com.taviro.MIDIMatrix2_" + std::to_string(c.size));
            EXPECT_NE(rig.module.getParameter(c.size * c.size + 1), nullptr);
            run(rig);
        }
    }
}

TEST(MIDIMatrix, SwitchingACellOffClosesItsNotesAndPedalsOnItsOutput)
{
    Rig<MIDIMatrix> rig;
    setAndTell(rig.module, 64, 1);
    setAndTell(rig.module, 65, 1);
    setAndTell(rig.module, cellId(8, 0, 0), 1);
    setAndTell(rig.module, cellId(8, 0, 1), 1);
    rig.block({midi(0x93, 60, 100, 3), midi(0xB3, 64, 64, 4), midi(0xB5, 64, 63, 5)});
    setAndTell(rig.module, cellId(8, 0, 1), 0);
    BlockResult r = rig.block();
    EXPECT_TRUE(r.midi[0].empty());
    ASSERT_EQ(r.midi[1].size(), 2u);
    EXPECT_EQ(r.midi[1][0].status, 0x93);
    EXPECT_EQ(r.midi[1][0].data1, 60);
    EXPECT_EQ(r.midi[1][0].data2, 0);
    EXPECT_EQ(r.midi[1][1].status, 0xB3);
    EXPECT_EQ(r.midi[1][1].data1, 64);
    EXPECT_EQ(r.midi[1][1].data2, 0);
    EXPECT_TRUE(rig.block().midi[1].empty());
    // Output 1 still passes the note-off.
    r = rig.block({midi(0x83, 60, 0, 0)});
    ASSERT_EQ(r.midi[0].size(), 1u);
}

TEST(MIDIMatrix, NothingIsClosedForWhatWasNotTracked)
{
    Rig<MIDIMatrix> rig;
    setAndTell(rig.module, cellId(8, 0, 0), 1);
    rig.block({midi(0x90, 60, 100, 0), midi(0xB0, 64, 127, 0)});
    // Options switched on after the note and the pedal, or off and on again.
    setAndTell(rig.module, 64, 1);
    setAndTell(rig.module, 65, 1);
    rig.block({midi(0x90, 61, 100, 0)});
    setAndTell(rig.module, 64, 0);
    setAndTell(rig.module, 64, 1);
    setAndTell(rig.module, cellId(8, 0, 0), 0);
    EXPECT_TRUE(rig.block().midi[0].empty());
    // A change for all parameters at once closes nothing.
    setAndTell(rig.module, cellId(8, 0, 0), 1);
    rig.block({midi(0x90, 62, 100, 0)});
    rig.module.setParameter(rig.module.getParameter(cellId(8, 0, 0)), false);
    rig.module.parameterChanged(-1, nullptr);
    EXPECT_TRUE(rig.block().midi[0].empty());
}

TEST(MIDISplitter, ChannelModeRoutesByTheLowFourBits)
{
    Rig<MIDISplitter> rig;
    BlockResult r = rig.block({midi(0x94, 60, 100, 0), midi(0xF8, 0, 0, 1), midi(0xF0, 0, 0, 2)});
    EXPECT_EQ(r.midi[4].size(), 1u);
    EXPECT_EQ(r.midi[8].size(), 1u);
    EXPECT_EQ(r.midi[0].size(), 1u);
}

TEST(MIDISplitter, ProgramChangesSelectTheOutputAndCloseTheOneLeft)
{
    Rig<MIDISplitter> rig;
    setAndTell(rig.module, 0, 1);
    setAndTell(rig.module, 2, 1);
    rig.block({midi(0x90, 60, 100, 0), midi(0xB1, 64, 127, 1)});
    BlockResult r = rig.block({midi(0xC5, 3, 0, 100), midi(0x90, 62, 100, 101)});
    // The sustain release is at offset 0, so it comes first.
    ASSERT_EQ(r.midi[0].size(), 4u);
    EXPECT_EQ(r.midi[0][0].status, 0xB1);
    EXPECT_EQ(r.midi[0][0].data2, 0);
    EXPECT_EQ(r.midi[0][0].sampleOffset, 0);
    EXPECT_EQ(r.midi[0][1].status, 0xB5);
    EXPECT_EQ(r.midi[0][1].data1, 123);
    EXPECT_EQ(r.midi[0][2].data1, 120);
    EXPECT_TRUE(isNoteOffFor(r.midi[0][3], 60));
    EXPECT_EQ(r.midi[0][3].sampleOffset, 100);
    ASSERT_EQ(r.midi[3].size(), 1u);
    EXPECT_EQ(r.midi[3][0].data1, 62);
    // Program 20 is an ordinary event.
    r = rig.block({midi(0xC0, 20, 0, 0)});
    EXPECT_EQ(r.midi[3].size(), 1u);
    EXPECT_EQ(rig.module.currentOutput(), 3);
    // Leaving the mode forgets the tracked notes without output.
    setAndTell(rig.module, 0, 0);
    rig.block();
    EXPECT_EQ(rig.module.openNoteCount(), 0u);
}

TEST(MIDISplitter, OnlyProgramsZeroToFifteenSelectAnOutput)
{
    // Program p selects output p while there is one; the programs above
    // pass on as ordinary events to the output already chosen.
    struct Case {
        uint8_t program;
        int output;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {15, 15}, {16, 7}, {17, 7}, {127, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.program));
        Rig<MIDISplitter> rig;
        setAndTell(rig.module, 0, 1);
        rig.block({midi(0xC0, 7, 0, 0)});
        ASSERT_EQ(rig.module.currentOutput(), 7);
        BlockResult r = rig.block({midi(0xC2, c.program, 0, 3), midi(0x92, 64, 90, 4)});
        EXPECT_EQ(rig.module.currentOutput(), c.output);
        ASSERT_EQ(r.midi[static_cast<size_t>(c.output)].empty(), false);
        const MIDIEvent& last = r.midi[static_cast<size_t>(c.output)].back();
        EXPECT_EQ(last.status, 0x92);
        EXPECT_EQ(last.data1, 64);
        const bool passedOn = c.program >= 16;
        const auto& first = r.midi[static_cast<size_t>(c.output)].front();
        EXPECT_EQ(first.status == 0xC2 && first.data1 == c.program, passedOn);
    }
}

TEST(MIDISplitter, NoteModeGivesEachNoteAFreeOutput)
{
    Rig<MIDISplitter> rig;
    setAndTell(rig.module, 0, 2);
    BlockResult r = rig.block({midi(0x90, 60, 100, 0), midi(0x90, 64, 100, 1), midi(0x90, 67, 100, 2),
                               midi(0xB0, 7, 90, 3), midi(0xF8, 0, 0, 4)});
    for (int o = 0; o < 3; ++o) {
        ASSERT_EQ(r.midi[o].size(), 2u) << o;
        EXPECT_EQ(r.midi[o][0].status, 0x90 | o);
    }
    for (int o = 0; o < 16; ++o) {
        ASSERT_FALSE(r.midi[o].empty());
        EXPECT_EQ(r.midi[o].back().status, 0xB0 | o);
    }
    r = rig.block({midi(0x80, 64, 0, 0), midi(0x90, 70, 100, 1)});
    ASSERT_EQ(r.midi[1].size(), 2u);
    EXPECT_EQ(r.midi[1][0].status, 0x81);
    EXPECT_EQ(r.midi[1][1].data1, 70);
    // Sixteen held: a seventeenth and its note-off are dropped.
    std::vector<MIDIEvent> more;
    for (uint8_t n = 0; n < 13; ++n)
        more.push_back(midi(0x90, n, 100, 0));
    rig.block(more);
    r = rig.block({midi(0x90, 100, 100, 0), midi(0x80, 100, 0, 1)});
    for (const auto& out : r.midi)
        EXPECT_TRUE(out.empty());
}

// After a restart the held notes are ended; the restart block's own input
// still passes, so a note-off arriving in it is not lost.
TEST(MIDISplitter, RestartEndsHeldNotesAndKeepsTheBlocksInput)
{
    Rig<MIDISplitter> rig;
    setAndTell(rig.module, 0, 2);
    rig.block({midi(0x90, 60, 100, 0), midi(0x90, 62, 100, 0)});
    rig.module.start();
    BlockResult r = rig.block({midi(0x90, 65, 100, 5), midi(0x80, 65, 0, 9)});
    ASSERT_EQ(r.midi[0].size(), 3u);
    EXPECT_EQ(r.midi[0][0].status, 0x80);
    EXPECT_EQ(r.midi[0][0].data1, 60);
    EXPECT_EQ(r.midi[0][1].data1, 65);
    EXPECT_EQ(r.midi[0][2].data1, 65);
    ASSERT_EQ(r.midi[1].size(), 1u);
    EXPECT_EQ(r.midi[1][0].status, 0x81);
    EXPECT_EQ(r.midi[1][0].data1, 62);
}

TEST(MIDIOutputSelector, TheControlAtEachEventPicksItsOutput)
{
    Rig<MIDIOutputSelector> rig(44100, 256, 8u);
    EXPECT_EQ(rig.module.getTypeId(), "com.taviro.MIDIOutputSelector_8");
    EXPECT_EQ(rig.module.getChannels(0)[0].name, "Output to use [1, 8]");
    std::vector<float> control = step(256, 100, 1.9f, 2.0f);
    const float dropped[] = {0.0f, 0.5f, -1.0f, 9.0f, std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f};
    for (int k = 0; k < 7; ++k)
        control[static_cast<size_t>(200 + k)] = dropped[k];
    rig.setValues(0, control);
    std::vector<MIDIEvent> in{midi(0x90, 1, 1, 0), midi(0x90, 2, 1, 99), midi(0x90, 3, 1, 100)};
    for (int k = 0; k < 7; ++k)
        in.push_back(midi(0x90, 9, 1, 200 + k));
    BlockResult r = rig.block(in);
    ASSERT_EQ(r.midi[0].size(), 2u);
    ASSERT_EQ(r.midi[1].size(), 1u);
    EXPECT_EQ(r.midi[1][0].data1, 3);
    for (size_t o = 2; o < 8; ++o)
        EXPECT_TRUE(r.midi[o].empty());
}

TEST(MIDINoteCloser, ATriggerClosesTheNotesSoundingAtItsSample)
{
    Rig<MIDINoteCloser> rig(44100, 64);
    EXPECT_EQ(rig.module.getChannels(0)[0].name, "Send Notes Off Trigger");
    rig.setValues(0, std::vector<float>(64, 0.99f), 0.99f);
    rig.block({midi(0x90, 60, 100, 0), midi(0x90, 64, 100, 1), midi(0x99, 36, 100, 2)});
    rig.setValues(0, step(64, 40, 2.0f, 1.0f), 1.0f);
    BlockResult r = rig.block();
    ASSERT_EQ(r.midi[0].size(), 3u);
    EXPECT_EQ(r.midi[0][0].status, 0x90);
    EXPECT_EQ(r.midi[0][0].data1, 60);
    EXPECT_EQ(r.midi[0][1].data1, 64);
    EXPECT_EQ(r.midi[0][2].status, 0x99);
    for (const MIDIEvent& e : r.midi[0]) {
        EXPECT_EQ(e.sampleOffset, 40);
        EXPECT_EQ(e.data2, 0);
    }
    EXPECT_TRUE(rig.block().midi[0].empty());
}

// A note that starts after a trigger of the same block is not left
// hanging: it stays tracked, and the trigger still held at its sample
// closes it there; a later trigger closes what is still open.
TEST(MIDINoteCloser, NotesStartedAfterTheTriggerInTheBlockAreClosedToo)
{
    Rig<MIDINoteCloser> rig(44100, 64);
    std::vector<float> trigger(64, 0.0f);
    trigger[10] = 1.5f;
    rig.setValues(0, trigger);
    BlockResult r = rig.block({midi(0x90, 60, 100, 5), midi(0x90, 62, 100, 50)});
    ASSERT_EQ(r.midi[0].size(), 3u);
    EXPECT_TRUE(isNoteOffFor(r.midi[0][1], 60));
    EXPECT_EQ(r.midi[0][1].sampleOffset, 10);
    EXPECT_EQ(r.midi[0][2].data1, 62);
    EXPECT_EQ(rig.module.openNoteCount(), 1u);
    rig.setValues(0, step(64, 3, 0.0f, 1.0f), 1.0f);
    r = rig.block({midi(0x90, 63, 100, 20)});
    ASSERT_EQ(r.midi[0].size(), 3u);
    EXPECT_TRUE(isNoteOffFor(r.midi[0][0], 62));
    EXPECT_EQ(r.midi[0][0].sampleOffset, 3);
    EXPECT_EQ(r.midi[0][1].data1, 63);
    EXPECT_TRUE(isNoteOffFor(r.midi[0][2], 63));
    EXPECT_EQ(r.midi[0][2].sampleOffset, 20);
}
