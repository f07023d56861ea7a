#include "devices/DeviceManager.h"

#include "app/settings/ConfigStore.h"
#include "core/Clock.h"
#include "core/DSPInfo.h"
#include "core/Sync.h"
#include "core/base/Log.h"
#include "platform/hosttime/HostTime.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace taviro {
namespace {

// The processor's floating-point control word is per thread, so it is kept
// per thread too: instances on different threads never share it.
thread_local unsigned savedControlWord = 0;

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

}  // namespace

DeviceManager::DeviceManager()
{
    int percent = 100;
    readConfigInt("DSP.cpuOverloadWarning", percent);
    LOG_I << "CPU Overload Warning at " << percent;
    overloadRatio_ = percent * 0.01;
    services::setAbsentDeviceRegistry(this);
}

DeviceManager::~DeviceManager()
{
    if (services::absentDeviceRegistry() == this)
        services::setAbsentDeviceRegistry(nullptr);
    MutexLock lock(instancesMutex_);
    instances_.clear();
}

InstanceRecord* DeviceManager::record(ModletContext* instance)
{
    if (!instance) {
        LOG_E << "DeviceManager: assertion failed, no instance";
        return nullptr;
    }
    // The map changes only when instances come and go (GUI thread, never
    // during their blocks), so the audio thread reads it without the lock.
    auto it = instances_.find(instance);
    return it == instances_.end() ? nullptr : it->second.get();
}

bool DeviceManager::hasInstance(ModletContext* instance) const
{
    MutexLock lock(instancesMutex_);
    return instances_.count(instance) != 0;
}

void DeviceManager::addInstance(ModletContext* instance)
{
    if (!instance) {
        LOG_E << "DeviceManager: assertion failed, no instance";
        return;
    }
    MutexLock lock(instancesMutex_);
    instances_[instance] = std::make_unique<InstanceRecord>(instance);
}

void DeviceManager::removeInstance(ModletContext* instance)
{
    MutexLock lock(instancesMutex_);
    instances_.erase(instance);
}

void DeviceManager::preProcess(ModletContext* instance)
{
    if (flushDenormals_)
        enterDenormalMode();
    InstanceRecord* r = record(instance);
    if (!r)
        return;
    r->blockHostTimeNs.store(hostTimeNanos(), std::memory_order_relaxed);
    const uint64_t position = r->samplePosition.load(std::memory_order_relaxed);
    if (Clock* clock = instance->getClock())
        clock->preClock(position);
    if (SyncSourceManager* sources = instance->getSyncSourceManager())
        sources->updateAll();
}

void DeviceManager::postProcess(ModletContext* instance)
{
    InstanceRecord* r = record(instance);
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
    InstanceRecord* r = record(instance);
    return r ? r->blockHostTimeNs.load(std::memory_order_relaxed) : 0;
}

uint64_t DeviceManager::getSamplePosition(ModletContext* instance)
{
    InstanceRecord* r = record(instance);
    return r ? r->samplePosition.load(std::memory_order_relaxed) : 0;
}

void DeviceManager::resetSamplePosition(ModletContext* instance)
{
    if (InstanceRecord* r = record(instance))
        r->samplePosition.store(0);
}

bool DeviceManager::isPlaying(ModletContext* instance, bool locked)
{
    InstanceRecord* r = record(instance);
    if (!r)
        return false;
    if (!locked)
        return r->playing.load(std::memory_order_acquire);
    MutexLock lock(r->psr);
    return r->playing.load();
}

bool DeviceManager::setPlaying(ModletContext* instance, bool play)
{
    InstanceRecord* r = record(instance);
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
            LOG_I << "DeviceManager::privPlay()";
            bool on = false;
            if (r->pluginDevice) {
                r->pluginDevice->onPlay();
                on = true;
            }
            r->playing.store(on);
            LOG_I << "playReq 3";
            result = on;
        }
    } else {
        if (!r->playing.load()) {
            LOG_E << "no stop when not playing";
        } else {
            LOG_I << "stopReq 1";
            LOG_I << "DeviceManager::privStop()";
            bool changed = false;
            if (r->pluginDevice) {
                LOG_I << "DeviceManager::privStop() stopping the host device";
                changed = r->pluginDevice->onStop();
            }
            if (changed) {
                r->loads[0] = 0.0f;
                r->overloaded.store(false);
            }
            r->playing.store(!changed);
            LOG_I << "DeviceManager::privStop(), exiting, stateChanged:" << (changed ? 1 : 0);
            LOG_I << "stopReq 2";
            instance->stopModules();
            LOG_I << "stopReq 3";
            result = changed;
        }
    }
    LOG_I << "###### PSR LOCK RELEASED ###### sc:" << (result ? 1 : 0);
    return result;
}

void DeviceManager::getLoads(ModletContext* instance, std::vector<float>& out, int32_t count)
{
    InstanceRecord* r = record(instance);
    if (!r)
        return;
    for (int32_t i = 0; i < count && i < 16; ++i) {
        out.push_back(r->loads[i]);
        r->loads[i] = 0.0f;
    }
}

void DeviceManager::setLoads(ModletContext* instance, const std::vector<float>& loads)
{
    InstanceRecord* r = record(instance);
    if (!r)
        return;
    for (size_t i = 0; i < loads.size() && i < 16; ++i)
        r->loads[i] = loads[i];
}

void DeviceManager::setLoad(ModletContext* instance, float load)
{
    if (InstanceRecord* r = record(instance))
        r->loads[0] = load;
}

void DeviceManager::setOverloadFlag(ModletContext* instance)
{
    if (InstanceRecord* r = record(instance))
        r->overloaded.store(true);
}

bool DeviceManager::takeOverloadFlag(ModletContext* instance)
{
    InstanceRecord* r = record(instance);
    return r ? r->overloaded.exchange(false) : false;
}

void DeviceManager::setHostDevice(ModletContext* instance, HostDeviceControl* device)
{
    if (InstanceRecord* r = record(instance))
        r->pluginDevice = device;
}

bool DeviceManager::canAddHostDevice(ModletContext* instance, int32_t)
{
    InstanceRecord* r = record(instance);
    return r && r->pluginDevice == nullptr;
}

void DeviceManager::acquireHostDevice(ModletContext* instance, int32_t deviceNumber)
{
    if (InstanceRecord* r = record(instance)) {
        r->pluginDeviceAcquired = true;
        r->pluginDeviceNumber = deviceNumber;
    }
}

void DeviceManager::releaseHostDevice(ModletContext* instance, int32_t deviceNumber)
{
    InstanceRecord* r = record(instance);
    if (r && r->pluginDeviceNumber == deviceNumber)
        r->pluginDeviceAcquired = false;
}

void DeviceManager::addAbsentInput(const std::string& uniqueName, const std::string& typeId)
{
    missingInputs_[uniqueName] = typeId;
}

void DeviceManager::addAbsentOutput(const std::string& uniqueName, const std::string& typeId)
{
    missingOutputs_[uniqueName] = typeId;
}

void DeviceManager::removeAbsentInput(const std::string& uniqueName) { missingInputs_.erase(uniqueName); }

void DeviceManager::removeAbsentOutput(const std::string& uniqueName) { missingOutputs_.erase(uniqueName); }

}  // namespace taviro
