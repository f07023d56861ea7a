/*
 * Turns one MIDI port into a graph module that works in step with the block clock. An input device
 * runs before the block: clockTick leads to processInput, which moves ring entries into the first
 * MIDI output port. An output device runs after it: processOutput sends the producers' raw bytes,
 * the connected events and then the controller changes that parameterChanged queued. Those changes
 * pass from pending_ to sending_ under a lock that neither side waits for. init comes before
 * start, because the reader is opened on the driver that init sets.
 */
#include "devices/MIDIDevice.h"

#include "settings/ConfigStore.h"
#include "core/DSPInfo.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "devices/DeviceClock.h"
#include "devices/DeviceManager.h"
#include "devices/MIDIDriver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace taviro {

namespace {

// Block length in seconds from which init and dspInfoChanged turn jitter reduction on, whatever
// the setting says. 1024 frames at 44100 Hz last 0.02322 s and reach it; at 48000 Hz they last
// 0.02133 s and do not.
constexpr double longBlockSeconds = 0.0232;

bool isVirtualType(const std::string& typeId) { return typeId.find("MidiVirtual") != std::string::npos; }

}  // namespace

// Resets just the flags of the listed ids, so the cost follows the number of queued changes and
// not the number of controllers. The order of ids does not matter here, which lets sendQueue sort
// them in place beforehand.
void MIDIDevice::ControllerQueue::clear()
{
    for (uint32_t i = 0; i < count; ++i)
        set[ids[i]] = 0;
    count = 0;
}

MIDIDevice::MIDIDevice(const std::string& typeId, int deviceNumber, int deviceInputs, int deviceOutputs, int direction)
    : deviceNumber_(deviceNumber), deviceInputs_(deviceInputs), deviceOutputs_(deviceOutputs), direction_(direction)
{
    setTypeId(typeId);
    setDeviceName(typeId);
    if (DeviceManager* manager = DeviceManager::getInstance()) {
        if (MIDIDeviceRecord* record = manager->getMIDIDevice(deviceNumber))
            setDeviceName(record->name);
    }
    LOG_I << "MIDIDevice: " << typeId << " id: " << deviceNumber << " ins: " << deviceInputs
          << " outs: " << deviceOutputs << " name: " << getDeviceName() << " allocated";
    setCustomData("DeviceName", getDeviceName());
    assignName(getDeviceName());

    if (direction == 0) {
        buildCCParameters(0);
    } else if (direction == 1) {
        const std::string channelWord = tr("Channel ");
        char name[128];
        // Ids run from 0 to 2047 as channel * 128 + controller. Channels count from 0 in the id
        // and from 1 in the name: controller 7 of the second channel is id 135 and is named
        // CC_007. sendQueue splits the id the same way, so both must change together.
        for (int c = 0; c < 16; ++c) {
            for (int k = 0; k < 128; ++k) {
                const int id = c * 128 + k;
                std::snprintf(name, sizeof name, "CC_%03d %s %s%2d", k, midiControllerNames[k], channelWord.c_str(),
                              c + 1);
                auto* p = new Parameter(this, id, name, 0, false, 0.0, 0.0, 1.0, 0.01, "", 0, ParameterCurve::linear);
                p->setAutomatable(false);
                p->setSaveable(false);
                if (!addParameter(p))
                    delete p;
                setCCTypeOfSlot(id, 0);
            }
        }
        pending_ = std::make_unique<ControllerQueue>();
        sending_ = std::make_unique<ControllerQueue>();
        overflow_ = std::make_unique<ControllerQueue>();
    }
    if (deviceOutputs > 0)
        setGUIType(2);
    setFlags(72);

    int jitter = 0;
    readConfigInt("MIDI.reduceJitter", jitter);
    reduceJitterConfigured_.store(jitter == 1);
    reduceJitter_.store(jitter == 1);

    if (direction == 0)
        rawOut_ = std::make_unique<uint8_t[]>(rawOutSize);

    // The sides swap because ports are seen from the graph: a device with one output gets one MIDI
    // input port. Negative counts become 0 before the cast, which would otherwise turn -1 into
    // 4294967295.
    PortCounts counts;
    counts.midiIn = static_cast<uint32_t>(std::max(0, deviceOutputs));
    counts.midiOut = static_cast<uint32_t>(std::max(0, deviceInputs));
    setPortCounts(counts);
}

