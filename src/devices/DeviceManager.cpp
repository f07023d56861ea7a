#include "devices/DeviceManager.h"

#include "settings/ConfigStore.h"
#include "core/Clock.h"
#include "core/DSPInfo.h"
#include "core/Modlet.h"
#include "core/Sync.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "devices/DeviceClock.h"
#include "devices/MIDIDeviceFactory.h"
#include "devices/MIDIDriver.h"
#include "devices/PluginTimer.h"
#include "factory/Factory.h"
#include "base/ThreadLocal.h"

#include <cstdio>
#include <new>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace taviro {
namespace {

// The processor's floating-point control word is per thread, so the word a
// block saves is kept per thread too: instances processed at the same time
// on different threads each restore their own.
MODLET_THREAD_LOCAL unsigned savedControlWord = 0;

void enterDenormalMode()
{
#if defined(__x86_64__) || defined(__i386__)
    savedControlWord = _mm_getcsr();
    _mm_setcsr(savedControlWord | 0x8040);
#endif
}

void leaveDenormalMode()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(savedControlWord);
#endif
}

bool registryReady = false;

const std::string rule(79, '-');

}  // namespace

InstanceRecord::InstanceRecord(ModletContext* context) : instance(context), timer(new PluginTimer()) {}

InstanceRecord::~InstanceRecord()
{
    if (timer)
        timer->destroy();
}

DeviceManager::DeviceManager()
{
    inSuffix_ = tr("(in)");
    outSuffix_ = tr("(out)");
    flushDenormals_ = processorFeatures().sse2;
    int percent = 100;
    readConfigInt("DSP.cpuOverloadWarning", percent);
    LOG_I << "CPU Overload Warning at " << percent;
    overloadRatio_ = percent * 0.01;
    services::setAbsentDeviceRegistry(this);
}

DeviceManager::~DeviceManager()
{
    close();
    for (SlotChunk* c = firstChunk_.next.exchange(nullptr); c;) {
        SlotChunk* next = c->next.load();
        delete c;
        c = next;
    }
    if (services::absentDeviceRegistry() == this)
        services::setAbsentDeviceRegistry(nullptr);
}

void DeviceManager::close()
{
    LOG_I << "DeviceManager::close() in";
    pluginDevices_.clear();
    pluginDeviceCount_ = 0;
    midiDevices_.clear();
    inputNames_.clear();
    outputNames_.clear();
    bool remaining = false;
    {
        MutexLock lock(instancesMutex_);
        findSlot(slotsInUse_.load(), [&](size_t, Slot& s) {
            if (s.key.load()) {
                remaining = true;
                s.key.store(nullptr);
                delete s.record.exchange(nullptr);
            }
            return false;
        });
        slotsInUse_.store(0);
    }
    if (remaining)
        LOG_E << "DeviceManager ASSERT failed " << 624;
    MIDIDriver::teardown();
    registryReady = false;
    LOG_I << "DeviceManager::close() out";
}

// ---- instances ----

template <class Visit>
DeviceManager::Slot* DeviceManager::findSlot(size_t used, Visit visit) const
{
    SlotChunk* chunk = &firstChunk_;
    for (size_t i = 0; i < used && chunk; ++i) {
        Slot& s = chunk->slots[i % SlotChunk::size];
        if (visit(i, s))
            return &s;
        if (i % SlotChunk::size == SlotChunk::size - 1)
            chunk = chunk->next.load(std::memory_order_acquire);
    }
    return nullptr;
}

DeviceManager::Slot* DeviceManager::slotAfterNoLock(size_t used)
{
    SlotChunk* chunk = &firstChunk_;
    for (size_t n = used / SlotChunk::size; n > 0; --n) {
        SlotChunk* next = chunk->next.load(std::memory_order_acquire);
        if (!next) {
            // Published whole: a reader that sees the pointer sees empty slots.
            next = new (std::nothrow) SlotChunk();
            if (!next)
                return nullptr;
            chunk->next.store(next, std::memory_order_release);
        }
        chunk = next;
    }
    return &chunk->slots[used % SlotChunk::size];
}

InstanceRecord* DeviceManager::record(ModletContext* instance, int check) const
{
    if (!instance) {
        if (check)
            LOG_E << "DeviceManager ASSERT failed " << check;
        return nullptr;
    }
    const Slot* s = findSlot(slotsInUse_.load(std::memory_order_acquire), [instance](size_t, const Slot& slot) {
        return slot.key.load(std::memory_order_acquire) == instance;
    });
    return s ? s->record.load(std::memory_order_acquire) : nullptr;
}

