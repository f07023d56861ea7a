// The built-in table against its fixture, and the built-in factory: rows
// offered once their class is registered, creators with their stored
// arguments, per-identifier names, clearing, and the placeholder for rows
// whose class does not exist yet.
#include "factory/FactoryTestSupport.h"

#include "core/UnknownModlet.h"
#include "base/TextUtils.h"
#include "factory/BasicModletsFactory.h"
#include "factory/BuiltinModuleClasses.h"
#include "factory/BuiltinModuleTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

namespace taviro::test {
namespace {

// The creator column as the table writes it: "0", "1 (int) = 32",
// "2 (unsigned int, bool) = 4, true".
std::string creatorText(const CreatorArgs& a)
{
    // A row without arguments is written as a bare 0, with no parentheses or equals sign, so it
    // cannot use the general form at the end.
    if (a.count == 0)
        return "0";
    // Types and values grow side by side, one entry per argument. The separator is empty for the
    // first entry, so neither list begins with a comma.
    std::string types, values;
    for (uint8_t i = 0; i < a.count; ++i) {
        const CreatorArg& v = a.values[i];
        const char* sep = i ? ", " : "";
        switch (v.type) {
        case CreatorArgType::integer:
            types += std::string(sep) + "int";
            break;
        case CreatorArgType::boolean:
            types += std::string(sep) + "bool";
            break;
        case CreatorArgType::unsignedInt:
            types += std::string(sep) + "unsigned int";
            break;
        case CreatorArgType::unsignedShort:
            types += std::string(sep) + "unsigned short";
            break;
        }
        // Booleans are stored as numbers like the rest, so they are turned into words here; any
        // nonzero value reads as true.
        values += sep + (v.type == CreatorArgType::boolean ? std::string(v.value ? "true" : "false")
                                                            : std::to_string(v.value));
    }
    return std::to_string(a.count) + " (" + types + ") = " + values;
}

// The fixture separates its fields by tabs, so a tab inside a category is written there as a
// backslash and a t. It may be turned back only after the line was split, or the category would
// fall into several fields.
std::string unescapeTabs(const std::string& text)
{
    std::string out;
    replaceAll(text, out, "\\t", "\t");
    return out;
}

// Rows are compared by position, not looked up by identifier, so a changed order in the table
// fails just as a changed field does.
TEST(BuiltinTable, EveryRowMatchesTheFixtureWrittenFromTheRegistrationTable)
{
    std::ifstream in(std::string(MODLET_TEST_DATA_DIR) + "/builtin_types.tsv");
    ASSERT_TRUE(in) << "fixture missing";
    std::vector<std::vector<std::string>> fixture;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        splitFields(line, "\t", fields);
        // This has to stop the test, because the comparison below reads the fields 0 to 6 without
        // looking at their number again.
        ASSERT_EQ(fields.size(), 7u) << line;
        fixture.push_back(fields);
    }
    const std::span<const BuiltinTypeRow> rows = builtinTypeRows();
    // Both sizes are settled before the loop, which walks the rows and uses the same index into
    // the fixture.
    ASSERT_EQ(fixture.size(), 522u);
    ASSERT_EQ(rows.size(), 522u);
    std::set<std::string> ids;
    for (size_t i = 0; i < rows.size(); ++i) {
        const BuiltinTypeRow& r = rows[i];
        const std::vector<std::string>& f = fixture[i];
        SCOPED_TRACE("row " + f[0]);
        // The first fixture column counts from 1 while the loop counts from 0, so rows[0] must
        // stand beside "1".
        EXPECT_EQ(f[0], std::to_string(i + 1));
        EXPECT_EQ(r.typeId, f[1]);
        EXPECT_EQ(r.displayName, f[2]);
        EXPECT_EQ(r.categoryPrefix, unescapeTabs(f[3]));
        EXPECT_EQ(r.className, f[4]);
        EXPECT_EQ(creatorText(r.stored), f[5]);
        EXPECT_EQ(r.constructorArguments, f[6]);
        EXPECT_TRUE(ids.insert(r.typeId).second) << "identifier twice";
    }
}

// Test stand-ins for a few module classes of the table.
class DelayLineModule : public Modlet {
public:
    // The default argument lets one class serve two registrations, one without arguments and one
    // with an int. The identifier follows the argument: 0 reports DelayLine, 1 reports DelayLine2,
    // so a wrongly passed value shows in the type as well.
    explicit DelayLineModule(int variant = 0) : variant(variant)
    {
        setTypeId(variant ? "com.taviro.DelayLine2" : "com.taviro.DelayLine");
        assignName("Delay Line");
    }
    void process() override {}
    int variant;
};

class BufferModule : public Modlet {
public:
    // The identifier is built from both arguments: (6) gives BasicAudioBuffer2_6 and (4, true)
    // gives BasicAudioBuffer2Ex_4. A creator that dropped the bool would report the wrong type.
    BufferModule(unsigned channels, bool complex = false) : channels(channels), complex(complex)
    {
        setTypeId("com.taviro.BasicAudioBuffer2" + std::string(complex ? "Ex_" : "_") + std::to_string(channels));
        assignName("Buffer");
    }
    void process() override {}
    unsigned channels;
    bool complex;
};

class SequencerModule : public Modlet {
public:
    // Defaults cover the registrations with fewer arguments: none gives 4 by 4, two leave midi at
    // 0. The identifier shows rows and midi but not columns, so the tests read columns from the
    // field.
    SequencerModule(unsigned rows = 4, unsigned columns = 4, unsigned midi = 0) : rows(rows), columns(columns), midi(midi)
    {
        setTypeId(std::string(midi ? "com.taviro.MIDIMatrixSequencer_" : "com.taviro.MatrixSequencer_") +
                  std::to_string(rows));
        assignName("Sequencer");
    }
    void process() override {}
    unsigned rows, columns, midi;
};

class LongNameModule : public Modlet {
public:
    // The name has 130 characters, four more than a numbered name keeps, so the cut must show.
    LongNameModule()
    {
        setTypeId("com.taviro.Constant");
        assignName(std::string(130, 'n'));
    }
    void process() override {}
};

// Throws before it has a type or a name, to show what the factory does when no module comes to be.
class ThrowingModule : public Modlet {
public:
    ThrowingModule() { throw std::runtime_error("no resources"); }
    void process() override {}
};

// Registered for the Trigger row but reports another identifier, which gives the factory a
// mismatch to log.
class MisnamedModule : public Modlet {
public:
    MisnamedModule()
    {
        setTypeId("com.taviro.SomethingElse");
        assignName("Misnamed");
    }
    void process() override {}
};

// TearDown removes exactly these names from the process-wide class table. A class registered in a
// test but not listed here would stay behind and change the lists of later tests. NoSuchClass is
// registered by a single test and matches no row.
const char* const testClasses[] = {"DelayLine", "BasicAudioBuffer2", "MatrixSequencer", "Constant", "Gate",
                                   "Trigger", "NoSuchClass"};

class BuiltinFactoryTest : public ::testing::Test {
protected:
    WithoutModuleFamilies families;
    void SetUp() override
    {
        // Each constructor signature is registered by itself, because a row is matched by its
        // class name and its stored argument types together. DelayLine needs both the empty and
        // the int form to serve its two rows.
        BuiltinModuleClasses& c = BuiltinModuleClasses::instance();
        c.add<DelayLineModule>("DelayLine");
        c.add<DelayLineModule, int>("DelayLine");
        c.add<BufferModule, unsigned>("BasicAudioBuffer2");
        c.add<BufferModule, unsigned, bool>("BasicAudioBuffer2");
        c.add<SequencerModule>("MatrixSequencer");
        c.add<SequencerModule, unsigned, unsigned>("MatrixSequencer");
        c.add<SequencerModule, unsigned, unsigned, unsigned>("MatrixSequencer");
        c.add<LongNameModule>("Constant");
        c.add<ThrowingModule>("Gate");
        c.add<MisnamedModule>("Trigger");
    }
    void TearDown() override
    {
        for (const char* name : testClasses)
            BuiltinModuleClasses::instance().remove(name);
    }

