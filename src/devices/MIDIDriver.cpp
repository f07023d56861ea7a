// The MIDI driver's registry, its notification handling, and the per-port
// receive parser and rings.
//
// The parser reads one packet at a time. Short messages are assembled from
// a status byte and its data bytes and written to the ring when the next
// status byte or the end of the packet closes them; further data bytes
// after a complete channel message repeat its status (running status).
// Real-time bytes are written at once and do not disturb the message being
// assembled, nor a system exclusive message they interrupt. System
// exclusive data runs from F0 to F7, across packets, into the byte ring; a
// status byte that arrives before the F7 ends it. Data bytes without a
// status, stray F7s and bytes past a complete system common message are
// dropped and counted.
#include "devices/MIDIDriver.h"

#include "settings/ConfigStore.h"
#include "core/ModletContext.h"
#include "base/Log.h"
#include "devices/DeviceClock.h"
#include "devices/DeviceManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace taviro {

namespace {

constexpr int32_t uniqueIdRetries = 4096;

MIDIVirtualPortSettings& settings() { return midiVirtualPortSettings(); }

// Bytes of the message that starts with status s, as the receiving side
// counts them.
uint32_t expectedLength(uint8_t s)
{
    if (s >= 0xC0 && s <= 0xDF)
        return 2;
    if (s >= 0x80 && s <= 0xEF)
        return 3;
    switch (s) {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    default:
        return 1;
    }
}

// Bytes a short message occupies when sent.
uint32_t sendLength(uint8_t s)
{
    if ((s >= 0xC0 && s <= 0xDF) || s == 0xF1 || s == 0xF3)
        return 2;
    if (s == 0xF0 || s >= 0xF4)
        return 1;
    return 3;
}

std::string cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

bool isEndpointType(MIDIObjectType t)
{
    return t == MIDIObjectType::source || t == MIDIObjectType::destination || t == MIDIObjectType::externalSource ||
           t == MIDIObjectType::externalDestination;
}

// Events 18, 19 and 20 go to the first instance, which hands them to the
// device manager on its GUI thread. Without any instance the lists would
// fall behind the registry for good, so the manager is told directly (this
// runs on the main thread already).
void postDeviceEvent(uint32_t id, int32_t number, const std::string& name)
{
    DeviceManager* manager = DeviceManager::getInstance();
    if (!manager)
        return;
    if (ModletContext* first = manager->firstInstance()) {
        ModletEventChunk e(id);
        e.setIndexedName(number, cut(name, 255));
        first->pushEvent(id, &e);
        return;
    }
    switch (id) {
    case ModletEvent::midiDeviceAppeared:
        manager->addMIDIDevice(number);
        break;
    case ModletEvent::midiDeviceVanished:
        manager->removeMIDIDevice(number);
        break;
    case ModletEvent::midiDeviceRenamed:
        manager->renameMIDIDevice(number, cut(name, 255));
        break;
    default:
        break;
    }
}

}  // namespace

MIDIVirtualPortSettings& midiVirtualPortSettings()
{
    static MIDIVirtualPortSettings s;
    return s;
}

// Never destroyed: its drivers call the MIDI back end, a static of another
// file, whose end at process exit comes in no set order. The ordered
// shutdown empties it; a process that exits with an instance open leaves
// its drivers as they are.
MIDIRegistry& MIDIDriver::registry()
{
    static MIDIRegistry& r = *new MIDIRegistry;
    return r;
}

MIDIDriver::MIDIDriver(bool isInput) : isInput_(isInput), isVirtual_(true), backend_(midiBackend())
{
    if (isInput)
        allocateInput();
}

MIDIDriver::~MIDIDriver()
{
    if (isActive()) {
        MutexLock lock(mcm_);
        for (Reader& r : readers_)
            r.open.store(false, std::memory_order_release);
        activeReaders_.store(0, std::memory_order_release);
    }
    if (!backend_)
        return;
    if (isVirtual_) {
        if (virtualEndpoint_)
            backend_->disposeEndpoint(virtualEndpoint_);
    } else if (inputPort_) {
        if (source_)
            backend_->disconnectSource(inputPort_, source_);
        backend_->disposePort(inputPort_);
    } else if (outputPort_) {
        backend_->disposePort(outputPort_);
    }
}

