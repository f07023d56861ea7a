// The learnable MIDI sources and the MIDI-to-parameter modules, driven
// through a test context: a scripted MIDI source feeds the module, the
// module's parameters and the parameters linked from them are checked.
#include "core/ParameterPool.h"
#include "parameters/MIDIAftertouchToParams.h"
#include "parameters/MIDICCToParams.h"
#include "parameters/MIDICPToParam.h"
#include "parameters/MIDIRPNToParams.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <memory>

namespace taviro {
namespace {

using test::MIDISource;
using test::TestContext;

// Channels count from 0, so channel 9 gives status 0xB9, which parameter names show as channel 10.
// The value is not masked: anything above 15 would spill into the message type.
MIDIEvent cc(uint8_t channel, uint8_t controller, uint8_t value)
{
    MIDIEvent e;
    e.status = static_cast<uint8_t>(0xB0 | channel);
    e.data1 = controller;
    e.data2 = value;
    return e;
}

// Takes the complete status byte, channel included: 0xA3 is polyphonic pressure on channel index
// 3.
MIDIEvent message(uint8_t status, uint8_t d1, uint8_t d2)
{
    MIDIEvent e;
    e.status = status;
    e.data1 = d1;
    e.data2 = d2;
    return e;
}

double valueOf(Parameter* p)
{
    double v = 0;
    p->getValue(v);
    return v;
}

// A plain-variant module fed by a scripted source; runBlock drives the
// block clock as the engine does.
template <class M>
struct Rig {
    // Connects output 0 of the source to input 0 of the module. With connect false the module is
    // initialised but gets no input, which the test of an unconnected module uses.
    explicit Rig(bool passthrough = false, bool connect = true) : module(passthrough)
    {
        source.init(&context, context.getDSPInfo());
        module.init(&context, context.getDSPInfo());
        if (connect) {
            module.addConnection(&source, {source.uniqueName(), 0, module.uniqueName(), 0});
            module.channelConnectionOperation(0, 0, 0);
        }
    }
    // Plays one block. A pass-through module does its work when its output is pulled; a plain one
    // has no MIDI output and works from the clock calls. The context advances last, so both clock
    // calls get the same cycle. passedThrough holds just the latest pulled block and stays empty
    // for plain modules.
    void runBlock(const std::vector<MIDIEvent>& events)
    {
        source.script = events;
        if (module.isPassthrough()) {
            passedThrough = context.pullMIDI(&module, 0);
        } else {
            context.clock.preClock(context.cycle);
            context.clock.postClock(context.cycle);
        }
        context.advance();
    }
    // Declared first and so destroyed last, because source and module were both given its address.
    TestContext context;
    MIDISource source;
    M module;
    std::vector<MIDIEvent> passedThrough;
};

// A receiver of linked changes with a step of 0.1 on 0..10.
struct Receiver : public test::PassThrough {
    Receiver()
    {
        // Starting in the middle of the range leaves room for steps in both directions. One
        // relative step moves the value by 0.1.
        target = new Parameter(this, 0, "Target", 1, true, 5.0, 0.0, 10.0, 0.1, "", 2, ParameterCurve::linear);
        addParameter(target);
    }
    Parameter* target;
};

TEST(MIDICCToParamsTest, IdentifiesItsVariantsAndBuildsTheSlotParameters)
{
    MIDICCToParams plain(false), through(true);
    EXPECT_EQ(plain.getTypeId(), "com.taviro.MIDICCToParams");
    EXPECT_EQ(through.getTypeId(), "com.taviro.MIDICCToParams1");
    EXPECT_EQ(through.getDisplayName(), "CC To Params");
    EXPECT_EQ(plain.portCounts().midiOut, 0u);
    EXPECT_EQ(through.portCounts().midiOut, 1u);
    EXPECT_FALSE(plain.hasFlags(ModletFlags::midiLearn));
    EXPECT_FALSE(plain.hasFlags(ModletFlags::presets));
    EXPECT_EQ(plain.getParameter(7)->getName(), "CC_007 Channel Volume Channel  01");
    // A slot's id is the controller number plus the channel index shifted by seven bits. 127 | 15
    // << 7 is 2047, the last slot, which is why the switch for assuming channel 1 follows at 2048.
    EXPECT_EQ(plain.getParameter(127 | 15 << 7)->getName(),
              "CC_127 Poly mode on (incl mono=off +all notes off) Channel  16");
    EXPECT_EQ(plain.getParameter(33)->getName(), "CC_033 Modulation wheel Channel  01");
    EXPECT_FALSE(plain.getParameter(5)->isSaveable());
    EXPECT_EQ(plain.getParameter(2048)->getName(), "Assume Channel 1");
    EXPECT_TRUE(plain.canLearn());
}

TEST(MIDICCToParamsTest, AbsoluteValuesFollowTheChannelUnlessAssumingChannelOne)
{
    Rig<MIDICCToParams> rig;
    rig.runBlock({cc(9, 7, 127)});
    // Controller 7 on channel index 9 is slot 7 + 9 * 128 = 1159. The product is computed in float
    // and then widened, so the exact comparison includes the rounding of single precision. Slot 7
    // staying at 0 shows that channels are kept apart.
    EXPECT_DOUBLE_EQ(valueOf(rig.module.getParameter(7 | 9 << 7)), static_cast<double>(127 * 0.007874016f));
    EXPECT_DOUBLE_EQ(valueOf(rig.module.getParameter(7)), 0.0);

    // From here on the same channel index 9 message is expected in slot 7 instead of 1159, with 64
    // * 0.007874016 giving about 0.503937.
    rig.module.setParameter(rig.module.getParameter(2048), true);
    rig.module.fireParameterUpdate(rig.module.getParameter(2048), true);
    rig.runBlock({cc(9, 7, 64)});
    EXPECT_NEAR(valueOf(rig.module.getParameter(7)), 0.503937, 1e-6);
}

TEST(MIDICCToParamsTest, FourteenBitValuesNeedTheirLeastSignificantPartnerNext)
{
    Rig<MIDICCToParams> rig;
    rig.module.setCCTypeOfSlot(1, 4);
    // Controller 33 is the fine partner of 1, being 32 higher. The pair 64 and 0 gives 64 * 128 +
    // 0 = 8192 out of 16383.
    rig.runBlock({cc(0, 1, 64), cc(0, 33, 0)});
    EXPECT_DOUBLE_EQ(valueOf(rig.module.getParameter(1)), 8192.0 / 16383.0);
    // The partner is handled through its own slot too (type 0).
    EXPECT_DOUBLE_EQ(valueOf(rig.module.getParameter(33)), 0.0);

    // 0.25 serves as a marker: a coarse value of 100 would write at least 12800 / 16383, about
    // 0.78. It has to survive both a foreign controller between the two halves and a coarse half
    // that ends its block without a partner.
    rig.module.setParameter(rig.module.getParameter(1), 0.25);
    rig.runBlock({cc(0, 1, 100), cc(0, 2, 5), cc(0, 33, 0)});
    rig.runBlock({cc(0, 1, 100)});
    EXPECT_DOUBLE_EQ(valueOf(rig.module.getParameter(1)), 0.25);
}

struct RelativeCase {
    int type;
    uint8_t value;
    double expected;  // the linked target after one message, from 5.0
};

class RelativeCCTest : public ::testing::TestWithParam<RelativeCase> {};

// A relative message moves the linked target by a number of its own steps, while the slot
// parameter stays at 0 because there is no absolute value to store.
TEST_P(RelativeCCTest, RelativeTypesStepTheLinkedParameterAndKeepTheirOwn)
{
    const RelativeCase& c = GetParam();
    Rig<MIDICCToParams> rig;
    Receiver receiver;
    receiver.init(&rig.context, rig.context.getDSPInfo());
    ASSERT_TRUE(ParameterPool::getInstance()->linkParameters(rig.module.getParameter(3), receiver.target, nullptr, true));
    rig.module.setCCTypeOfSlot(3, c.type);
    rig.runBlock({cc(0, 3, c.value)});
    EXPECT_NEAR(valueOf(receiver.target), c.expected, 1e-9) << "type " << c.type << " value " << int(c.value);
    EXPECT_DOUBLE_EQ(valueOf(rig.module.getParameter(3)), 0.0);
    // The pool is a singleton shared by the tests, so the link is taken out before the receiver
    // and the rig go away.
    ParameterPool::getInstance()->unlinkParameters(rig.module.getParameter(3), receiver.target);
}

// The types differ in how a data byte becomes a step count. In type 1, 126 counts as 126 - 128 =
// -2, so 5.0 becomes 4.8. Type 2 is centred on 64: 60 is -4 and gives 4.6. In type 3, 64 marks the
// negative direction and the rest is the amount, so 66 is -2 and gives 4.8, while a plain 64 is
// expected to put the target at 10.0, the top of its range.
INSTANTIATE_TEST_SUITE_P(Types, RelativeCCTest,
                         ::testing::Values(RelativeCase{1, 0, 5.0}, RelativeCase{1, 3, 5.3}, RelativeCase{1, 126, 4.8},
                                           RelativeCase{2, 64, 5.0}, RelativeCase{2, 66, 5.2},
                                           RelativeCase{2, 60, 4.6}, RelativeCase{3, 64, 10.0},
                                           RelativeCase{3, 66, 4.8}));

TEST(MIDICCToParamsTest, LearningCapturesOnlyASuitingMessageAndRecordsItsType)
{
    Rig<MIDICCToParams> rig;
    Parameter* learned = nullptr;
    // The first poll starts learning and reports nothing. Later polls return false until a message
    // has been captured; the poll that delivers the parameter also ends learning.
    EXPECT_FALSE(rig.module.pollLearnedParameter(learned));
    EXPECT_TRUE(rig.module.isLearning());
    EXPECT_FALSE(rig.module.pollLearnedParameter(learned));

    rig.module.setLearnCCType(1);
    // A value of 5 does not suit learning type 1, so it is handled as an ordinary absolute message
    // and the slot keeps type 0.
    rig.runBlock({cc(0, 20, 5)});
    EXPECT_NEAR(valueOf(rig.module.getParameter(20)), 5 * 0.007874016f, 1e-7);
    EXPECT_EQ(rig.module.ccTypeOfSlot(20), 0);
    // Both messages would suit, but the first one completes the capture, so slot 21 keeps type 0.
    rig.runBlock({cc(0, 20, 127), cc(0, 21, 127)});
    EXPECT_EQ(rig.module.ccTypeOfSlot(20), 1);
    // The capture changed nothing; the next message, not captured, is absolute.
    EXPECT_NEAR(valueOf(rig.module.getParameter(20)), 5 * 0.007874016f, 1e-7);
    EXPECT_EQ(rig.module.ccTypeOfSlot(21), 0);
    EXPECT_TRUE(rig.module.pollLearnedParameter(learned));
    EXPECT_EQ(learned, rig.module.getParameter(20));
    EXPECT_FALSE(rig.module.isLearning());

    rig.module.pollLearnedParameter(learned);
    rig.module.setLearnCCType(4);
    // 72 is 40 + 32, yet 40 lies above 31 and cannot be a coarse half, so learning goes on until
    // it is cancelled.
    rig.runBlock({cc(0, 40, 1), cc(0, 72, 1)});
    EXPECT_EQ(rig.module.learnedParameterId(), -1);
    rig.module.cancelLearn();
    EXPECT_FALSE(rig.module.isLearning());
}

TEST(MIDICCToParamsTest, AFourteenBitPairIsLearnedFromControllersZeroToThirtyOneFollowedByTheirFineHalf)
{
    struct Case {
        uint8_t coarse, fine;
        bool learned;
    };
    // A pair counts when the coarse controller is at most 31 and the fine one is exactly 32
    // higher. 32 with 64 and 95 with 127 have the right distance but start too high; 31 with 62
    // and 0 with 33 are one off.
    const Case cases[] = {{0, 32, true}, {7, 39, true}, {31, 63, true}, {32, 64, false}, {31, 62, false},
                          {0, 33, false}, {95, 127, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.coarse) + " then " + std::to_string(c.fine));
        // A new rig for each case, so that neither a learned type nor a running capture carries
        // over.
        Rig<MIDICCToParams> rig;
        Parameter* learned = nullptr;
        rig.module.pollLearnedParameter(learned);
        rig.module.setLearnCCType(4);
        rig.runBlock({cc(0, c.coarse, 1), cc(0, c.fine, 1)});
        if (c.learned) {
            EXPECT_EQ(rig.module.learnedParameterId(), c.coarse);
            EXPECT_EQ(rig.module.ccTypeOfSlot(c.coarse), 4);
        } else {
            EXPECT_EQ(rig.module.learnedParameterId(), -1);
        }
        rig.module.cancelLearn();
    }
}

TEST(MIDICCToParamsTest, CCTypesAreSavedAsPairsAndAStaleEntryIsRemoved)
{
    MIDICCToParams m(false);
    // The text is a list of slot and type pairs. Only 3,1 is usable: 9999 and -1 are not slots,
    // and the final 7 has no type after it. Bad pairs are skipped without disturbing the good one.
    m.setCustomData("CCTypes", "3,1,9999,2,-1,4,7");
    m.postLoad();
    EXPECT_EQ(m.ccTypeOfSlot(3), 1);
    for (int slot = 0; slot < MIDICCSource::slotCount; ++slot) {
        if (slot != 3) {
            ASSERT_EQ(m.ccTypeOfSlot(slot), 0) << slot;
        }
    }

    // 263 is 7 + 2 * 128, controller 7 on channel index 2.
    m.setCCTypeOfSlot(263, 4);
    m.preSave();
    EXPECT_EQ(m.getCustomData("CCTypes"), "3,1,263,4");

    // Type 0 is the default and is not written. With no other type left, preSave removes the entry
    // that the earlier save stored.
    m.setCCTypeOfSlot(3, 0);
    m.setCCTypeOfSlot(263, 0);
    m.preSave();
    EXPECT_FALSE(m.hasCustomData("CCTypes"));
}

// Writes its id into a log shared with the other followers. The log is held by reference and must
// outlive them.
struct Follower : public MIDIParamsSourceLifeListener {
    explicit Follower(std::vector<int>& log, int id) : log(log), id(id) {}
    void sourceDestroyed() override { log.push_back(id); }
    std::vector<int>& log;
    int id;
};

TEST(MIDIParamsSourceTest, DestructionTellsEveryFollowerInOrder)
{
    std::vector<int> log;
    // The followers are declared outside the inner scope, so they are still alive when the
    // module's destruction calls them. c was removed and the null listener is ignored, which
    // leaves 1 and 2 in the order they were added.
    Follower a(log, 1), b(log, 2), c(log, 3);
    {
        MIDIAftertouchToParams m(false);
        m.addLifeListener(&a);
        m.addLifeListener(&b);
        m.addLifeListener(&c);
        m.addLifeListener(nullptr);
        m.removeLifeListener(&c);
    }
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
}

struct NumberCase {
    const char* name;
    std::vector<MIDIEvent> events;
    int selected;     // expected selected number, -1 for none
    double value;     // expected value of the selected parameter (NaN: untouched)
    bool sevenBit;
};

class RPNTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(RPNTest, SelectsAndEntersParameterNumbers)
{
    const NumberCase& c = GetParam();
    Rig<MIDIRPNToParams> rig;
    // The switch has to be set before the events run, since it decides how a data entry value is
    // expanded.
    if (c.sevenBit) {
        rig.module.setParameter(rig.module.getParameter(MIDIRPNToParams::valuesAre7BitId), true);
        rig.module.fireParameterUpdate(rig.module.getParameter(MIDIRPNToParams::valuesAre7BitId), true);
    }
    rig.runBlock(c.events);
    // With no number selected there is no parameter to read, so the expected value of such a case
    // is not looked at.
    if (c.selected < 0) {
        EXPECT_EQ(rig.module.currentParameter(), nullptr) << c.name;
        return;
    }
    ASSERT_EQ(rig.module.currentParameter(), rig.module.getParameter(c.selected)) << c.name;
    EXPECT_DOUBLE_EQ(valueOf(rig.module.currentParameter()), c.value) << c.name;
}

// The value of controller 100 supplies the upper seven bits of the id and that of 101 the lower
// seven: 2 and 0 give 2 * 128 = 256, in either order, with an unsent half counting as 0 and the
// channel playing no part. Data entry 64 is 64 * 128 = 8192 of 16383. In seven bit mode the value
// also fills the lower half, 8192 + 64 = 8256, so that 127 reaches exactly 1.0. A following
// controller 38 adds its value: 8192 + 127 = 8319.
INSTANTIATE_TEST_SUITE_P(
    Cases, RPNTest,
    ::testing::Values(NumberCase{"101 then 100", {cc(0, 101, 0), cc(0, 100, 2)}, 256, 0.0, false},
                      NumberCase{"100 then 101", {cc(0, 100, 2), cc(0, 101, 0)}, 256, 0.0, false},
                      NumberCase{"101 alone", {cc(0, 101, 0)}, 0, 0.0, false},
                      NumberCase{"100 alone", {cc(3, 100, 2)}, 256, 0.0, false},
                      NumberCase{"entry 64", {cc(0, 101, 1), cc(0, 6, 64)}, 1, 8192.0 / 16383.0, false},
                      NumberCase{"entry 64 seven bit", {cc(0, 101, 1), cc(0, 6, 64)}, 1, 8256.0 / 16383.0, true},
                      NumberCase{"entry 127", {cc(0, 101, 1), cc(0, 6, 127)}, 1, 16256.0 / 16383.0, false},
                      NumberCase{"entry 127 seven bit", {cc(0, 101, 1), cc(0, 6, 127)}, 1, 1.0, true},
                      NumberCase{"entry with LSB", {cc(0, 101, 1), cc(0, 6, 64), cc(0, 38, 127)}, 1, 8319.0 / 16383.0,
                                 false},
                      NumberCase{"NRPN controllers ignored", {cc(0, 99, 1), cc(0, 98, 1), cc(0, 6, 10)}, -1, 0.0,
                                 false},
                      NumberCase{"entry before selection", {cc(0, 6, 10), cc(0, 96, 3), cc(0, 97, 3)}, -1, 0.0,
                                 false}));

TEST(MIDINRPNToParamsTest, UsesItsOwnControllersAndHasNoWindow)
{
    Rig<MIDINRPNToParams> rig;
    EXPECT_EQ(rig.module.getGUIType(), 2);
    EXPECT_EQ(rig.module.getParameter(16383)->getName(), "NRPN_16383");
    // Controllers 101 and 100 must select nothing here; this module answers to 99 and 98.
    rig.runBlock({cc(0, 101, 1), cc(0, 100, 1)});
    EXPECT_EQ(rig.module.currentParameter(), nullptr);
    // The id is built as in the other module, 2 * 128 + 0 = 256, and the entry is 127 * 128 =
    // 16256.
    rig.runBlock({cc(0, 99, 0), cc(0, 98, 2), cc(0, 6, 127)});
    ASSERT_EQ(rig.module.currentParameter(), rig.module.getParameter(256));
    EXPECT_DOUBLE_EQ(valueOf(rig.module.getParameter(256)), 16256.0 / 16383.0);
}

TEST(MIDIRPNToParamsTest, DataIncrementStepsLinkedParametersAndSelectionsAreCaptured)
{
    Rig<MIDIRPNToParams> rig;
    Receiver receiver;
    receiver.init(&rig.context, rig.context.getDSPInfo());
    Parameter* learned = nullptr;
    rig.module.pollLearnedParameter(learned);
    // Two selections arrive in one block and the later one is learned, unlike controller learning,
    // where the first suiting message wins.
    rig.runBlock({cc(0, 101, 5), cc(0, 101, 7)});
    EXPECT_TRUE(rig.module.pollLearnedParameter(learned));
    EXPECT_EQ(learned, rig.module.getParameter(7));
    ASSERT_TRUE(ParameterPool::getInstance()->linkParameters(learned, receiver.target, nullptr, true));
    // Controller 96 steps up and 97 down, by the amount in the data byte: 0 + 4 - 1 = 3 steps of
    // 0.1, taking the target from 5.0 to 5.3.
    rig.runBlock({cc(0, 96, 0), cc(0, 96, 4), cc(0, 97, 1)});
    EXPECT_NEAR(valueOf(receiver.target), 5.3, 1e-9);
    ParameterPool::getInstance()->unlinkParameters(learned, receiver.target);
}

TEST(MIDIAftertouchToParamsTest, PressureSetsTheNoteParameterAndZeroOnlyWhenAsked)
{
    Rig<MIDIAftertouchToParams> rig;
    // Note parameters sit one above the note number, because id 0 is the switch that lets a
    // pressure of zero through. Note 60 is therefore id 61.
    Parameter* note60 = rig.module.getParameter(61);
    EXPECT_EQ(note60->getName(), "Note_060 C5");
    rig.runBlock({message(0xA3, 60, 127)});
    EXPECT_NEAR(valueOf(note60), 1.0, 1e-6);
    // With the switch still off, zero pressure is dropped and the note keeps its last value. The
    // two messages also use different channels and reach the same parameter.
    rig.runBlock({message(0xA0, 60, 0)});
    EXPECT_NEAR(valueOf(note60), 1.0, 1e-6);
    rig.module.setParameter(rig.module.getParameter(0), true);
    rig.module.fireParameterUpdate(rig.module.getParameter(0), true);
    rig.runBlock({message(0xA0, 60, 0)});
    EXPECT_DOUBLE_EQ(valueOf(note60), 0.0);
}

TEST(MIDICPToParamTest, TheLastPressureOfABlockWins)
{
    Rig<MIDICPToParam> rig;
    EXPECT_EQ(rig.module.getGUIType(), 2);
    rig.runBlock({message(0xD0, 100, 0)});
    // This parameter holds the raw data byte, 100 and not a fraction of 1.
    EXPECT_DOUBLE_EQ(valueOf(rig.module.valueParameter()), 100.0);
    // Different channels feed the same parameter, so the order within the block decides and not
    // the size of the value.
    rig.runBlock({message(0xD5, 10, 0), message(0xD0, 20, 0)});
    EXPECT_DOUBLE_EQ(valueOf(rig.module.valueParameter()), 20.0);
}

TEST(MIDIToParamsTest, MutedOrUnconnectedPlainModulesChangeNothing)
{
    // The second argument leaves out the connection, so the scripted pressure never gets to the
    // module.
    Rig<MIDICPToParam> unconnected(false, false);
    unconnected.runBlock({message(0xD0, 100, 0)});
    EXPECT_DOUBLE_EQ(valueOf(unconnected.module.valueParameter()), 0.0);

    // This one is connected, so only the mute mode can account for the unchanged parameter.
    Rig<MIDICCToParams> muted;
    muted.module.setProcessingMode(ProcessingMode::mute, false);
    muted.runBlock({cc(0, 1, 127)});
    EXPECT_DOUBLE_EQ(valueOf(muted.module.getParameter(1)), 0.0);
}

TEST(MIDIToParamsTest, PassThroughVariantForwardsEveryEventInOrder)
{
    Rig<MIDIAftertouchToParams> rig(true);
    // Mixes pressure with notes and a controller that this module has no parameter for, since all
    // of them have to come out again.
    const std::vector<MIDIEvent> events = {message(0x90, 60, 100), message(0xA0, 60, 64), cc(0, 7, 1),
                                           message(0x80, 60, 0)};
    rig.runBlock(events);
    // Has to stop the test on a mismatch, because the loop indexes both lists with the same
    // counter.
    ASSERT_EQ(rig.passedThrough.size(), events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(rig.passedThrough[i].status, events[i].status);
        EXPECT_EQ(rig.passedThrough[i].data1, events[i].data1);
    }
    // Forwarding does not replace the module's own work: the pressure of 64 in the same block
    // still sets note 60.
    EXPECT_NEAR(valueOf(rig.module.getParameter(61)), 64 * 0.007874016f, 1e-6);
    // The pass-through variant is not a clock listener.
    EXPECT_EQ(rig.context.clock.preClockListenerCount(), 0u);
}

}  // namespace
}  // namespace taviro
