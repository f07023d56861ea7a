#include "TimingTestSupport.h"
#include "modules/timing/MatrixSequencer.h"
#include "modules/timing/ValueList.h"
#include "modules/timing/VariablesMulti.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace taviro;
using namespace taviro::test;

namespace {

void setText(Modlet& m, int id, const std::string& text)
{
    Parameter* p = m.getParameter(id);
    m.setParameter(p, text);
    m.fireParameterUpdate(p, true);
}

std::string textOf(Modlet& m, int id)
{
    std::string t;
    m.getParameter(id)->getValue(t);
    return t;
}

// One sample per step: (next, reset, previous) as 'n', 'r', 'p', 'N'
// (next and previous), 'R' (reset and next) or '-'.
std::vector<std::vector<float>> steps(const std::string& script)
{
    std::vector<std::vector<float>> in(3);
    for (char c : script) {
        in[0].push_back(c == 'n' || c == 'N' || c == 'R' ? 1.0f : (c == 'x' ? 0.999f : 0.0f));
        in[1].push_back(c == 'r' || c == 'R' ? 1.0f : (c == 'y' ? 2.0f : 0.0f));
        in[2].push_back(c == 'p' || c == 'N' ? 1.0f : 0.0f);
    }
    return in;
}

}  // namespace