void MIDIDriver::allocateInput()
{
    ring_ = std::make_unique_for_overwrite<RingSlot[]>(ringSize);
    // Not cleared either: only bytes written are read, and a port that
    // never receives system exclusive never touches the pages.
    sysexRing_ = std::make_unique_for_overwrite<uint8_t[]>(sysexRingSize);
}

std::unique_ptr<MIDIDriver> MIDIDriver::openEndpoint(int32_t deviceNumber)
{
    MIDIRegistry& reg = registry();
    const MIDIEndpointInfo* info = endpointInfo(deviceNumber);
    auto ep = reg.endpoints.find(deviceNumber);
    if (!info || ep == reg.endpoints.end() || ep->second == 0 || !reg.midiClient) {
        LOG_E << "MIDIDriver: no endpoint for device " << deviceNumber;
        return nullptr;
    }
    std::unique_ptr<MIDIDriver> d(new MIDIDriver(info->isInput > 0));
    d->isVirtual_ = false;
    char name[32];
    if (info->isInput > 0) {
        std::snprintf(name, sizeof name, "Input port%u", static_cast<unsigned>(deviceNumber));
        d->inputPort_ = d->backend_->createInputPort(name, &MIDIDriver::readProc, d.get());
        if (!d->inputPort_) {
            LOG_E << "MIDIDriver: cannot make " << name;
            return nullptr;
        }
        d->source_ = ep->second;
        if (!d->backend_->connectSource(d->inputPort_, d->source_))
            LOG_E << "MIDIDriver: cannot connect " << name << " to " << info->name;
    } else {
        std::snprintf(name, sizeof name, "Output port%u", static_cast<unsigned>(deviceNumber));
        d->outputPort_ = d->backend_->createOutputPort(name);
        if (!d->outputPort_) {
            LOG_E << "MIDIDriver: cannot make " << name;
            return nullptr;
        }
        d->destination_ = ep->second;
    }
    return d;
}

// ---- registry ----

bool MIDIDriver::setup()
{
    MIDIRegistry& reg = registry();
    MIDIVirtualPortSettings& s = settings();
    LOG_I << "using MIDI Client name: " << s.clientName;
    MIDIBackend* backend = midiBackend();
    if (!backend || !backend->createClient(s.clientName, &MIDIDriver::notifyProc, nullptr)) {
        LOG_E << "unable to create MIDIClient!!!";
        reg.midiClient = false;
        return false;
    }
    reg.midiClient = true;
    const int32_t sources = static_cast<int32_t>(backend->numberOfSources());
    const int32_t destinations = static_cast<int32_t>(backend->numberOfDestinations());

    auto addMachineEndpoint = [&](int32_t number, MIDIObjectRef ref, bool isSource) {
        ++reg.nextDeviceNumber;
        reg.endpoints[number] = ref;
        auto info = std::make_unique<MIDIEndpointInfo>();
        info->interfaceName = "CoreMIDI";
        info->isInput = isSource ? 1 : 0;
        info->isOutput = isSource ? 0 : 1;
        info->deviceNumber = number;
        if (ref) {
            getEndpointName(ref, info->name);
        } else {
            LOG_E << (isSource ? "Detected non-working MIDI Source" : "Detected non-working MIDI Destination");
            info->name = "Non working";
            info->working = false;
        }
        reg.endpointInfos[number] = std::move(info);
    };
    for (int32_t i = 0; i < destinations; ++i)
        addMachineEndpoint(i, backend->getDestination(static_cast<size_t>(i)), false);
    for (int32_t i = 0; i < sources; ++i)
        addMachineEndpoint(destinations + i, backend->getSource(static_cast<size_t>(i)), true);

    auto assignUniqueId = [&](MIDIObjectRef endpoint, int32_t offset) {
        for (int32_t tries = 0; tries < uniqueIdRetries; ++tries) {
            if (backend->setIntegerProperty(endpoint, MIDIProperty::uniqueID, s.uniqueIdBase + offset))
                return;
            s.uniqueIdBase += 32;
        }
        LOG_E << "MIDIDriver: no free unique ID for a virtual port";
    };
    auto portName = [&](const std::vector<std::string>& names, int32_t i) {
        if (names.empty())
            return cut(s.clientName + " " + std::to_string(i + 1), 63);
        return cut(static_cast<size_t>(i) < names.size() ? names[static_cast<size_t>(i)] : std::string(), 63);
    };
    const int32_t vd = std::max(0, s.destinationCount);
    const int32_t vs = std::max(0, s.sourceCount);
    for (int32_t i = 0; i < vd; ++i) {
        const int32_t n = destinations + sources + i;
        ++reg.nextDeviceNumber;
        auto info = std::make_unique<MIDIEndpointInfo>();
        info->interfaceName = "virtual";
        info->name = portName(s.destinationNames, i);
        info->isInput = 1;
        info->deviceNumber = n;
        auto driver = std::make_unique<MIDIDriver>(true);
        const MIDIObjectRef endpoint = backend->createVirtualDestination(info->name, &MIDIDriver::readProc, driver.get());
        if (!endpoint) {
            LOG_E << "Error creating virtual destination!";
            // Nobody could send to it: no module is offered for it.
            info->working = false;
        } else {
            assignUniqueId(endpoint, i);
        }
        driver->virtualEndpoint_ = endpoint;
        reg.virtualEndpoints[n] = endpoint;
        reg.virtualDrivers[n] = std::move(driver);
        reg.endpointInfos[n] = std::move(info);
    }
    for (int32_t i = 0; i < vs; ++i) {
        const int32_t n = destinations + sources + vd + i;
        ++reg.nextDeviceNumber;
        auto info = std::make_unique<MIDIEndpointInfo>();
        info->interfaceName = "virtual";
        info->name = portName(s.sourceNames, i);
        info->isOutput = 1;
        info->deviceNumber = n;
        auto driver = std::make_unique<MIDIDriver>(false);
        const MIDIObjectRef endpoint = backend->createVirtualSource(info->name);
        if (!endpoint)
            info->working = false;
        else
            assignUniqueId(endpoint, vd + i);
        driver->virtualEndpoint_ = endpoint;
        reg.virtualEndpoints[n] = endpoint;
        reg.virtualDrivers[n] = std::move(driver);
        reg.endpointInfos[n] = std::move(info);
    }
    return true;
}

