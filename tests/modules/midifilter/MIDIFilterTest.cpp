#include "modules/midifilter/MIDITestSupport.h"
#include "modules/midifilter/NoteAndProgramFilters.h"
#include "modules/midifilter/PerItemMIDIFilters.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace taviro;
using namespace taviro::test;

namespace {

// A filter under test with a scripted input.
struct FilterRig {
    explicit FilterRig(MIDIItemFilter* f) : filter(f)
    {
        source.init(&context, context.getDSPInfo());
        filter->init(&context, context.getDSPInfo());
        connect(source, 0, *filter, 0);
    }
    void set(int id, bool value)
    {
        Parameter* p = filter->getParameter(id);
        ASSERT_NE(p, nullptr);
        filter->setParameter(p, value);
        filter->fireParameterUpdate(p, true);
    }
    // The output (0 filtered, 1 rejected) each event leaves on.
    std::vector<int> route(const std::vector<MIDIEvent>& events)
    {
        source.script = events;
        BlockResult r = runBlock(context, *filter);
        std::vector<int> outputs;
        size_t f = 0, j = 0;
        for (const MIDIEvent& e : events) {
            auto same = [&e](const MIDIEvent& o) {
                return o.status == e.status && o.data1 == e.data1 && o.data2 == e.data2;
            };
            if (f < r.midi[0].size() && same(r.midi[0][f])) {
                outputs.push_back(0);
                ++f;
            } else if (j < r.midi[1].size() && same(r.midi[1][j])) {
                outputs.push_back(1);
                ++j;
            } else {
                outputs.push_back(-1);
            }
        }
        EXPECT_EQ(f + j, r.midi[0].size() + r.midi[1].size()) << "events were added";
        return outputs;
    }
    TestContext context{44100, 64};
    MIDISource source;
    std::unique_ptr<MIDIItemFilter> filter;
};

struct RouteCase {
    const char* name;
    std::function<MIDIItemFilter*()> make;
    std::vector<std::pair<int, bool>> settings;
    std::vector<MIDIEvent> events;
    std::vector<int> outputs;
};

class FilterRouting : public ::testing::TestWithParam<RouteCase> {};

TEST_P(FilterRouting, EveryEventLeavesOnTheOutputItsItemChooses)
{
    const RouteCase& c = GetParam();
    FilterRig rig(c.make());
    for (auto [id, value] : c.settings)
        rig.set(id, value);
    EXPECT_EQ(rig.route(c.events), c.outputs);
}

const MIDIEvent noteOn60 = midi(0x90, 60, 100);
const MIDIEvent pitchBend = midi(0xE2, 0, 64);
const MIDIEvent sysex = midi(0xF0, 0, 0);
const MIDIEvent startMessage = midi(0xFA, 0, 0);

INSTANTIATE_TEST_SUITE_P(
    Filters, FilterRouting,
    ::testing::Values(
        RouteCase{"FreshCCFilterRejectsControllersOnly", [] { return new MIDICCFilter; }, {},
                  {midi(0xB0, 7, 1), noteOn60, midi(0xB3, 64, 0)}, {1, 0, 1}},
        RouteCase{"CCFilterSelectsItsItemsThroughTheMask", [] { return new MIDICCFilter; }, {{7, true}},
                  {midi(0xB0, 7, 1), midi(0xB5, 0x87, 1), midi(0xB0, 8, 1)}, {0, 0, 1}},
        RouteCase{"CCFilterSendsOtherKindsToRejectedWhenAsked", [] { return new MIDICCFilter; },
                  {{7, true}, {128, true}},
                  {noteOn60, pitchBend, sysex, midi(0xB0, 7, 1), midi(0xB0, 9, 1), midi(0x45, 1, 1)},
                  {1, 1, 1, 0, 1, 1}},
        RouteCase{"FreshAftertouchFilterRejectsKeyPressureOnly", [] { return new MIDIAftertouchFilter; }, {},
                  {midi(0xA0, 60, 10), noteOn60, midi(0xD0, 60, 0)}, {1, 0, 0}},
        RouteCase{"AftertouchFilterSelectsByNote", [] { return new MIDIAftertouchFilter; }, {{60, true}},
                  {midi(0xA4, 60, 10), midi(0xA4, 61, 10)}, {0, 1}},
        RouteCase{"FreshChannelFilterPassesEverything", [] { return new MIDIChannelFilter; }, {},
                  {noteOn60, midi(0x9F, 1, 1), sysex, startMessage}, {0, 0, 0, 0}},
        RouteCase{"ChannelFilterRoutesSystemMessagesByTheirLowNibble", [] { return new MIDIChannelFilter; },
                  {{0, false}}, {sysex, startMessage, midi(0x90, 1, 1), midi(0x91, 1, 1)}, {1, 0, 1, 0}},
        RouteCase{"FreshChannelPressureFilterPassesEveryChannel", [] { return new MIDIChannelPressureFilter; }, {},
                  {midi(0xD0, 3, 0), midi(0xDF, 100, 0), noteOn60}, {0, 0, 0}},
        RouteCase{"ChannelPressureFilterSelectsByChannel", [] { return new MIDIChannelPressureFilter; },
                  {{3, false}}, {midi(0xD3, 3, 0), midi(0xD3, 100, 0), midi(0xD4, 3, 0)}, {1, 1, 0}},
        RouteCase{"FreshNoteFilterRejectsNotesOnly", [] { return new MIDINoteFilter; }, {},
                  {noteOn60, midi(0x80, 60, 0), midi(0xB0, 1, 1), midi(0xA0, 60, 1)}, {1, 1, 0, 0}},
        RouteCase{"NoteFilterSelectsNotesOnEveryChannel", [] { return new MIDINoteFilter; }, {{60, true}},
                  {midi(0x95, 60, 9), midi(0x85, 60, 0), midi(0x90, 61, 9), midi(0x81, 61, 0), midi(0x90, 60, 0)},
                  {0, 0, 1, 1, 0}},
        RouteCase{"NoteFilterTreatsKeyPressureAsAnotherKind", [] { return new MIDINoteFilter; },
                  {{60, true}, {128, true}}, {midi(0xA0, 60, 1), noteOn60}, {1, 0}},
        RouteCase{"ProgramChangeFilterSelectsByProgram", [] { return new MIDIPCFilter; }, {{5, true}},
                  {midi(0xC9, 5, 0), midi(0xC0, 6, 0), midi(0xB0, 1, 1), midi(0xC0, 130, 0)}, {0, 1, 0, 1}},
        RouteCase{"ProgramChangeFilterSendsOthersToRejectedWhenAsked", [] { return new MIDIPCFilter; },
                  {{5, true}, {128, true}}, {midi(0xB0, 1, 1), midi(0xC0, 5, 0)}, {1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MIDIItemFilters, ItemsAndOutputsCarryTheirNames)
{
    TestContext context;
    MIDIAftertouchFilter aftertouch;
    MIDICCFilter cc;
    MIDIChannelFilter channel;
    MIDIChannelPressureFilter pressure;
    MIDINoteFilter notes;
    MIDIPCFilter programs;
    for (Modlet* m : std::initializer_list<Modlet*>{&aftertouch, &cc, &channel, &pressure, &notes, &programs}) {
        m->init(&context, context.getDSPInfo());
        ASSERT_EQ(m->getChannels(1).size(), 2u);
        EXPECT_EQ(m->getChannels(1)[0].name, "Filtered Output");
        EXPECT_EQ(m->getChannels(1)[1].name, "Rejected Output");
    }
    EXPECT_EQ(aftertouch.getParameter(0)->getName(), "C0 Aftertouch:  0");
    EXPECT_EQ(aftertouch.getParameter(60)->getName(), "C5 Aftertouch: 60");
    EXPECT_EQ(aftertouch.getParameter(127)->getName(), "G10 Aftertouch:127");
    EXPECT_EQ(aftertouch.getParameter(128)->getName(), "Send non-Aftertouch messages to rejected output");
    EXPECT_EQ(cc.getParameter(7)->getName(), " CC#  7 : Channel Volume");
    EXPECT_EQ(cc.getParameter(39)->getName(), " CC# 39 : Channel Volume");
    EXPECT_EQ(cc.getParameter(64)->getName(), " CC# 64 : Damper pedal on/off (Sustain)");
    EXPECT_EQ(channel.getParameter(15)->getName(), "Channel 16");
    EXPECT_EQ(channel.getParameter(16), nullptr);
    EXPECT_EQ(pressure.getParameter(3)->getName(), "Channel Pressure 4");
    EXPECT_EQ(pressure.getParameter(16)->getName(), "Send non-Channel Pressure messages to rejected output");
    EXPECT_EQ(notes.getParameter(60)->getName(), "C5 Note: 60");
    EXPECT_EQ(programs.getParameter(5)->getName(), "Program Change #  5");
    EXPECT_EQ(programs.getParameter(128)->getName(), "Send non-Program Change messages to rejected output");
}

TEST(MIDIItemFilters, EventsLeaveWholeAndInInputOrder)
{
    FilterRig rig(new MIDICCFilter);
    rig.set(7, true);
    static const uint8_t data[] = {0xF0, 0x7E, 0xF7};
    MIDIEvent first = midi(0xB0, 7, 1, 5, 12.5f);
    first.timestamp = 1234;
    first.sysexData = data;
    first.sysexLength = 3;
    MIDIEvent second = midi(0xB0, 8, 2, 5);
    MIDIEvent third = midi(0xB1, 7, 3, 5);
    rig.source.script = {first, second, third};
    BlockResult r = runBlock(rig.context, *rig.filter);
    ASSERT_EQ(r.midi[0].size(), 2u);
    ASSERT_EQ(r.midi[1].size(), 1u);
    EXPECT_EQ(r.midi[0][0].data2, 1);
    EXPECT_EQ(r.midi[0][0].timestamp, 1234);
    EXPECT_FLOAT_EQ(r.midi[0][0].detune, 12.5f);
    EXPECT_EQ(r.midi[0][0].sysexData, data);
    EXPECT_EQ(r.midi[0][0].sysexLength, 3u);
    EXPECT_EQ(r.midi[0][1].data2, 3);
    EXPECT_EQ(r.midi[1][0].data2, 2);

    rig.source.script.clear();
    r = runBlock(rig.context, *rig.filter);
    EXPECT_TRUE(r.midi[0].empty());
    EXPECT_TRUE(r.midi[1].empty());
}

// A note-off follows its note-on's output, so a selection changed while a
// note sounds leaves no note hanging on either output.
TEST(MIDIItemFilters, NoteOffFollowsItsNoteOnWhenTheSelectionChanges)
{
    FilterRig notes(new MIDINoteFilter);
    notes.set(60, true);
    EXPECT_EQ(notes.route({midi(0x90, 60, 100), midi(0x90, 61, 100)}), (std::vector<int>{0, 1}));
    notes.set(60, false);
    notes.set(61, true);
    EXPECT_EQ(notes.route({midi(0x80, 60, 0), midi(0x90, 61, 0)}), (std::vector<int>{0, 1}));
    // Without a remembered note-on the selection decides.
    EXPECT_EQ(notes.route({midi(0x80, 60, 0), midi(0x80, 61, 0)}), (std::vector<int>{1, 0}));

    FilterRig channels(new MIDIChannelFilter);
    EXPECT_EQ(channels.route({midi(0x92, 64, 100)}), (std::vector<int>{0}));
    channels.set(2, false);
    EXPECT_EQ(channels.route({midi(0x92, 64, 0), midi(0x92, 65, 100)}), (std::vector<int>{0, 1}));
}

TEST(MIDIItemFilters, BypassPassesEverythingToTheFilteredOutputAndMuteSilencesBoth)
{
    FilterRig rig(new MIDICCFilter);
    rig.filter->getParameter(ModletParameterId::useFades)->setValue(false);
    rig.filter->parameterChanged(-1, nullptr);
    rig.source.script = {midi(0xB0, 7, 1), noteOn60};
    rig.filter->setProcessingMode(ProcessingMode::bypass, false);
    BlockResult r = runBlock(rig.context, *rig.filter);
    EXPECT_EQ(r.midi[0].size(), 2u);
    EXPECT_TRUE(r.midi[1].empty());
    rig.filter->setProcessingMode(ProcessingMode::mute, false);
    r = runBlock(rig.context, *rig.filter);
    EXPECT_TRUE(r.midi[0].empty());
    EXPECT_TRUE(r.midi[1].empty());
}

TEST(MIDIItemFilters, ArbitraryBytesAllLeaveOnceAndInOrder)
{
    std::mt19937 random(7);
    for (auto make : std::vector<std::function<MIDIItemFilter*()>>{
             [] { return new MIDICCFilter; }, [] { return new MIDIAftertouchFilter; },
             [] { return new MIDIChannelFilter; }, [] { return new MIDIChannelPressureFilter; },
             [] { return new MIDINoteFilter; }, [] { return new MIDIPCFilter; }}) {
        FilterRig rig(make());
        for (int i = 0; i < 129; ++i)
            if (rig.filter->getParameter(i))
                rig.set(i, random() % 2 == 0);
        for (int block = 0; block < 20; ++block) {
            std::vector<MIDIEvent> events;
            for (int i = 0; i < 40; ++i)
                events.push_back(midi(static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                      static_cast<uint8_t>(random()), static_cast<int32_t>(random() % 64)));
            rig.source.script = events;
            BlockResult r = runBlock(rig.context, *rig.filter);
            EXPECT_EQ(r.midi[0].size() + r.midi[1].size(), events.size());
            expectOrdered(r.midi[0], 64);
            expectOrdered(r.midi[1], 64);
        }
    }
}

}  // namespace
