// The controller sources as the layout reader and the edit commands see
// them: which modules are controller sources and where their controller
// parameters start, a controller source written and read back with its
// controller types and links, and its links and types carried over when it
// is replaced.
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "core/UnknownModlet.h"
#include "factory/Factory.h"
#include "parameters/MIDICCToParams.h"
#include "parameters/MIDIRPNToParams.h"
#include "parameters/ParameterModuleKinds.h"
#include "persistence/LayoutServices.h"
#include "persistence/XMLSerializer.h"
#include "persistence/commands/Headless.h"
#include "persistence/commands/ReplaceModletCommand.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace taviro {
namespace {

using test::TestContext;
using test::linked;

MIDIEvent cc(uint8_t controller, uint8_t value)
{
    MIDIEvent e;
    e.status = 0xB0;
    e.data1 = controller;
    e.data2 = value;
    return e;
}

double valueOf(Parameter* p)
{
    double v = 0.0;
    p->getValue(v);
    return v;
}

TEST(ParameterModuleKinds, ControllerSourcesGiveTheirOffsetAndNothingIsAHostedPlugin)
{
    ModuleKinds& kinds = parameterModuleKinds();
    MIDICCToParams plain(false), through(true);
    MIDIRPNToParams rpn(false);
    test::GainSum gain;
    UnknownModlet missing("MidiInput_3");
    struct Case {
        Modlet* module;
        bool source;
    };
    for (const Case& k : {Case{&plain, true}, Case{&through, true}, Case{&rpn, false}, Case{&gain, false},
                          Case{&missing, false}}) {
        int offset = -1;
        EXPECT_EQ(kinds.controllerIdOffset(k.module, offset), k.source) << k.module->getTypeId();
        if (k.source)
            EXPECT_EQ(offset, 0);
        else
            EXPECT_EQ(offset, -1) << "left alone";
        EXPECT_FALSE(kinds.isHostedVST2(k.module));
        EXPECT_FALSE(kinds.isHostedAudioUnit(k.module));
    }
}

class ControllerLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::registerTestModules();
        installParameterModuleKinds();
        root.reset(new ModletGroup(nullptr));
        root->init(&context, context.getDSPInfo());
        root->setUniqueName("CCRoot");
    }
    void TearDown() override
    {
        host.reset();
        root.reset();
        loaded.reset();
        uninstallParameterModuleKinds();
    }
    Modlet* add(ModletGroup* g, const std::string& type, const std::string& name)
    {
        Modlet* m = Factory::getInstance()->newInstance(&context, type, name);
        EXPECT_NE(m, nullptr) << type;
        m->init(&context, g->getDSPInfo());
        EXPECT_TRUE(g->addModlet(m));
        return m;
    }
    std::string save(ModletGroup* g)
    {
        g->saveCustomData();
        XMLSerializer writer;
        std::ostringstream out;
        EXPECT_TRUE(writer.save(g, out, &context, false));
        return out.str();
    }
    // A controller source whose controller 7 is a 14-bit one driving a gain
    // and whose controller 300 (channel 3, controller 44) is relative.
    MIDICCSource* controllerLayout()
    {
        auto* source = dynamic_cast<MIDICCSource*>(add(root.get(), "com.taviro.MIDICCToParams", "CCSource"));
        gain = add(root.get(), "com.taviro.test.GainSum", "CCGain");
        EXPECT_TRUE(source && gain);
        source->setCCTypeOfSlot(7, 4);
        source->setCCTypeOfSlot(300, 1);
        EXPECT_TRUE(
            ParameterPool::getInstance()->linkParameters(source->getParameter(7), gain->getParameter(0), nullptr, true));
        return source;
    }

    TestContext context;
    std::unique_ptr<ModletGroup> root, loaded;
    std::unique_ptr<HeadlessEditHost> host;
    Modlet* gain = nullptr;
};

TEST_F(ControllerLayoutTest, AControllerSourceRoundTripsWithItsTypesAndLinks)
{
    controllerLayout();
    const std::string text = save(root.get());
    EXPECT_NE(text.find("<ParameterLink producerId=\"CCSource\" producerParamId=\"7\" listenerId=\"CCGain\" "
                        "listenerParamId=\"0\"/>"),
              std::string::npos)
        << text;
    root.reset();
    XMLSerializer reader;
    loaded.reset(reader.loadText(text, &context, nullptr));
    ASSERT_NE(loaded, nullptr);
    loaded->loadCustomData();
    auto* source = dynamic_cast<MIDICCSource*>(loaded->getModlet("CCSource"));
    Modlet* gainAfter = loaded->getModlet("CCGain");
    ASSERT_TRUE(source && gainAfter);
    EXPECT_EQ(source->ccTypeOfSlot(7), 4);
    EXPECT_EQ(source->ccTypeOfSlot(300), 1);
    EXPECT_EQ(source->ccTypeOfSlot(8), 0);
    EXPECT_TRUE(linked(source->getParameter(7), gainAfter->getParameter(0)));
    EXPECT_EQ(save(loaded.get()), text);
    // The restored type acts: controller 7 with its partner 39 is one value.
    source->handleCCEvents({cc(7, 64), cc(39, 0)});
    EXPECT_DOUBLE_EQ(valueOf(source->getParameter(7)), 8192.0 / 16383.0);
}

TEST_F(ControllerLayoutTest, ReplacingAControllerSourceCarriesItsLinksAndTypesOver)
{
    ASSERT_NE(controllerLayout(), nullptr);
    host = std::make_unique<HeadlessEditHost>(&context);
    host->canvas->showGroup(root.get());
    auto* command = new ReplaceModletCommand(root.get(), root->getModlet("CCSource"), "com.taviro.MIDICCToParams1",
                                             host.get());
    ASSERT_TRUE(host->processor.Submit(command));
    auto* replacement = dynamic_cast<MIDICCSource*>(root->getModlet(command->newModuleName()));
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(replacement->getTypeId(), "com.taviro.MIDICCToParams1");
    EXPECT_TRUE(linked(replacement->getParameter(7), gain->getParameter(0)));
    EXPECT_EQ(replacement->ccTypeOfSlot(7), 4);
    EXPECT_EQ(replacement->ccTypeOfSlot(300), 1);
    ASSERT_TRUE(host->processor.Undo());
    auto* back = dynamic_cast<MIDICCSource*>(root->getModlet("CCSource"));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(linked(back->getParameter(7), gain->getParameter(0)));
    host->processor.ClearCommands();
}

}  // namespace
}  // namespace taviro