MIDIDevice::~MIDIDevice()
{
    // Off the clock first: the audio thread may still be inside a pass and
    // must not find the driver gone.
    unregisterClock();
    // The reader is closed while driver_ is still valid. A virtual driver is not held by
    // ownedDriver_, so resetting that pointer would not deal with its reader.
    if (driver_ && reader_.load() >= 0)
        driver_->closeReader(reader_.exchange(-1));
    driver_ = nullptr;
    ownedDriver_.reset();
    if (DeviceManager* manager = DeviceManager::getInstance()) {
        manager->releaseMIDIDevice(getContext(), deviceNumber_);
        if (direction_ != 0)
            manager->removeMissingMIDIOutput(getUniqueName());
        else
            manager->removeMissingMIDIInput(getUniqueName());
    }
    undoFeedback();
}

// Derives the event limit of a block from the block rate, with 64 as the floor. 48000 Hz and 512
// frames give 93.75 blocks a second, so 1042 / 93.75 rounds up to 12 and the floor wins; 44100 Hz
// and 8192 frames give 194. Without a usable rate or block size the limit is 64 and no division
// takes place.
void MIDIDevice::computeMaxEvents()
{
    const DSPInfo* d = getDSPInfo();
    if (!d || d->sampleRate <= 0.0 || d->blockSize == 0) {
        maxEventsPerBlock_ = 64;
        return;
    }
    const double blocksPerSecond = d->sampleRate / static_cast<double>(d->blockSize);
    const double wanted = std::ceil(1042.0 / blocksPerSecond);
    maxEventsPerBlock_ = std::max<uint32_t>(64, static_cast<uint32_t>(std::min(wanted, 1e6)));
}

// Call it after computeMaxEvents, and in init after createChannels. reserve does not shrink a
// vector, so after a change to smaller blocks the capacity can exceed the limit; processInput
// therefore checks both.
void MIDIDevice::reservePorts()
{
    // The input step appends at most maxEventsPerBlock events: no allocation
    // on the audio thread.
    for (auto& port : midiOutputs_)
        port.reserve(maxEventsPerBlock_);
}

void MIDIDevice::registerClock()
{
    // Either member being set means that the listeners are in place, and a second call must not
    // add them again. The clock itself is remembered so that unregisterClock takes them off the
    // one they were added to, even when the DSPInfo has moved on to another.
    if (registeredClock_ || registeredWithContext_)
        return;
    DSPInfo* d = getDSPInfo();
    if (d && d->clock()) {
        registeredClock_ = d->clock();
        registeredClock_->addPreClockListener(this);
        registeredClock_->addPostClockListener(this);
        clockDirect_ = true;
    } else if (ModletContext* c = getContext()) {
        c->addPreClockListener(this);
        c->addPostClockListener(this);
        registeredWithContext_ = true;
        clockDirect_ = false;
    }
}

void MIDIDevice::unregisterClock()
{
    if (registeredClock_) {
        registeredClock_->removePreClockListener(this);
        registeredClock_->removePostClockListener(this);
        registeredClock_ = nullptr;
    }
    if (registeredWithContext_) {
        if (ModletContext* c = getContext()) {
            c->removePreClockListener(this);
            c->removePostClockListener(this);
        }
        registeredWithContext_ = false;
    }
}

bool MIDIDevice::init(ModletContext* context, DSPInfo* dspInfo)
{
    setContext(context);
    dspInfo_ = dspInfo;
    // A port that cannot be opened ends in one of the handlers: the driver is dropped, the
    // channels are still created and false is returned before the clock is registered. A missing
    // virtual driver is just logged and init goes on, so later code has to check driver_ for null.
    try {
        if (isVirtualType(getTypeId())) {
            driver_ = MIDIDriver::virtualDriver(deviceNumber_);
            if (!driver_) {
                LOG_E << "couldn't find virtual device!?!?!!!";
            } else if (renamePending_) {
                driver_->setVirtualPortName(getDisplayName());
                renamePending_ = false;
            }
        } else {
            ownedDriver_ = MIDIDriver::openEndpoint(deviceNumber_);
            if (!ownedDriver_)
                throw std::runtime_error(" cannot open the port of " + getDeviceName());
            driver_ = ownedDriver_.get();
        }
        createChannels();
    } catch (const std::exception& e) {
        ownedDriver_.reset();
        driver_ = nullptr;
        LOG_E << "MIDIDevice::init()" << e.what();
        createChannels();
        return false;
    } catch (...) {
        ownedDriver_.reset();
        driver_ = nullptr;
        LOG_E << "ERROR: init Of MIDIDevice " << getDeviceName();
        createChannels();
        return false;
    }
    computeMaxEvents();
    reservePorts();
    // With id -1 the queueing part of parameterChanged returns at once, so only the base class
    // acts on this call.
    parameterChanged(-1, nullptr);
    registerClock();
    if (dspInfo && dspInfo->blockSeconds >= longBlockSeconds)
        reduceJitter_.store(true);
    return true;
}

