// The MIDI device lists and the MIDI device factory: records and unique
// names, devices that come, go and are renamed, placeholders replaced when
// their device returns, and the type identifiers offered and found again.
#include "DeviceTestSupport.h"
#include "core/UnknownModlet.h"
#include "devices/MIDIDevice.h"

#include <gtest/gtest.h>

namespace taviro {
namespace {

using test::DeviceContext;
using test::LogCapture;

// Checks that device records, factory types and modules stay in step while MIDI endpoints appear,
// vanish and change names. A test adds endpoints to an in-process backend and lets the manager
// enumerate them; later changes are worked off by dispatchMIDINotifications. Where a module holds
// the device, the manager's events land in the module's context, and the test hands them back
// through handleDeviceEvent. Records have one running number across both directions, while type
// identifiers count per kind, so the two numbers of a device often differ.
class MIDIDeviceListsTest : public test::DeviceTest {
protected:
    // Each call adds another device, even for a name used before. Keep the returned entity to give
    // several endpoints the same box.
    MIDIObjectRef entityOf(const std::string& deviceName)
    {
        return midi->firstEntity(midi->addDevice(deviceName));
    }
    // A device arrives as the driver reports it.
    int32_t arrive(bool source, const std::string& name)
    {
        // Read before the endpoint is added, because the arrival takes this number. That works
        // since one call brings exactly one endpoint.
        const int32_t number = MIDIDriver::registry().nextDeviceNumber;
        const MIDIObjectRef e = entityOf(name + " box");
        if (source)
            midi->addSource(e, name, 0, true);
        else
            midi->addDestination(e, name, 0, true);
        // The manager works off the arrival here, so the number returned already belongs to a
        // record.
        manager().dispatchMIDINotifications();
        return number;
    }
    // Keeps the factory's order, which some tests compare as a whole.
    std::vector<std::string> typeIds()
    {
        std::vector<ModletTypeInfo> list;
        MIDIDeviceFactory::getInstance()->getList(list);
        std::vector<std::string> out;
        for (const ModletTypeInfo& t : list)
            out.push_back(t.typeId);
        return out;
    }
    // Looks up by record number, not by the number in the type identifier. Null means that the
    // device is offered as no type, as with one that does not work.
    const ModletTypeInfo* entryOf(int32_t number)
    {
        for (const auto& [info, n] : MIDIDeviceFactory::getInstance()->entries())
            if (n == number)
                return &info;
        return nullptr;
    }
    DeviceContext context;
};

TEST_F(MIDIDeviceListsTest, NamesAreUniquePerDirectionAndLabelsCarryTheDirection)
{
    const MIDIObjectRef e = entityOf("Box");
    midi->addDestination(e, "Synth");
    midi->addDestination(e, "Synth");
    midi->addSource(e, "Synth");
    LogCapture log;
    manager().enumerateDevices();
    std::vector<MIDIDeviceRecord*> records;
    manager().getMIDIDevices(records);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]->name, "Synth");
    EXPECT_EQ(records[0]->label, "Synth(out)");
    // The second output gets a suffix because the name is taken in its direction. The input below
    // keeps the plain name, as the two outputs do not count against it.
    EXPECT_EQ(records[1]->name, "Synth_1");
    EXPECT_EQ(records[1]->label, "Synth_1(out)");
    EXPECT_EQ(records[2]->name, "Synth");
    EXPECT_EQ(records[2]->label, "Synth(in)");
    // Direction 0 is an input and 1 an output.
    EXPECT_EQ(records[2]->direction, 0);
    EXPECT_EQ(records[0]->direction, 1);
    EXPECT_TRUE(log.contains("MIDI_0 interf:*CoreMIDI* Synth output"));
    EXPECT_TRUE(log.contains("MIDI_2 interf:*CoreMIDI* Synth input"));
    EXPECT_TRUE(log.contains("Plugin_0 Modlet Plugin"));
    EXPECT_TRUE(log.contains("Plugin_1 Modlet Plugin (with latency and tail time inputs)"));
}