    // The events 9 (display name) the context received, in order.
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (const ModletEventChunk& e : context.events())
            if (e.id == ModletEvent::displayNameChanged)
                out.push_back(e.payload.text);
        return out;
    }

    FreshRegistry fresh;
    TempFolder folder;
    // Takes the folder's path when constructed, so it must be declared after folder.
    BaseDirSetting baseDir{folder.path};
    TestContext context;
    BasicModletsFactory factory;
};

TEST_F(BuiltinFactoryTest, ListsOnlyRowsWhoseClassIsRegisteredInTableOrderAndLogsItsSize)
{
    LogCapture log;
    // The list starts with a foreign entry. The comparison with the expected rows below fails if
    // getList appends to it instead of replacing it.
    std::vector<ModletTypeInfo> list{ModletTypeInfo("stale", "", "", "", 0)};
    factory.getList(list);
    // The rows of the classes registered here and by the module families,
    // in table order; nothing else.
    std::vector<std::string> expected;
    size_t testRows = 0;
    for (const BuiltinTypeRow& r : builtinTypeRows()) {
        const bool testClass = std::find_if(std::begin(testClasses), std::end(testClasses), [&](const char* c) {
                                   return std::string(r.className) == c;
                               }) != std::end(testClasses);
        testRows += testClass ? 1 : 0;
        // Rows of the test classes are expected without asking the class table. If one of their
        // argument signatures were not registered, the row would be missing from the factory's
        // list and the comparison would show it.
        if (testClass || BuiltinModuleClasses::instance().find(r.className, r.stored))
            expected.push_back(r.typeId);
    }
    EXPECT_EQ(testRows, 21u);
    // Shows that some rows were really left out; otherwise a factory offering the whole table
    // could pass.
    EXPECT_LT(expected.size(), builtinTypeRows().size());
    std::vector<std::string> listed;
    for (const ModletTypeInfo& t : list)
        listed.push_back(t.typeId);
    EXPECT_EQ(listed, expected);
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0].typeId, "com.taviro.DelayLine");
    EXPECT_EQ(list[0].categoryPath, "Building Blocks\tDelay Line");
    EXPECT_EQ(list[0].extra, "");
    EXPECT_EQ(list[0].kind, 0);
    // A row with a nested category: the path is the row's prefix, with its tabs, followed by the
    // display name.
    auto deep = std::find_if(list.begin(), list.end(), [](auto& t) { return t.typeId == "com.taviro.BasicAudioBuffer2Ex_1"; });
    ASSERT_NE(deep, list.end());
    EXPECT_EQ(deep->categoryPath, "Building Blocks\tAudio File\tBasic Audio Buffer 2\tComplex\tBasic Audio Buffer 2 Ex 01");

    std::vector<ModletTypeInfo> again;
    factory.getList(again);
    EXPECT_EQ(again.size(), list.size());
    const std::string sizeLine = "ModletFactory size: " + std::to_string(list.size());
    // Two, because each of the two getList calls writes the size line, even when nothing has
    // changed.
    EXPECT_EQ(log.count(sizeLine), 2u);
    // A registration that serves no row is reported.
    EXPECT_EQ(log.count("registered module class serves no table row"), 0u);
}

