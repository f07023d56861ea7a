// The host I/O device factory: its two types, one host device module per
// instance, the module's ports, names and host parameters, through the
// engine's creation hook.
#include "DeviceTestSupport.h"
#include "devices/PluginDeviceFactory.h"

#include <gtest/gtest.h>

namespace taviro {
namespace {

using test::DeviceContext;
using test::LogCapture;

// What the engine's host device module does with the PluginDeviceSpec record.
class FakeHostModule : public Modlet, public HostDeviceControl {
public:
    // The module keeps a copy of the whole record, so the tests can read back the device name and
    // overload ratio that the factory filled in. The type id doubles as the module's name.
    explicit FakeHostModule(const PluginDeviceSpec& s) : spec(s)
    {
        setTypeId(s.typeId);
        assignName(s.typeId);
        setPortCounts(s.ports);
        setGUIType(s.guiType);
    }
    ~FakeHostModule() override
    {
        // Without a manager there is nothing to give back. Otherwise releasing the number and
        // clearing the context's device is what lets a later create() for the same context
        // succeed.
        if (DeviceManager* m = DeviceManager::peekInstance()) {
            m->releasePluginDevice(getContext(), spec.deviceNumber);
            m->setPluginDevice(getContext(), nullptr);
        }
    }
    void process() override {}
    void onPlay() override { ++plays; }
    bool onStop() override { return true; }
    PluginDeviceSpec spec;
    int plays = 0;
};

// The hook is a plain function without state of its own, so the counts sit in a function-local
// static that SetUp rewrites before each test.
HostChannelConfig& hostChannels()
{
    static HostChannelConfig c;
    return c;
}

bool readChannels(ModletContext*, HostChannelConfig& out)
{
    out = hostChannels();
    return true;
}

bool failCreation = false;

// Both members of the result refer to the same new object, which the tests then own through a
// unique_ptr. With failCreation set, the empty result tells the factory that no module was made.
PluginDeviceMade makeHost(ModletContext*, const PluginDeviceSpec& spec)
{
    if (failCreation)
        return {};
    auto* m = new FakeHostModule(spec);
    return {m, m};
}

class PluginDeviceFactoryTest : public test::DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // The host has 4 sample inputs and 6 sample outputs; the unequal counts make a swap of the
        // two directions visible.
        hostChannels() = {4, 1, 6, 1};
        failCreation = false;
        // The hooks must be in place before a test calls create(), since the factory obtains the
        // channel counts and the module through them.
        setPluginDeviceHooks({&readChannels, &makeHost});
        manager().enumerateDevices();
        manager().addInstance(&context);
    }
    void TearDown() override
    {
        // Modules held by a test body are already destroyed here, so their destructors ran while
        // the context was still registered.
        manager().removeInstance(&context);
        setPluginDeviceHooks({});
        DeviceTest::TearDown();
    }
    DeviceContext context;
};

TEST_F(PluginDeviceFactoryTest, OffersOneDuplexTypePerHostDeviceEntry)
{
    PluginDeviceFactory factory;
    std::vector<ModletTypeInfo> list;
    factory.getList(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].typeId, "SlaveDuplex_0");
    EXPECT_EQ(list[0].displayName, "Modlet Plugin");
    EXPECT_EQ(list[0].categoryPath, "Plugin Device\tModlet Plugin");
    EXPECT_EQ(list[1].typeId, "SlaveDuplex_1");
    EXPECT_EQ(list[1].categoryPath, "Plugin Device\tModlet Plugin (with latency and tail time inputs)");
    // An unknown type id yields null, whereas a second device in the same instance throws.
    EXPECT_EQ(factory.create(&context, "SlaveDuplex_7"), nullptr);
}

