#include "devices/DeviceLayoutAccess.h"

#include "devices/DeviceManager.h"
#include "devices/MIDIDevice.h"
#include "devices/MIDIDeviceFactory.h"
#include "devices/rewire/ReWireDevice.h"
#include "factory/Factory.h"
#include "persistence/LayoutServices.h"

#include <algorithm>
#include <climits>

namespace taviro {
namespace {

MIDIDevice* midiDevice(Modlet* module) { return dynamic_cast<MIDIDevice*>(module); }

std::vector<Modlet*> asModules(const std::vector<MIDIDevice*>& devices)
{
    return std::vector<Modlet*>(devices.begin(), devices.end());
}

class LayoutDevices : public DeviceAccess {
public:
    Modlet* newInstanceByDeviceName(ModletContext* context, const std::string& deviceName, const std::string& typeId,
                                    const std::string& uniqueName) override
    {
        Factory* factory = Factory::getInstance();
        return factory ? factory->newInstanceByDeviceName(context, deviceName, typeId, uniqueName) : nullptr;
    }

    Modlet* newInstanceByDeviceNames(ModletContext* context, const std::string& deviceName, const std::string& typeId,
                                     const std::string& uniqueName, uint32_t midiOutputs) override
    {
        Factory* factory = Factory::getInstance();
        if (!factory)
            return nullptr;
        const int outputs = static_cast<int>(std::min<uint32_t>(midiOutputs, INT_MAX));
        return factory->newInstanceByDeviceNames(context, deviceName, typeId, uniqueName, outputs);
    }

    bool findMIDIDevice(const std::string& typeId, int& direction) override
    {
        MIDIDeviceFactory* factory = MIDIDeviceFactory::getInstance();
        int free = 0;
        return factory && factory->findDevice(typeId, &free, &direction);
    }

    bool isMIDIDevice(Modlet* module) override { return midiDevice(module) != nullptr; }

    // Input devices (the controlling side of feedback) are kind 0.
    int midiDeviceKind(Modlet* device) override { return midiDeviceDirection(device); }

    int midiDeviceDirection(Modlet* device) override
    {
        MIDIDevice* d = midiDevice(device);
        return d ? d->direction() : 0;
    }

    std::vector<Modlet*> feedbackDestinations(Modlet* device) override
    {
        MIDIDevice* d = midiDevice(device);
        return d ? asModules(d->feedbackSources()) : std::vector<Modlet*>();
    }

    std::vector<Modlet*> feedbackSources(Modlet* device) override
    {
        MIDIDevice* d = midiDevice(device);
        return d ? asModules(d->feedbackUsers()) : std::vector<Modlet*>();
    }

    void addFeedbackSource(Modlet* source, Modlet* destination) override
    {
        MIDIDevice* s = midiDevice(source);
        MIDIDevice* d = midiDevice(destination);
        // A device echoing to itself would feed its own controllers back.
        if (s && d && s != d)
            s->addFeedbackSource(d);
    }

    void addToFeedbackSources(Modlet* destination, Modlet* source) override
    {
        MIDIDevice* d = midiDevice(destination);
        MIDIDevice* s = midiDevice(source);
        if (!d || !s || s == d)
            return;
        std::vector<MIDIDevice*>& users = d->feedbackUsers();
        if (std::find(users.begin(), users.end(), s) == users.end())
            users.push_back(s);
    }

    void removeFeedbackSource(Modlet* source, Modlet* destination) override
    {
        MIDIDevice* s = midiDevice(source);
        MIDIDevice* d = midiDevice(destination);
        if (!s || !d)
            return;
        s->removeFeedbackSource(d);
        std::vector<MIDIDevice*>& users = d->feedbackUsers();
        users.erase(std::remove(users.begin(), users.end(), s), users.end());
    }

    bool isReWireDevice(Modlet* module) override { return dynamic_cast<ReWireDevice*>(module) != nullptr; }

    void setReWirePorts(Modlet* device, uint32_t audioOutputs, uint32_t midiInputs, uint32_t midiOutputs) override
    {
        if (auto* d = dynamic_cast<ReWireDevice*>(device))
            d->setSavedPortCounts(audioOutputs, midiInputs, midiOutputs);
    }

    bool isHostDevice(Modlet* module) override { return dynamic_cast<HostDeviceControl*>(module) != nullptr; }

    bool isPlaying(ModletContext* context) override
    {
        // Only an instance the manager knows can play, so a missing manager
        // is not created for the question.
        DeviceManager* manager = DeviceManager::peekInstance();
        return context && manager && manager->isPlaying(context, true);
    }
};

}  // namespace

DeviceAccess& deviceLayoutAccess()
{
    static LayoutDevices access;
    return access;
}

void installDeviceLayoutAccess()
{
    if (!layoutServices::devices())
        layoutServices::setDevices(&deviceLayoutAccess());
}

void uninstallDeviceLayoutAccess()
{
    if (layoutServices::devices() == &deviceLayoutAccess())
        layoutServices::setDevices(nullptr);
}

}  // namespace taviro
