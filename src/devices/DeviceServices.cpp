/*
 * Registers the device module factories and runs queued MIDI notifications on idle ticks. A single
 * listener object serves the whole process. The pointer to its current generator is kept, so
 * detaching needs no argument and does nothing when no generator is attached.
 */
#include "devices/DeviceServices.h"

#include "devices/DeviceManager.h"
#include "devices/MIDIDeviceFactory.h"
#include "devices/PluginDeviceFactory.h"
#include "devices/hid/THIDToMIDI.h"
#include "devices/rewire/ReWireDeviceFactory.h"
#include "factory/BuiltinModuleClasses.h"

namespace taviro {

namespace {

ModletFactory* makeReWireFactory() { return new ReWireDeviceFactory(); }
ModletFactory* makePluginDeviceFactory() { return new PluginDeviceFactory(); }

class DeviceIdle : public GuiIdleListener {
public:
    void onGuiIdle(double) override
    {
        if (DeviceManager* m = DeviceManager::peekInstance())
            m->dispatchMIDINotifications();
    }
};

DeviceIdle deviceIdle;
GuiIdleGenerator* attached = nullptr;

}  // namespace

void installDeviceFactories(bool withReWire)
{
    // The HID-to-MIDI module is a built-in type of the table.
    BuiltinModuleClasses::instance().add<THIDToMIDI>("THIDToMIDI");
    Factory::setFactoryMaker(FactoryKind::midiDevices, MIDIDeviceFactory::maker());
    Factory::setFactoryMaker(FactoryKind::rewireDevices,
                             withReWire ? FactoryMaker{&makeReWireFactory, nullptr} : FactoryMaker{});
    Factory::setFactoryMaker(FactoryKind::hostDevices, FactoryMaker{&makePluginDeviceFactory, nullptr});
}

void attachDeviceIdle(GuiIdleGenerator* generator)
{
    // Detaching first keeps the listener on one generator at a time: a second call moves it, a
    // repeated call does not add it twice, and a null generator just detaches.
    detachDeviceIdle();
    if (!generator)
        return;
    generator->addListener(&deviceIdle);
    attached = generator;
}

void detachDeviceIdle()
{
    if (attached)
        attached->removeListener(&deviceIdle);
    attached = nullptr;
}

}  // namespace taviro