void MIDIDevice::markChannelsUsed(const std::vector<MIDIEvent>& events)
{
    if (midiOutputActivity_.empty())
        return;
    markMIDIChannelsUsed(midiOutputActivity_[0], events);
}

void MIDIDevice::clockTick(uint64_t cycle, bool beforeBlock)
{
    if (beforeBlock && deviceInputs_ > 0) {
        // Marks the cycle as processed and empties the outputs, so that
        // consumers pulling this module in the block take what follows.
        runCycle(cycle, false);
        if (!isEnabled() || midiOutputs_.empty())
            return;
        process();
        // process has already run at this point, so the ring is drained even while the module is
        // not processing or is fading. Clearing the ports afterwards drops those events; skipping
        // process instead would let them pile up and arrive in a burst later.
        if (getProcessingMode() != ProcessingMode::processing || isFading()) {
            for (auto& port : midiOutputs_)
                port.clear();
        } else if (isMetering()) {
            markChannelsUsed(midiOutputs_[0]);
        }
    } else if (!beforeBlock && deviceOutputs_ > 0) {
        if (getProcessingMode() == ProcessingMode::processing) {
            runCycle(cycle, true);
            process();
        }
    }
}

void MIDIDevice::process()
{
    if (deviceInputs_ == 1)
        processInput();
    else
        processOutput();
}

void MIDIDevice::processInput()
{
    const DSPInfo* d = getDSPInfo();
    if (!d || midiOutputs_.empty())
        return;
    // The acquire load pairs with the release store in start: once the number is seen here, the
    // work openReader did before it is visible too.
    const int reader = reader_.load(std::memory_order_acquire);
    rawOutLength_ = 0;
    if (driver_ && reader >= 0 && rawOut_)
        rawOutLength_ = driver_->takeSysex(reader, rawOut_.get(), rawOutSize - 1);
    const uint64_t now = deviceHostTimeNanos();
    // Unsigned subtraction would wrap to a huge value if the clock read no later than last time,
    // hence the 0. The jitter branch then uses t = 1 and puts newer events on the last frame.
    const uint64_t elapsed = now > lastBlockTimeNs_ ? now - lastBlockTimeNs_ : 0;
    std::vector<MIDIEvent>& out = midiOutputs_[0];
    const int32_t blockSize = static_cast<int32_t>(d->blockSize);
    const bool jitter = reduceJitter_.load(std::memory_order_relaxed);
    if (driver_ && reader >= 0) {
        if (d->offline) {
            driver_->discardPending(reader);
        } else {
            MIDIInputRingEntry entry;
            // Never grows the port on the audio thread: what does not fit
            // waits in the ring for the next block.
            for (uint32_t i = 0; i < maxEventsPerBlock_ && out.size() < out.capacity() &&
                                 driver_->readEntry(reader, entry);
                 ++i) {
                int32_t offset = 0;
                if (jitter) {
                    // Maps the arrival time within the last interval to the same relative place in
                    // this block. With 512 frames and 10 ms between blocks, an event 2.5 ms after
                    // the previous reading gets t = 0.25 and offset 128. One that arrived after
                    // now was read gives t above 1 and is held at 511; one not newer than the
                    // previous reading stays at 0.
                    if (entry.timeNs > lastBlockTimeNs_) {
                        const double t = elapsed > 0 ? static_cast<double>(entry.timeNs - lastBlockTimeNs_) /
                                                           static_cast<double>(elapsed)
                                                     : 1.0;
                        const double x = static_cast<double>(blockSize) * t;
                        offset = x >= static_cast<double>(blockSize) ? blockSize - 1 : static_cast<int32_t>(x);
                    }
                } else {
                    // Arrival times are ignored here: events keep their ring order, one frame
                    // apart, so the fourth gets offset 3. Those beyond the block's length share
                    // the last frame.
                    offset = static_cast<int32_t>(i) >= blockSize ? blockSize - 1 : static_cast<int32_t>(i);
                }
                MIDIEvent e;
                e.status = entry.status;
                e.data1 = entry.data1;
                e.data2 = entry.data2;
                e.sampleOffset = std::max(0, offset);
                e.timestamp = static_cast<int64_t>(entry.timeNs);
                out.push_back(e);
            }
        }
    }
    // Also updated offline and without a reader, so the next live block measures its interval from
    // the block just before it.
    lastBlockTimeNs_ = deviceHostTimeNanos();
    handleCCEvents(out);
}