bool DeviceManager::hasInstance(ModletContext* instance) const
{
    if (!instance)
        return false;
    return record(instance, 0) != nullptr;
}

ModletContext* DeviceManager::firstInstance() const
{
    MutexLock lock(instancesMutex_);
    ModletContext* first = nullptr;
    findSlot(slotsInUse_.load(), [&](size_t, const Slot& slot) {
        ModletContext* c = slot.key.load();
        if (c && (!first || std::less<ModletContext*>()(c, first)))
            first = c;
        return false;
    });
    return first;
}

bool DeviceManager::addInstance(ModletContext* instance)
{
    if (!instance) {
        LOG_E << "DeviceManager ASSERT failed " << 1901;
        return false;
    }
    InstanceRecord* fresh = nullptr;
    try {
        fresh = new InstanceRecord(instance);
    } catch (const std::bad_alloc&) {
        LOG_E << "DeviceManager: no memory for the record of instance " << static_cast<const void*>(instance)
              << ": it gets no host I/O device";
        return false;
    }
    MutexLock lock(instancesMutex_);
    const size_t used = slotsInUse_.load();
    size_t freeIndex = used;
    Slot* freeSlot = nullptr;
    Slot* own = findSlot(used, [&](size_t i, Slot& slot) {
        ModletContext* key = slot.key.load();
        if (!key && !freeSlot) {
            freeSlot = &slot;
            freeIndex = i;
        }
        return key == instance;
    });
    if (own) {
        // A second registration replaces the record; the instance's blocks
        // are not running while it registers.
        delete own->record.exchange(fresh);
        return true;
    }
    if (!freeSlot && !(freeSlot = slotAfterNoLock(used))) {
        LOG_E << "DeviceManager: no memory for the record of instance " << static_cast<const void*>(instance)
              << ": it gets no host I/O device";
        delete fresh;
        return false;
    }
    freeSlot->record.store(fresh, std::memory_order_release);
    freeSlot->key.store(instance, std::memory_order_release);
    if (freeIndex >= used)
        slotsInUse_.store(freeIndex + 1, std::memory_order_release);
    return true;
}

void DeviceManager::removeInstance(ModletContext* instance)
{
    if (!instance) {
        LOG_E << "DeviceManager ASSERT failed " << 1933;
        return;
    }
    InstanceRecord* r = nullptr;
    {
        MutexLock lock(instancesMutex_);
        if (Slot* s = findSlot(slotsInUse_.load(),
                               [instance](size_t, const Slot& slot) { return slot.key.load() == instance; })) {
            s->key.store(nullptr, std::memory_order_release);
            r = s->record.exchange(nullptr, std::memory_order_acq_rel);
        }
    }
    if (!r)
        return;
    if (r->timer) {
        if (r->timer->isRunning())
            r->timer->stop();
        r->timer->destroy();
        r->timer = nullptr;
    }
    delete r;
}

PluginTimer* DeviceManager::getTimer(ModletContext* instance)
{
    InstanceRecord* r = record(instance, 0);
    return r ? r->timer : nullptr;
}

// ---- the per-block cycle ----

void DeviceManager::preProcess(ModletContext* instance)
{
    if (flushDenormals_)
        enterDenormalMode();
    if (InstanceRecord* r = record(instance, 525))
        startBlock(instance, r, deviceHostTimeNanos());
}

void DeviceManager::preProcess(ModletContext* instance, InstanceRecord* r, uint64_t hostNowNs)
{
    if (flushDenormals_)
        enterDenormalMode();
    if (r)
        startBlock(instance, r, deviceHostTimeNanos(hostNowNs));
}

void DeviceManager::startBlock(ModletContext* instance, InstanceRecord* r, uint64_t stampNs)
{
    r->blockHostTimeNs.store(stampNs, std::memory_order_relaxed);
    const uint64_t position = r->samplePosition.load(std::memory_order_relaxed);
    if (Clock* clock = instance->getClock())
        clock->preClock(position);
    if (SyncSourceManager* sources = instance->getSyncSourceManager())
        sources->updateAll();
}

void DeviceManager::postProcess(ModletContext* instance) { postProcess(instance, record(instance, 572)); }

