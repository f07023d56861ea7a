// Device modules in layouts: MIDI devices found again by their saved name,
// absent devices kept as placeholders that save back what was loaded, MIDI
// feedback between devices, and what the layout services ask of the
// devices besides.
#include "DeviceTestSupport.h"
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "core/UnknownModlet.h"
#include "support/TestModules.h"
#include "devices/DeviceLayoutAccess.h"
#include "devices/DeviceServices.h"
#include "devices/MIDIDevice.h"
#include "persistence/LayoutServices.h"
#include "persistence/XMLSerializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

namespace taviro {
namespace {

using test::DeviceContext;
using test::linked;

// A module a controller drives: parameter 0 "Volume" (0..1), one MIDI input.
class Target : public Modlet {
public:
    Target()
    {
        setTypeId("com.taviro.dltest.Target");
        mutablePortCounts().midiIn = 1;
        addParameter(new Parameter(this, 0, "Volume", ParameterGUIKind::slider, true, 0.0, 0.0, 1.0, 0.01, "", 2,
                                   ParameterCurve::linear));
    }
    void process() override {}
};

class TargetFactory : public ModletFactory {
public:
    void getList(std::vector<ModletTypeInfo>& out) override
    {
        out.emplace_back("com.taviro.dltest.Target", "Target", "Test", "", 0);
    }
    Modlet* create(ModletContext* context, const std::string& typeId) override
    {
        if (typeId != "com.taviro.dltest.Target")
            return nullptr;
        auto* m = new Target;
        m->setContext(context);
        return m;
    }
};

bool hasLink(ModletGroup* g, const ModletLink& l)
{
    const auto& links = g->getLinks();
    return std::find(links.begin(), links.end(), l) != links.end();
}

class DeviceLayoutTest : public test::DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        installDeviceLayoutAccess();
    }
    void TearDown() override
    {
        endWorld();
        removeConfigKey("MIDI.neverSubstituteDevice");
        uninstallDeviceLayoutAccess();
        DeviceTest::TearDown();
    }
    // The machine's MIDI sources, then the output "Synth", as the device
    // manager lists them at start-up.
    void startWorld(const std::vector<std::string>& sources)
    {
        const MIDIObjectRef entity = midi->firstEntity(midi->addDevice("Box"));
        for (const std::string& s : sources)
            midi->addSource(entity, s);
        midi->addDestination(entity, "Synth");
        manager().enumerateDevices();
        installDeviceFactories(false);
        Factory::getInstance()->addFactory(new TargetFactory);
        manager().addInstance(&context);
    }
    void endWorld()
    {
        roots.clear();
        manager().removeInstance(&context);
        resetWorld();
        setMIDIBackendChoice(MIDIBackendChoice::inProcess);
        midi = static_cast<InProcessMIDIBackend*>(midiBackend());
    }
    std::string typeOf(const std::string& deviceName, const char* prefix)
    {
        for (const auto& [info, number] : MIDIDeviceFactory::getInstance()->entries())
            if (info.displayName == deviceName && info.typeId.rfind(prefix, 0) == 0)
                return info.typeId;
        ADD_FAILURE() << "no device " << deviceName;
        return {};
    }
    Modlet* add(ModletGroup* g, const std::string& type, const std::string& name)
    {
        Modlet* m = Factory::getInstance()->newInstance(&context, type, name);
        EXPECT_NE(m, nullptr) << type;
        if (!m)
            return nullptr;
        m->init(&context, g->getDSPInfo());
        EXPECT_TRUE(g->addModlet(m));
        m->acquire();
        return m;
    }
    std::string save(ModletGroup* root)
    {
        root->saveCustomData();
        XMLSerializer writer;
        std::ostringstream out;
        EXPECT_TRUE(writer.save(root, out, &context, false));
        return out.str();
    }
    ModletGroup* load(const std::string& text)
    {
        XMLSerializer reader;
        ModletGroup* g = reader.loadText(text, &context, nullptr);
        if (g) {
            g->loadCustomData();
            roots.emplace_back(g);
        }
        return g;
    }
    // Keys drives the target's volume with controller 7 (a 14-bit one) and
    // its MIDI input; Synth echoes what Keys controls.
    std::string keysLayout()
    {
        auto* root = new ModletGroup(nullptr);
        root->init(&context, context.getDSPInfo());
        root->setUniqueName("DevRoot");
        roots.emplace_back(root);
        auto* keys = dynamic_cast<MIDIDevice*>(add(root, typeOf("Keys", "MidiInput_"), "DevKeys"));
        auto* synth = dynamic_cast<MIDIDevice*>(add(root, typeOf("Synth", "MidiOutput_"), "DevSynth"));
        Modlet* target = add(root, "com.taviro.dltest.Target", "DevTarget");
        EXPECT_TRUE(keys && synth && target);
        if (!keys || !synth || !target)
            return {};
        keys->setCCTypeOfSlot(7, 4);
        EXPECT_TRUE(ParameterPool::getInstance()->linkParameters(keys->getParameter(7), target->getParameter(0),
                                                                 nullptr, true));
        EXPECT_TRUE(root->linkModlets({"DevKeys", 0, "DevTarget", 0}, true));
        layoutServices::devices()->addFeedbackSource(keys, synth);
        layoutServices::devices()->addToFeedbackSources(synth, keys);
        return save(root);
    }
    void checkKeysLayout(ModletGroup* root, const std::string& keysType)
    {
        auto* keys = dynamic_cast<MIDIDevice*>(root->getModlet("DevKeys"));
        auto* synth = dynamic_cast<MIDIDevice*>(root->getModlet("DevSynth"));
        Modlet* target = root->getModlet("DevTarget");
        ASSERT_TRUE(keys && synth && target);
        EXPECT_EQ(keys->getTypeId(), keysType);
        EXPECT_EQ(keys->getDeviceName(), "Keys");
        EXPECT_EQ(keys->ccTypeOfSlot(7), 4);
        EXPECT_TRUE(linked(keys->getParameter(7), target->getParameter(0)));
        EXPECT_TRUE(hasLink(root, {"DevKeys", 0, "DevTarget", 0}));
        // The relation, held at both ends, and the echo link it makes.
        EXPECT_EQ(keys->feedbackSources(), std::vector<MIDIDevice*>{synth});
        EXPECT_EQ(synth->feedbackUsers(), std::vector<MIDIDevice*>{keys});
        EXPECT_TRUE(linked(target->getParameter(0), synth->getParameter(7)));
        EXPECT_EQ(synth->ccTypeOfSlot(7), 4);
    }