void MIDIDevice::takeQueue()
{
    if (!sending_ || !pending_)
        return;
    // Emptied before the lock is tried: if another thread holds mduv_, nothing is sent in this
    // block, and values of an earlier block cannot go out again. The pending changes stay queued
    // for the next call.
    sending_->clear();
    MutexTryLock lock(mduv_);
    if (!lock.held() || pending_->count == 0)
        return;
    for (uint32_t i = 0; i < pending_->count; ++i) {
        const int id = pending_->ids[i];
        sending_->put(id, pending_->values[id]);
    }
    pending_->clear();
}

void MIDIDevice::sendQueue(int32_t lastOffset, uint64_t blockTime)
{
    const DSPInfo* d = getDSPInfo();
    if (!sending_ || sending_->count == 0 || !driver_ || !d)
        return;
    const int32_t last = std::max<int32_t>(0, static_cast<int32_t>(d->blockSize) - 1);
    // Queued changes follow the block's events one frame apart. If the last event sits at 100,
    // three single-message changes go to 101, 102 and 103; none goes past the block's last frame,
    // where later ones gather.
    int32_t o = lastOffset;
    // Ascending ids; the list is short, sorting it allocates nothing.
    std::sort(sending_->ids, sending_->ids + sending_->count);
    for (uint32_t i = 0; i < sending_->count; ++i) {
        const int id = sending_->ids[i];
        const uint8_t channel = static_cast<uint8_t>(id / 128);
        const uint8_t controller = static_cast<uint8_t>(id % 128);
        const uint8_t status = static_cast<uint8_t>(0xB0 + channel);
        const double value = std::clamp(sending_->values[id], 0.0, 1.0);
        o = std::min(o + 1, last);
        // A slot with a nonzero type is sent as two messages, high part first. A value of 0.5
        // gives 8191 after truncation, which splits into 63 and 127, and 63 * 128 + 127 is 8191
        // again. The second message takes a frame of its own.
        if (ccTypeOfSlot(id) != 0) {
            const int v = static_cast<int>(value * 16383.0);
            const uint8_t msb[3] = {status, controller, static_cast<uint8_t>(v / 128)};
            driver_->sendShortMessage(msb, static_cast<uint32_t>(o), blockTime, d->blockSeconds, d->blockReciprocal);
            o = std::min(o + 1, last);
            // Controllers from 96 on have no partner 32 above them.
            if (controller + 32 <= 127) {
                const uint8_t lsb[3] = {status, static_cast<uint8_t>(controller + 32), static_cast<uint8_t>(v % 128)};
                driver_->sendShortMessage(lsb, static_cast<uint32_t>(o), blockTime, d->blockSeconds,
                                          d->blockReciprocal);
            }
        } else {
            // Adding 0.5 before the cast rounds to the nearest step: 0.5 becomes 64 and 1.0
            // becomes 127. The clamp above keeps the result within the seven data bits.
            const uint8_t m[3] = {status, controller, static_cast<uint8_t>(static_cast<int>(value * 127.0 + 0.5))};
            driver_->sendShortMessage(m, static_cast<uint32_t>(o), blockTime, d->blockSeconds, d->blockReciprocal);
        }
    }
    sending_->clear();
}