TEST_F(MIDIDeviceListsTest, TheFactoryOffersOneTypePerWorkingDeviceWithCountersPerKind)
{
    // One port means a pair, an input and an output, which become MidiVirtual_0 and MidiVirtual_1.
    wantVirtualPorts(1);
    const MIDIObjectRef e = entityOf("Box");
    midi->addDestination(e, "Out");
    midi->addSource(e, "In A");
    midi->addSource(e, "In B");
    midi->addBrokenSource();
    manager().enumerateDevices();
    LogCapture log;
    MIDIDeviceFactory* f = MIDIDeviceFactory::getInstance();
    EXPECT_EQ(typeIds(), (std::vector<std::string>{"MidiInput_0", "MidiInput_1", "MidiOutput_0", "MidiVirtual_0",
                                                   "MidiVirtual_1"}));
    EXPECT_TRUE(log.contains("MIDIDeviceFactory - MidiInput_0 - In A"));
    // The broken source has record 3 but no type. It uses up no type number either: In A and In B
    // have 0 and 1, and the next input to arrive gets 2.
    EXPECT_FALSE(manager().getMIDIDevice(3)->working);
    EXPECT_EQ(entryOf(3), nullptr);
    const ModletTypeInfo* virtualIn = entryOf(4);
    ASSERT_NE(virtualIn, nullptr);
    EXPECT_EQ(virtualIn->typeId, "MidiVirtual_0");
    // Tabs separate the levels of the path, and the last level is the device name.
    EXPECT_EQ(virtualIn->categoryPath, "MIDI Devices\tInput\tModlet VST  1");
    EXPECT_EQ(virtualIn->extra, "Modlet VST  1(in)");
    EXPECT_EQ(f->labelNumbers().at("Out(out)"), 0);

    // Arrivals take the next number of their kind.
    const int32_t a = arrive(true, "Late 1");
    const int32_t b = arrive(true, "Late 2");
    EXPECT_EQ(entryOf(a)->typeId, "MidiInput_2");
    EXPECT_EQ(entryOf(b)->typeId, "MidiInput_3");
}

TEST_F(MIDIDeviceListsTest, TypesAreListedInTheOrderOfTheirTextsNotOfTheirNumbers)
{
    const MIDIObjectRef e = entityOf("Box");
    // Eleven inputs are the fewest that bring in a number with two digits, 10.
    for (int i = 0; i < 11; ++i)
        midi->addSource(e, "In " + std::to_string(i));
    manager().enumerateDevices();
    const std::vector<std::string> ids = typeIds();
    ASSERT_EQ(ids.size(), 11u);
    // The identifier and the category path compare as one text.
    EXPECT_EQ(ids[0], "MidiInput_0");
    // Behind the common MidiInput_1 the text goes on with the 0 of ten in one case and with the M
    // of the path MIDI Devices in the other. The digit sorts before the letter, so 10 comes before
    // 1.
    EXPECT_EQ(ids[1], "MidiInput_10");
    EXPECT_EQ(ids[2], "MidiInput_1");
    EXPECT_EQ(ids[3], "MidiInput_2");
}