void DeviceManager::postProcess(ModletContext* instance, InstanceRecord* r)
{
    if (r) {
        const uint64_t position = r->samplePosition.load(std::memory_order_relaxed);
        if (Clock* clock = instance->getClock())
            clock->postClock(position);
        if (BlockWorkSignal* signal = workSignal_.load(std::memory_order_acquire))
            signal->blockDone(position);
        const DSPInfo* info = instance->getDSPInfo();
        r->samplePosition.store(position + (info ? info->blockSize : 0), std::memory_order_relaxed);
    }
    if (flushDenormals_)
        leaveDenormalMode();
}

uint64_t DeviceManager::getBlockHostTime(ModletContext* instance)
{
    InstanceRecord* r = record(instance, 552);
    return r ? r->blockHostTimeNs.load(std::memory_order_relaxed) : 0;
}

uint64_t DeviceManager::getSamplePosition(ModletContext* instance)
{
    InstanceRecord* r = record(instance, 1953);
    return r ? r->samplePosition.load(std::memory_order_relaxed) : 0;
}

void DeviceManager::resetSamplePosition(ModletContext* instance)
{
    if (InstanceRecord* r = record(instance, 1947))
        r->samplePosition.store(0);
}

bool DeviceManager::isPlaying(ModletContext* instance, bool locked)
{
    InstanceRecord* r = record(instance, 1635);
    if (!r)
        return false;
    if (!locked)
        return r->playing.load(std::memory_order_acquire);
    MutexLock lock(r->psr);
    return r->playing.load();
}

bool DeviceManager::privPlay(InstanceRecord* r, ModletContext* instance)
{
    if (!instance)
        LOG_E << "DeviceManager ASSERT failed " << 1681;
    LOG_I << "DeviceManager::privPlay()";
    if (r->pluginDevice) {
        r->pluginDevice->onPlay();
        return true;
    }
    if (r->timer)
        return r->timer->startTimer(instance);
    return false;
}

bool DeviceManager::privStop(InstanceRecord* r, ModletContext* instance)
{
    if (!instance)
        LOG_E << "DeviceManager ASSERT failed " << 1747;
    LOG_I << "DeviceManager::privStop()";
    bool changed = false;
    if (r->pluginDevice) {
        LOG_I << "DeviceManager::privStop() calling onStop of the host device";
        changed = r->pluginDevice->onStop();
    } else if (r->timer && r->timer->isRunning()) {
        LOG_I << "privStop stopping timer";
        changed = r->timer->stop();
    }
    if (changed) {
        r->loads[0].store(0.0f);
        r->overloaded.store(false);
    }
    r->playing.store(!changed);
    LOG_I << "DeviceManager::privStop(), exiting, stateChanged:" << (changed ? 1 : 0);
    return changed;
}

bool DeviceManager::setPlaying(ModletContext* instance, bool play)
{
    InstanceRecord* r = record(instance, 1648);
    if (!r)
        return false;
    MutexLock lock(r->psr);
    LOG_I << "###### PSR LOCK ACQUIRED ######";
    bool result = false;
    if (play) {
        if (r->playing.load()) {
            LOG_E << "no play when playing";
        } else {
            LOG_I << "playReq 1";
            instance->startModules();
            LOG_I << "playReq 2";
            const bool on = privPlay(r, instance);
            r->playing.store(on);
            LOG_I << "playReq 3";
            result = on;
        }
    } else {
        if (!r->playing.load()) {
            LOG_E << "no stop when not playing";
        } else {
            LOG_I << "stopReq 1";
            result = privStop(r, instance);
            LOG_I << "stopReq 2";
            instance->stopModules();
            LOG_I << "stopReq 3";
        }
    }
    LOG_I << "###### PSR LOCK RELEASED ###### sc:" << (result ? 1 : 0);
    return result;
}

void DeviceManager::getLoads(ModletContext* instance, std::vector<float>& out, int32_t count)
{
    InstanceRecord* r = record(instance, 1842);
    if (!r)
        return;
    for (int32_t i = 0; i < count && i < 16; ++i)
        out.push_back(r->loads[i].exchange(0.0f));
}

void DeviceManager::setLoads(ModletContext* instance, const std::vector<float>& loads)
{
    InstanceRecord* r = record(instance, 1852);
    if (!r)
        return;
    for (size_t i = 0; i < loads.size() && i < 16; ++i)
        r->loads[i].store(loads[i], std::memory_order_relaxed);
}