void MIDIDevice::processOutput()
{
    const DSPInfo* d = getDSPInfo();
    if (!d)
        return;
    if (driver_) {
        const std::vector<Connection>& connections = getConnections();
        for (size_t c = 0; c < connections.size(); ++c) {
            Modlet* producer = connections[c].producer;
            if (!producer)
                continue;
            // A producer connected twice sends its system exclusive data once.
            bool seen = false;
            for (size_t k = 0; k < c && !seen; ++k)
                seen = connections[k].producer == producer;
            if (seen)
                continue;
            size_t count = 0;
            const unsigned char* bytes = producer->getOutputEvents(&count);
            if (bytes && count)
                driver_->sendBytes(bytes, count);
            for (const RawMIDIMessage& m : producer->getRawMIDIMessages())
                if (m.length)
                    driver_->sendBytes(m.bytes, std::min<size_t>(m.length, sizeof m.bytes));
        }
    }
    // Taken before the offline and driver checks, so that changes made meanwhile are used up and
    // dropped. Left in pending_, they would all go out with the first live block.
    takeQueue();
    if (d->offline) {
        if (sending_)
            sending_->clear();
        return;
    }
    if (!driver_)
        return;
    DeviceManager* manager = DeviceManager::peekInstance();
    const uint64_t blockTime = manager ? manager->getBlockHostTime(getContext()) : 0;
    int32_t lastOffset = 0;
    if (!midiInputs_.empty()) {
        for (const MIDIEvent& e : midiInputs_[0]) {
            // A negative offset must become 0 before the cast to uint32_t below, where it would
            // turn into a very large frame number.
            const int32_t offset = std::max(0, e.sampleOffset);
            if (e.sysexData && e.sysexLength) {
                // The message goes whole, now, like the producers' raw bytes.
                driver_->sendBytes(e.sysexData, e.sysexLength);
            } else {
                const uint8_t m[3] = {e.status, e.data1, e.data2};
                driver_->sendShortMessage(m, static_cast<uint32_t>(offset), blockTime, d->blockSeconds,
                                          d->blockReciprocal);
            }
            lastOffset = std::max(lastOffset, offset);
        }
    }
    sendQueue(lastOffset, blockTime);
}

// The pointer leads into this module's own buffer, which the next processInput refills; callers
// must use the bytes within the block and not free them. Output devices have no such buffer and
// return null with a count of 0.
const unsigned char* MIDIDevice::getOutputEvents(size_t* count)
{
    if (rawOutLength_ != 0 && rawOut_) {
        if (count)
            *count = rawOutLength_;
        return rawOut_.get();
    }
    if (count)
        *count = 0;
    return nullptr;
}

void MIDIDevice::dspInfoChanged()
{
    computeMaxEvents();
    reservePorts();
    const DSPInfo* d = getDSPInfo();
    // Worked out anew from both sources: going back from long to short blocks restores the
    // configured choice, which is why that choice is kept in a flag of its own.
    reduceJitter_.store((d && d->blockSeconds >= longBlockSeconds) || reduceJitterConfigured_.load());
    if (!registeredClock_ && !registeredWithContext_)
        return;
    // Listeners move when a different clock appears or when the clock in use goes away, in which
    // case registerClock falls back to the context. A module that is not registered, such as one
    // whose init failed, has already left above.
    Clock* wanted = d ? d->clock() : nullptr;
    if (wanted && wanted != registeredClock_) {
        unregisterClock();
        registerClock();
    } else if (!wanted && registeredClock_) {
        unregisterClock();
        registerClock();
    }
}

void MIDIDevice::dspClockChanged()
{
    const DSPInfo* d = getDSPInfo();
    clockDirect_ = d && d->clock();
}

void MIDIDevice::configurationChanged(const std::string& key, const std::string& value)
{
    if (key != "MIDI.reduceJitter")
        return;
    if (value == "0") {
        LOG_I << "Reduce Jitter turned off through config for: " << getDeviceName();
        reduceJitter_.store(false);
        reduceJitterConfigured_.store(false);
    } else if (value == "1") {
        LOG_I << "Reduce Jitter turned on through config for: " << getDeviceName();
        reduceJitter_.store(true);
        reduceJitterConfigured_.store(true);
    }
}

void MIDIDevice::start()
{
    LOG_I << "MIDIDevice::start()";
    if (!isEnabled())
        return;
    // A reader that is still open is kept, so calling start twice does not open a second one.
    if (driver_ && driver_->isInput() && reader_.load() < 0)
        reader_.store(driver_->openReader(), std::memory_order_release);
    // Makes the first block's interval start at 0. Events that were already waiting then get a t
    // just below 1 and land at or near the end of that block.
    lastBlockTimeNs_ = 0;
}