TEST_F(MIDIDeviceListsTest, ADeviceThatReturnsReplacesThePlaceholderThatWaitedForIt)
{
    manager().enumerateDevices();
    // Creates the factory before the arrival, so that it is there to give the new device a type.
    MIDIDeviceFactory::getInstance();
    // A second context shows which of the two placeholders is served, since each receives its own
    // events.
    DeviceContext other;
    UnknownModlet first("MidiInput_3"), second("MidiInput_9");
    first.setDeviceName("Keys");
    second.setDeviceName("Keys");
    first.setUniqueName("wait_a");
    second.setUniqueName("wait_b");
    first.init(&context, context.dsp.get());
    second.init(&other, other.dsp.get());
    EXPECT_EQ(manager().missingInputs().size(), 2u);

    const int32_t number = arrive(true, "Keys");
    // One arrival serves one placeholder. Here that is wait_b, although wait_a was initialised
    // first; wait_a stays listed as missing.
    ASSERT_EQ(other.countEvents(ModletEvent::replaceModule), 1u);
    EXPECT_EQ(context.countEvents(ModletEvent::replaceModule), 0u);
    const ModletEventChunk e = other.events().back();
    EXPECT_STREQ(e.moduleName, "wait_b");
    // The event asks for the type of the device that arrived, whatever number the placeholder was
    // made with.
    EXPECT_EQ(std::string(e.payload.text), entryOf(number)->typeId);
    EXPECT_EQ(manager().missingInputs().count("wait_b"), 0u);
    EXPECT_EQ(manager().missingInputs().count("wait_a"), 1u);
}

TEST_F(MIDIDeviceListsTest, RemovingAHeldDeviceDisablesItsModuleWhichIsReplacedWhenTheDeviceComesBack)
{
    const MIDIObjectRef e = entityOf("Box");
    const MIDIObjectRef keys = midi->addSource(e, "Keys");
    midi->addSource(e, "Pads");
    manager().enumerateDevices();
    MIDIDeviceFactory* f = MIDIDeviceFactory::getInstance();
    // The manager must know the context as an instance, since the events about the held device are
    // expected there.
    manager().addInstance(&context);
    std::unique_ptr<Modlet> module(f->create(&context, "MidiInput_0"));
    ASSERT_NE(module, nullptr);
    module->init(&context, context.dsp.get());
    // Acquiring makes the device a held one, which is what sets Keys apart from Pads in this test.
    module->acquire();
    // Drops the events of the set-up, so that the counts below concern the removal alone.
    context.clearEvents();

    midi->removeEndpoint(keys);
    // With Keys gone, Pads has moved up to index 0.
    midi->removeEndpoint(midi->getSource(0));  // "Pads", free
    manager().dispatchMIDINotifications();
    // The instance hands the events to the manager on its GUI thread.
    for (const ModletEventChunk& ev : context.events())
        manager().handleDeviceEvent(ev);
    EXPECT_FALSE(module->isEnabled());
    EXPECT_EQ(context.countEvents(ModletEvent::redrawCanvas), 1u);
    EXPECT_EQ(manager().getMIDIDevice(0), nullptr);
    // Missing inputs are keyed by the unique name of the waiting module, with the device name it
    // waits for as the value.
    EXPECT_EQ(manager().missingInputs().at(module->getUniqueName()), "Keys");
    EXPECT_EQ(typeIds(), std::vector<std::string>{});

    context.clearEvents();
    const int32_t number = arrive(true, "Keys");
    for (const ModletEventChunk& ev : context.events())
        manager().handleDeviceEvent(ev);
    ASSERT_EQ(context.countEvents(ModletEvent::replaceModule), 1u);
    ModletEventChunk replace;
    for (const ModletEventChunk& ev : context.events())
        if (ev.id == ModletEvent::replaceModule)
            replace = ev;
    EXPECT_EQ(std::string(replace.moduleName), module->getUniqueName());
    // Type numbers are not used again: Keys had 0 and Pads had 1, so the returned Keys becomes
    // MidiInput_2.
    EXPECT_EQ(std::string(replace.payload.text), "MidiInput_2");
    EXPECT_EQ(entryOf(number)->typeId, "MidiInput_2");
    // Deleting the module ends its waiting, which empties the list of missing inputs.
    module.reset();
    EXPECT_TRUE(manager().missingInputs().empty());
    manager().removeInstance(&context);
}