void DeviceManager::setLoad(ModletContext* instance, float load)
{
    if (InstanceRecord* r = record(instance, 1852))
        r->loads[0].store(load, std::memory_order_relaxed);
}

void DeviceManager::setOverloadFlag(ModletContext* instance)
{
    if (InstanceRecord* r = record(instance, 1877))
        r->overloaded.store(true);
}

bool DeviceManager::takeOverloadFlag(ModletContext* instance)
{
    InstanceRecord* r = record(instance, 1868);
    return r ? r->overloaded.exchange(false) : false;
}

// ---- MIDI device lists ----

std::string DeviceManager::registerName(std::set<std::string>& names, const std::string& base)
{
    std::string chosen = base;
    for (int k = 1; names.count(chosen); ++k) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s_%d", base.c_str(), k);
        chosen = buf;
    }
    names.insert(chosen);
    return chosen;
}

std::unique_ptr<MIDIDeviceRecord> DeviceManager::buildRecord(int32_t number)
{
    const MIDIEndpointInfo* info = MIDIDriver::endpointInfo(number);
    if (!info)
        throw std::runtime_error("no description");
    auto r = std::make_unique<MIDIDeviceRecord>();
    r->interfaceName = info->interfaceName;
    const std::string unique = registerName(info->isInput ? inputNames_ : outputNames_, info->name);
    r->registeredName = unique;
    if (info->isInput != 0) {
        r->name = unique;
        r->label = unique + inSuffix_;
        r->isInput = 1;
    }
    if (info->isOutput != 0) {
        r->name = unique;
        r->label = unique + outSuffix_;
        r->isOutput = 1;
    }
    r->free = true;
    r->working = info->working;
    r->deviceNumber = number;
    r->direction = r->isOutput ? 1 : 0;
    return r;
}

void DeviceManager::enumerateDevices()
{
    LOG_I << "Now enumerating MIDI Devices...";
    if (!registryReady) {
        MIDIDriver::setup();
        registryReady = true;
    }
    for (const auto& [number, info] : MIDIDriver::registry().endpointInfos) {
        try {
            midiDevices_[number] = buildRecord(number);
        } catch (const std::exception&) {
            auto& stored = midiDevices_[number];
            if (!stored)
                stored = std::make_unique<MIDIDeviceRecord>();
            stored->deviceNumber = number;
            stored->working = false;
        }
    }
    int c = 0;
    for (const auto& [number, r] : midiDevices_) {
        char buf[512];
        if (r->isInput || r->isOutput)
            std::snprintf(buf, sizeof buf, "MIDI_%d interf:*%s* %s %s", c, r->interfaceName.c_str(), r->name.c_str(),
                          r->isOutput ? "output" : "input");
        else
            std::snprintf(buf, sizeof buf, "MIDI_%d interf:*%s* %s device is VERY strange", c,
                          r->interfaceName.c_str(), r->name.c_str());
        LOG_I << buf;
        ++c;
    }
    LOG_I << rule;
    enumeratePluginDevices();
}

void DeviceManager::enumeratePluginDevices()
{
    LOG_I << "Now enumerating Plugin Devices...";
    pluginDevices_.clear();
    pluginDevices_.push_back({2, "Modlet Plugin", 2, 2});
    pluginDevices_.push_back({2, "Modlet Plugin (with latency and tail time inputs)", 4, 2});
    for (size_t i = 0; i < pluginDevices_.size(); ++i)
        LOG_I << "Plugin_" << static_cast<int>(i) << " " << pluginDevices_[i].name;
    LOG_I << rule;
    pluginDeviceCount_ = static_cast<int32_t>(pluginDevices_.size());
}

void DeviceManager::getMIDIDevices(std::vector<MIDIDeviceRecord*>& out)
{
    for (auto& [number, r] : midiDevices_)
        out.push_back(r.get());
}

MIDIDeviceRecord* DeviceManager::getMIDIDevice(int32_t number)
{
    auto it = midiDevices_.find(number);
    return it == midiDevices_.end() ? nullptr : it->second.get();
}

void DeviceManager::setMIDIDeviceOwner(int32_t number, Modlet* module)
{
    if (MIDIDeviceRecord* r = getMIDIDevice(number))
        r->owner = module;
}