    DeviceContext context;
    std::vector<std::unique_ptr<ModletGroup>> roots;
};

TEST_F(DeviceLayoutTest, DevicesAndTheirFeedbackRoundTrip)
{
    startWorld({"Keys"});
    const std::string text = keysLayout();
    const std::string keysType = typeOf("Keys", "MidiInput_");
    EXPECT_NE(text.find("\t<MIDIFeedback source=\"DevKeys\" destination=\"DevSynth\"/>\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("destination=\"DevKeys\""), std::string::npos) << "written once, from the source";
    EXPECT_EQ(text.find("listenerId=\"DevSynth\""), std::string::npos) << "the echo link is not a parameter link";
    roots.clear();
    ModletGroup* root = load(text);
    ASSERT_NE(root, nullptr);
    checkKeysLayout(root, keysType);
    EXPECT_EQ(save(root), text);
}

TEST_F(DeviceLayoutTest, ADeviceNowAtAnotherPositionIsFoundByItsSavedName)
{
    startWorld({"Keys"});
    const std::string text = keysLayout();
    ASSERT_NE(text.find("type=\"MidiInput_0\""), std::string::npos);
    endWorld();
    // Another source now comes first and carries the saved type.
    startWorld({"Pads", "Keys"});
    ASSERT_EQ(typeOf("Pads", "MidiInput_"), "MidiInput_0");
    ModletGroup* root = load(text);
    ASSERT_NE(root, nullptr);
    checkKeysLayout(root, typeOf("Keys", "MidiInput_"));
}

TEST_F(DeviceLayoutTest, AnAbsentDeviceIsSubstitutedUnlessTheUserSaidNever)
{
    startWorld({"Keys"});
    const std::string text = keysLayout();
    endWorld();
    startWorld({"Pads"});
    ModletGroup* root = load(text);
    ASSERT_NE(root, nullptr);
    auto* substitute = dynamic_cast<MIDIDevice*>(root->getModlet("DevKeys"));
    ASSERT_NE(substitute, nullptr) << "the device now carrying the saved type";
    EXPECT_EQ(substitute->getDeviceName(), "Pads");
    EXPECT_TRUE(hasLink(root, {"DevKeys", 0, "DevTarget", 0}));
}