TEST_F(MIDIDeviceListsTest, RenamingAHeldDeviceKeepsNamesUniqueAndRetitlesItsModule)
{
    const MIDIObjectRef e = entityOf("Box");
    midi->addSource(e, "Synth");
    const MIDIObjectRef old = midi->addSource(e, "Old");
    manager().enumerateDevices();
    // With this maker the registry can be built from the factory's types; the module is then
    // created through it, and hasType below asks it.
    Factory::setFactoryMaker(FactoryKind::midiDevices, MIDIDeviceFactory::maker());
    Factory* registry = Factory::getInstance();
    std::unique_ptr<Modlet> module(registry->newInstance(&context, "MidiInput_1"));
    ASSERT_NE(module, nullptr);
    module->init(&context, context.dsp.get());
    module->acquire();
    context.clearEvents();
    manager().addInstance(&context);

    midi->renameObject(old, "Synth");
    manager().dispatchMIDINotifications();
    for (const ModletEventChunk& ev : context.events())
        manager().handleDeviceEvent(ev);
    MIDIDeviceRecord* r = manager().getMIDIDevice(1);
    // The new name is already taken, so the record gets a suffix.
    EXPECT_EQ(r->name, "Synth_1");
    EXPECT_EQ(r->label, "Synth_1(in)");
    bool retitled = false;
    for (const ModletEventChunk& ev : context.events())
        retitled |= ev.id == ModletEvent::displayNameChanged && std::string(ev.payload.text) == "Synth";
    EXPECT_TRUE(retitled);
    const ModletTypeInfo* entry = entryOf(1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->typeId, "MidiInput_1");
    EXPECT_EQ(entry->categoryPath, "MIDI Devices\tInput\tSynth");
    // The entry keeps its identifier and its earlier label, and only the last level of its path
    // follows the renaming.
    EXPECT_EQ(entry->extra, "Old(in)");
    EXPECT_TRUE(registry->hasType("MidiInput_1"));
    module.reset();
    manager().removeInstance(&context);
    // The name it had is free again.
    MIDIDeviceRecord* another = manager().getMIDIDevice(arrive(true, "Old"));
    ASSERT_NE(another, nullptr);
    EXPECT_EQ(another->name, "Old");
}

TEST_F(MIDIDeviceListsTest, TypeChangesWhileNoRegistryExistsWaitForIt)
{
    manager().enumerateDevices();
    MIDIDeviceFactory::getInstance();
    // Gone becomes MidiInput_0 and Stays becomes MidiInput_1.
    const int32_t gone = arrive(true, "Gone");
    arrive(true, "Stays");
    ASSERT_TRUE(manager().removeMIDIDevice(gone));
    // A second removal finds no record and says so with false.
    EXPECT_FALSE(manager().removeMIDIDevice(gone));
    // The removal does not cancel the waiting addition; both lists keep their entries. The
    // registry built below must therefore end up without Gone although it is among the additions.
    EXPECT_EQ(MIDIDeviceFactory::getInstance()->pendingAdded().size(), 2u);
    EXPECT_EQ(MIDIDeviceFactory::getInstance()->pendingRemoved().size(), 1u);
    Factory::setFactoryMaker(FactoryKind::midiDevices, MIDIDeviceFactory::maker());
    Factory* registry = Factory::getInstance();
    EXPECT_FALSE(registry->hasType("MidiInput_0"));
    EXPECT_TRUE(registry->hasType("MidiInput_1"));
}

TEST_F(MIDIDeviceListsTest, AHeldDeviceIsNotCreatedTwice)
{
    midi->addSource(entityOf("Box"), "Keys");
    manager().enumerateDevices();
    MIDIDeviceFactory* f = MIDIDeviceFactory::getInstance();
    std::unique_ptr<Modlet> module(f->create(&context, "MidiInput_0"));
    ASSERT_NE(module, nullptr);
    // Creating already makes the module the owner of the record, before it acquires the device.
    EXPECT_EQ(manager().getMIDIDevice(0)->owner, module.get());
    module->acquire();
    LogCapture log;
    EXPECT_EQ(f->create(&context, "MidiInput_0"), nullptr);
    EXPECT_TRUE(log.contains("device not available, already there?"));
    // An identifier that no device has also gives null.
    EXPECT_EQ(f->create(&context, "MidiInput_7"), nullptr);
    // Releasing is enough to make the device available again, even though the first module still
    // exists.
    module->release();
    std::unique_ptr<Modlet> again(f->create(&context, "MidiInput_0"));
    EXPECT_NE(again, nullptr);
}