void DeviceManager::acquireMIDIDevice(ModletContext* instance, int32_t number)
{
    if (!instance)
        LOG_E << "DeviceManager ASSERT failed " << 780;
    if (MIDIDeviceRecord* r = getMIDIDevice(number))
        r->free = false;
}

void DeviceManager::releaseMIDIDevice(ModletContext* instance, int32_t number)
{
    if (!instance)
        LOG_E << "DeviceManager ASSERT failed " << 786;
    if (MIDIDeviceRecord* r = getMIDIDevice(number)) {
        LOG_I << "DeviceManager: " << r->name << " was deallocated";
        r->free = true;
        r->owner = nullptr;
    }
}

std::string DeviceManager::placeholderDeviceName(const std::string& uniqueName, const std::string& stored) const
{
    // Placeholders of the layout reader register before their saved device
    // name is known to the registry: ask the module.
    if (Modlet* m = Modlet::findModlet(uniqueName)) {
        if (!m->getDeviceName().empty())
            return m->getDeviceName();
        if (m->hasCustomData("DeviceName"))
            return m->getCustomData("DeviceName");
    }
    return stored;
}

void DeviceManager::addMIDIDevice(int32_t number)
{
    LOG_I << "addMIDIDevice : " << number;
    if (!registryReady) {
        MIDIDriver::setup();
        registryReady = true;
    }
    if (!MIDIDriver::endpointInfo(number)) {
        LOG_E << "addMIDIDevice new device info for : " << number;
        return;
    }
    std::unique_ptr<MIDIDeviceRecord> fresh;
    try {
        fresh = buildRecord(number);
    } catch (const std::exception&) {
        return;
    }
    midiDevices_[number] = std::move(fresh);
    MIDIDeviceRecord& r = *midiDevices_[number];
    MIDIDeviceFactory* factory = MIDIDeviceFactory::peekInstance();
    if (!factory)
        return;
    std::string typeId;
    if (r.working) {
        const ModletTypeInfo info = factory->addDeviceEntry(r);
        typeId = info.typeId;
        if (Factory* registry = Factory::peekInstance())
            registry->addType(factory, info);
        else
            factory->pendingAdded().push_back(info);
    }
    std::map<std::string, std::string>& waiting = r.direction == 1 ? missingOutputs_ : missingInputs_;
    std::string placeholder;
    for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
        if (placeholderDeviceName(it->first, it->second) == r.name) {
            placeholder = it->first;
            break;
        }
    }
    if (placeholder.empty())
        return;
    if (Modlet* m = Modlet::findModlet(placeholder); m && !typeId.empty()) {
        if (ModletContext* context = m->getContext()) {
            ModletEventChunk e(ModletEvent::replaceModule);
            e.setModuleName(m->getUniqueName());
            e.setText(typeId);
            context->pushEvent(ModletEvent::replaceModule, &e);
        }
    }
    waiting.erase(placeholder);
}

bool DeviceManager::removeMIDIDevice(int32_t number)
{
    LOG_I << "removeMIDIDevice : " << number;
    MIDIDeviceRecord* r = getMIDIDevice(number);
    if (r && !r->free && r->working && r->owner) {
        Modlet* owner = r->owner;
        owner->setEnabled(false);
        if (ModletContext* context = owner->getContext())
            context->pushEvent(ModletEvent::redrawCanvas, nullptr);
    }
    if (MIDIDeviceFactory* factory = MIDIDeviceFactory::peekInstance())
        factory->removeDevice(number);
    if (!r)
        return false;
    if (r->isInput == 0)
        outputNames_.erase(r->name);
    else
        inputNames_.erase(r->name);
    midiDevices_.erase(number);
    return true;
}

void DeviceManager::renameMIDIDevice(int32_t number, const std::string& name)
{
    MIDIDeviceRecord* r = getMIDIDevice(number);
    if (r && !r->free && r->working && r->owner)
        r->owner->setDisplayName(name);
    MIDIDeviceFactory* factory = MIDIDeviceFactory::peekInstance();
    if (factory && Factory::peekInstance() && r)
        factory->renameDevice(number, name, r->direction, r->label);
    if (!r)
        return;
    std::set<std::string>& names = r->isInput ? inputNames_ : outputNames_;
    names.erase(r->registeredName);
    const std::string chosen = registerName(names, name);
    r->registeredName = chosen;
    r->name = chosen;
    r->label = chosen + (r->isInput ? inSuffix_ : outSuffix_);
}

