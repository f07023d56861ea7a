#include "modules/midifilter/MIDITestSupport.h"
#include "modules/midifilter/NoteTransposers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace taviro;
using namespace taviro::test;

namespace {

struct TransposeRig {
    TransposeRig()
    {
        source.init(&context, context.getDSPInfo());
        module.init(&context, context.getDSPInfo());
        connect(source, 0, module, 0);
    }
    void set(int id, double value)
    {
        Parameter* p = module.getParameter(id);
        if (p->getType() == ParameterType::boolean)
            module.setParameter(p, value != 0.0);
        else
            module.setParameter(p, value);
        module.fireParameterUpdate(p, true);
    }
    std::vector<MIDIEvent> send(const std::vector<MIDIEvent>& events)
    {
        source.script = events;
        return runBlock(context, module).midi[0];
    }
    TestContext context{44100, 64};
    MIDISource source;
    MIDITranspose module;
};

struct MoveCase {
    const char* name;
    double note, detune, velocity;
    bool noteWrap, velocityWrap;
    MIDIEvent in;
    int outNote;  // -1: dropped
    float outDetune;
    int outVelocity;
};

class TransposeMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(TransposeMoves, NoteOnAndItsNoteOffGoOutMovedTheSameWay)
{
    const MoveCase& c = GetParam();
    TransposeRig rig;
    rig.set(0, c.note);
    rig.set(1, c.detune);
    rig.set(2, c.noteWrap);
    rig.set(3, c.velocity);
    rig.set(4, c.velocityWrap);
    const std::vector<MIDIEvent> on = rig.send({c.in});
    MIDIEvent off = c.in;
    off.status = static_cast<uint8_t>(0x80 | (c.in.status & 0x0F));
    off.data2 = 64;
    // Offsets changed while the note is held do not move its note-off.
    rig.set(0, 0);
    rig.set(1, 0);
    const std::vector<MIDIEvent> offs = rig.send({off});
    if (c.outNote < 0) {
        EXPECT_TRUE(on.empty());
        EXPECT_TRUE(offs.empty());
    } else {
        ASSERT_EQ(on.size(), 1u);
        EXPECT_EQ(on[0].data1, c.outNote);
        EXPECT_FLOAT_EQ(on[0].detune, c.outDetune);
        EXPECT_EQ(on[0].data2, c.outVelocity);
        ASSERT_EQ(offs.size(), 1u);
        EXPECT_EQ(offs[0].data1, c.outNote);
        EXPECT_FLOAT_EQ(offs[0].detune, c.outDetune);
        EXPECT_EQ(offs[0].data2, 64);
    }
    EXPECT_EQ(rig.module.rememberedNotes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Transposer, TransposeMoves,
    ::testing::Values(MoveCase{"OctaveUp", 12, 0, 0, true, false, midi(0x90, 60, 100), 72, 0.0f, 100},
                      MoveCase{"WrapsAboveTheTop", 10, 0, 0, true, false, midi(0x90, 120, 100), 2, 0.0f, 100},
                      MoveCase{"DropsAboveTheTopWithoutWrap", 10, 0, 0, false, false, midi(0x90, 120, 100), -1, 0, 0},
                      MoveCase{"WrapsBelowTheBottom", -10, 0, 0, true, false, midi(0x90, 5, 100), 123, 0.0f, 100},
                      MoveCase{"DetuneCarriesUp", 0, 30, 0, true, false, midi(0x90, 60, 100, 0, 30.0f), 61, -40.0f,
                               100},
                      MoveCase{"DetuneCarriesDown", 0, -30, 0, true, false, midi(0x90, 60, 100, 0, -30.0f), 59,
                               40.0f, 100},
                      MoveCase{"FiftyCentsStay", 0, 20, 0, true, false, midi(0x90, 60, 100, 0, 30.0f), 60, 50.0f,
                               100},
                      MoveCase{"VelocityClampsAtTheTop", 0, 0, 28, true, false, midi(0x90, 60, 100), 60, 0.0f, 127},
                      MoveCase{"WrappedVelocityZeroKeepsTheInput", 0, 0, 28, true, true, midi(0x90, 60, 100), 60,
                               0.0f, 100},
                      MoveCase{"VelocityClampsAtOne", 0, 0, -20, true, false, midi(0x90, 60, 10), 60, 0.0f, 1},
                      MoveCase{"VelocityWrapsBelowZero", 0, 0, -20, true, true, midi(0x90, 60, 10), 60, 0.0f, 118},
                      MoveCase{"ValuesOffTheRangeAreBounded", 1e9, std::numeric_limits<double>::quiet_NaN(), -1e9,
                               true, false, midi(0x90, 60, 100), 59, 0.0f, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoteTransposer, NotesWithoutMemoryMoveWithTheOffsetsInForce)
{
    TransposeRig rig;
    rig.set(0, 12);
    std::vector<MIDIEvent> out = rig.send({midi(0x80, 50, 33)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data1, 62);
    EXPECT_EQ(out[0].data2, 33);

    // Two note-ons before any note-off: the first mapping stays.
    rig.send({midi(0x90, 60, 100)});
    rig.set(0, 5);
    out = rig.send({midi(0x90, 60, 100)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data1, 65);
    out = rig.send({midi(0x80, 60, 0), midi(0x80, 60, 0)});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].data1, 72);
    EXPECT_EQ(out[1].data1, 65);
}

TEST(NoteTransposer, EachChannelKeepsItsOwnNotes)
{
    TransposeRig rig;
    rig.set(0, 12);
    rig.send({midi(0x90, 60, 100)});
    rig.set(0, 0);
    rig.send({midi(0x91, 60, 100)});
    const std::vector<MIDIEvent> out = rig.send({midi(0x81, 60, 0), midi(0x80, 60, 0)});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].data1, 60);
    EXPECT_EQ(out[1].data1, 72);
}

TEST(NoteTransposer, OtherMessagesPassUnchangedInOrder)
{
    TransposeRig rig;
    rig.set(0, 7);
    const std::vector<MIDIEvent> in{midi(0xC0, 5, 0, 1), midi(0xB0, 7, 100, 2), midi(0xE0, 0, 64, 3),
                                    midi(0xD0, 9, 0, 4), midi(0xA0, 60, 20, 5), midi(0xF8, 0, 0, 6)};
    const std::vector<MIDIEvent> out = rig.send(in);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(out[i].status, in[i].status);
        EXPECT_EQ(out[i].data1, in[i].data1);
        EXPECT_EQ(out[i].data2, in[i].data2);
        EXPECT_EQ(out[i].sampleOffset, in[i].sampleOffset);
    }
}

TEST(BasicNoteTransposer, OffsetsAreReadAtEachEventsSample)
{
    TestContext context(44100, 64);
    MIDISource source;
    ConstantSource note(12.9f), detune(80.0f), velocity(std::numeric_limits<float>::quiet_NaN());
    BasicMIDINoteTranspose module;
    for (Modlet* m : std::initializer_list<Modlet*>{&source, &note, &detune, &velocity, &module})
        m->init(&context, context.getDSPInfo());
    connect(note, 0, module, 0);
    connect(detune, 0, module, 1);
    connect(velocity, 0, module, 2);
    connect(source, 0, module, 3);
    EXPECT_EQ(module.getChannels(0)[0].name, "Note Number transpose in semitones [-127, 127]");
    EXPECT_EQ(module.getChannels(0)[1].name, "Detune transpose in cents [-50.0, 50.0]");
    EXPECT_EQ(module.getChannels(0)[2].name, "Velocity value transpose [-127, 127]");

    // Detune 80 counts as 50, plus the note's own 10: one note up, -40 cents.
    source.script = {midi(0x90, 60, 90, 10, 10.0f), midi(0x90, 40, 90, 5000)};
    std::vector<MIDIEvent> out = runBlock(context, module).midi[0];
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].data1, 73);
    EXPECT_FLOAT_EQ(out[0].detune, -40.0f);
    EXPECT_EQ(out[0].data2, 90);
    EXPECT_EQ(out[1].data1, 52);  // 40 + 12, its 50 cents kept

    note.value = -127.5f;
    detune.value = std::numeric_limits<float>::infinity();
    source.script = {midi(0x80, 60, 0, 3, 10.0f), midi(0x90, 100, 90)};
    out = runBlock(context, module).midi[0];
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].data1, 100 - 127 + 128);  // -127.5 counts as -127, then wraps
    EXPECT_FLOAT_EQ(out[0].detune, 0.0f);     // an infinite detune input counts as 0
    EXPECT_EQ(out[1].data1, 73);              // the note-off from the memory
}

}  // namespace
