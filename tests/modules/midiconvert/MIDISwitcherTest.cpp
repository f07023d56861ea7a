#include "modules/midiconvert/MIDISwitchers.h"
#include "modules/midifilter/MIDITestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace taviro;
using namespace taviro::test;

namespace {

template <class Switcher>
struct SwitchRig {
    template <class... A>
    explicit SwitchRig(A... a) : module(a...)
    {
        data.init(&context, context.getDSPInfo());
        control.init(&context, context.getDSPInfo());
        module.init(&context, context.getDSPInfo());
        connect(data, 0, module, 0);
        if (module.getChannels(0).size() > 1)
            connect(control, 0, module, 1);
    }
    BlockResult block(std::vector<MIDIEvent> events, std::vector<MIDIEvent> controls = {})
    {
        data.script = std::move(events);
        control.script = std::move(controls);
        BlockResult r = runBlock(context, module);
        for (const auto& out : r.midi)
            expectOrdered(out, context.getDSPInfo()->blockSize);
        return r;
    }
    double value(int id)
    {
        double v = -1.0;
        module.getParameter(id)->getValue(v);
        return v;
    }
    TestContext context{44100, 128};
    MIDISource data, control;
    Switcher module;
};

bool isNoteOff(const MIDIEvent& e, uint8_t note) { return (e.status & 0xF0) == 0x90 && e.data1 == note && e.data2 == 0; }

TEST(MIDISwitcher, ChangingTheActiveOutputClosesTheNotesLeftBehind)
{
    SwitchRig<MIDISwitcher> rig;
    BlockResult r = rig.block({midi(0x90, 60, 100, 10)});
    ASSERT_EQ(r.midi.size(), 16u);
    ASSERT_EQ(r.midi[0].size(), 1u);
    setAndTell(rig.module, 0, 2);
    r = rig.block({midi(0x90, 62, 100, 5)});
    ASSERT_EQ(r.midi[0].size(), 1u);
    EXPECT_TRUE(isNoteOff(r.midi[0][0], 60));
    EXPECT_EQ(r.midi[0][0].sampleOffset, 0);
    ASSERT_EQ(r.midi[2].size(), 1u);
    EXPECT_EQ(r.midi[2][0].data1, 62);
    for (int i = 1; i <= 16; ++i)
        EXPECT_EQ(rig.value(i), i == 3 ? 0.0 : 1.0) << i;
}

TEST(MIDISwitcher, AProcessingModeOfZeroSelectsItsOutput)
{
    SwitchRig<MIDISwitcher> rig;
    setAndTell(rig.module, 5, 0);
    EXPECT_EQ(rig.module.activeOutput(), 4);
    EXPECT_EQ(rig.value(0), 4.0);
    EXPECT_EQ(rig.module.getParameter(0)->getChoices()[4], "Output 5");
    setAndTell(rig.module, 7, 1);
    setAndTell(rig.module, 8, 2);
    EXPECT_EQ(rig.module.activeOutput(), 4);
}

TEST(MIDISwitcher, ProgramChangesInTheStreamSwitchAtTheirSample)
{
    SwitchRig<MIDISwitcher> rig;
    rig.block({midi(0x90, 60, 100, 0)});
    BlockResult r = rig.block({midi(0x90, 61, 100, 20), midi(0xC3, 2, 0, 50), midi(0x90, 64, 100, 60)});
    // Output 1: the event before the switch, then the closing at its sample.
    ASSERT_EQ(r.midi[0].size(), 5u);
    EXPECT_EQ(r.midi[0][0].data1, 61);
    EXPECT_EQ(r.midi[0][1].status, 0xB3);
    EXPECT_EQ(r.midi[0][1].data1, 123);
    EXPECT_EQ(r.midi[0][2].status, 0xB3);
    EXPECT_EQ(r.midi[0][2].data1, 120);
    EXPECT_TRUE(isNoteOff(r.midi[0][3], 60));
    EXPECT_TRUE(isNoteOff(r.midi[0][4], 61));
    for (size_t i = 1; i < r.midi[0].size(); ++i)
        EXPECT_EQ(r.midi[0][i].sampleOffset, 50);
    ASSERT_EQ(r.midi[2].size(), 1u);
    EXPECT_EQ(r.midi[2][0].data1, 64);
    for (const auto& out : r.midi)
        for (const MIDIEvent& e : out)
            EXPECT_NE(e.status & 0xF0, 0xC0) << "the switching program change is not passed on";
    EXPECT_EQ(rig.value(3), 0.0);

    // Program 17 selects output 2; a switch to the active output still closes.
    r = rig.block({midi(0xC0, 17, 0, 0)});
    EXPECT_EQ(rig.module.activeOutput(), 1);
    r = rig.block({midi(0x91, 70, 100, 1), midi(0xC0, 1, 0, 9)});
    ASSERT_EQ(r.midi[1].size(), 4u);
    EXPECT_TRUE(isNoteOff(r.midi[1][3], 70));
}

TEST(MIDISwitcher2, ControlProgramChangesSwitchAfterTheDataAtTheirSample)
{
    SwitchRig<MIDISwitcher2> rig;
    EXPECT_EQ(rig.module.getTypeId(), "com.taviro.MIDISwitcher2");
    EXPECT_EQ(rig.module.getChannels(0)[0].name, "MIDI to send to output");
    EXPECT_EQ(rig.module.getChannels(0)[1].name, "MIDI to control switcher");
    rig.block({midi(0x90, 60, 100, 0)});
    BlockResult r = rig.block({midi(0x90, 61, 100, 50), midi(0xC0, 9, 0, 51)},
                              {midi(0x90, 1, 1, 10), midi(0xC1, 2, 0, 50)});
    ASSERT_EQ(r.midi[0].size(), 5u);
    EXPECT_TRUE(isNoteOff(r.midi[0][3], 60));
    EXPECT_TRUE(isNoteOff(r.midi[0][4], 61));
    EXPECT_EQ(r.midi[0][0].data1, 61);  // a data event at the switch's sample comes first
    EXPECT_EQ(r.midi[0][1].data1, 123);
    EXPECT_EQ(r.midi[0][1].sampleOffset, 50);
    EXPECT_EQ(r.midi[0][2].data1, 120);
    // Program changes of the data input pass to the active output.
    ASSERT_EQ(r.midi[2].size(), 1u);
    EXPECT_EQ(r.midi[2][0].status, 0xC0);
}

TEST(MIDISwitcher2, ProgramsSelectOutputsModuloTheirCount)
{
    SwitchRig<MIDISwitcher2> rig(32u);
    EXPECT_EQ(rig.module.getTypeId(), "com.taviro.MIDISwitcher2_32");
    rig.block({}, {midi(0xC0, 40, 0, 0)});
    EXPECT_EQ(rig.module.activeOutput(), 8);
    // A data program change carrying the marker byte of control events does
    // not switch.
    MIDIEvent marked = midi(0xC0, 3, 0, 0);
    marked.data3 = 2;
    rig.block({marked});
    EXPECT_EQ(rig.module.activeOutput(), 8);
}

TEST(MIDISwitcher2, KeepTrackSendsEachNoteOffWhereItsNoteWent)
{
    SwitchRig<MIDISwitcher2> rig;
    setAndTell(rig.module, 18, 1);  // keep track turns close-notes off
    EXPECT_EQ(rig.value(17), 0.0);
    rig.block({midi(0x90, 60, 100, 0)});
    setAndTell(rig.module, 0, 1);
    BlockResult r = rig.block({midi(0x80, 60, 0, 3)});
    EXPECT_TRUE(r.midi[0].size() == 1 && r.midi[0][0].status == 0x80);
    EXPECT_TRUE(r.midi[1].empty());
    EXPECT_EQ(rig.module.rememberedNotes(), 0u);

    // Both options off: the note-off goes to the active output.
    setAndTell(rig.module, 18, 0);
    rig.block({midi(0x90, 62, 100, 0)});
    setAndTell(rig.module, 0, 0);
    r = rig.block({midi(0x80, 62, 0, 3)});
    EXPECT_EQ(r.midi[0].size(), 1u);
    EXPECT_TRUE(r.midi[1].empty());

    // Close-notes on turns keep-track off and forgets the notes.
    setAndTell(rig.module, 18, 1);
    rig.block({midi(0x90, 64, 100, 0)});
    EXPECT_EQ(rig.module.rememberedNotes(), 1u);
    setAndTell(rig.module, 17, 1);
    EXPECT_EQ(rig.value(18), 0.0);
    rig.block({});
    EXPECT_EQ(rig.module.rememberedNotes(), 0u);
}

TEST(MIDISwitcher, SustainIsReleasedOnTheOutputLeft)
{
    SwitchRig<MIDISwitcher> rig;
    setAndTell(rig.module, 18, 1);
    rig.block({midi(0xB0, 64, 100, 4)});
    setAndTell(rig.module, 0, 3);
    BlockResult r = rig.block({});
    ASSERT_EQ(r.midi[0].size(), 1u);
    EXPECT_EQ(r.midi[0][0].status, 0xB0);
    EXPECT_EQ(r.midi[0][0].data1, 64);
    EXPECT_EQ(r.midi[0][0].data2, 0);
    EXPECT_EQ(r.midi[0][0].sampleOffset, 0);
}

TEST(MIDISwitcher, ModesAreAnnouncedAgainAfterSkippedBlocks)
{
    SwitchRig<MIDISwitcher> rig;
    rig.block({});
    rig.block({});
    rig.module.setParameter(rig.module.getParameter(1), 1);  // as a stale linked value
    rig.context.advance();
    rig.context.advance();
    rig.block({});
    EXPECT_EQ(rig.value(1), 0.0);
}

TEST(MIDISwitcher, ActiveOutputsOffTheRangeStayWithinTheOutputs)
{
    for (double v : {-5.0, 1e12, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SwitchRig<MIDISwitcher2> rig(64u);
        setAndTell(rig.module, 0, v);
        EXPECT_GE(rig.module.activeOutput(), 0);
        EXPECT_LT(rig.module.activeOutput(), 64);
        BlockResult r = rig.block({midi(0x90, 60, 100, 0)}, {midi(0xC0, 200, 0, 1)});
        EXPECT_EQ(r.midi.size(), 64u);
    }
}

}  // namespace