TEST(ValueList, StepsThroughTheListWithWrapTriggers)
{
    struct Case {
        std::string values, script;
        std::vector<float> value, index, wrap;
        float count;
    };
    const Case cases[] = {
        {"1;2;3", "nnnp", {2, 3, 1, 3}, {1, 2, 0, 2}, {0, 0, 1, 1}, 3},
        {"1;2;3", "nRNp", {2, 1, 2, 1}, {1, 0, 1, 0}, {0, 1, 0, 0}, 3},
        {"1;2;3", "xy-", {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, 3},
        // A blank before a number is allowed, after it is not.
        {" 4; 5;6 ;7", "-nn", {4, 5, 7}, {0, 1, 2}, {0, 0, 0}, 3},
        {"", "nrp", {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, 0},
        {"a;;8", "-n", {8, 8}, {0, 0}, {0, 1}, 1},
    };
    for (const Case& c : cases) {
        for (bool single : {false, true}) {
            Harness h(44100, 64);
            auto* m = h.add<ModletValueList>(true, 0);
            setText(*m, ModletValueList::valuesId, c.values);
            std::vector<std::vector<float>> in = steps(c.script);
            std::vector<std::vector<float>> out;
            if (single) {
                out = Harness::renderSamples(m, in, in[0].size());
            } else {
                for (uint32_t k = 0; k < 3; ++k)
                    h.feed(m, k, in[k]);
                out = h.render(m, in[0].size());
            }
            const std::string what = c.values + " / " + c.script + (single ? " (single)" : "");
            EXPECT_EQ(out[0], c.value) << what;
            EXPECT_EQ(out[1], c.index) << what;
            EXPECT_EQ(out[3], c.wrap) << what;
            for (float x : out[2])
                EXPECT_EQ(x, c.count) << what;
        }
    }
    Harness h(44100, 64);
    EXPECT_EQ(h.add<ModletValueList>(false, 0)->portCounts().sampleOut, 1u);
}

TEST(ValueList, ShortenedListsRestoredPositionsAndStops)
{
    Harness h(44100, 64);
    auto* m = h.add<ModletValueList>(true, 0);
    setText(*m, ModletValueList::valuesId, "1;2;3;4;5");
    Harness::renderSamples(m, steps("nnnn"), 4);
    EXPECT_EQ(m->position(), 4u);
    setText(*m, ModletValueList::valuesId, "7;8");
    EXPECT_EQ(m->position(), 0u);
    Harness::renderSamples(m, steps("n"), 1);
    m->stop();
    EXPECT_EQ(m->position(), 0u);

    // With "Save position" the position survives a stop and travels in the layout data.
    setAndTell(*m, ModletValueList::savePositionId, 1);
    Harness::renderSamples(m, steps("n"), 1);
    m->stop();
    EXPECT_EQ(m->position(), 1u);
    m->preSave();
    EXPECT_EQ(m->getCustomData("position"), "1");
    // A stored position past the list, or no number, starts from the first entry.
    for (const char* stored : {"7", "x", "18446744073709551615"}) {
        m->setCustomData("position", stored);
        m->postLoad();
        EXPECT_EQ(m->position(), 0u) << stored;
        EXPECT_EQ(Harness::renderSamples(m, steps("p"), 1)[0][0], 8.0f) << stored;
        m->setCustomData("position", "1");
        m->postLoad();
        EXPECT_EQ(m->position(), 1u);
    }
}

TEST(ValueList, ShufflesIntoAStoredPermutation)
{
    Harness h(44100, 64);
    auto* m = h.add<ModletValueList>(true, 0);
    setText(*m, ModletValueList::valuesId, "1;2;3;4;5;6;7;8");
    setAndTell(*m, ModletValueList::useShuffledId, 1);
    auto shuffledList = [&] {
        return Harness::renderSamples(m, steps("rnnnnnnn"), 8)[0];
    };
    std::vector<float> first = shuffledList();
    std::vector<float> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The text holds the same order, each number followed by ";".
    std::string expected;
    for (float x : first)
        expected += std::to_string(static_cast<int>(x)) + ";";
    EXPECT_EQ(textOf(*m, ModletValueList::shuffledId), expected);
    // A stored order is reused after loading; a list of another length is bounded.
    setText(*m, ModletValueList::shuffledId, "8;7;6");
    m->parameterChanged(-1, nullptr);
    EXPECT_EQ(shuffledList(), (std::vector<float>{8, 7, 6, 0, 0, 0, 0, 0}));
    // Turned off: the plain order and an empty text.
    setAndTell(*m, ModletValueList::useShuffledId, 0);
    EXPECT_EQ(textOf(*m, ModletValueList::shuffledId), "");
    EXPECT_EQ(shuffledList(), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ValueList, TheOSCMethodSetsTheValues)
{
    Harness h(44100, 64);
    auto* m = h.add<ModletValueList>(false, 0);
    std::vector<std::string> names;
    m->getOSCMethodNames(names);
    EXPECT_EQ(names.back(), "value_list_set");
    OSCArgument text;
    text.type = OSCArgument::string;
    text.stringValue = "5;6";
    m->handleOSCMessage("/modlet/" + m->uniqueName() + "/value_list_set", {text});
    EXPECT_EQ(textOf(*m, ModletValueList::valuesId), "5;6");
    EXPECT_EQ(Harness::renderSamples(m, steps("n"), 1)[0][0], 6.0f);
    m->handleOSCMessage("/modlet/" + m->uniqueName() + "/value_list_set", {OSCArgument::fromInt(3)});
    EXPECT_EQ(textOf(*m, ModletValueList::valuesId), "");
}

TEST(MatrixSequencer, EmitsTheAddressedCellsValueTriggerAndGate)
{
    Harness h(44100, 64);
    auto* m = h.add<MatrixSequencer>(4u, 4u, 0u);
    EXPECT_EQ(m->getTypeId(), "com.taviro.MatrixSequencer_4");
    EXPECT_EQ(m->getParameter(30)->getName(), "R1 C2 Enable");
    setAndTell(*m, m->cellId(1, 2) + 1, 0.25);
    setAndTell(*m, m->cellId(0, 1), 0);  // disabled
    setAndTell(*m, MatrixSequencer::minId, 10);
    setAndTell(*m, MatrixSequencer::maxId, 20);
    // Rows and columns per sample: start, move to (1,2), an out-of-range row,
    // back to (0,0), the disabled (0,1), then -2.7 addresses row 2.
    const std::vector<float> rows = {0, 1, 1, 9, 0, 0, -2.7f};
    const std::vector<float> columns = {0, 2, 2, 2, 0, 1, 1};
    const std::vector<std::vector<float>> out = Harness::renderSamples(m, {rows, columns}, rows.size());
    EXPECT_EQ(out[0], (std::vector<float>{0, 12.5f, 12.5f, 12.5f, 15, 0, 15}));
    EXPECT_EQ(out[1], (std::vector<float>{0, 1, 0, 0, 1, 0, 1}));
    EXPECT_EQ(out[2], (std::vector<float>{0, 1, 1, 1, 1, 0, 1}));
    bool lit = false;
    m->getParameter(m->cellId(2, 1) + 2)->getValue(lit);
    EXPECT_TRUE(lit);
    m->getParameter(m->cellId(1, 2) + 2)->getValue(lit);
    EXPECT_FALSE(lit);
}

TEST(MatrixSequencer, TheMIDIVariantEndsEveryNoteItStarts)
{
    Harness h(44100, 64);
    auto* m = h.add<MatrixSequencer>(4u, 4u, 1u);
    EXPECT_EQ(m->getTypeId(), "com.taviro.MIDIMatrixSequencer_4");
    setAndTell(*m, MatrixSequencer::minId, 36);
    setAndTell(*m, MatrixSequencer::maxId, 48);
    std::vector<float> columns(64, 0.0f);
    for (int i = 10; i < 20; ++i)
        columns[static_cast<size_t>(i)] = 1.0f;
    columns[30] = 1.0f;  // visits again: note-off then note-on at one offset
    h.feed(m, 0, {}, 0.0f);
    h.feed(m, 1, columns, 0.0f);
    std::vector<MIDIEvent> events = runBlock(h.context, *m).midi[0];
    struct Expected {
        int32_t offset;
        uint8_t note, velocity;
    };
    const Expected expected[] = {{10, 42, 127}, {20, 42, 0}, {20, 42, 127}, {30, 42, 0},
                                 {30, 42, 127}, {31, 42, 0}, {31, 42, 127}};
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].status, 0x90);
        EXPECT_EQ(events[i].sampleOffset, expected[i].offset) << i;
        EXPECT_EQ(events[i].data1, expected[i].note) << i;
        EXPECT_EQ(events[i].data2, expected[i].velocity) << i;
    }
    // A stop ends the sounding note in the next block, at offset 0.
    m->stop();
    events = runBlock(h.context, *m).midi[0];
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].sampleOffset, 0);
    EXPECT_EQ(events[0].data2, 0);
    EXPECT_TRUE(runBlock(h.context, *m).midi[0].empty());
    // Cell values show as note names of the mapped value.
    setAndTell(*m, MatrixSequencer::minId, 0);
    setAndTell(*m, MatrixSequencer::maxId, 127);
    std::string text;
    m->getDisplayText(m->getParameter(m->cellId(0, 0) + 1), text);
    EXPECT_EQ(text, "D#5");
}

TEST(VariablesMulti, OutputsEveryValueOrTheIndexedOne)
{
    Harness h(44100, 64);
    auto* bank = h.add<VariablesMulti>(96u, false);
    EXPECT_EQ(bank->portCounts().sampleOut, 96u);
    EXPECT_EQ(bank->getParameter(0)->getName(), "Value   0");
    setAndTell(*bank, 95, 7.5);
    setAndTell(*bank, 3, -2.0);  // outside the user range, output as it is
    std::vector<std::vector<float>> out = h.render(bank, 64);
    EXPECT_EQ(out[95][63], 7.5f);
    EXPECT_EQ(out[3][0], -2.0f);
    EXPECT_EQ(out[4][0], 0.0f);

    auto* indexed = h.add<VariablesMulti>(8u, true);
    EXPECT_EQ(indexed->getTypeId(), "com.taviro.VariablesMulti2_8");
    for (int i = 0; i < 8; ++i)
        setAndTell(*indexed, i, 10 + i);
    const std::vector<float> index = {0, 7.9f, -0.9f, 8, -1, 3.5f};
    EXPECT_EQ(Harness::renderSamples(indexed, {index}, index.size())[0], (std::vector<float>{10, 17, 10, 0, 0, 13}));
}
