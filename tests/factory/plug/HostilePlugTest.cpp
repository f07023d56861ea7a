// A plug-in that breaks the rules of the interface never crashes the host:
// unterminated texts are cut at their field, counts are clamped or refused,
// at most 512 MIDI events cross per port and block, null answers and
// foreign callback records are ignored. Meant to run under AddressSanitizer.
#include "factory/plug/PlugTestSupport.h"

#include "core/ModletGroup.h"
#include "factory/plug/ModletPlug.h"
#include "factory/plug/PluginFactory.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <memory>

namespace taviro::test {
namespace {

const std::string unterminatedType(511, 'A');

class HostileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.setContext(&context);
        root.init(&context, context.getDSPInfo());
    }
    ModletPlug* add(const std::string& typeId, bool expectInit)
    {
        auto* plug = dynamic_cast<ModletPlug*>(Factory::getInstance()->newInstance(&context, typeId, ""));
        EXPECT_NE(plug, nullptr);
        if (!plug)
            return nullptr;
        EXPECT_EQ(plug->init(&context, context.getDSPInfo()), expectInit);
        root.addModlet(plug);
        return plug;
    }

    FreshRegistry fresh;
    PluginFolder folder{{"hostile"}};
    TestContext context{44100, 64};
    ModletGroup root;
};

TEST_F(HostileTest, ListingCutsTextsAtTheirFieldAndTheTypeCount)
{
    LogCapture log;
    PluginFactory factory;
    std::vector<ModletTypeInfo> list;
    factory.getList(list);
    ASSERT_EQ(list.size(), 5u);
    auto unterminated = std::find_if(list.begin(), list.end(), [](auto& t) { return t.typeId[0] == 'A'; });
    ASSERT_NE(unterminated, list.end());
    EXPECT_EQ(unterminated->typeId, unterminatedType);
    EXPECT_EQ(unterminated->displayName, std::string(511, 'N'));
    EXPECT_EQ(unterminated->categoryPath, std::string(511, 'P'));
    EXPECT_EQ(log.count("reports 1000000000 modlets, reading the first 4096"), 1u);
    EXPECT_EQ(log.count("fillModletInfo failed"), 4096u - 5u);
}

TEST_F(HostileTest, AModuleOfBrokenDeclarationsRunsWithWhatTheHostCanUse)
{
    LogCapture log;
    ModletPlug* plug = add(unterminatedType, true);
    ASSERT_NE(plug, nullptr);

    // Port names: cut at 127 characters, only as many as there are ports.
    for (int direction = 0; direction < 2; ++direction)
        for (const ChannelInfo& ci : plug->getChannels(direction))
            EXPECT_EQ(ci.name, std::string(127, 'B'));

    // Parameters: names, units and texts cut; the unknown type, the
    // reserved id, the repeated id and the oversized choice list left out.
    std::vector<int> ids;
    for (auto& [id, p] : plug->parameterMap())
        if (id >= 0)
            ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<int>{0, 1}));
    EXPECT_EQ(plug->getParameter(0)->getName(), std::string(127, 'C'));
    EXPECT_EQ(plug->getParameter(0)->getUnit(), std::string(127, 'U'));
    EXPECT_EQ(plug->getParameter(0)->getType(), ParameterType::number);
    EXPECT_EQ(plug->getParameter(0)->getGUIKind(), ParameterGUIKind::noGUI);
    EXPECT_LE(plug->getParameter(0)->getPrecision(), 15);
    EXPECT_EQ(plug->getParameter(0)->getCurve(), ParameterCurve::linear);
    EXPECT_EQ(plug->getParameter(-100), nullptr);
    EXPECT_EQ(log.count("Modlet SDK: unknown parameter type!!"), 1u);
    EXPECT_EQ(log.count("is reserved; parameter not built"), 1u);
    EXPECT_EQ(log.count("declares 1000000 choices; parameter not built"), 1u);

    // The plug-in's text writes were cut at the sizes the interface gives.
    EXPECT_EQ(plug->getParameter(1)->getText().size(), 1024u);
    double columns = 0;
    plug->getParameter(ModletParameterId::numColumns)->getValue(columns);
    EXPECT_DOUBLE_EQ(columns, 64.0);

    // 600 events in: the plug-in sees 512. 100000 claimed out: 512 arrive,
    // every offset inside the block.
    auto* midi = new MIDISource();
    midi->init(&context, context.getDSPInfo());
    root.addModlet(midi);
    ASSERT_TRUE(root.linkModlets({midi->uniqueName(), 0, plug->uniqueName(), 1}, true));
    MIDIEvent e;
    e.status = 0x90;
    e.data1 = 60;
    e.data2 = 1;
    midi->script.assign(600, e);
    const float* out = context.pullSample(plug, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_FLOAT_EQ(out[63], 0.25f);
    std::vector<MIDIEvent>& events = plug->midiOutput(0);
    ASSERT_EQ(events.size(), 512u);
    for (const MIDIEvent& ev : events) {
        ASSERT_GE(ev.sampleOffset, 0);
        ASSERT_LT(ev.sampleOffset, 64);
    }
    EXPECT_EQ(plug->droppedEvents(), (600u - 512u) + (100000u - 512u));
    context.nonGuiIdle.generateIdle();
    EXPECT_EQ(log.count("99576 MIDI events beyond 512 per port and block dropped"), 1u);
    context.nonGuiIdle.generateIdle();
    EXPECT_EQ(log.count("MIDI events beyond 512"), 1u);

    // A state of 100 bytes at a null pointer is not stored.
    plug->saveCustomData();
    EXPECT_FALSE(plug->hasCustomData("pluginData"));
    EXPECT_EQ(log.count("reported an unusable state of 100 bytes"), 1u);

    // A broken time signature is not published to followers.
    plug->updateListeners();
    EXPECT_GT(plug->getInfo().timeSigNumerator, 0);
}

TEST_F(HostileTest, ModulesTheHostCannotServeAreRefusedWithoutCalls)
{
    LogCapture log;
    ModletPlug* nullInstance = add("com.hostile.Null", false);
    EXPECT_FALSE(nullInstance->hasInstance());
    EXPECT_EQ(log.count("newInstance failed for com.hostile.Null"), 1u);

    ModletPlug* noFunctions = add("com.hostile.NoFunctions", false);
    EXPECT_FALSE(noFunctions->hasInstance());
    EXPECT_EQ(log.count("without dispatcher or process function"), 1u);

    ModletPlug* manyPorts = add("com.hostile.ManyPorts", false);
    EXPECT_FALSE(manyPorts->hasInstance());
    EXPECT_EQ(manyPorts->outputCount(), 0u);
    EXPECT_EQ(log.count("asks for 4000000 ports of one kind"), 1u);

    ModletPlug* manyParameters = add("com.hostile.ManyParameters", true);
    EXPECT_EQ(manyParameters->getGUIType(), 2);
    EXPECT_EQ(log.count("declares 100000000 parameters"), 1u);

    // None of them is ever processed, and state and settings calls are skipped.
    for (ModletPlug* p : {nullInstance, noFunctions, manyPorts}) {
        p->start();
        p->stop();
        p->onNonGuiIdle();
        p->saveCustomData();
        p->nameChannels();
    }
    EXPECT_NE(context.pullSample(manyParameters, 0), nullptr);
}

}  // namespace
}  // namespace taviro::test