void MIDIDriver::teardown()
{
    MIDIRegistry& reg = registry();
    reg.virtualEndpoints.clear();
    reg.endpoints.clear();
    reg.virtualDrivers.clear();
    if (reg.midiClient) {
        if (MIDIBackend* backend = midiBackend())
            backend->disposeClient();
    }
    reg.midiClient = false;
    reg.endpointInfos.clear();
}

MIDIDriver* MIDIDriver::virtualDriver(int32_t deviceNumber)
{
    MIDIRegistry& reg = registry();
    auto it = reg.virtualDrivers.find(deviceNumber);
    return it == reg.virtualDrivers.end() ? nullptr : it->second.get();
}

const MIDIEndpointInfo* MIDIDriver::endpointInfo(int32_t deviceNumber)
{
    MIDIRegistry& reg = registry();
    auto it = reg.endpointInfos.find(deviceNumber);
    return it == reg.endpointInfos.end() ? nullptr : it->second.get();
}

void MIDIDriver::dispatchNotifications()
{
    if (!registry().midiClient)
        return;
    if (MIDIBackend* backend = midiBackend())
        backend->dispatchNotifications();
}

void MIDIDriver::getEndpointName(MIDIObjectRef object, std::string& out)
{
    MIDIBackend* backend = midiBackend();
    out.clear();
    if (!backend)
        return;
    std::string name, manufacturer, model;
    backend->getStringProperty(object, MIDIProperty::name, name);
    backend->getStringProperty(object, MIDIProperty::manufacturer, manufacturer);
    backend->getStringProperty(object, MIDIProperty::model, model);
    out = cut(name, 63);
    if (!manufacturer.empty())
        out += " " + cut(manufacturer, 63);
    if (!model.empty())
        out += " " + cut(model, 63);
    int useDisplayName = 0;
    readConfigInt("MIDI.useDisplayName", useDisplayName);
    if (useDisplayName != 0) {
        std::string display;
        if (backend->getStringProperty(object, MIDIProperty::displayName, display) && !display.empty() &&
            display.size() <= 255)
            out = display;
    }
}