TEST_F(PluginDeviceFactoryTest, TheHostDeviceModuleMirrorsTheHostsChannelsAndCarriesTheHostParameters)
{
    PluginDeviceFactory factory;
    // The count runs on across tests in one process, so names are checked relative to its value
    // before the creation.
    const uint32_t count = PluginDeviceFactory::createdCount();
    LogCapture log;
    std::unique_ptr<Modlet> m(factory.create(&context, "SlaveDuplex_0"));
    ASSERT_NE(m, nullptr);
    auto* host = static_cast<FakeHostModule*>(m.get());
    EXPECT_EQ(host->spec.deviceName, "Modlet Plugin_" + std::to_string(count));
    // Directions are mirrored: the host's 6 outputs are fed by the module's 6 sample inputs, and
    // its 4 inputs appear as 4 sample outputs.
    EXPECT_EQ(m->portCounts().sampleIn, 6u);
    EXPECT_EQ(m->portCounts().sampleOut, 4u);
    EXPECT_EQ(m->portCounts().midiOut, 1u);
    EXPECT_EQ(m->portCounts().midiIn, 1u);
    EXPECT_EQ(m->getFlags(), 69u);
    EXPECT_EQ(host->spec.overloadRatio, manager().getOverloadRatio());
    // Names count from one and pad to three places. The published block ends at index 511,
    // "Parameter 512"; index 512 is unpublished and its name has a second space.
    EXPECT_EQ(m->getParameter(0)->getName(), "Parameter   1");
    EXPECT_TRUE(m->getParameter(0)->isPublished());
    EXPECT_EQ(m->getParameter(511)->getName(), "Parameter 512");
    EXPECT_EQ(m->getParameter(512)->getName(), "Parameter  513");
    EXPECT_FALSE(m->getParameter(512)->isPublished());
    EXPECT_FALSE(m->getParameter(1023)->isSaveable());
    ASSERT_NE(m->getParameter(64000), nullptr);
    EXPECT_EQ(m->getParameter(64001)->getName(), "User-specified tail time");
    EXPECT_EQ(m->getParameter(64002)->getType(), ParameterType::boolean);
    EXPECT_EQ(m->getContext(), &context);
    EXPECT_TRUE(log.contains("PluginDeviceFactory new instance of device"));
    EXPECT_TRUE(log.contains("PluginDevice: SlaveDuplex_0 id:0 master:1 ins:4 outs:6 allocated!"));

    // The instance plays through it now.
    manager().setPlaying(&context, true);
    EXPECT_EQ(host->plays, 1);
    manager().setPlaying(&context, false);
}

TEST_F(PluginDeviceFactoryTest, ASecondHostDeviceInOneInstanceIsRefusedUntilTheFirstIsGone)
{
    PluginDeviceFactory factory;
    const uint32_t count = PluginDeviceFactory::createdCount();
    std::unique_ptr<Modlet> first(factory.create(&context, "SlaveDuplex_0"));
    ASSERT_NE(first, nullptr);
    try {
        factory.create(&context, "SlaveDuplex_1");
        FAIL() << "a second host device was made";
    } catch (const InstantiationException& e) {
        EXPECT_STREQ(e.what(), "Only one slave/audio device on the patchbay at the same time");
    }
    // The refused creation must not use up a number: the variant made next still gets the suffix
    // count + 1.
    EXPECT_EQ(PluginDeviceFactory::createdCount(), count + 1);
    first.reset();
    std::unique_ptr<Modlet> variant(factory.create(&context, "SlaveDuplex_1"));
    ASSERT_NE(variant, nullptr);
    EXPECT_EQ(static_cast<FakeHostModule*>(variant.get())->spec.deviceName,
              "Modlet Plugin (with latency and tail time inputs)_" + std::to_string(count + 1));
    // The variant takes two sample inputs more than the host's 6 outputs, which gives 8, and in
    // turn lacks the parameters at 64000 and 64002.
    EXPECT_EQ(variant->portCounts().sampleIn, 8u);
    EXPECT_EQ(variant->getGUIType(), 2);
    EXPECT_EQ(variant->getParameter(64000), nullptr);
    EXPECT_EQ(variant->getParameter(64002), nullptr);
    EXPECT_NE(variant->getParameter(1023), nullptr);
    variant.reset();

    // Another instance counts on.
    DeviceContext other;
    manager().addInstance(&other);
    std::unique_ptr<Modlet> third(factory.create(&other, "SlaveDuplex_0"));
    EXPECT_EQ(static_cast<FakeHostModule*>(third.get())->spec.deviceName, "Modlet Plugin_" + std::to_string(count + 2));
    // The module goes before its context is unregistered, because its destructor still hands that
    // context to the manager.
    third.reset();
    manager().removeInstance(&other);
}

TEST_F(PluginDeviceFactoryTest, AModuleTheEngineCannotMakeGivesTheNumberBack)
{
    PluginDeviceFactory factory;
    // If the failed attempt kept its claim on the instance, the second create() would throw as it
    // does for a second device.
    failCreation = true;
    EXPECT_EQ(factory.create(&context, "SlaveDuplex_0"), nullptr);
    failCreation = false;
    std::unique_ptr<Modlet> m(factory.create(&context, "SlaveDuplex_0"));
    EXPECT_NE(m, nullptr);
}

}  // namespace
}  // namespace taviro