void MIDIDevice::stop()
{
    LOG_I << "MIDIDevice::stop()";
    Modlet::stop();
    try {
        if (isEnabled() && driver_ && reader_.load() >= 0)
            driver_->closeReader(reader_.exchange(-1));
    } catch (...) {
        LOG_E << "MidiDevice: " << getTypeId() << " unknown exception in stop";
    }
}

void MIDIDevice::acquire()
{
    if (DeviceManager* manager = DeviceManager::getInstance())
        manager->acquireMIDIDevice(getContext(), deviceNumber_);
    LOG_I << "MIDIDevice: " << getTypeId() << " " << getDisplayName() << " is acquired";
}

void MIDIDevice::release()
{
    undoFeedback();
    if (DeviceManager* manager = DeviceManager::getInstance())
        manager->releaseMIDIDevice(getContext(), deviceNumber_);
    LOG_I << "MIDIDevice: " << getTypeId() << " " << getDisplayName() << " is released";
}

void MIDIDevice::setEnabled(bool enabled)
{
    MIDICCSource::setEnabled(enabled);
    if (enabled)
        return;
    // Waits for a device of its device name (not its display name, which the
    // user may have changed) to come back.
    if (DeviceManager* manager = DeviceManager::getInstance()) {
        // Entries are keyed by the module's unique name and kept apart by direction. The
        // destructor removes them with the same test, so the two places must agree.
        if (direction_ != 0)
            manager->addMissingMIDIOutput(getUniqueName(), getDeviceName());
        else
            manager->addMissingMIDIInput(getUniqueName(), getDeviceName());
    }
}

void MIDIDevice::applyDisplayName(const std::string& name)
{
    // Read before the base class call, which may replace the name. Without a driver, as when
    // postLoad comes before init, the new name waits in renamePending_ and init passes it to the
    // port.
    const std::string old = getDisplayName();
    MIDICCSource::applyDisplayName(name);
    if (name == old || !isVirtualType(getTypeId()))
        return;
    if (driver_)
        driver_->setVirtualPortName(name);
    else
        renamePending_ = true;
}

void MIDIDevice::preSave()
{
    MIDICCSource::preSave();
    if (getDisplayName() != getDeviceName())
        setCustomData("displayName", getDisplayName());
}

void MIDIDevice::postLoad()
{
    MIDICCSource::postLoad();
    if (hasCustomData("displayName"))
        applyDisplayName(getCustomData("displayName"));
}

void MIDIDevice::parameterChanged(int id, Parameter* parameter)
{
    MIDICCSource::parameterChanged(id, parameter);
    if (id < 0 || id >= controllerCount || direction_ != 1 || !parameter || !pending_)
        return;
    double value = 0.0;
    parameter->getValue(value);
    // Neither lock is waited for, so a parameter change cannot stall behind the block that is
    // emptying the queue. With mduv_ the value goes into pending_; with mduv2_ alone it goes into
    // overflow_.
    const bool first = mduv_.tryLock();
    const bool second = mduv2_.tryLock();
    if (first && second) {
        // takeQueue reads only pending_, so parked values are moved there first. An id already
        // pending keeps its own value, and the current change is put in last.
        for (uint32_t i = 0; i < overflow_->count; ++i) {
            const int k = overflow_->ids[i];
            if (!pending_->has(k))
                pending_->put(k, overflow_->values[k]);
        }
        overflow_->clear();
        mduv2_.unlock();
        pending_->put(id, value);
        mduv_.unlock();
    } else if (first) {
        pending_->put(id, value);
        mduv_.unlock();
    } else if (second) {
        if (!overflow_->has(id))
            overflow_->put(id, value);
        mduv2_.unlock();
    }
}

// ---- MIDI feedback ----

void MIDIDevice::linkBack(MIDIDevice* destination, int id, Parameter* target, Parameter* mirror)
{
    // The target now drives the mirror, the destination's parameter with the same controller id.
    // The slot type is copied before the update is fired because sendQueue chooses between one and
    // two messages by it.
    target->getOwner()->addParameterLink(target->getId(), mirror);
    destination->setCCTypeOfSlot(id, ccTypeOfSlot(id));
    destination->setParameter(mirror, *target);
    destination->fireParameterUpdate(mirror, true);
}