void MIDIDriver::endpointRenamed(MIDIObjectRef endpoint)
{
    MIDIBackend* backend = midiBackend();
    MIDIRegistry& reg = registry();
    int32_t uid = 0;
    if (!backend || !backend->getIntegerProperty(endpoint, MIDIProperty::uniqueID, uid))
        return;
    int32_t number = -1;
    for (const auto& [n, ref] : reg.endpoints) {
        int32_t other = 0;
        if (ref && backend->getIntegerProperty(ref, MIDIProperty::uniqueID, other) && other == uid) {
            number = n;
            break;
        }
    }
    for (const auto& [n, ref] : reg.virtualEndpoints) {
        int32_t other = 0;
        if (ref && backend->getIntegerProperty(ref, MIDIProperty::uniqueID, other) && other == uid) {
            number = n;
            break;
        }
    }
    if (number < 0)
        return;
    std::string name;
    getEndpointName(endpoint, name);
    if (name.empty())
        return;
    // A later removal matched by name finds the endpoint under its new name.
    auto info = reg.endpointInfos.find(number);
    if (info != reg.endpointInfos.end() && info->second->interfaceName != "virtual")
        info->second->name = name;
    postDeviceEvent(ModletEvent::midiDeviceRenamed, number, name);
}

void MIDIDriver::notifyProc(const MIDINotification& n, void*)
{
    MIDIBackend* backend = midiBackend();
    MIDIRegistry& reg = registry();
    MIDIVirtualPortSettings& s = settings();
    if (!backend)
        return;
    switch (n.kind) {
    case MIDINotificationKind::objectAdded: {
        if (!n.child || (n.childType != MIDIObjectType::source && n.childType != MIDIObjectType::destination))
            return;
        const bool isSource = n.childType == MIDIObjectType::source;
        int32_t uid = 0;
        const bool hasUid = backend->getIntegerProperty(n.child, MIDIProperty::uniqueID, uid);
        if (hasUid) {
            const int64_t k = isSource ? int64_t(uid) - s.uniqueIdBase - s.destinationCount
                                       : int64_t(uid) - s.uniqueIdBase;
            const int32_t count = isSource ? s.sourceCount : s.destinationCount;
            if (k >= 0 && k < count)
                return;  // one of our own virtual ports
        }
        std::string name;
        getEndpointName(n.child, name);
        if (hasUid) {
            for (const auto& [number, ref] : reg.endpoints) {
                int32_t other = 0;
                if (ref && backend->getIntegerProperty(ref, MIDIProperty::uniqueID, other) && other == uid) {
                    LOG_I << name << " (" << static_cast<int>(n.childType) << ") already there!?!";
                    return;
                }
            }
        }
        const int32_t number = reg.nextDeviceNumber;
        auto info = std::make_unique<MIDIEndpointInfo>();
        info->interfaceName = "CoreMIDI";
        info->name = name;
        info->isInput = isSource ? 1 : 0;
        info->isOutput = isSource ? 0 : 1;
        info->deviceNumber = number;
        reg.endpointInfos[number] = std::move(info);
        reg.endpoints[number] = n.child;
        postDeviceEvent(ModletEvent::midiDeviceAppeared, number, {});
        ++reg.nextDeviceNumber;
        LOG_I << name << " (" << static_cast<int>(n.childType) << ") added";
        return;
    }
    case MIDINotificationKind::objectRemoved: {
        if (!n.child || (n.childType != MIDIObjectType::source && n.childType != MIDIObjectType::destination))
            return;
        int32_t number = -1;
        int32_t uid = 0;
        std::string name;
        getEndpointName(n.child, name);
        if (backend->getIntegerProperty(n.child, MIDIProperty::uniqueID, uid)) {
            for (const auto& [num, ref] : reg.endpoints) {
                int32_t other = 0;
                if (ref && backend->getIntegerProperty(ref, MIDIProperty::uniqueID, other) && other == uid) {
                    number = num;
                    break;
                }
            }
        } else {
            for (const auto& [num, ref] : reg.endpoints) {
                auto info = reg.endpointInfos.find(num);
                if (info != reg.endpointInfos.end() && info->second->name == name) {
                    number = num;
                    break;
                }
            }
        }
        if (number < 0)
            return;
        postDeviceEvent(ModletEvent::midiDeviceVanished, number, {});
        reg.endpointInfos.erase(number);
        reg.endpoints.erase(number);
        LOG_I << name << " (" << static_cast<int>(n.childType) << ") removed";
        return;
    }
    case MIDINotificationKind::propertyChanged: {
        const std::string& property = n.propertyName;
        if (property == MIDIProperty::offline && n.objectType == MIDIObjectType::device) {
            int32_t offline = 0;
            if (!backend->getIntegerProperty(n.object, MIDIProperty::offline, offline))
                return;
            const size_t entities = backend->numberOfEntities(n.object);
            for (size_t e = 0; e < entities; ++e) {
                const MIDIObjectRef entity = backend->getEntity(n.object, e);
                MIDINotification m;
                m.kind = offline ? MIDINotificationKind::objectRemoved : MIDINotificationKind::objectAdded;
                m.messageSize = 24;
                m.parent = 0;
                m.parentType = MIDIObjectType::other;
                const size_t sources = backend->numberOfEntitySources(entity);
                for (size_t i = 0; i < sources; ++i) {
                    m.child = backend->getEntitySource(entity, i);
                    m.childType = MIDIObjectType::source;
                    notifyProc(m, nullptr);
                }
                const size_t destinations = backend->numberOfEntityDestinations(entity);
                for (size_t i = 0; i < destinations; ++i) {
                    m.child = backend->getEntityDestination(entity, i);
                    m.childType = MIDIObjectType::destination;
                    notifyProc(m, nullptr);
                }
            }
            return;
        }
        if (property == MIDIProperty::displayName) {
            LOG_I << "kMIDIPropertyDisplayName changed: TODO!";
            return;
        }
        if (property != MIDIProperty::name)
            return;
        auto renameEntity = [&](MIDIObjectRef entity) {
            const size_t sources = backend->numberOfEntitySources(entity);
            for (size_t i = 0; i < sources; ++i)
                endpointRenamed(backend->getEntitySource(entity, i));
            const size_t destinations = backend->numberOfEntityDestinations(entity);
            for (size_t i = 0; i < destinations; ++i)
                endpointRenamed(backend->getEntityDestination(entity, i));
        };
        if (isEndpointType(n.objectType)) {
            LOG_I << "kMIDIPropertyName changed on Destination or Source";
            endpointRenamed(n.object);
        } else if (n.objectType == MIDIObjectType::device || n.objectType == MIDIObjectType::externalDevice) {
            LOG_I << "kMIDIPropertyName changed on Device";
            const size_t entities = backend->numberOfEntities(n.object);
            for (size_t e = 0; e < entities; ++e)
                renameEntity(backend->getEntity(n.object, e));
        } else if (n.objectType == MIDIObjectType::entity || n.objectType == MIDIObjectType::externalEntity) {
            LOG_I << "kMIDIPropertyName changed on Entity";
            renameEntity(n.object);
        }
        return;
    }
    default:
        return;
    }
}