TEST_F(BuiltinFactoryTest, ReportsRegistrationsThatServeNoRow)
{
    // Two ways to miss: a class name that no row has, and a known class with an argument list that
    // no row stores. The log names the signature so that the second kind can be told from a proper
    // DelayLine registration.
    BuiltinModuleClasses::instance().add<DelayLineModule>("NoSuchClass");
    BuiltinModuleClasses::instance().add<DelayLineModule, bool>("DelayLine");
    LogCapture log;
    std::vector<ModletTypeInfo> list;
    factory.getList(list);
    EXPECT_EQ(log.count("registered module class serves no table row: NoSuchClass()"), 1u);
    EXPECT_EQ(log.count("registered module class serves no table row: DelayLine(bool)"), 1u);
    // Removal goes by class name and cannot pick out the bool form alone, so the two proper
    // signatures are added again after it.
    BuiltinModuleClasses::instance().remove("DelayLine");
    BuiltinModuleClasses::instance().add<DelayLineModule>("DelayLine");
    BuiltinModuleClasses::instance().add<DelayLineModule, int>("DelayLine");
}

TEST_F(BuiltinFactoryTest, CreatorsPassTheRowsStoredArguments)
{
    std::vector<ModletTypeInfo> list;
    // The list must be fetched first: it is what gives the factory its creators, and create
    // returns null without it.
    factory.getList(list);
    struct Case {
        const char* typeId;
        std::vector<unsigned> expected;
    };
    const Case cases[] = {
        {"com.taviro.DelayLine", {0}},
        {"com.taviro.DelayLine2", {1}},
        {"com.taviro.BasicAudioBuffer2_6", {6, 0}},
        {"com.taviro.BasicAudioBuffer2Ex_4", {4, 1}},
        {"com.taviro.MatrixSequencer_4", {4, 4, 0}},
        {"com.taviro.MatrixSequencer_8", {8, 8, 0}},
        {"com.taviro.MIDIMatrixSequencer_8", {8, 8, 1}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Modlet> m(factory.create(&context, c.typeId));
        ASSERT_NE(m, nullptr) << c.typeId;
        EXPECT_EQ(m->getTypeId(), c.typeId);
        EXPECT_EQ(m->getContext(), &context);
        // Stays empty if the module is of none of the three classes, so a wrong class fails the
        // comparison like a wrong argument does.
        std::vector<unsigned> got;
        if (auto* d = dynamic_cast<DelayLineModule*>(m.get()))
            got = {static_cast<unsigned>(d->variant)};
        else if (auto* b = dynamic_cast<BufferModule*>(m.get()))
            got = {b->channels, b->complex ? 1u : 0u};
        else if (auto* s = dynamic_cast<SequencerModule*>(m.get()))
            got = {s->rows, s->columns, s->midi};
        EXPECT_EQ(got, c.expected) << c.typeId;
    }
}

TEST_F(BuiltinFactoryTest, NamesCountCreateRequestsPerIdentifier)
{
    std::vector<ModletTypeInfo> list;
    factory.getList(list);
    LogCapture log;
    // DelayLine and DelayLine2 share a class and a default name but count apart, so the third
    // request starts at _0 again.
    for (const char* id : {"com.taviro.DelayLine", "com.taviro.DelayLine", "com.taviro.DelayLine2"})
        delete factory.create(&context, id);
    EXPECT_EQ(names(), (std::vector<std::string>{"Delay Line_0", "Delay Line_1", "Delay Line_0"}));

    // An identifier the list does not hold still counts.
    EXPECT_EQ(factory.create(&context, "com.taviro.Gain"), nullptr);
    EXPECT_EQ(log.count("new instance of *com.taviro.Gain* unknown type!"), 1u);
    EXPECT_EQ(factory.instanceCount("com.taviro.Gain"), 1);

    // A throwing constructor passes its exception on and names nothing.
    context.clearEvents();
    EXPECT_THROW(factory.create(&context, "com.taviro.Gate"), std::runtime_error);
    // The request is counted before the constructor runs, so the count is 1 although no module
    // came of it.
    EXPECT_EQ(factory.instanceCount("com.taviro.Gate"), 1);
    EXPECT_TRUE(names().empty());

    // Long default names are cut to 126 characters.
    std::unique_ptr<Modlet> longName(factory.create(&context, "com.taviro.Constant"));
    ASSERT_EQ(names().size(), 1u);
    // All 126 places go to the name itself, so nothing of the suffix _0 is left.
    EXPECT_EQ(names()[0], std::string(126, 'n'));

    // A class that reports another identifier than its row is logged.
    std::unique_ptr<Modlet> misnamed(factory.create(&context, "com.taviro.Trigger"));
    EXPECT_EQ(log.count("module class for com.taviro.Trigger reports the type com.taviro.SomethingElse"), 1u);
}

TEST_F(BuiltinFactoryTest, CountersStayPerIdentifierWhenRequestsAlternate)
{
    std::vector<ModletTypeInfo> list;
    factory.getList(list);
    for (const char* id : {"com.taviro.DelayLine", "com.taviro.DelayLine2", "com.taviro.DelayLine", "com.taviro.Gain",
                           "com.taviro.DelayLine", "com.taviro.DelayLine2"})
        delete factory.create(&context, id);
    // Six requests but five names: Gain has no creator, so it yields no module and no name event,
    // though its own counter still goes up.
    EXPECT_EQ(names(),
              (std::vector<std::string>{"Delay Line_0", "Delay Line_0", "Delay Line_1", "Delay Line_2", "Delay Line_1"}));
    EXPECT_EQ(factory.instanceCount("com.taviro.DelayLine"), 3);
    EXPECT_EQ(factory.instanceCount("com.taviro.DelayLine2"), 2);
    EXPECT_EQ(factory.instanceCount("com.taviro.Gain"), 1);

    // After a clear the same identifier starts again from its new list.
    factory.clear();
    factory.getList(list);
    context.clearEvents();
    delete factory.create(&context, "com.taviro.DelayLine2");
    delete factory.create(&context, "com.taviro.DelayLine2");
    EXPECT_EQ(names(), (std::vector<std::string>{"Delay Line_0", "Delay Line_1"}));
}

TEST(NumberedName, IsWhatTheFormattedTextOf127BytesGives)
{
    // The explicit length keeps the zero byte and what follows it. The reference goes through
    // c_str and ends at the zero byte, so numberedName must give "Ab_7" for the count 7.
    const std::string withNul("Ab\0cd", 5);
    // Lengths around the limit of 126: 124 characters leave room for "_0", 125 keep only the
    // underscore, and 126 lose the whole suffix.
    const std::string names[] = {"", "Gain", std::string(120, 'g'), std::string(124, 'g'), std::string(125, 'g'),
                                 std::string(126, 'g'), std::string(200, 'g'), withNul};
    const int counts[] = {0, 7, 42, -3, 1234567, INT_MIN, INT_MAX};
    for (const std::string& name : names) {
        for (int count : counts) {
            char reference[128] = {};
            // A size of 127 includes the terminating zero, so at most 126 characters of text are
            // written.
            std::snprintf(reference, 127, "%s_%d", name.c_str(), count);
            EXPECT_EQ(numberedName(name, count), std::string(reference)) << name.size() << " " << count;
        }
    }
}

TEST_F(BuiltinFactoryTest, ClearForgetsCreatorsAndCountersUntilTheNextList)
{
    std::vector<ModletTypeInfo> list;
    factory.getList(list);
    delete factory.create(&context, "com.taviro.DelayLine");
    factory.clear();
    EXPECT_EQ(factory.create(&context, "com.taviro.DelayLine"), nullptr);
    // That failed request counted too; clear again to see the fresh start.
    factory.clear();
    factory.getList(list);
    context.clearEvents();
    delete factory.create(&context, "com.taviro.DelayLine");
    // The suffix is _0 again, so the second clear dropped both the first creation and the failed
    // request.
    EXPECT_EQ(names(), (std::vector<std::string>{"Delay Line_0"}));
}

TEST_F(BuiltinFactoryTest, TheAliasTableHasTheOneRetiredIdentifier)
{
    AliasMap aliases;
    factory.buildAliasMap(aliases);
    ASSERT_EQ(aliases.size(), 1u);
    // The map leads from the retired identifier to its replacement, together with the factory that
    // is to create it.
    EXPECT_EQ(aliases.begin()->first, "com.taviro.Mixer");
    EXPECT_EQ(aliases.begin()->second.first, "com.taviro.MonoMixer8");
    EXPECT_EQ(aliases.begin()->second.second, &factory);
}

TEST_F(BuiltinFactoryTest, RowsWithoutTheirClassGiveThePlaceholderThroughTheRegistry)
{
    // Goes through the registry with its own built-in factory, not through the fixture's member.
    // The classes registered in SetUp are process-wide, so both see them.
    Factory* registry = Factory::getInstance();
    EXPECT_TRUE(registry->hasType("com.taviro.DelayLine"));
    EXPECT_FALSE(registry->hasType("com.taviro.MIDINoteFilter"));
    std::unique_ptr<Modlet> m(registry->newInstance(&context, "com.taviro.MIDINoteFilter", "Filter1"));
    auto* unknown = dynamic_cast<UnknownModlet*>(m.get());
    ASSERT_NE(unknown, nullptr);
    // The placeholder keeps the identifier that was asked for, so the wanted type is not lost
    // while its class is absent.
    EXPECT_EQ(unknown->getSavedType(), "com.taviro.MIDINoteFilter");
    EXPECT_EQ(unknown->uniqueName(), "Filter1");

    std::unique_ptr<Modlet> built(registry->newInstance(&context, "com.taviro.DelayLine2", ""));
    ASSERT_NE(dynamic_cast<DelayLineModule*>(built.get()), nullptr);
}

}  // namespace
}  // namespace taviro::test
