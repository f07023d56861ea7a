/*
 * Checks how a placeholder modlet keeps the type name and parameter values it is given, and how
 * late parameter data is stored. Parameters come into being on first use, either by setting a text
 * or by looking one up, and later uses reach the same object. Placeholders with MIDI type names
 * also enter a shared registry on init and leave it on destruction, which a fake registry records.
 * The last test works on LateParameters alone, where the first store for an id holds until
 * everything is cleared.
 */
#include "core/UnknownModlet.h"

#include "core/LateParameters.h"
#include "core/NamedObject.h"
#include "core/ParameterPool.h"

#include <gtest/gtest.h>

#include <map>

using namespace taviro;

namespace {

// Installs itself as the global registry for its own lifetime, so it must be declared before the
// modlets that report to it and outlive them.
class FakeAbsentDevices : public AbsentDeviceRegistry {
public:
    FakeAbsentDevices() { services::setAbsentDeviceRegistry(this); }
    ~FakeAbsentDevices() override { services::setAbsentDeviceRegistry(nullptr); }
    void addAbsentInput(const std::string& name, const std::string& type) override { inputs[name] = type; }
    void addAbsentOutput(const std::string& name, const std::string& type) override { outputs[name] = type; }
    void removeAbsentInput(const std::string& name) override { inputs.erase(name); }
    void removeAbsentOutput(const std::string& name) override { outputs.erase(name); }
    std::map<std::string, std::string> inputs, outputs;
};

class CountingListener : public NameChangeListener {
public:
    void nameChanged(NamedObject*, const std::string&, const std::string&) override { ++calls; }
    int calls = 0;
};

std::string storedText(Parameter* p)
{
    std::string s;
    p->getValueText(s);
    return s;
}

}  // namespace

TEST(UnknownModlet, KeepsTheSavedTypeAndEveryValueAsText)
{
    CountingListener names;
    // Listening spans only the constructor, so the zero count below shows that taking the saved
    // type as display name announces no name change.
    NameChangeBroadcaster::add(&names);
    UnknownModlet m("com.maker.MissingSynth");
    NameChangeBroadcaster::remove(&names);
    EXPECT_EQ(names.calls, 0);
    EXPECT_EQ(m.getTypeId(), "com.taviro.UnknownModlet");
    EXPECT_EQ(m.getSavedType(), "com.maker.MissingSynth");
    EXPECT_EQ(m.getDisplayName(), "com.maker.MissingSynth");
    EXPECT_EQ(m.getGUIType(), 2);
    EXPECT_EQ(m.getFlags(), 120u);
    EXPECT_TRUE(m.keepsOpenUI());
    EXPECT_FALSE(m.hasInputs());
    EXPECT_FALSE(m.hasOutputs());

    EXPECT_TRUE(m.setParameter(0, std::string("0.5")));
    // Ids may be sparse: 3 is set while 1 and 2 were never touched.
    EXPECT_TRUE(m.setParameter(3, std::string("abc")));
    // The qualified call bypasses UnknownModlet's own lookup, which would create a missing
    // parameter and hide a setParameter that had stored nothing.
    Parameter* p0 = m.Modlet::getParameter(0);
    Parameter* p3 = m.Modlet::getParameter(3);
    ASSERT_NE(p0, nullptr);
    ASSERT_NE(p3, nullptr);
    EXPECT_EQ(p0->getType(), ParameterType::text);
    EXPECT_EQ(p0->getName(), "Parameter 0");
    EXPECT_EQ(p3->getName(), "Parameter 3");
    EXPECT_TRUE(p3->isPublished());
    EXPECT_EQ(storedText(p0), "0.5");
    EXPECT_EQ(storedText(p3), "abc");
    EXPECT_TRUE(m.setParameter(3, std::string("again")));
    EXPECT_EQ(storedText(p3), "again");
    // The second set reused the existing parameter, so pointers held elsewhere stay valid.
    EXPECT_EQ(m.Modlet::getParameter(3), p3);

    // Processing produces nothing and changes nothing.
    m.process();
    EXPECT_EQ(storedText(p0), "0.5");
}

TEST(UnknownModlet, LinksToMissingParametersCreateThem)
{
    UnknownModlet placeholder("com.maker.Gone");
    UnknownModlet other("com.maker.AlsoGone");
    Parameter* target = placeholder.getParameter(7);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(storedText(target), "0.0");
    EXPECT_EQ(placeholder.getParameter(7), target);

    ParameterPool* pool = ParameterPool::getInstance();
    ASSERT_TRUE(pool->linkParameters(other.getParameter(1), target, nullptr, false));
    std::vector<ParameterLinkPair> links;
    other.getParameterLinks(1, links);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].target, target);
    // The pool is shared beyond this test, so the local source is unregistered before it is
    // destroyed.
    pool->unregisterSource(&other);
}

TEST(UnknownModlet, PlaceholdersForAbsentMIDIDevicesAreListedWhileTheyLive)
{
    FakeAbsentDevices devices;
    std::string inputName, outputName;
    {
        UnknownModlet input("MidiInput_Keystation");
        UnknownModlet output("MidiOutput_Synth");
        UnknownModlet plain("com.maker.Plugin");
        inputName = input.uniqueName();
        outputName = output.uniqueName();
        // Construction alone lists nothing; the entries appear with init.
        EXPECT_TRUE(devices.inputs.empty());
        EXPECT_TRUE(input.init(nullptr, nullptr));
        EXPECT_TRUE(output.init(nullptr, nullptr));
        EXPECT_TRUE(plain.init(nullptr, nullptr));
        // Entries map unique name to saved type. The plain modlet was initialised too, yet appears
        // in neither map.
        EXPECT_EQ(devices.inputs, (std::map<std::string, std::string>{{inputName, "MidiInput_Keystation"}}));
        EXPECT_EQ(devices.outputs, (std::map<std::string, std::string>{{outputName, "MidiOutput_Synth"}}));
    }
    // The inner block has destroyed the modlets while the fake was still installed, so their
    // removals reached it.
    EXPECT_TRUE(devices.inputs.empty());
    EXPECT_TRUE(devices.outputs.empty());
}

TEST(LateParameters, TheFirstStoreForAnIdWinsAndClearingDropsEverything)
{
    LateParameters late;
    late.setUserMin(3, 0.2);
    late.setUserMin(3, 0.5);
    late.setUserMax(3, 0.9);
    late.setLockedForRandom(4, true);
    late.setLockedForRandom(4, false);
    late.setMutationFactor(1, 0.3);
    late.setValueText(2, "first");
    late.setValueText(2, "second");
    EXPECT_EQ(late.userMin.at(3), 0.2);
    // True was stored first, so the later false is ignored and the flag reads 1.
    EXPECT_EQ(late.lockedForRandom.at(4), 1);
    EXPECT_EQ(late.valueText.at(2), "first");
    // Id 1 is added after id 3 but is visited first below: iteration follows ascending ids, not
    // the order of storing.
    late.setUserMin(1, 0.0);
    std::vector<int32_t> order;
    for (auto& [id, v] : late.userMin)
        order.push_back(id);
    EXPECT_EQ(order, (std::vector<int32_t>{1, 3}));
    // All five maps hold at least one entry here, so each empty check below proves a real
    // clearing.
    late.clearLateParameters();
    EXPECT_TRUE(late.userMin.empty());
    EXPECT_TRUE(late.userMax.empty());
    EXPECT_TRUE(late.lockedForRandom.empty());
    EXPECT_TRUE(late.mutationFactor.empty());
    EXPECT_TRUE(late.valueText.empty());
}