void MIDIDevice::addFeedbackSource(MIDIDevice* destination)
{
    // A device already listed is ignored, since linking it again would add every mirror link a
    // second time. The pointer is not owned.
    if (!destination || std::find(feedbackSources_.begin(), feedbackSources_.end(), destination) != feedbackSources_.end())
        return;
    feedbackSources_.push_back(destination);
    forEachControllerLink(destination, [&](int id, Parameter* target, Parameter* mirror) {
        linkBack(destination, id, target, mirror);
    });
}

void MIDIDevice::removeFeedbackSource(MIDIDevice* destination)
{
    auto it = std::find(feedbackSources_.begin(), feedbackSources_.end(), destination);
    if (it == feedbackSources_.end())
        return;
    feedbackSources_.erase(it);
    forEachControllerLink(destination, [](int, Parameter* target, Parameter* mirror) {
        target->getOwner()->removeParameterLink(target->getId(), mirror);
    });
}

void MIDIDevice::forEachControllerLink(MIDIDevice* destination,
                                       const std::function<void(int id, Parameter* target, Parameter* mirror)>& visit)
{
    // The visits work on a local list, so links they add or remove cannot disturb the loop. Links
    // without a target owner are skipped because the visitors call that owner unchecked.
    std::vector<ParameterLinkPair> links;
    getParameterLinks(links);
    for (const ParameterLinkPair& link : links) {
        if (!link.source || !link.target || !link.target->getOwner())
            continue;
        const int id = link.source->getId();
        if (id < 0 || id >= controllerCount)
            continue;
        if (Parameter* mirror = destination->getParameter(id))
            visit(id, link.target, mirror);
    }
}

void MIDIDevice::undoFeedback()
{
    // The loop ends because removeFeedbackSource erases the device it is given, here always the
    // front one. d must be read before that call, as the front entry is gone afterwards.
    while (!feedbackSources_.empty()) {
        MIDIDevice* d = feedbackSources_.front();
        removeFeedbackSource(d);
        auto& users = d->feedbackUsers_;
        users.erase(std::remove(users.begin(), users.end(), this), users.end());
    }
    const std::vector<MIDIDevice*> users = feedbackUsers_;
    for (MIDIDevice* u : users)
        u->removeFeedbackSource(this);
    feedbackUsers_.clear();
}

void MIDIDevice::addParameterLink(int id, Parameter* target)
{
    MIDICCSource::addParameterLink(id, target);
    if (id < 0 || id >= controllerCount || !target || !target->getOwner())
        return;
    const int32_t type = ccTypeOfSlot(id);
    if (type != 0 && type != 4)
        return;
    // addFeedbackSource covers the links that exist when a destination is added; this loop covers
    // those made later, so the mirrors follow without the destination being added again.
    for (MIDIDevice* d : feedbackSources_)
        if (Parameter* mirror = d->getParameter(id))
            linkBack(d, id, target, mirror);
}

void MIDIDevice::removeParameterLink(int id, Parameter* target)
{
    MIDICCSource::removeParameterLink(id, target);
    if (id < 0 || id >= controllerCount || !target || !target->getOwner())
        return;
    const int32_t type = ccTypeOfSlot(id);
    if (type != 0 && type != 4)
        return;
    // Undoes what linkBack added to the target's owner, with the same id and type tests as
    // addParameterLink. The mirror's value and slot type stay as they are.
    for (MIDIDevice* d : feedbackSources_)
        if (Parameter* mirror = d->getParameter(id))
            target->getOwner()->removeParameterLink(target->getId(), mirror);
}

// For an output device the parameter is just appended to the chain, or left out when it would
// echo. An equal id is not enough for an echo: id 7 of some other module may start the chain, so
// its owner must also be a MIDIDevice.
void MIDIDevice::fireParameterUpdateQueued(Parameter* parameter, std::vector<Parameter*>& chain)
{
    if (direction_ != 1) {
        MIDICCSource::fireParameterUpdateQueued(parameter, chain);
        return;
    }
    if (!parameter)
        return;
    // A value that came from the very controller this parameter mirrors is
    // not echoed back to the device.
    if (!chain.empty() && chain.front() && chain.front()->getId() == parameter->getId() &&
        dynamic_cast<MIDIDevice*>(chain.front()->getOwner()))
        return;
    chain.push_back(parameter);
}

}  // namespace taviro