bool DeviceManager::handleDeviceEvent(const ModletEventChunk& event)
{
    const int32_t number = event.payload.named.index;
    switch (event.id) {
    case ModletEvent::midiDeviceAppeared:
        addMIDIDevice(number);
        return true;
    case ModletEvent::midiDeviceVanished:
        removeMIDIDevice(number);
        return true;
    case ModletEvent::midiDeviceRenamed: {
        const char* text = event.payload.named.name;
        size_t n = 0;
        while (n < 255 && n < sizeof event.payload.named.name && text[n])
            ++n;
        renameMIDIDevice(number, std::string(text, n));
        return true;
    }
    default:
        return false;
    }
}

void DeviceManager::dispatchMIDINotifications() { MIDIDriver::dispatchNotifications(); }

// ---- placeholders ----

void DeviceManager::addMissingMIDIInput(const std::string& uniqueName, const std::string& deviceName)
{
    missingInputs_[uniqueName] = deviceName;
}

void DeviceManager::addMissingMIDIOutput(const std::string& uniqueName, const std::string& deviceName)
{
    missingOutputs_[uniqueName] = deviceName;
}

void DeviceManager::removeMissingMIDIInput(const std::string& uniqueName) { missingInputs_.erase(uniqueName); }

void DeviceManager::removeMissingMIDIOutput(const std::string& uniqueName) { missingOutputs_.erase(uniqueName); }

void DeviceManager::addAbsentInput(const std::string& uniqueName, const std::string& typeId)
{
    missingInputs_[uniqueName] = typeId;
}

void DeviceManager::addAbsentOutput(const std::string& uniqueName, const std::string& typeId)
{
    missingOutputs_[uniqueName] = typeId;
}

void DeviceManager::removeAbsentInput(const std::string& uniqueName) { removeMissingMIDIInput(uniqueName); }

void DeviceManager::removeAbsentOutput(const std::string& uniqueName) { removeMissingMIDIOutput(uniqueName); }

// ---- host I/O devices ----

const PluginDeviceEntry* DeviceManager::getPluginDeviceEntry(int32_t number) const
{
    if (number < 0 || number >= pluginDeviceCount_ || static_cast<size_t>(number) >= pluginDevices_.size())
        return nullptr;
    return &pluginDevices_[static_cast<size_t>(number)];
}

bool DeviceManager::acquirePluginDevice(ModletContext* instance, int32_t number)
{
    InstanceRecord* r = record(instance, 713);
    if (!r || r->pluginDeviceAcquired)
        return false;
    const PluginDeviceEntry* entry = getPluginDeviceEntry(number);
    if (!entry || entry->outputs <= 0)
        return false;
    r->pluginDeviceNumber = number;
    r->pluginDeviceAcquired = true;
    return true;
}

void DeviceManager::setPluginDevice(ModletContext* instance, HostDeviceControl* device)
{
    if (InstanceRecord* r = record(instance, 682))
        r->pluginDevice = device;
}

void DeviceManager::releasePluginDevice(ModletContext* instance, int32_t number)
{
    InstanceRecord* r = record(instance, 701);
    if (!r || r->pluginDeviceNumber != number)
        return;
    r->pluginDeviceAcquired = false;
    if (r->playing.load() && r->timer)
        r->timer->startTimer(instance);
}

void DeviceManager::stopPluginTimer(ModletContext* instance, int32_t)
{
    InstanceRecord* r = record(instance, 693);
    if (r && r->playing.load() && r->timer && r->timer->isRunning())
        r->timer->stop();
}

bool DeviceManager::canAddHostDevice(ModletContext* instance, int32_t deviceNumber)
{
    InstanceRecord* r = record(instance, 713);
    if (!r || r->pluginDeviceAcquired || r->pluginDevice)
        return false;
    // Before enumeration (a tool or a test without device lists) the two
    // numbers are taken on trust.
    if (pluginDeviceCount_ == 0)
        return deviceNumber == 0 || deviceNumber == 1;
    const PluginDeviceEntry* entry = getPluginDeviceEntry(deviceNumber);
    return entry && entry->outputs > 0;
}

void DeviceManager::acquireHostDevice(ModletContext* instance, int32_t deviceNumber)
{
    if (InstanceRecord* r = record(instance, 713)) {
        r->pluginDeviceAcquired = true;
        r->pluginDeviceNumber = deviceNumber;
    }
}

}  // namespace taviro