// ---- receiving ----

void MIDIDriver::readProc(const MIDIPacket* packets, size_t count, void* ref)
{
    auto* driver = static_cast<MIDIDriver*>(ref);
    if (!packets) {
        LOG_E << "MIDIPacketList is 0!";
        return;
    }
    if (!driver)
        return;
    for (size_t i = 0; i < count; ++i) {
        if (!packets[i].data && packets[i].length) {
            LOG_E << "MIDIPacket is 0 #2!";
            return;
        }
        driver->handlePacket(packets[i]);
    }
}

void MIDIDriver::pushEntry(const uint8_t message[4], uint64_t timeNs)
{
    if (!ring_ || !isActive())
        return;
    const uint32_t w = writeIndex_.load(std::memory_order_relaxed);
    const uint32_t next = (w + 1) % ringSize;
    for (const Reader& r : readers_) {
        if (r.open.load(std::memory_order_acquire) && r.readIndex.load(std::memory_order_acquire) == next) {
            droppedMessages_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    RingSlot& e = ring_[w];
    e.status = message[0];
    e.data1 = message[1];
    e.data2 = message[2];
    e.data3 = message[3];
    e.timeNs = timeNs;
    writeIndex_.store(next, std::memory_order_release);
}

void MIDIDriver::emitAssembled(uint8_t message[4], uint32_t& count, uint64_t timeNs)
{
    if (message[0] != 0)
        pushEntry(message, timeNs);
    std::memset(message, 0, 4);
    count = 0;
}

void MIDIDriver::appendSysex(const uint8_t* bytes, size_t count)
{
    if (!sysexRing_ || !isActive() || count == 0)
        return;
    const uint32_t w = sysexWrite_.load(std::memory_order_relaxed);
    uint32_t used = 0;
    for (const Reader& r : readers_) {
        if (!r.open.load(std::memory_order_acquire))
            continue;
        const uint32_t pending = (w + sysexRingSize - r.sysexRead.load(std::memory_order_acquire)) % sysexRingSize;
        used = std::max(used, pending);
    }
    const size_t room = sysexRingSize - 1 - used;
    if (count > room) {
        droppedSysexBytes_.fetch_add(count, std::memory_order_relaxed);
        // One line per overflow, not one per packet of a flood.
        if (!sysexOverflowLogged_) {
            LOG_E << "Major error not enough space in sysex temporary buffer!";
            sysexOverflowLogged_ = true;
        }
        return;
    }
    const size_t first = std::min<size_t>(count, sysexRingSize - w);
    std::memcpy(sysexRing_.get() + w, bytes, first);
    if (first < count)
        std::memcpy(sysexRing_.get(), bytes + first, count - first);
    sysexWrite_.store(static_cast<uint32_t>((w + count) % sysexRingSize), std::memory_order_release);
    sysexOverflowLogged_ = false;
}

void MIDIDriver::handlePacket(const MIDIPacket& packet)
{
    if (!packet.data || packet.length == 0)
        return;
    const uint64_t timeNs = packet.timeNs ? packet.timeNs : deviceHostTimeNanos();
    const uint8_t* b = packet.data;
    const uint32_t len = packet.length;
    uint8_t message[4] = {0, 0, 0, 0};
    uint32_t count = 0;

    auto realtime = [&](uint8_t c) {
        const uint8_t one[4] = {c, 0, 0, 0};
        pushEntry(one, timeNs);
    };
    // System exclusive bytes from i on (i may hold the F0); returns where
    // parsing goes on.
    auto sysexRun = [&](uint32_t i) {
        isInSysex_ = true;
        uint32_t start = i;
        uint32_t j = b[i] == 0xF0 ? i + 1 : i;
        while (j < len) {
            const uint8_t c = b[j];
            if (c == 0xF7) {
                ++j;
                isInSysex_ = false;
                appendSysex(b + start, j - start);
                return j;
            }
            if (c >= 0xF8) {
                appendSysex(b + start, j - start);
                realtime(c);
                start = ++j;
                continue;
            }
            if (c >= 0x80) {
                // A status byte before the F7: the message ended early.
                isInSysex_ = false;
                appendSysex(b + start, j - start);
                return j;
            }
            ++j;
        }
        appendSysex(b + start, j - start);
        return j;
    };

    uint32_t i = 0;
    if (isInSysex_)
        i = sysexRun(0);
    while (i < len) {
        const uint8_t c = b[i];
        if (c == 0xF0) {
            i = sysexRun(i);
            continue;
        }
        if (c >= 0xF8) {
            realtime(c);
        } else if (c < 0x80) {
            if (count == 0) {
                droppedDataBytes_.fetch_add(1, std::memory_order_relaxed);
            } else if (count < expectedLength(message[0])) {
                message[count++] = c;
            } else if (message[0] >= 0x80 && message[0] <= 0xEF) {
                const uint8_t status = message[0];
                emitAssembled(message, count, timeNs);
                message[0] = status;
                message[1] = c;
                count = 2;
            } else {
                droppedDataBytes_.fetch_add(1, std::memory_order_relaxed);
            }
        } else if (c == 0xF7) {
            emitAssembled(message, count, timeNs);
            droppedDataBytes_.fetch_add(1, std::memory_order_relaxed);
        } else {
            emitAssembled(message, count, timeNs);
            message[0] = c;
            count = 1;
        }
        ++i;
    }
    emitAssembled(message, count, timeNs);
}

// ---- readers ----

int MIDIDriver::openReader()
{
    if (!ring_)
        return -1;
    MutexLock lock(mcm_);
    for (int i = 0; i < maxReaders; ++i) {
        Reader& r = readers_[i];
        if (r.open.load(std::memory_order_acquire))
            continue;
        r.readIndex.store(writeIndex_.load(std::memory_order_acquire), std::memory_order_release);
        r.sysexRead.store(sysexWrite_.load(std::memory_order_acquire), std::memory_order_release);
        r.open.store(true, std::memory_order_release);
        activeReaders_.fetch_add(1, std::memory_order_acq_rel);
        return i;
    }
    LOG_E << "MIDIDriver: every reader slot of the port is taken";
    return -1;
}

void MIDIDriver::closeReader(int reader)
{
    if (reader < 0 || reader >= maxReaders)
        return;
    MutexLock lock(mcm_);
    Reader& r = readers_[reader];
    if (r.open.exchange(false, std::memory_order_acq_rel))
        activeReaders_.fetch_sub(1, std::memory_order_acq_rel);
}

bool MIDIDriver::readEntry(int reader, MIDIInputRingEntry& out)
{
    if (reader < 0 || reader >= maxReaders || !ring_)
        return false;
    Reader& r = readers_[reader];
    const uint32_t i = r.readIndex.load(std::memory_order_relaxed);
    if (i == writeIndex_.load(std::memory_order_acquire))
        return false;
    const RingSlot& e = ring_[i];
    out.status = e.status;
    out.data1 = e.data1;
    out.data2 = e.data2;
    out.data3 = e.data3;
    out.timeNs = e.timeNs;
    r.readIndex.store((i + 1) % ringSize, std::memory_order_release);
    return true;
}

size_t MIDIDriver::takeSysex(int reader, uint8_t* out, size_t capacity)
{
    if (reader < 0 || reader >= maxReaders || !sysexRing_ || !out)
        return 0;
    Reader& r = readers_[reader];
    const uint32_t rd = r.sysexRead.load(std::memory_order_relaxed);
    const uint32_t w = sysexWrite_.load(std::memory_order_acquire);
    const size_t available = (w + sysexRingSize - rd) % sysexRingSize;
    const size_t n = std::min(available, capacity);
    const size_t first = std::min<size_t>(n, sysexRingSize - rd);
    std::memcpy(out, sysexRing_.get() + rd, first);
    if (first < n)
        std::memcpy(out + first, sysexRing_.get(), n - first);
    r.sysexRead.store(static_cast<uint32_t>((rd + n) % sysexRingSize), std::memory_order_release);
    return n;
}

void MIDIDriver::discardPending(int reader)
{
    if (reader < 0 || reader >= maxReaders)
        return;
    Reader& r = readers_[reader];
    r.readIndex.store(writeIndex_.load(std::memory_order_acquire), std::memory_order_release);
    r.sysexRead.store(sysexWrite_.load(std::memory_order_acquire), std::memory_order_release);
}

// ---- sending ----

void MIDIDriver::sendPacket(const MIDIPacket& packet)
{
    if (!backend_ || isInput_)
        return;
    if (isVirtual_) {
        if (virtualEndpoint_)
            backend_->received(virtualEndpoint_, packet);
    } else if (outputPort_ && destination_) {
        backend_->send(outputPort_, destination_, packet);
    }
}

void MIDIDriver::sendShortMessage(const uint8_t* message, uint32_t sampleOffset, uint64_t blockStartNs, double f1,
                                  double f2)
{
    if (!message)
        return;
    MIDIPacket p;
    p.timeNs = blockStartNs + static_cast<uint64_t>(static_cast<double>(sampleOffset) * 1e9 * f1 * f2);
    p.data = message;
    p.length = sendLength(message[0]);
    sendPacket(p);
}

void MIDIDriver::sendBytes(const uint8_t* bytes, size_t count)
{
    if (!bytes || count == 0)
        return;
    if (count > 65536) {
        droppedSends_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    MIDIPacket p;
    p.timeNs = deviceHostTimeNanos();
    p.data = bytes;
    p.length = static_cast<uint32_t>(count);
    sendPacket(p);
}

void MIDIDriver::setVirtualPortName(const std::string& name)
{
    if (!isVirtual_ || !virtualEndpoint_ || !backend_)
        return;
    backend_->setStringProperty(virtualEndpoint_, MIDIProperty::name, name);
    backend_->setStringProperty(virtualEndpoint_, MIDIProperty::displayName, name);
}

}  // namespace taviro