TEST_F(DeviceLayoutTest, AnAbsentDeviceBecomesAPlaceholderThatSavesBackWhatWasLoaded)
{
    startWorld({"Keys"});
    const std::string text = keysLayout();
    // The placeholder opens no window, so the device's window block is not
    // kept; everything else is.
    std::string expected = text;
    const size_t keysAt = expected.find("<Modlet id=\"DevKeys\"");
    const size_t guiAt = expected.find("\t\t\t<Gui ", keysAt);
    const size_t guiEnd = expected.find("</Gui>\n", guiAt);
    ASSERT_TRUE(keysAt != std::string::npos && guiAt != std::string::npos && guiEnd != std::string::npos);
    ASSERT_LT(guiAt, expected.find("</Modlet>", keysAt));
    expected.erase(guiAt, guiEnd + 7 - guiAt);

    struct Case {
        std::vector<std::string> sources;
        int neverSubstitute;
    };
    for (const Case& k : {Case{{}, 0}, Case{{"Pads"}, 1}}) {
        SCOPED_TRACE(k.neverSubstitute);
        endWorld();
        writeConfigInt("MIDI.neverSubstituteDevice", k.neverSubstitute);
        startWorld(k.sources);
        ModletGroup* root = load(text);
        ASSERT_NE(root, nullptr);
        auto* placeholder = dynamic_cast<UnknownModlet*>(root->getModlet("DevKeys"));
        ASSERT_NE(placeholder, nullptr);
        EXPECT_EQ(placeholder->getSavedType(), "MidiInput_0");
        EXPECT_TRUE(hasLink(root, {"DevKeys", 0, "DevTarget", 0})) << "the saved ports are made";
        EXPECT_EQ(manager().missingInputs().count("DevKeys"), 1u) << "it waits for its device";
        auto* synth = dynamic_cast<MIDIDevice*>(root->getModlet("DevSynth"));
        ASSERT_NE(synth, nullptr);
        EXPECT_TRUE(synth->feedbackUsers().empty());
        EXPECT_EQ(save(root), expected);
    }
}

TEST_F(DeviceLayoutTest, FeedbackRecordsThatNameNoTwoDevicesChangeNothing)
{
    startWorld({"Keys"});
    std::string text = keysLayout();
    const std::string record = "\t<MIDIFeedback source=\"DevKeys\" destination=\"DevSynth\"/>\n";
    const size_t at = text.find(record);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, record.size(),
                 "\t<MIDIFeedback source=\"DevKeys\" destination=\"DevKeys\"/>\n"
                 "\t<MIDIFeedback source=\"DevKeys\" destination=\"DevTarget\"/>\n"
                 "\t<MIDIFeedback source=\"Nobody\" destination=\"DevSynth\"/>\n");
    roots.clear();
    ModletGroup* root = load(text);
    ASSERT_NE(root, nullptr);
    auto* keys = dynamic_cast<MIDIDevice*>(root->getModlet("DevKeys"));
    auto* synth = dynamic_cast<MIDIDevice*>(root->getModlet("DevSynth"));
    ASSERT_TRUE(keys && synth);
    EXPECT_TRUE(keys->feedbackSources().empty());
    EXPECT_TRUE(keys->feedbackUsers().empty());
    EXPECT_TRUE(synth->feedbackUsers().empty());
    EXPECT_EQ(save(root).find("<MIDIFeedback"), std::string::npos);
}

TEST_F(DeviceLayoutTest, TheLayoutServicesSeeDeviceKindsAndTheTransport)
{
    startWorld({"Keys"});
    DeviceAccess& d = deviceLayoutAccess();
    std::unique_ptr<Modlet> keys(Factory::getInstance()->newInstance(&context, typeOf("Keys", "MidiInput_")));
    std::unique_ptr<Modlet> synth(Factory::getInstance()->newInstance(&context, typeOf("Synth", "MidiOutput_")));
    Target plain;
    ASSERT_TRUE(keys && synth);
    EXPECT_TRUE(d.isMIDIDevice(keys.get()));
    EXPECT_FALSE(d.isMIDIDevice(&plain));
    EXPECT_EQ(d.midiDeviceKind(keys.get()), 0);
    EXPECT_EQ(d.midiDeviceDirection(synth.get()), 1);
    EXPECT_TRUE(d.feedbackDestinations(&plain).empty());
    d.addFeedbackSource(&plain, synth.get());
    d.addToFeedbackSources(synth.get(), &plain);
    EXPECT_TRUE(dynamic_cast<MIDIDevice*>(synth.get())->feedbackUsers().empty());
    d.addToFeedbackSources(synth.get(), keys.get());
    d.addToFeedbackSources(synth.get(), keys.get());
    EXPECT_EQ(d.feedbackSources(synth.get()).size(), 1u);
    dynamic_cast<MIDIDevice*>(synth.get())->feedbackUsers().clear();
    EXPECT_FALSE(d.isHostDevice(keys.get()));
    EXPECT_FALSE(d.isReWireDevice(keys.get()));

    int direction = -1;
    EXPECT_TRUE(d.findMIDIDevice(typeOf("Synth", "MidiOutput_"), direction));
    EXPECT_EQ(direction, 1);
    EXPECT_FALSE(d.findMIDIDevice("MidiInput_99", direction));

    test::LogCapture log;
    EXPECT_FALSE(d.isPlaying(nullptr));
    DeviceContext stranger;
    EXPECT_FALSE(d.isPlaying(&stranger));
    EXPECT_FALSE(d.isPlaying(&context));
    ASSERT_TRUE(manager().setPlaying(&context, true));
    EXPECT_TRUE(d.isPlaying(&context));
    manager().setPlaying(&context, false);
    EXPECT_FALSE(log.contains("ASSERT"));
}

}  // namespace
}  // namespace taviro