TEST_F(MIDIDeviceListsTest, ALoadedLayoutFindsItsDeviceByNameOrLabelWhenTheNumberChanged)
{
    const MIDIObjectRef e = entityOf("Box");
    midi->addDestination(e, "Keys");
    midi->addSource(e, "Keys");
    manager().enumerateDevices();
    MIDIDeviceFactory* f = MIDIDeviceFactory::getInstance();

    // No MidiInput_3 exists, so the name decides, and the kind in the identifier picks the
    // direction. The same name Keys leads to the input here and to the output below.
    std::unique_ptr<Modlet> in(f->createByDeviceName(&context, "Keys", "MidiInput_3"));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->getTypeId(), "MidiInput_0");
    std::unique_ptr<Modlet> out(f->createByDeviceName(&context, "Keys", "MidiOutput_9"));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->getTypeId(), "MidiOutput_0");
    // The input has to be given up before it can be created again by its label.
    in.reset();
    std::unique_ptr<Modlet> byLabel(f->createByDeviceName(&context, "Keys(in)", "MidiInput_3"));
    ASSERT_NE(byLabel, nullptr);
    EXPECT_EQ(byLabel->getTypeId(), "MidiInput_0");
    // Now the label still finds the device, but it is held, which gives null and a message of its
    // own.
    byLabel->acquire();
    LogCapture log;
    EXPECT_EQ(f->createByDeviceName(&context, "Keys(in)", "MidiInput_3"), nullptr);
    EXPECT_TRUE(log.contains("found MIDI Device with alternateName: Keys(in) but it is not available"));
    EXPECT_EQ(f->createByDeviceName(&context, "Nothing", "MidiInput_3"), nullptr);
    EXPECT_TRUE(log.contains("No MIDI device found for name: Nothing and type: MidiInput_"));
}

TEST_F(MIDIDeviceListsTest, VirtualPortsAreFoundByNameAndDirection)
{
    wantVirtualPorts(1);
    manager().enumerateDevices();
    MIDIDeviceFactory* f = MIDIDeviceFactory::getInstance();
    // With 0 as the last argument the output is found, with 1 the input, so it runs opposite to
    // the value of direction().
    std::unique_ptr<Modlet> out(f->createByDeviceNames(&context, "Modlet VST  1", "MidiVirtual_5", 0));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(static_cast<MIDIDevice*>(out.get())->direction(), 1);
    out->acquire();
    // The pair has a single output and it is held, so the same request now gives null.
    EXPECT_EQ(f->createByDeviceNames(&context, "Modlet VST  1", "MidiVirtual_5", 0), nullptr);
    std::unique_ptr<Modlet> in(f->createByDeviceNames(&context, "Modlet VST  1", "MidiVirtual_5", 1));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(static_cast<MIDIDevice*>(in.get())->direction(), 0);
    // 7 is a value neither result takes, so the checks after the failed search can tell that both
    // variables were left untouched.
    int free = 7, direction = 7;
    EXPECT_TRUE(f->findDevice("MidiVirtual_1", &free, &direction));
    // The output is held by the module above, so it is found but not free.
    EXPECT_EQ(free, 0);
    EXPECT_EQ(direction, 1);
    free = direction = 7;
    EXPECT_FALSE(f->findDevice("MidiVirtual_9", &free, &direction));
    EXPECT_EQ(free, 7);
    EXPECT_EQ(direction, 7);
}

}  // namespace
}  // namespace taviro
