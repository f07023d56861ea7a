// The rules of the family module by module, one block per case: settings,
// value cables held constant, the events in, and exactly what every output
// holds (status, data bytes, offset). One table for the modules that split
// a stream in two, one for those that rewrite it; state that lives across
// blocks has its own tests below.
#include "modules/midifilter/CCTypeRemapper.h"
#include "modules/midifilter/DataTransposers.h"
#include "modules/midifilter/GateAndComparisonFilters.h"
#include "modules/midifilter/Latches.h"
#include "modules/midifilter/MIDICreators.h"
#include "modules/midifilter/MIDIExtractors.h"
#include "modules/midifilter/MIDIFilterRig.h"
#include "modules/midifilter/MessageFilters.h"
#include "modules/midifilter/MessageRemappers.h"
#include "modules/midifilter/MultiRemappers.h"
#include "modules/midifilter/NoteShufflerAndDynamicFilter.h"
#include "modules/midifilter/SingleRemappers.h"
#include "modules/midifilter/ValueRangeFilters.h"

#include <gtest/gtest.h>

using namespace taviro;
using namespace taviro::test;

namespace {

// One MIDI message in a form that can be written as a literal and compared whole: a wrong status,
// data byte or offset fails the test alike. The fields are ints, so the rows below need no casts;
// made() narrows the three message bytes to uint8_t.
struct E {
    int status, data1, data2, offset;
    bool operator==(const E& o) const
    {
        return status == o.status && data1 == o.data1 && data2 == o.data2 && offset == o.offset;
    }
};

// GoogleTest finds this operator through the namespace of E and prints a failing row as, for
// example, {0x90 60 100 @0}. Only the status is hexadecimal; std::dec comes straight after it so
// that the data bytes and offset read as decimal.
std::ostream& operator<<(std::ostream& out, const E& e)
{
    return out << std::hex << "{0x" << e.status << std::dec << " " << e.data1 << " " << e.data2 << " @" << e.offset
               << "}";
}

// Turns a module's output into comparable rows without sorting. The order of events is therefore
// part of what a test checks, even between two events at the same offset.
std::vector<E> seen(const std::vector<MIDIEvent>& events)
{
    std::vector<E> out;
    for (const MIDIEvent& e : events)
        out.push_back({e.status, e.data1, e.data2, e.sampleOffset});
    return out;
}

// The reverse of seen(), for input. The casts keep all eight bits, so a row may hold a data byte
// above 127 on purpose, such as 0x87, to test how a module masks it.
std::vector<MIDIEvent> made(const std::vector<E>& events)
{
    std::vector<MIDIEvent> out;
    for (const E& e : events)
        out.push_back(midi(static_cast<uint8_t>(e.status), static_cast<uint8_t>(e.data1), static_cast<uint8_t>(e.data2),
                           e.offset));
    return out;
}

// One row of the tables. It holds a factory rather than a module, so that each test builds a new
// module and no state passes from one row to the next.
struct Case {
    const char* name;
    std::function<Modlet*()> make;
    // Pairs of parameter id and value, applied in this order once the module is in its rig. An id
    // that is not listed keeps the module's own default.
    std::vector<std::pair<int, double>> settings;
    std::vector<float> cables;  // one constant per sample input
    std::vector<E> in;
    // May be shorter than the module's list of outputs: those past the end are not checked. An
    // empty inner vector is different, as it demands that the output stays silent.
    std::vector<std::vector<E>> out;  // what each MIDI output holds
};

class FamilyCase : public ::testing::TestWithParam<Case> {};

TEST_P(FamilyCase, OutputsHoldExactlyWhatTheRuleSays)
{
    const Case& c = GetParam();
    // The number of cables also sets how many sample inputs the rig gets, so a row without cables
    // runs the module with none.
    ModuleRig rig(c.make(), static_cast<uint32_t>(c.cables.size()));
    // A script with a single value stands for an input that keeps this value for the block.
    for (size_t k = 0; k < c.cables.size(); ++k)
        rig.samples.scripts[k] = {c.cables[k]};
    for (auto [id, value] : c.settings)
        rig.set(id, value);
    BlockResult r = rig.run(made(c.in));
    // An assertion rather than an expectation: the loop below indexes r.midi by the row's outputs
    // and must not run past its end.
    ASSERT_GE(r.midi.size(), c.out.size());
    for (size_t o = 0; o < c.out.size(); ++o)
        EXPECT_EQ(seen(r.midi[o]), c.out[o]) << "output " << o;
}

using V = std::vector<E>;
// Shared by the rows as plain known traffic: a note-on on the first channel, and a timing clock,
// which is a system message. The low nibble of the clock's status, 8, is part of the message type
// and not a channel.
const E noteOn60{0x90, 60, 100, 0};
const E clock{0xF8, 0, 0, 0};

// Output 0 holds what passes and output 1 what is rejected, so each input event must turn up in
// one of the two lists. Data bytes count by their low seven bits: velocity 0x80 masks to 0 and
// makes its note-on a note-off, and 0xC0 masks to 64, inside 20 to 100, yet both leave with the
// byte unmasked. A bend counts as data1 + 128 * data2: {0, 64} is 8192 and passes the lower bound,
// {127, 63} is 8191 and fails. A system message compares by its low nibble, so 0xF8 equals 8.
INSTANTIATE_TEST_SUITE_P(
    Splitters, FamilyCase,
    ::testing::Values(
        Case{"MessageFilterDropsBytesWithoutStatus", [] { return new MIDIMessageFilter; }, {}, {},
             {noteOn60, {0x45, 1, 1, 0}, clock}, {{noteOn60, clock}, {}}},
        Case{"MessageFilterCountsVelocityZeroAsNoteOff", [] { return new MIDIMessageFilter; }, {{1, 0}}, {},
             {{0x90, 60, 0, 0}, {0x90, 61, 1, 0}, {0x90, 62, 0x80, 0}}, {{{0x90, 61, 1, 0}}, {{0x90, 60, 0, 0}, {0x90, 62, 0x80, 0}}}},
        Case{"SystemFilterRejectsSysexAndChannelMessages", [] { return new MIDIMiscSysexFilter; }, {{4, 0}}, {},
             {{0xF8, 0, 0, 0}, {0xFA, 0, 0, 0}, {0xF0, 0, 0, 0}, {0xF7, 0, 0, 0}, noteOn60, {0xF4, 0, 0, 0}},
             {{{0xFA, 0, 0, 0}, {0xF4, 0, 0, 0}}, {{0xF8, 0, 0, 0}, {0xF0, 0, 0, 0}, {0xF7, 0, 0, 0}, noteOn60}}},
        Case{"CCValueFilterMasksAndSwapsBounds", [] { return new MIDICCValueFilter; }, {{0, 100}, {1, 20}}, {},
             {{0xB0, 1, 0xC0, 0}, {0xB0, 1, 101, 0}, {0xB3, 1, 20, 0}, noteOn60},
             {{{0xB0, 1, 0xC0, 0}, {0xB3, 1, 20, 0}}, {{0xB0, 1, 101, 0}, noteOn60}}},
        Case{"ChannelPressureFilterTestsTheFirstByte", [] { return new MIDIChannelPressurePressureFilter; },
             {{0, 64}, {1, 64}}, {}, {{0xD0, 10, 64, 0}, {0xD2, 64, 0, 0}}, {{{0xD2, 64, 0, 0}}, {{0xD0, 10, 64, 0}}}},
        Case{"AftertouchPressureFilterTestsThePressure", [] { return new MIDIAftertouchPressureFilter; },
             {{0, 10}, {1, 20}}, {}, {{0xA0, 5, 15, 0}, {0xA0, 15, 5, 0}}, {{{0xA0, 5, 15, 0}}, {{0xA0, 15, 5, 0}}}},
        Case{"NoteRangeSwapsBoundsAndPassesOtherKinds", [] { return new MIDINoteFilterRange; }, {{0, 72}, {1, 60}}, {},
             {{0x90, 59, 1, 0}, {0x90, 60, 1, 0}, {0x90, 72, 1, 0}, {0x90, 73, 1, 0}, {0xB0, 1, 1, 0}},
             {{{0x90, 60, 1, 0}, {0x90, 72, 1, 0}, {0xB0, 1, 1, 0}}, {{0x90, 59, 1, 0}, {0x90, 73, 1, 0}}}},
        Case{"NoteRangeSendsOthersToRejectedWhenAsked", [] { return new MIDINoteFilterRange; }, {{2, 1}}, {},
             {{0xB0, 1, 1, 0}}, {{}, {{0xB0, 1, 1, 0}}}},
        // A note-off follows its note-on, whatever its own velocity.
        Case{"VelocityFilterSendsNoteOffsWithTheirNoteOns", [] { return new MIDINoteVelocityFilter; }, {{0, 50}}, {},
             {{0x90, 60, 100, 0}, {0x90, 61, 10, 0}, {0x80, 60, 0, 5}, {0x90, 61, 0, 5}, {0xB0, 1, 90, 6}},
             {{{0x90, 60, 100, 0}, {0x80, 60, 0, 5}}, {{0x90, 61, 10, 0}, {0x90, 61, 0, 5}, {0xB0, 1, 90, 6}}}},
        Case{"PitchbendFilterTestsTheFourteenBitValue", [] { return new MIDIPitchbendValueFilter; },
             {{0, 8192}, {1, 16383}}, {}, {{0xE0, 0, 64, 0}, {0xE0, 127, 63, 0}, noteOn60},
             {{{0xE0, 0, 64, 0}}, {{0xE0, 127, 63, 0}, noteOn60}}},
        Case{"GatePassesOnlyAtExactlyOne", [] { return new MIDIGate; }, {}, {1.0f}, {noteOn60}, {{noteOn60}, {}}},
        Case{"GateRejectsNearlyOne", [] { return new MIDIGate; }, {}, {0.999f}, {noteOn60}, {{}, {noteOn60}}},
        Case{"ComparisonNumberLessThan", [] { return new MIDIComparisonFilter; }, {}, {64.0f},
             {{0x90, 60, 1, 0}, {0x90, 64, 1, 0}, {0xE0, 0, 0, 0}}, {{{0x90, 60, 1, 0}}, {{0x90, 64, 1, 0}, {0xE0, 0, 0, 0}}}},
        Case{"ComparisonValueOfABendIsFourteenBit", [] { return new MIDIComparisonFilter; }, {{0, 1}, {1, 4}},
             {8192.0f}, {{0xE0, 0, 64, 0}, {0xC0, 5, 0, 0}}, {{{0xE0, 0, 64, 0}}, {{0xC0, 5, 0, 0}}}},
        Case{"ComparisonChannelOfASystemMessage", [] { return new MIDIComparisonFilter; }, {{0, 2}, {1, 4}}, {8.0f},
             {clock, {0x99, 1, 1, 0}}, {{clock}, {{0x99, 1, 1, 0}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Some results worked out. Aftertouch number 120 + 12 = 132 wraps to 4. The velocity scaler maps
// 1..127 onto 64..127 and truncates: 64 gives 64 + 63 * 63 / 126 = 95.5, so 95. The type remapper
// turns absolute values into steps: 10 to 5 is -5, in two's complement 128 - 5 = 123, and 5 to 7
// is 2. Steps are held to -64..63, so 0 to 100 sends 63 and the way back sends 64. In binary
// offset, 62 is -2, which the sign-bit form writes as 64 + 2 = 66.
INSTANTIATE_TEST_SUITE_P(
    Rewriters, FamilyCase,
    ::testing::Values(
        Case{"AftertouchTransposerWrapsOrDropsTheNumber", [] { return new MIDIAftertouchTransposer; }, {{0, 12}}, {},
             {{0xA0, 120, 9, 0}, noteOn60}, {{{0xA0, 4, 9, 0}, noteOn60}}},
        Case{"AftertouchTransposerDropsWithoutWrap", [] { return new MIDIAftertouchTransposer; }, {{0, 12}, {1, 0}},
             {}, {{0xA0, 120, 9, 0}, {0xA0, 1, 9, 0}}, {{{0xA0, 13, 9, 0}}}},
        Case{"CCTransposerDropsAValueOutOfRange", [] { return new MIDICCTransposer; }, {{2, -10}, {3, 0}}, {},
             {{0xB0, 7, 3, 0}, {0xB0, 0x87, 20, 0}}, {{{0xB0, 7, 10, 0}}}},
        Case{"BasicTransposerTruncatesAndLimitsItsCables", [] { return new BasicMIDICCTransposer; }, {},
             {200.7f, -3.9f}, {{0xB0, 0, 10, 0}}, {{{0xB0, 127, 7, 0}}}},
        Case{"PCTransposerWraps", [] { return new MIDIPCTransposer; }, {{0, -5}}, {}, {{0xC0, 2, 0, 0}, noteOn60},
             {{{0xC0, 125, 0, 0}, noteOn60}}},
        Case{"BasicPCTransposerLimitsItsCable", [] { return new MIDIBasicPCTransposer; }, {{0, 0}}, {1000.0f},
             {{0xC0, 0, 0, 0}, {0xC0, 1, 0, 0}}, {{{0xC0, 127, 0, 0}}}},
        Case{"CCRemapperMultiRenumbersOneController", [] { return new MIDICCRemapperMulti; }, {{7, 11}}, {},
             {{0xB3, 7, 5, 0}, {0xB0, 11, 6, 0}}, {{{0xB3, 11, 5, 0}, {0xB0, 11, 6, 0}}}},
        Case{"ChannelRemapperMultiMovesSystemMessagesToo", [] { return new MIDIChannelRemapperMulti; }, {{0, 9}}, {},
             {{0x90, 1, 1, 0}, {0xF0, 0, 0, 0}, clock}, {{{0x99, 1, 1, 0}, {0xF9, 0, 0, 0}, clock}}},
        Case{"ChannelPressureRemapperHasNoEntryAbove15", [] { return new MIDIChannelPressureRemapperMulti; },
             {{3, 10}}, {}, {{0xD5, 3, 0, 0}, {0xD5, 100, 0, 0}}, {{{0xD5, 10, 0, 0}, {0xD5, 100, 0, 0}}}},
        Case{"NoteRemapperMultiLeavesKeyPressure", [] { return new MIDINoteRemapperMulti; }, {{60, 64}}, {},
             {{0x92, 60, 100, 0}, {0xA2, 60, 5, 0}, {0x82, 60, 0, 1}}, {{{0x92, 64, 100, 0}, {0xA2, 60, 5, 0}, {0x82, 64, 0, 1}}}},
        Case{"ChannelRemapperReplacesEveryLowNibble", [] { return new MIDIChannelRemapper; }, {{0, 9}}, {},
             {{0x93, 1, 1, 0}, {0xB0, 1, 1, 0}, {0xF0, 0, 0, 0}}, {{{0x99, 1, 1, 0}, {0xB9, 1, 1, 0}, {0xF9, 0, 0, 0}}}},
        Case{"BasicChannelRemapperHoldsItsCableToAChannel", [] { return new MIDIBasicChannelRemapper; }, {}, {20.0f},
             {{0x90, 1, 1, 0}}, {{{0x9F, 1, 1, 0}}}},
        Case{"CCValueScalerTruncates", [] { return new MIDICCValueScaler; }, {{1, 64}}, {},
             {{0xB0, 1, 127, 0}, {0xB0, 1, 2, 0}, {0xB0, 1, 1, 0}, {0xB0, 1, 0x85, 0}},
             {{{0xB0, 1, 64, 0}, {0xB0, 1, 1, 0}, {0xB0, 1, 0, 0}, {0xB0, 1, 2, 0}}}},
        Case{"CCValueScalerNeverInverts", [] { return new MIDICCValueScaler; }, {{0, 20}, {1, 10}}, {},
             {{0xB0, 1, 0, 0}, {0xB0, 1, 127, 0}}, {{{0xB0, 1, 10, 0}, {0xB0, 1, 20, 0}}}},
        Case{"CCValueRemapperReadsItsTable", [] { return new MIDICCValueRemapper; }, {{100, 0}}, {},
             {{0xB5, 9, 100, 0}, {0xB5, 9, 99, 0}}, {{{0xB5, 9, 0, 0}, {0xB5, 9, 99, 0}}}},
        Case{"NoteOffToNoteOn", [] { return new MIDINoteOffToNoteOn(0); }, {}, {},
             {{0x83, 62, 0, 0}, {0x83, 62, 40, 0}, {0x93, 62, 0, 0}, {0x93, 62, 100, 0}},
             {{{0x93, 62, 1, 0}, {0x93, 62, 40, 0}, {0x93, 62, 1, 0}, {0x93, 62, 100, 0}}}},
        Case{"NoteOnToNoteOff", [] { return new MIDINoteOffToNoteOn(1); }, {}, {},
             {{0x90, 60, 100, 0}, {0x90, 60, 0, 0}, {0x80, 60, 64, 0}},
             {{{0x80, 60, 100, 0}, {0x90, 60, 0, 0}, {0x80, 60, 64, 0}}}},
        Case{"VelocityRemapperUsesOneForZero", [] { return new MIDINoteVelocityRemapper(0); }, {{100, 0}}, {},
             {{0x90, 60, 100, 0}, {0x80, 60, 100, 0}}, {{{0x90, 60, 1, 0}, {0x80, 60, 100, 0}}}},
        Case{"OffVelocityRemapperLeavesNoteOns", [] { return new MIDINoteVelocityRemapper(1); }, {{64, 0}, {0, 5}}, {},
             {{0x80, 60, 64, 0}, {0x90, 60, 0, 0}}, {{{0x80, 60, 0, 0}, {0x90, 60, 0, 0}}}},
        Case{"VelocityScalerMapsIntoItsRange", [] { return new MIDIVelocityScaler; }, {{0, 64}}, {},
             {{0x90, 1, 127, 0}, {0x90, 2, 1, 0}, {0x90, 3, 64, 0}, {0x90, 4, 100, 0}},
             {{{0x90, 1, 127, 0}, {0x90, 2, 64, 0}, {0x90, 3, 95, 0}, {0x90, 4, 113, 0}}}},
        Case{"VelocityScalerSilencesANoteAndItsNoteOff", [] { return new MIDIVelocityScaler; }, {{2, 0.005}}, {},
             {{0x90, 60, 127, 0}, {0x80, 60, 0, 1}, {0x80, 61, 0, 2}}, {{{0x80, 61, 0, 2}}}},
        Case{"MessageRemapperDropsSystemMessages", [] { return new MIDIMessageRemapper; }, {}, {},
             {noteOn60, clock, {0xF2, 1, 1, 0}, {0xE0, 1, 2, 0}}, {{noteOn60, {0xE0, 1, 2, 0}}}},
        Case{"MessageRemapperNoteToBend", [] { return new MIDIMessageRemapper; }, {{0, 5}}, {},
             {{0x90, 127, 1, 0}, {0x90, 64, 1, 0}}, {{{0xE0, 127, 127, 0}, {0xE0, 64, 64, 0}}}},
        // The note-offs one sample early are put in offset order.
        Case{"MessageRemapperControllerRetriggersInOrder", [] { return new MIDIMessageRemapper; }, {{1, 0}}, {},
             {{0xB0, 7, 0, 10}, {0xB0, 8, 90, 10}, {0xB0, 9, 90, 10}},
             {{{0x90, 8, 0, 9}, {0x90, 9, 0, 9}, {0x90, 7, 0, 10}, {0x90, 8, 90, 10}, {0x90, 9, 90, 10}}}},
        Case{"MessageRemapperBendToFourteenBitPair", [] { return new MIDIMessageRemapper; }, {{4, 4}}, {},
             {{0xE2, 5, 70, 3}}, {{{0xB2, 0, 70, 3}, {0xB2, 32, 5, 3}}}},
        // A swapped note's note-off ends the note its note-on made.
        Case{"MessageRemapperSwapNeverStartsANoteFromANoteOff", [] { return new MIDIMessageRemapper; }, {{0, 9}}, {},
             {{0x90, 60, 100, 10}, {0x80, 60, 0, 20}, {0x90, 0, 100, 30}},
             {{{0x90, 100, 0, 9}, {0x90, 100, 60, 10}, {0x90, 100, 0, 20}, {0x90, 100, 0, 30}}}},
        Case{"MessageToPitchbendDefaults", [] { return new MIDIMessageRemapperToPitchbend; }, {}, {},
             {{0x92, 64, 1, 0}, {0x92, 127, 1, 0}, {0xE0, 1, 1, 0}, {0x82, 0x80, 0, 0}},
             {{{0xE2, 0, 64, 0}, {0xE2, 0, 127, 0}, {0xE2, 0, 0, 0}}}},
        Case{"MessageToPitchbendEntry", [] { return new MIDIMessageRemapperToPitchbend; }, {{65, -1}}, {},
             {{0x90, 64, 1, 0}}, {{{0xE0, 127, 63, 0}}}},
        Case{"CCSplitterSendsByController", [] { return new MIDICCSplitter; }, {}, {},
             {{0xB2, 7, 5, 0}, noteOn60, {0xB0, 1, 1, 0}, {0xB0, 1, 2, 0}},
             {{}, {{0xB0, 1, 1, 0}, {0xB0, 1, 2, 0}}, {}, {}, {}, {}, {}, {{0xB2, 7, 5, 0}}}},
        Case{"NoteSplitterSendsByNote", [] { return new MIDINoteSplitter; }, {}, {},
             {{0x93, 1, 5, 0}, {0xB0, 1, 1, 0}, {0x83, 1, 0, 0}}, {{}, {{0x93, 1, 5, 0}, {0x83, 1, 0, 0}}, {}}},
        Case{"NoteRemapperSendsEveryNoteToItsTarget", [] { return new MIDINoteRemapper; }, {{0, 60}}, {},
             {{0x91, 62, 90, 0}, {0x91, 64, 90, 0}, {0x81, 62, 0, 1}, {0xA1, 64, 3, 1}},
             {{{0x91, 60, 90, 0}, {0x91, 60, 90, 0}, {0x81, 60, 0, 1}, {0xA1, 64, 3, 1}}}},
        Case{"CCTypeRemapperAbsoluteToTwosComplement", [] { return new MIDICCTypeRemapper; }, {{1, 1}}, {},
             {{0xB0, 1, 10, 0}, {0xB0, 1, 5, 0}, {0xB0, 1, 7, 0}}, {{{0xB0, 1, 10, 0}, {0xB0, 1, 123, 0}, {0xB0, 1, 2, 0}}}},
        Case{"CCTypeRemapperKeepsTheValueWithinRange", [] { return new MIDICCTypeRemapper; }, {{0, 1}, {2, 126}}, {},
             {{0xB0, 1, 5, 0}, {0xB0, 1, 126, 0}}, {{{0xB0, 1, 126, 0}, {0xB0, 1, 124, 0}}}},
        Case{"CCTypeRemapperBinaryOffsetToMSB", [] { return new MIDICCTypeRemapper; }, {{0, 2}, {1, 3}}, {},
             {{0xB0, 1, 66, 0}, {0xB0, 1, 62, 0}, {0xB0, 1, 64, 0}}, {{{0xB0, 1, 2, 0}, {0xB0, 1, 66, 0}, {0xB0, 1, 64, 0}}}},
        // A step of 0 written as a decrease would be 128.
        Case{"CCTypeRemapperNeverWritesAByteAbove127", [] { return new MIDICCTypeRemapper; }, {{1, 1}}, {},
             {{0xB0, 1, 0, 0}, {0xB0, 1, 100, 0}, {0xB0, 1, 0, 0}}, {{{0xB0, 1, 0, 0}, {0xB0, 1, 63, 0}, {0xB0, 1, 64, 0}}}},
        Case{"NoteLatchTogglesAndDropsTheRest", [] { return new MIDINoteLatch; }, {}, {},
             {{0x90, 60, 100, 0}, {0x80, 60, 0, 1}, {0x90, 60, 80, 2}, {0xB0, 64, 127, 3}},
             {{{0x90, 60, 100, 0}, {0x90, 60, 0, 2}}}},
        // The stop goes to the channel the note sounds on.
        Case{"NoteLatchStopsANoteWhereItSounds", [] { return new MIDINoteLatch; }, {}, {},
             {{0x90, 60, 100, 0}, {0x91, 60, 80, 2}}, {{{0x90, 60, 100, 0}, {0x90, 60, 0, 2}}}},
        Case{"NoteLatchAllNotesOff", [] { return new MIDINoteLatch; }, {}, {},
             {{0x94, 64, 100, 0}, {0x98, 60, 100, 0}, {0xB0, 123, 0, 37}},
             {{{0x94, 64, 100, 0}, {0x98, 60, 100, 0}, {0x98, 60, 0, 37}, {0x94, 64, 0, 37}}}},
        Case{"CCLatchTogglesPerController", [] { return new MIDICCLatch; }, {}, {},
             {{0xB0, 64, 127, 0}, {0xB0, 64, 0, 1}, {0xB1, 64, 127, 2}, {0xB1, 64, 0, 3}},
             {{{0xB0, 64, 127, 0}, {0xB1, 64, 0, 2}}}},
        Case{"DynamicFilterWorkedExample", [] { return new MIDINoteDynamicFilter; }, {}, {},
             {{0x90, 60, 100, 0}, {0x90, 64, 100, 0}, {0x90, 55, 100, 100 % 64}, {0x90, 55, 0, 50}, {0x80, 64, 0, 60}},
             {{{0x90, 60, 100, 0}, {0x90, 60, 0, 36}, {0x90, 55, 100, 36}, {0x90, 55, 0, 50}, {0x90, 60, 100, 50}},
              {{0x90, 64, 100, 0}, {0x90, 60, 100, 36}, {0x90, 60, 0, 50}, {0x80, 64, 0, 60}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Parameter 2 is the value the remapper tracks. When it is changed from outside rather than by a
// message, the next block must send the change in the chosen output format, on the controller that
// was last received.
TEST(MIDIFamily, CCTypeRemapperSendsAnOutsideChangeOnTheLastController)
{
    // sent[0] is the byte for a move from 90 up to 100, sent[1] for the move back. For a change of
    // 10 the formats give 64 + 10 and 64 - 10 for type 2, 10 and 128 - 10 for type 1, 10 and 64 +
    // 10 for type 3, and the values themselves for type 0.
    struct Step {
        int toType;
        int sent[2];
    };
    for (Step s : {Step{2, {74, 54}}, Step{1, {10, 118}}, Step{3, {10, 74}}, Step{0, {100, 90}}}) {
        ModuleRig rig(new MIDICCTypeRemapper, 0);
        // Nothing was received yet: nothing to send it on.
        rig.set(2, 50);
        EXPECT_TRUE(rig.run({}).midi[0].empty());
        rig.set(1, s.toType);
        // Gives the module a controller to answer on: number 7 on the first channel.
        rig.run({midi(0xB0, 7, 90, 5)});
        // Settles the value at 90 in a block of its own, so that the step measured next is exactly
        // +10. What this block sends is not checked.
        rig.set(2, 90);
        rig.run({});
        rig.set(2, 100);
        // The change goes out at offset 0, ahead of the note-on at offset 3, which passes through
        // untouched.
        EXPECT_EQ(seen(rig.run({midi(0x90, 1, 1, 3)}).midi[0]), (V{{0xB0, 7, s.sent[0], 0}, {0x90, 1, 1, 3}}));
        rig.set(2, 90);
        EXPECT_EQ(seen(rig.run({}).midi[0]), (V{{0xB0, 7, s.sent[1], 0}})) << s.toType;
    }
}

// With the link on, setting one entry shifts the entries of the same pitch class by the same
// amount, each from its own number; the others keep what they had.
TEST(MIDIFamily, OctaveLinkMovesEveryOctaveOfTheEntry)
{
    for (auto make : std::vector<std::function<Modlet*()>>{[] { return new MIDINoteRemapperMulti; },
                                                           [] { return new MIDIAftertouchRemapperMulti; }}) {
        ModuleRig rig(make(), 0);
        // The cast is valid because both factories make a class derived from MIDITableRemapper. It
        // gives access to target(), so the table is read directly and no events are needed.
        auto* m = static_cast<MIDITableRemapper*>(rig.module.get());
        // Set before the link is on, so it must move entry 5 alone: 17, an octave higher, still
        // maps to itself. The loop further down checks that this entry survives the linked change
        // as well.
        rig.set(5, 2);
        EXPECT_EQ(m->target(17), 17) << "link off";
        // Parameters 0 to 127 are the table entries; 128 is the link switch.
        rig.set(128, 1);
        // A shift of +2 on note 60 reaches 0, 12, 24 and on up to 120, which becomes 122.
        rig.set(60, 62);
        for (int n = 0; n < 128; ++n)
            EXPECT_EQ(m->target(static_cast<uint32_t>(n)), n % 12 == 0 ? n + 2 : (n == 5 ? 2 : n)) << n;
        // A shift of +127 would put entry 12 at 139, above the highest note, so that entry keeps
        // the 14 it got from the change before.
        rig.set(0, 127);
        EXPECT_EQ(m->target(12), 14);
    }
}

// The two controllers are latched on the fourth channel, 20 before 5. The reset sends their zeros
// on the first channel and in ascending order instead, both at offset 0 of the next block.
TEST(MIDIFamily, CCLatchResetSendsZerosOnChannelOneInControllerOrder)
{
    ModuleRig rig(new MIDICCLatch, 0);
    rig.run({midi(0xB3, 20, 127, 1), midi(0xB3, 5, 127, 2)});
    rig.set(0, 1);
    EXPECT_EQ(seen(rig.run({}).midi[0]), (V{{0xB0, 5, 0, 0}, {0xB0, 20, 0, 0}}));
    // The parameter still stands at 1, yet controller 5 latches again with 127. The reset acts on
    // the change and does not hold the latch down, and it has cleared the earlier state, or this
    // press would have sent 0.
    EXPECT_EQ(seen(rig.run({midi(0xB0, 5, 127, 4)}).midi[0]), (V{{0xB0, 5, 127, 4}}));
    // Back to 0 and up to 1 asks for a second reset, which the block after it carries out. Its
    // output is not checked; it leaves nothing latched for the last expectation.
    rig.set(0, 0);
    rig.set(0, 1);
    rig.run({});
    rig.set(0, 1);
    EXPECT_TRUE(rig.run({}).midi[0].empty()) << "nothing latched";
}

// The new note is picked at the note-on, and the note-off must repeat that pick. The test does not
// predict the pick, only its range and the match between the two.
TEST(MIDIFamily, ShufflerSendsEachNoteOffToItsNoteOnsNote)
{
    ModuleRig rig(new MIDINoteShuffler, 0);
    // The bounds are given the wrong way round on purpose; the module has to order them. The upper
    // one is exclusive, so results lie in 60 to 71.
    rig.set(0, 72);
    rig.set(1, 60);
    // Several rounds on one rig try many picks, and they show that a finished note leaves nothing
    // behind that would disturb the next round.
    for (int round = 0; round < 50; ++round) {
        // Note 40 sounds on two channels at once, so a note-off has to be matched by channel and
        // note together. The note-offs come in the order of the note-ons, which lets the checks
        // below pair event k with event k + 3.
        BlockResult r = rig.run({midi(0x90, 40, 9, 0), midi(0x91, 40, 9, 1), midi(0x90, 41, 9, 2),
                                 midi(0x80, 40, 0, 3), midi(0x91, 40, 0, 4), midi(0x90, 41, 0, 5)});
        const std::vector<MIDIEvent>& o = r.midi[0];
        // The checks below index up to o[5], so a wrong count has to end the test here.
        ASSERT_EQ(o.size(), 6u);
        for (const MIDIEvent& e : o) {
            EXPECT_GE(e.data1, 60);
            EXPECT_LT(e.data1, 72);
        }
        EXPECT_EQ(o[3].data1, o[0].data1);
        EXPECT_EQ(o[4].data1, o[1].data1);
        EXPECT_EQ(o[5].data1, o[2].data1);
        EXPECT_EQ(o[1].status, 0x91);
    }
}

// The sample inputs of the CC and aftertouch creators are, in order, the number, the value and the
// trigger. Parameter 1 at 0 turns change detection off, which leaves the trigger alone to send
// messages.
TEST(MIDIFamily, CreatorsMakeMessagesOnChangeAndTrigger)
{
    // The limit on messages in one block of 512 samples at 44100 Hz. With the flag set it is four
    // times as high, 4 * 13 = 52.
    EXPECT_EQ(creatorMessageLimit(44100, 512, false), 13);
    EXPECT_EQ(creatorMessageLimit(44100, 512, true), 52);

    // Change detection: a constant 0.5 gives one message.
    ModuleRig cc(new MIDICCCreator, 3, false);
    cc.samples.scripts = {{7.0f}, {0.5f}, {}};
    // 0.5 * 127 = 63.5 is rounded up to 64. The second run below sends nothing because the module
    // remembers the last value across blocks.
    EXPECT_EQ(seen(cc.run({}).midi[0]), (V{{0xB0, 7, 64, 0}}));
    EXPECT_TRUE(cc.run({}).midi[0].empty());
    // A trigger from 1.0 up to 2.0 fires; 64-sample blocks allow 2 messages.
    EXPECT_EQ(cc.module->getDSPInfo()->blockSize, 64u);
    // The trigger fires at samples 3 and 4, with 1.9 and 1.0; 0.99 is too low and 2.0 at sample 2
    // is already too high. The number 200 and the value 1.2 are both limited to 127.
    cc.samples.scripts = {{200.0f}, {1.2f}, {0.99f, 0.99f, 2.0f, 1.9f, 1.0f, 0.0f}};
    cc.set(1, 0);
    EXPECT_EQ(seen(cc.run({}).midi[0]), (V{{0xB0, 127, 127, 3}, {0xB0, 127, 127, 4}}));

    // Fourteen bits: the pair, and at the last samples inside the block.
    ModuleRig pair(new MIDICCCreator, 3, false, 512);
    pair.set(0, 1);
    pair.set(1, 0);
    std::vector<float> trigger(512, 0.0f);
    // The last two triggers sit at the end of the block to test where the low half goes. It
    // belongs one sample after the high half, but for 511 that would be 512, outside the block, so
    // both halves share offset 511. The value 0.5 * 16383 = 8191.5 rounds to 8192, which splits
    // into 64 and 0.
    trigger[10] = trigger[510] = trigger[511] = 1.0f;
    pair.samples.scripts = {{3.0f}, {0.5f}, trigger};
    EXPECT_EQ(seen(pair.run({}).midi[0]), (V{{0xB0, 3, 64, 10}, {0xB0, 35, 0, 11}, {0xB0, 3, 64, 510},
                                             {0xB0, 35, 0, 511}, {0xB0, 3, 64, 511}, {0xB0, 35, 0, 511}}));
    // Controller 40 cannot carry a pair, as the high half has to be on 0 to 31, so even a steady
    // trigger sends nothing.
    pair.samples.scripts = {{40.0f}, {0.5f}, {1.0f}};
    EXPECT_TRUE(pair.run({}).midi[0].empty());

    ModuleRig at(new MIDIAftertouchCreator, 3, false);
    // The number is limited from 300 to 127, but the value is not: 1.2 at sample 0 sends nothing,
    // and the message comes with the 1.0 at sample 1. This differs from the seven-bit CC creator
    // above, which limits 1.2 to 127.
    at.samples.scripts = {{300.0f}, {1.2f, 1.0f}, {}};
    EXPECT_EQ(seen(at.run({}).midi[0]), (V{{0xA0, 127, 127, 1}}));

    ModuleRig multi(new MIDICCCreatorMulti, 2, false);
    // Both inputs jump from 0 to 1 at sample 20. The zeros before it send nothing, and at the jump
    // input k sends on controller k, in input order at the same offset.
    std::vector<float> jump(64, 0.0f);
    std::fill(jump.begin() + 20, jump.end(), 1.0f);
    multi.samples.scripts = {jump, jump};
    EXPECT_EQ(seen(multi.run({}).midi[0]), (V{{0xB0, 0, 127, 20}, {0xB0, 1, 127, 20}}));
}

// Fourteen bits over the whole range: the value times 16383, rounded, as
// the high seven bits on controller n and the low seven on n + 32; a value
// past the largest data value or a controller past 31 sends nothing.
TEST(MIDIFamily, TheFourteenBitCreatorSendsThePairOverTheWholeRange)
{
    // Hides the Case of the tables above inside this test. An empty pair means that nothing may be
    // sent.
    struct Case {
        float number, value;
        std::vector<E> pair;
    };
    // The rows sit on both sides of each carry: 127 still fits the low half, 128 moves to high 1
    // and low 0. At the top, 1.00004 * 16383 is about 16383.66 and rounds to 16384, one more than
    // fourteen bits can hold.
    const Case cases[] = {
        {3, 0.0f, {{0xB0, 3, 0, 0}, {0xB0, 35, 0, 1}}},
        {3, 1.0f / 16383, {{0xB0, 3, 0, 0}, {0xB0, 35, 1, 1}}},
        {3, 127.0f / 16383, {{0xB0, 3, 0, 0}, {0xB0, 35, 127, 1}}},
        {3, 128.0f / 16383, {{0xB0, 3, 1, 0}, {0xB0, 35, 0, 1}}},
        {3, 0.5f, {{0xB0, 3, 64, 0}, {0xB0, 35, 0, 1}}},
        {3, 16382.0f / 16383, {{0xB0, 3, 127, 0}, {0xB0, 35, 126, 1}}},
        {3, 1.0f, {{0xB0, 3, 127, 0}, {0xB0, 35, 127, 1}}},  // full scale: 16383
        {3, 1.00004f, {}},                                     // rounds to 16384
        {0, 1.0f, {{0xB0, 0, 127, 0}, {0xB0, 32, 127, 1}}},
        {31, 1.0f, {{0xB0, 31, 127, 0}, {0xB0, 63, 127, 1}}},
        {32, 1.0f, {}},
    };
    for (const Case& c : cases) {
        // A new module for each row, so that no remembered value from the row before can hold a
        // message back.
        ModuleRig rig(new MIDICCCreator, 3, false);
        rig.set(0, 1);  // fourteen bits
        rig.set(1, 0);  // on the trigger alone
        // The trigger is high at sample 0 alone, which gives one pair: the high half at offset 0
        // and the low half at 1.
        rig.samples.scripts = {{c.number}, {c.value}, {1.0f, 0.0f}};
        EXPECT_EQ(seen(rig.run({}).midi[0]), c.pair) << "controller " << c.number << ", value " << c.value;
    }
}

// Extractor outputs behave like sample and hold: they change at the offset of the message and keep
// the value into later blocks until another message replaces it.
TEST(MIDIFamily, ExtractorsHoldValuesFromTheMessagesSample)
{
    ModuleRig cc(new MIDICCExtractor, 0);
    BlockResult r = cc.run({midi(0xB0, 7, 64, 40)});
    // The sample just before the message still has the start value 0; the change must not reach
    // back to the start of the block.
    EXPECT_EQ(r.samples[0][39], 0.0f);
    EXPECT_EQ(r.samples[0][40], 7.0f);
    EXPECT_FLOAT_EQ(r.samples[1][63], 64 / 127.0f);
    r = cc.run({});
    // An empty block repeats the value from the block before, so the module has to store it
    // between runs.
    EXPECT_FLOAT_EQ(r.samples[1][0], 64 / 127.0f);

    ModuleRig wide(new MIDICCExtractor, 0);
    wide.set(0, 1);
    // Fourteen-bit mode: controller 1 brings the high half and 33, which is 1 + 32, the low half.
    // Both outputs wait for the low half at sample 20, so a half-finished value never shows. The
    // result is 64 * 128 + 0 = 8192.
    r = wide.run({midi(0xB0, 1, 64, 10), midi(0xB0, 33, 0, 20)});
    EXPECT_EQ(r.samples[0][19], 0.0f);
    EXPECT_EQ(r.samples[0][20], 1.0f);
    EXPECT_FLOAT_EQ(r.samples[1][20], 8192 / 16383.0f);
    // The high half was used up by the first pair, so this 127 has nothing to join. Otherwise the
    // value would become 8192 + 127 = 8319.
    r = wide.run({midi(0xB0, 33, 127, 0)});
    EXPECT_FLOAT_EQ(r.samples[1][0], 8192 / 16383.0f) << "a second low half alone changes nothing";

    ModuleRig channel(new MIDIChannelExtractor(0), 0);
    // The output is the low nibble of the status, counted from 0: 9 for 0x99. The clock 0xF8 is
    // read in the same way and gives 8.
    r = channel.run({midi(0x99, 1, 1, 0), midi(0xF8, 0, 0, 30)});
    EXPECT_EQ(r.samples[0][0], 9.0f);
    EXPECT_EQ(r.samples[0][30], 8.0f);

    ModuleRig pressure(new MIDIAftertouchExtractor, 0);
    // The note-on at sample 5 is not key pressure and must leave both outputs at 60 and 127 / 127
    // = 1.
    r = pressure.run({midi(0xA0, 60, 127, 0), midi(0x90, 61, 100, 5)});
    EXPECT_EQ(r.samples[0][63], 60.0f);
    EXPECT_EQ(r.samples[1][63], 1.0f);
}

}  // namespace

namespace {

// A note-on, a change of the module's setting, then its note-off: the
// note-off must end the note where the note-on left.
struct HeldCase {
    const char* name;
    std::function<Modlet*()> make;
    int id;
    // Both values are chosen to matter for note 60: applied to the note-off alone, the second
    // would send it to another note, channel or output.
    double before, after;
    uint32_t output;  // where the note-on and its note-off leave
    E noteOn, noteOff;  // as they leave
};

// The modules have to remember, for each sounding note, where its note-on went, and use that for
// the note-off instead of the current setting. Without it the note would hang at the receiver.
TEST(MIDIFamily, ANoteOffEndsItsNoteWhereverTheSettingMovedSince)
{
    // In the first row 60 goes to 64, then the entry moves to 70; the note-off must still carry
    // 64. For the range filter the second bound drops to 10, and for the velocity filter the
    // minimum rises to 110 above the 100 played, yet the note-off stays on output 0.
    const HeldCase cases[] = {
        {"NoteRemapperMulti", [] { return new MIDINoteRemapperMulti; }, 60, 64, 70, 0, {0x90, 64, 100, 0}, {0x80, 64, 0, 1}},
        {"ChannelRemapper", [] { return new MIDIChannelRemapper; }, 0, 3, 5, 0, {0x93, 60, 100, 0}, {0x83, 60, 0, 1}},
        {"ChannelRemapperMulti", [] { return new MIDIChannelRemapperMulti; }, 0, 3, 5, 0, {0x93, 60, 100, 0}, {0x83, 60, 0, 1}},
        {"NoteRemapper", [] { return new MIDINoteRemapper; }, 0, 50, 52, 0, {0x90, 50, 100, 0}, {0x80, 50, 0, 1}},
        {"NoteFilterRange", [] { return new MIDINoteFilterRange; }, 1, 127, 10, 0, {0x90, 60, 100, 0}, {0x80, 60, 0, 1}},
        {"VelocityFilter", [] { return new MIDINoteVelocityFilter; }, 0, 0, 110, 0, {0x90, 60, 100, 0}, {0x80, 60, 0, 1}},
        {"MessageFilter", [] { return new MIDIMessageFilter; }, 0, 1, 0, 0, {0x90, 60, 100, 0}, {0x80, 60, 0, 1}},
    };
    for (const HeldCase& c : cases) {
        ModuleRig rig(c.make(), 0);
        rig.set(c.id, c.before);
        // This filter has separate switches for note-ons and note-offs, ids 0 and 1. Both are
        // changed together, so that after the change a note-off judged by its own switch would be
        // rejected.
        if (std::string(c.name) == "MessageFilter")
            rig.set(1, c.before);
        EXPECT_EQ(seen(rig.run({midi(0x90, 60, 100, 0)}).midi[c.output]), (V{c.noteOn})) << c.name;
        // Falls between two runs of the same rig, so the note is already sounding when the setting
        // changes.
        rig.set(c.id, c.after);
        if (std::string(c.name) == "MessageFilter")
            rig.set(1, c.after);
        EXPECT_EQ(seen(rig.run({midi(0x80, 60, 0, 1)}).midi[c.output]), (V{c.noteOff})) << c.name;
    }
}

// Output 0 carries the one kept note and output 1 the other held notes. When the choice changes,
// both outputs must first end the note that leaves and then start the one that arrives, or a note
// would sound twice or hang.
TEST(MIDIFamily, DynamicFilterHandsNotesOverWhenTheModeChangesOrTheKeptNoteEnds)
{
    ModuleRig rig(new MIDINoteDynamicFilter, 0);
    rig.run({midi(0x90, 64, 100, 0), midi(0x90, 60, 100, 1), midi(0x90, 55, 100, 2)});
    // Mode 0 keeps the lowest note, 55; mode 1 keeps the highest, 64. The two notes trade places
    // at offset 0 of the next block, although no event comes in, while 60 stays on output 1
    // untouched.
    rig.set(0, 1);
    BlockResult r = rig.run({});
    EXPECT_EQ(seen(r.midi[0]), (V{{0x90, 55, 0, 0}, {0x90, 64, 100, 0}}));
    EXPECT_EQ(seen(r.midi[1]), (V{{0x90, 64, 0, 0}, {0x90, 55, 100, 0}}));
    // Counts the notes held beside the kept one: 60 and 55.
    EXPECT_EQ(static_cast<MIDINoteDynamicFilter*>(rig.module.get())->heldCount(), 2u);

    ModuleRig loud(new MIDINoteDynamicFilter, 0);
    // Mode 3 keeps the loudest note, 41 with velocity 90. When it ends, 42 with 70 wins over 40
    // with 50 and moves to output 0 with its own velocity, at the offset of the note-off that
    // caused the move.
    loud.set(0, 3);
    loud.run({midi(0x90, 40, 50, 0), midi(0x90, 41, 90, 1), midi(0x90, 42, 70, 2)});
    r = loud.run({midi(0x80, 41, 0, 5)});
    EXPECT_EQ(seen(r.midi[0]), (V{{0x90, 41, 0, 5}, {0x90, 42, 70, 5}}));
    EXPECT_EQ(seen(r.midi[1]), (V{{0x90, 42, 0, 5}}));

    // With only the kept note sounding, a mode change stops it.
    ModuleRig alone(new MIDINoteDynamicFilter, 0);
    alone.run({midi(0x90, 60, 100, 0)});
    alone.set(0, 2);
    // The stop comes at offset 0 from the mode change. The real note-off at offset 9 then finds
    // nothing sounding on output 0 and must not send a second one.
    EXPECT_EQ(seen(alone.run({midi(0x80, 60, 0, 9)}).midi[0]), (V{{0x90, 60, 0, 0}}));
}

}  // namespace
