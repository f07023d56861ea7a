#include "plugin/engine/PluginDevice.h"

#include "core/DSPInfo.h"
#include "core/MIDIEventSort.h"
#include "base/Lanes.h"
#include "base/Log.h"
#include "base/Sanitize.h"
#include "base/Translate.h"
#include "platform/hosttime/HostTime.h"
#include "plugin/engine/ModletInstance.h"
#include "devices/PluginDeviceFactory.h"

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <thread>

namespace taviro {
namespace {

// A block's host MIDI and the layout's for the host: 600 events in every
// 256 frames fit an engine block of 2048.
constexpr size_t midiRoom = 8192;

// A link's block into a host output: written as 0 + x (the bits of clearing
// first and adding) when the output holds no sum yet, else added. One float
// addition per sample, so every vector width gives the same bits.
[[gnu::always_inline]] inline void mixLoop(float* dst, const float* src, size_t n, bool fresh)
{
    if (fresh) {
        for (size_t i = 0; i < n; ++i)
            dst[i] = 0.0f + src[i];
        return;
    }
    for (size_t i = 0; i < n; ++i)
        dst[i] += src[i];
}

void mixPlain(float* dst, const float* src, size_t n, bool fresh) { mixLoop(dst, src, n, fresh); }

__attribute__((target("avx2"))) void mixAvx2(float* dst, const float* src, size_t n, bool fresh)
{
    // The usual block unrolled, without the loop's checks; a block that
    // overlaps the output in part takes the loop, whose order of reads and
    // writes decides what it gets.
    const uintptr_t from = reinterpret_cast<uintptr_t>(src), to = reinterpret_cast<uintptr_t>(dst);
    constexpr uintptr_t bytes = 64 * sizeof(float);
    if (n == 64 && (from == to || from + bytes <= to || to + bytes <= from)) {
        typedef float Eight __attribute__((vector_size(32)));
#pragma GCC unroll 8
        for (int i = 0; i < 64; i += 8) {
            Eight x, d = {};
            std::memcpy(&x, src + i, sizeof x);
            if (!fresh)
                std::memcpy(&d, dst + i, sizeof d);
            x = d + x;
            std::memcpy(dst + i, &x, sizeof x);
        }
        return;
    }
    mixLoop(dst, src, n, fresh);
}

using MixBlock = void (*)(float*, const float*, size_t, bool);
const MixBlock mixBlock = lanes::bestLaneTarget() == lanes::LaneTarget::plain ? mixPlain : mixAvx2;

// The prefix and n right-aligned in width places, as "%<width>d" gives it
// (without printf: a device names a thousand parameters).
std::string numbered(const std::string& prefix, size_t width, int n)
{
    char digits[16];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, n);
    const size_t count = error == std::errc() ? static_cast<size_t>(end - digits) : 0;
    std::string text = prefix;
    if (count < width)
        text.append(width - count, ' ');
    text.append(digits, count);
    return text;
}

}  // namespace

PluginDevice::PluginDevice(const std::string& typeName, const std::string& name, int hostInputs, int hostOutputs,
                           int midiInputs, int midiOutputs, int deviceId)
    : deviceId_(deviceId),
      hostInputsAtCreation_(std::max(0, hostInputs)),
      hostInputs_(std::max(0, hostInputs)),
      hostOutputsAtCreation_(std::max(0, hostOutputs)),
      hostOutputs_(std::max(0, hostOutputs)),
      hasLatencyInputs_(typeName == "SlaveDuplex_1"),
      name_(name)
{
    setTypeId(typeName);
    setDeviceName(name);
    setFlags((ModletFlags::defaults | ModletFlags::syncSource) &
             ~(ModletFlags::processingMode | ModletFlags::randomize | ModletFlags::presets));
    setGUIType(hasLatencyInputs_ ? 2 : 0);
    PortCounts c;
    c.sampleIn = static_cast<uint32_t>(hostOutputsAtCreation_ + (hasLatencyInputs_ ? 2 : 0));
    c.sampleOut = static_cast<uint32_t>(hostInputsAtCreation_);
    c.midiIn = static_cast<uint32_t>(std::max(0, midiOutputs));
    c.midiOut = static_cast<uint32_t>(std::max(0, midiInputs));
    setPortCounts(c);

    const std::string parameterPrefix = tr("Parameter ");
    for (int i = 0; i < hostParameterCount; ++i) {
        auto* p = new Parameter(this, i, numbered(parameterPrefix, 3, i + 1), ParameterGUIKind::slider, true, 0.0, 0.0,
                                1.0, 0.01, "", 3, ParameterCurve::linear);
        p->setAutomatable(true);
        addParameter(p);
    }
    for (int i = 0; i < hostParameterCount; ++i) {
        auto* p = new Parameter(this, hostParameterCount + i, numbered(parameterPrefix, 4, i + 1),
                                ParameterGUIKind::noGUI, false, 0.0, 0.0, 1.0, 0.01, "", 3, ParameterCurve::linear);
        p->setSaveable(false);
        addParameter(p);
    }
    if (!hasLatencyInputs_) {
        addParameter(new Parameter(this, latencyParameter, tr("User-specified latency"), ParameterGUIKind::textBox, false,
                                   0.0, 0.0, static_cast<double>(FLT_MAX), 0.01, "", 0, ParameterCurve::linear));
        addParameter(new Parameter(this, tailParameter, tr("User-specified tail time"), ParameterGUIKind::textBox, false,
                                   0.0, 0.0, static_cast<double>(FLT_MAX), 0.01, "", 0, ParameterCurve::linear));
        addParameter(new Parameter(this, unitParameter, tr("On: in samples / Off: in ms"), false,
                                   ParameterGUIKind::checkbox, true, ParameterCurve::linear));
    }
    hostMidiIn_.reserve(midiRoom);
    deferredMidi_.reserve(midiRoom);
    midiGather_.reserve(midiRoom);
    loadList_.assign(1, 0.0f);
    magnitudeScratch_.assign(64, nullptr);
    frequencyScratch_.assign(64, nullptr);
    if (DeviceManager* dm = DeviceManager::peekInstance())
        overloadThreshold_ = dm->getOverloadRatio();
}

PluginDevice::~PluginDevice()
{
    const void* address = instance_;
    LOG_I << address << " PluginDevice::~PluginDevice() in";
    inputCopies_.clear();
    if (playing_.load())
        onStop();
    // The host parameters' back links live in the targets' owners.
    for (int i = 0; i < hostParameterCount; ++i) {
        std::vector<ParameterLinkPair> links;
        ParameterSource::getParameterLinks(i, links);
        Parameter* twin = getParameter(hostParameterCount + i);
        for (const ParameterLinkPair& l : links)
            if (l.target && l.target->getOwner() && twin)
                l.target->getOwner()->removeParameterLink(l.target->getId(), twin);
    }
    if (registeredSync_)
        if (ModletContext* c = Modlet::getContext())
            if (SyncSourceManager* m = c->getSyncSourceManager())
                m->removeSyncSource(this);
    if (DeviceManager* dm = DeviceManager::peekInstance()) {
        // The factory took the device number at creation: give it back
        // whether or not the device was acquired since.
        if (Modlet::getContext() && dm->hasInstance(Modlet::getContext()))
            dm->releaseHostDevice(Modlet::getContext(), deviceId_);
        acquireCount_ = 0;
        if (Modlet::getContext() && dm->hasInstance(Modlet::getContext()))
            dm->setHostDevice(Modlet::getContext(), nullptr);
    }
    if (instance_) {
        PluginDeviceInterface* self = this;
        instance_->pluginDevice.compare_exchange_strong(self, nullptr);
    }
    LOG_I << address << " PluginDevice::~PluginDevice() out";
}

bool PluginDevice::init(ModletContext* context, DSPInfo* dspInfo)
{
    Modlet::setContext(context);
    dspInfo_ = dspInfo;
    instance_ = dynamic_cast<ModletInstance*>(context);
    if (instance_) {
        // The channels given now, before a block can find the device (its
        // callback reads them first of all).
        hostInputs_ = std::min(hostInputsAtCreation_, std::max(0, instance_->hostInputs));
        hostOutputs_ = std::min(hostOutputsAtCreation_, std::max(0, instance_->hostOutputs));
        instance_->pluginDevice.store(this);
    }
    blocksPerSecond_ = dspInfo && dspInfo->blockSize ? 1.0 / (dspInfo->blockSize * dspInfo->samplePeriod) : 0.0;
    const size_t block = dspInfo ? dspInfo->blockSize : 0;
    try {
        inputCopies_.assign(static_cast<size_t>(hostInputsAtCreation_) * block, 0.0f);
    } catch (const std::bad_alloc&) {
        inputCopies_.clear();
    }
    inputPointers_.assign(static_cast<size_t>(hostInputsAtCreation_), dspInfo ? dspInfo->silentBlock() : nullptr);
    createChannels();
    nameChannels();
    NamedObject::setName(name_);
    parameterChanged(-1, nullptr);
    if (hasLatencyInputs_)
        for (auto& b : latencyTailBuffers_)
            b.assign(block, 0.0f);
    // Listed last, set up: the blocks read the source from then on.
    if (context)
        if (SyncSourceManager* m = context->getSyncSourceManager()) {
            m->addSyncSource(this, this);
            registeredSync_ = true;
        }
    return true;
}

void PluginDevice::nameChannels()
{
    if (!hasLatencyInputs_ || inputChannels_.size() < 2)
        return;
    uint32_t lastSample = 0;
    for (const ChannelInfo& c : inputChannels_)
        if (c.kind == ChannelKind::sample)
            lastSample = c.index + 1;
    if (lastSample >= 2) {
        inputChannels_[lastSample - 2].name = tr("Latency time in samples");
        inputChannels_[lastSample - 1].name = tr("Tail time in samples");
    }
}

void PluginDevice::dspInfoChanged()
{
    const DSPInfo* d = dspInfo_;
    blocksPerSecond_ = d && d->blockSize ? 1.0 / (d->blockSize * d->samplePeriod) : 0.0;
    const size_t block = d ? d->blockSize : 0;
    try {
        inputCopies_.assign(static_cast<size_t>(hostInputsAtCreation_) * block, 0.0f);
        if (hasLatencyInputs_)
            for (auto& b : latencyTailBuffers_)
                b.assign(block, 0.0f);
    } catch (const std::bad_alloc&) {
        inputCopies_.clear();
    }
    inputPointers_.assign(static_cast<size_t>(hostInputsAtCreation_), d ? d->silentBlock() : nullptr);
    nameChannels();
    if (!instance_)
        return;
    const int oldIn = hostInputs_, oldOut = hostOutputs_;
    // Written only when they change (between a suspend and a resume): a
    // rebuild for another block size may run while the host processes,
    // whose callbacks read them.
    if (oldIn != instance_->hostInputs)
        hostInputs_ = instance_->hostInputs;
    if (oldOut != instance_->hostOutputs)
        hostOutputs_ = instance_->hostOutputs;
    if ((oldIn != hostInputs_ || oldOut != hostOutputs_) && !hasLatencyInputs_) {
        ModletEventChunk e(ModletEvent::hostChannelsChanged);
        e.setModuleName(uniqueName());
        e.payload.ints.a = oldIn;
        e.payload.ints.b = oldOut;
        e.payload.ints.c = hostInputs_;
        e.payload.ints.d = hostOutputs_;
        instance_->pushEvent(ModletEvent::hostChannelsChanged, &e);
    }
}

bool PluginDevice::canHandleChannels(int inputs, int outputs)
{
    return inputs <= hostInputsAtCreation_ && outputs <= hostOutputsAtCreation_;
}

void PluginDevice::acquire()
{
    if (DeviceManager* dm = DeviceManager::getInstance()) {
        dm->acquireHostDevice(Modlet::getContext(), deviceId_);
        // The host's callback drives the instance now, not the plug-in timer.
        dm->stopPluginTimer(Modlet::getContext(), deviceId_);
        ++acquireCount_;
        LOG_I << static_cast<const void*>(instance_) << " PluginDevice: " << getTypeId() << " is acquired";
        if (dm->isPlaying(Modlet::getContext(), true))
            onPlay();
        else
            playing_.store(false);
    }
}

void PluginDevice::release()
{
    if (acquireCount_ > 0) {
        if (DeviceManager* dm = DeviceManager::getInstance())
            dm->releaseHostDevice(Modlet::getContext(), deviceId_);
        --acquireCount_;
    }
    LOG_I << static_cast<const void*>(instance_) << " PluginDevice: " << getTypeId() << " is released";
    if (playing_.load())
        onStop();
}

void PluginDevice::onPlay()
{
    LOG_I << static_cast<const void*>(instance_) << " PluginDevice: " << getTypeId() << ", has received Play command...";
    halted_.store(false);
    firstCallback_.store(true);
    playing_.store(true, std::memory_order_seq_cst);
}

bool PluginDevice::onStop()
{
    if (!playing_.load()) {
        LOG_E << static_cast<const void*>(instance_) << " PluginDevice::onStop() and !_playing????";
        return false;
    }
    // Cleared first, then the running callback is waited for: a callback
    // that starts after this point sees playing false and returns.
    playing_.store(false, std::memory_order_seq_cst);
    while (inCallback_.load(std::memory_order_seq_cst) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

void PluginDevice::reconfigureChannels()
{
    // The ports stay those the device was made with, and every cable with
    // them: a host that gives fewer channels for a while (a mono track, a
    // bus set up anew) would otherwise cost the user's wiring for good. The
    // ports it does not give read silence and write nowhere (the callback
    // takes only the channels given).
    const bool fewer = hostInputs_ < hostInputsAtCreation_ || hostOutputs_ < hostOutputsAtCreation_;
    LOG_I << static_cast<const void*>(instance_) << " " << uniqueName() << ": the host gives " << hostInputs_
          << " of " << hostInputsAtCreation_ << " input and " << hostOutputs_ << " of " << hostOutputsAtCreation_
          << " output channel(s)"
          << (fewer ? "; the ports it does not give read silence and write nowhere, their cables kept for when it "
                      "gives them again"
                    : "");
}

// ---- parameters ----

void PluginDevice::setHostParameter(int index, float value)
{
    if (index < 0 || index >= hostParameterCount)
        return;
    Parameter* p = getParameter(index);
    if (!p)
        return;
    hostSetInProgress_ = true;
    hostSetIndex_ = index;
    setParameter(p, value);
    fireParameterUpdate(p, true);
    hostSetInProgress_ = false;
    hostSetIndex_ = -1;
}

float PluginDevice::getHostParameter(int index)
{
    if (index < 0 || index >= hostParameterCount)
        return 0.0f;
    Parameter* p = getParameter(index);
    float v = 0.0f;
    if (p)
        p->getValue(v);
    return v;
}

void PluginDevice::addParameterLink(int id, Parameter* target)
{
    Modlet::addParameterLink(id, target);
    if (id < 0 || id >= hostParameterCount || !target || !target->getOwner())
        return;
    Parameter* twin = getParameter(hostParameterCount + id);
    if (!twin || target->getOwner() == this)
        return;
    target->getOwner()->addParameterLink(target->getId(), twin);
    double position = target->valueToNormalized();
    double v = 0.0;
    if (twin->normalizedToValue(position, v))
        twin->setValue(v);
    fireParameterUpdate(twin, true);
}

void PluginDevice::removeParameterLink(int id, Parameter* target)
{
    Modlet::removeParameterLink(id, target);
    if (id < 0 || id >= hostParameterCount || !target || !target->getOwner())
        return;
    if (Parameter* twin = getParameter(hostParameterCount + id))
        if (target->getOwner() != this)
            target->getOwner()->removeParameterLink(target->getId(), twin);
}

void PluginDevice::fireParameterUpdate(Parameter* parameter, bool notifySelf)
{
    ++selfPropagation_;
    Modlet::fireParameterUpdate(parameter, notifySelf);
    --selfPropagation_;
}

void PluginDevice::fireParameterUpdateQueued(Parameter* parameter, std::vector<Parameter*>& changed)
{
    const int id = parameter ? parameter->getId() : -1;
    if (id >= hostParameterCount && id < 2 * hostParameterCount) {
        // A value the host has just written, or a change the device made
        // itself, is not sent back to the host.
        if ((hostSetInProgress_ && hostSetIndex_ == id - hostParameterCount) || selfPropagation_ > 0)
            return;
    }
    Modlet::fireParameterUpdateQueued(parameter, changed);
}

void PluginDevice::reportLatencyAndTail()
{
    if (!instance_ || !instance_->pluginHost || hasLatencyInputs_)
        return;
    instance_->pluginHost->latencyChanged(getLatencyMs());
    instance_->pluginHost->tailChanged(getTailMs());
}

void PluginDevice::parameterChanged(int id, Parameter* p)
{
    PluginHostInterface* host = instance_ ? instance_->pluginHost : nullptr;
    if (id == -1) {
        Modlet::parameterChanged(-1, nullptr);
        // Every value, 0 too: the host may hold another for any of them (its
        // own, set before this layout opened).
        if (host) {
            for (int i = 0; i < hostParameterCount; ++i) {
                float v = 0.0f;
                if (Parameter* q = getParameter(i); q && q->getValue(v))
                    host->notifyParameterValue(i, v);
            }
            host->hostValuesOpened();
        }
        if (!hasLatencyInputs_) {
            if (Parameter* u = getParameter(unitParameter))
                u->getValue(latencyInSamples_);
            reportLatencyAndTail();
        }
        return;
    }
    if (!p)
        return;
    if (id >= hostParameterCount && id < 2 * hostParameterCount) {
        if (!host)
            return;
        double v = 0.0;
        p->getValue(v);
        if (Parameter* front = getParameter(id - hostParameterCount))
            front->setValue(v);
        host->notifyParameterEdit(id - hostParameterCount, static_cast<float>(v));
        return;
    }
    if (id == latencyParameter || id == tailParameter) {
        if (host)
            (id == latencyParameter ? host->latencyChanged(getLatencyMs()) : host->tailChanged(getTailMs()));
    } else if (id == unitParameter) {
        p->getValue(latencyInSamples_);
    }
    // These values are saved with the layout: the module base marks it
    // changed.
    Modlet::parameterChanged(id, p);
}

double PluginDevice::getLatencyMs()
{
    const double rate = dspInfo_ ? dspInfo_->sampleRate : 44100.0;
    if (hasLatencyInputs_)
        return rate > 0 ? measuredLatency_ / rate * 1000.0 : 0.0;
    double v = 0.0;
    if (Parameter* p = getParameter(latencyParameter))
        p->getValue(v);
    return latencyInSamples_ && rate > 0 ? v / rate * 1000.0 : v;
}

double PluginDevice::getTailMs()
{
    const double rate = dspInfo_ ? dspInfo_->sampleRate : 44100.0;
    if (hasLatencyInputs_)
        return rate > 0 ? measuredTail_ / rate * 1000.0 : 0.0;
    double v = 0.0;
    if (Parameter* p = getParameter(tailParameter))
        p->getValue(v);
    return latencyInSamples_ && rate > 0 ? v / rate * 1000.0 : v;
}

void PluginDevice::preSave()
{
    // The ports the cables are saved on, whatever the host gives now: a
    // layout opened again finds its MIDI cables after them.
    const unsigned audioIns = portCounts().sampleIn;
    const unsigned audioOuts = portCounts().sampleOut;
    const unsigned midiIns = portCounts().midiIn;
    const unsigned midiOuts = portCounts().midiOut;
    setCustomData("numInputs", std::to_string(audioIns + midiIns));
    setCustomData("numOutputs", std::to_string(midiOuts + audioOuts));
    setCustomData("numAudioInsToUse", std::to_string(audioIns));
    setCustomData("numAudioOutsToUse", std::to_string(audioOuts));
    if (midiOuts)
        setCustomData("numMIDIOutChannels", std::to_string(midiOuts));
    if (midiIns)
        setCustomData("numMIDIInChannels", std::to_string(midiIns));
}

// ---- the audio callback ----

void PluginDevice::pullProcess(const ChannelInfo& port, uint64_t, const float** sampleOut,
                               std::vector<MIDIEvent>* midiOut, const float**, const float**)
{
    if (!isEnabled()) {
        if (sampleOut && !sampleOutputs_.empty())
            *sampleOut = sampleOutputs_[0];
        return;
    }
    const DSPInfo* d = dspInfo_;
    if (port.kind == ChannelKind::sample) {
        const uint32_t j = port.kindIndex;
        if (j < sampleOutputs_.size() && sampleOut) {
            const float* src = j < inputPointers_.size() ? inputPointers_[j] : nullptr;
            if (src && d)
                std::memcpy(sampleOutputs_[j], src, d->blockBytes);
            *sampleOut = sampleOutputs_[j];
        }
    } else if (port.kind == ChannelKind::midi && midiOut && midiOut != &hostMidiIn_) {
        midiOut->insert(midiOut->end(), hostMidiIn_.begin(), hostMidiIn_.end());
    }
}

uint32_t PluginDevice::scheduleKey(int outputs, uint32_t block) const
{
    const uint32_t audioIns = portCounts().sampleIn;
    const bool latency = hasLatencyInputs_ && audioIns >= 2 && latencyTailBuffers_[0].size() >= block;
    return (static_cast<uint32_t>(std::max(outputs, 0)) << 1) | (latency ? 1u : 0u);
}

void PluginDevice::processingResumed()
{
    // Otherwise the order is first made at the next idle, and a host that
    // renders faster than real time (an export) pulls every block until then.
    if (instance_ && instance_->isGuiThread())
        refreshSchedule();
}

void PluginDevice::refreshSchedule()
{
    ModletInstance* inst = instance_;
    const DSPInfo* d = dspInfo_;
    if (!inst || !d)
        return;
    const int outCount = std::min(hostOutputs_, inst->hostOutputs);
    const uint32_t key = scheduleKey(outCount, d->blockSize);
    // The callback's pulls, in its order: the host outputs, the latency and
    // tail inputs, the MIDI outputs.
    std::vector<Modlet*> entries;
    auto add = [&](uint32_t port) {
        for (const Connection& c : getConnections())
            if (c.input == port && c.producer && c.producerOutput < c.producer->Modlet::getChannels(1).size())
                entries.push_back(c.producer);
    };
    for (int i = 0; i < outCount; ++i)
        add(static_cast<uint32_t>(i));
    const uint32_t audioIns = portCounts().sampleIn;
    if (key & 1u)
        for (uint32_t k = 0; k < 2; ++k)
            add(audioIns - 2 + k);
    for (uint32_t j = 0; j < portCounts().midiIn; ++j)
        add(audioIns + j);
    schedule_.refresh(entries, key);
}

void PluginDevice::silence(float** outputs, int frames, int channels)
{
    if (!outputs || frames <= 0)
        return;
    for (int i = 0; i < channels; ++i)
        if (outputs[i])
            std::memset(outputs[i], 0, static_cast<size_t>(frames) * sizeof(float));
}

void PluginDevice::pullChannel(uint32_t c, uint64_t cycle, float* dst, bool fresh)
{
    const size_t block = dspInfo_->blockSize;
    for (const Connection& conn : getConnections()) {
        if (conn.input != c || !conn.producer)
            continue;
        Modlet* producer = conn.producer;
        std::vector<ChannelInfo>& outs = producer->Modlet::getChannels(1);
        if (conn.producerOutput >= outs.size())
            continue;
        const float* src = nullptr;
        producer->pullProcess(outs[conn.producerOutput], cycle, &src, &midiGather_, magnitudeScratch_.data(),
                              frequencyScratch_.data());
        midiGather_.clear();
        if (!src)
            continue;
        mixBlock(dst, src, block, fresh);
        fresh = false;
    }
    if (fresh)
        std::memset(dst, 0, block * sizeof(float));
}

void PluginDevice::deferMidi(const std::vector<HostMIDIEvent>& midiIn)
{
    for (const HostMIDIEvent& e : midiIn)
        if (deferredMidi_.size() < deferredMidi_.capacity()) {
            deferredMidi_.push_back(e);
        } else {
            noteOffTakesPlace(deferredMidi_, e, [](const HostMIDIEvent& w) { return isNoteOff(w); });
            droppedMidi_.fetch_add(1, std::memory_order_relaxed);
        }
}

void PluginDevice::leaveForRebuild(ModletInstance* inst, const std::vector<HostMIDIEvent>& midiIn)
{
    // A block skipped while the engine is stopped for a rebuild: given
    // again once it runs, its MIDI waiting for that block.
    leftForRebuild_ = inst && inst->rebuildingEngine.load(std::memory_order_acquire);
    if (leftForRebuild_)
        deferMidi(midiIn);
}

void PluginDevice::processPadded(float** inputs, float** outputs, int frames, std::vector<HostMIDIEvent>& midiIn,
                                 std::vector<HostMIDIEvent>& midiOut, SyncInfo& sync, int realFrames)
{
    realFrames_ = realFrames > 0 && realFrames < frames ? realFrames : 0;
    duplexCallback(inputs, outputs, frames, midiIn, midiOut, sync);
    realFrames_ = 0;
}

void PluginDevice::duplexCallback(float** inputs, float** outputs, int frames, std::vector<HostMIDIEvent>& midiIn,
                                  std::vector<HostMIDIEvent>& midiOut, SyncInfo& sync)
{
    ModletInstance* inst = instance_;
    const int outCount = inst ? std::min(hostOutputs_, inst->hostOutputs) : hostOutputs_;
    const int inCount = inst ? std::min(hostInputs_, inst->hostInputs) : hostInputs_;
    // Read before it is taken: an exchange every block costs a locked
    // instruction for a flag set once per play.
    if (firstCallback_.load(std::memory_order_relaxed) && firstCallback_.exchange(false)) {
        smoothedLoad_ = 0.0;
        LOG_I << static_cast<const void*>(inst) << " PluginDevice in its first callback";
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        const double r0 = std::rand() * 4.656612875245797e-10, r1 = std::rand() * 4.656612875245797e-10;
        const double r2 = std::rand() * 4.656612875245797e-10, r3 = std::rand() * 4.656612875245797e-10;
        LOG_I << static_cast<const void*>(inst) << " Testing random numbers: " << r0 << " " << r1 << " " << r2 << " "
              << r3;
    }
    leftForRebuild_ = false;
    // Marked busy before playing is read, so a stop that clears playing and
    // then waits for the mark can never miss a callback that is starting.
    // The mark's clearing only publishes the callback's end to that wait:
    // a release, which needs no locked instruction.
    inCallback_.store(1, std::memory_order_seq_cst);
    if (!playing_.load(std::memory_order_seq_cst) || halted_.load() || !inst || !dspInfo_) {
        inCallback_.store(0, std::memory_order_release);
        // Stopped for a rebuild of the engine while the host plays on: the
        // host's MIDI waits for the first block after it (a note-off lost
        // would hang its note).
        leftForRebuild_ = inst && inst->rebuildingEngine.load(std::memory_order_acquire);
        if (leftForRebuild_)
            deferMidi(midiIn);
        else
            deferredMidi_.clear();
        silence(outputs, frames, outCount);
        return;
    }
    const DSPInfo* d = dspInfo_;
    if (inst->clientBlockSize.load() != static_cast<int32_t>(d->blockSize)) {
        LOG_E << static_cast<const void*>(inst) << " dsp mismatch!! client: " << inst->clientBlockSize.load()
              << " modlet: " << d->blockSize;
        inst->requestEngineBlock(inst->clientBlockSize.load());
        halted_.store(true);
        inCallback_.store(0, std::memory_order_release);
        silence(outputs, frames, outCount);
        return;
    }
    if (frames != static_cast<int>(d->blockSize)) {
        if (mismatchLogged_++ == 0)
            LOG_E << static_cast<const void*>(inst) << " PluginDevice: block of " << frames << " frames refused";
        inCallback_.store(0, std::memory_order_release);
        // The engine was just rebuilt for another size, which the next
        // block has: the MIDI waits for it.
        leftForRebuild_ = true;
        deferMidi(midiIn);
        silence(outputs, frames, outCount);
        return;
    }
    mismatchLogged_ = 0;
    MutexOLD* graph = inst->graphMutex;
    if (!graph || !graph->tryLock()) {
        LOG_E << "Slave _inst->GraphTryLock() FAILED!! BIG graph operation taking place";
        inCallback_.store(0, std::memory_order_release);
        leaveForRebuild(inst, midiIn);
        // Skipped blocks give silence rather than whatever the host left.
        silence(outputs, frames, outCount);
        return;
    }
    // Nothing waits on this mark: it needs no locked instruction.
    inst->processing.store(1, std::memory_order_relaxed);
    // The settings of the block running (no rebuild swaps them now): its
    // padding marked (0 unless processPadded runs it), written every block
    // rather than tested twice.
    dspInfo_->heldFramesOnly = static_cast<uint32_t>(realFrames_);
    // One clock reading starts both the load measure and the block's host
    // time: the host block's own, for its first engine block; the
    // instance's record is found once for the block.
    uint64_t startNs = inst->hostBlockStartNs.load(std::memory_order_relaxed);
    if (startNs != 0)
        inst->hostBlockStartNs.store(0, std::memory_order_relaxed);
    else
        startNs = hostTimeNanos();
    DeviceManager* dm = DeviceManager::peekInstance();
    InstanceRecord* record = dm ? dm->blockRecord(inst) : nullptr;
    try {
        if (!record || !record->playing.load(std::memory_order_acquire)) {
            LOG_E << static_cast<const void*>(inst) << " Plugin DuplexCallback after stop!!!";
            dspInfo_->heldFramesOnly = 0;
            inst->processing.store(0, std::memory_order_release);
            graph->unlock();
            inCallback_.store(0, std::memory_order_release);
            leaveForRebuild(inst, midiIn);
            silence(outputs, frames, outCount);
            return;
        }
        // The host's input is noted before the pre-process step: the
        // modules that run before the block (monitors, FFT frames) pull it
        // then, and the pointers of the block before may point into a
        // re-blocking adapter that is gone.
        const size_t block = d->blockSize;
        size_t noted = 0;
        if (inCount > 0 && inputs) {
            const bool inPlace = outCount > 0 && outputs && inputs[0] == outputs[0];
            noted = std::min(static_cast<size_t>(inCount), inputPointers_.size());
            for (int j = 0; static_cast<size_t>(j) < noted; ++j) {
                const float* in = inputs[j];
                const bool copyFits = inputCopies_.size() >= (static_cast<size_t>(j) + 1) * block;
                float* copy = copyFits ? inputCopies_.data() + static_cast<size_t>(j) * block : nullptr;
                // What the host hands over that no audio holds (garbage in
                // its buffers) is read as silence; subnormals too, quietly.
                const unsigned unusual = in ? unusualAudio(in, block) : 0u;
                if (unusual & audioBlockUnfit)
                    unfitInput_.store(true, std::memory_order_relaxed);
                if (!in) {
                    inputPointers_[static_cast<size_t>(j)] = d->silentBlock();
                } else if (unusual) {
                    if (copy)
                        copyAudioLevels(in, copy, block);
                    inputPointers_[static_cast<size_t>(j)] = copy ? copy : d->silentBlock();
                } else if (inPlace && copy) {
                    std::memcpy(copy, in, block * sizeof(float));
                    inputPointers_[static_cast<size_t>(j)] = copy;
                } else {
                    inputPointers_[static_cast<size_t>(j)] = in;
                }
            }
            if (outCount > 0 && isMetering())
                for (int j = 0; j < inCount && static_cast<size_t>(j) < sampleOutputMeters_.size(); ++j)
                    updatePortMeter(sampleOutputMeters_[static_cast<size_t>(j)], inputPointers_[static_cast<size_t>(j)],
                          static_cast<uint32_t>(block), *d);
        }
        if (noted < inputPointers_.size())
            std::fill(inputPointers_.begin() + static_cast<long>(noted), inputPointers_.end(), d->silentBlock());

        hostMidiIn_.clear();
        // What waited for this block first, at its first frames.
        const auto lastFrame = static_cast<int32_t>(block > 0 ? block - 1 : 0);
        AfterWaiting after;
        if (!deferredMidi_.empty())
            after = AfterWaiting(layOutWaitingMidi(deferredMidi_.data(), deferredMidi_.size(), 0, lastFrame), lastFrame);
        auto take = [&](const std::vector<HostMIDIEvent>& events, bool waited) {
            for (const HostMIDIEvent& h : events) {
                MIDIEvent e;
                e.status = h.status;
                e.data1 = h.data1;
                e.data2 = h.data2;
                e.data3 = h.data3;
                e.sampleOffset = waited ? h.deltaFrames : after(h.deltaFrames);
                e.detune = h.detune;
                if (hostMidiIn_.size() < hostMidiIn_.capacity()) {
                    hostMidiIn_.push_back(e);
                    continue;
                }
                noteOffTakesPlace(hostMidiIn_, e, [](const MIDIEvent& w) { return w.isNoteOff(); });
                crowdedMidi_.fetch_add(1, std::memory_order_relaxed);
            }
        };
        take(deferredMidi_, true);
        deferredMidi_.clear();
        take(midiIn, false);
        // Called only where there is an order to make (a call is a fifth
        // of the callback's own work when there is no MIDI).
        if (hostMidiIn_.size() > 1)
            sortMIDIByOffset(hostMidiIn_);
        if (isMetering() && !midiOutputActivity_.empty())
            markMIDIChannelsUsed(midiOutputActivity_[0], hostMidiIn_);

        SyncSource::getInfo() = sync;
        dm->preProcess(inst, record, startNs);

        const uint64_t cycle = record->samplePosition.load(std::memory_order_relaxed);
        // Runs the modules in the pull's order before the pulls below, which
        // then find them done and only gather; without a current order the
        // pulls recurse as always.
        bool everyOutput = outputs != nullptr;
        for (int i = 0; everyOutput && i < outCount; ++i)
            everyOutput = outputs[i] != nullptr;
        if (everyOutput)
            schedule_.run(cycle, scheduleKey(outCount, static_cast<uint32_t>(block)));
        for (int i = 0; i < outCount; ++i) {
            if (!outputs || !outputs[i])
                continue;
            pullChannel(static_cast<uint32_t>(i), cycle, outputs[i], true);
            if (isMetering() && static_cast<size_t>(i) < sampleInputMeters_.size())
                updatePortMeter(sampleInputMeters_[static_cast<size_t>(i)], outputs[i], static_cast<uint32_t>(block), *d);
        }

        const uint32_t audioIns = portCounts().sampleIn;
        if (hasLatencyInputs_ && audioIns >= 2 && latencyTailBuffers_[0].size() >= block) {
            for (int k = 0; k < 2; ++k) {
                pullChannel(audioIns - 2 + static_cast<uint32_t>(k), cycle, latencyTailBuffers_[k].data(), true);
            }
            const double rate = d->sampleRate;
            if (latencyTailBuffers_[0][0] != measuredLatency_) {
                measuredLatency_ = latencyTailBuffers_[0][0];
                if (inst->pluginHost)
                    inst->pluginHost->latencyChanged(measuredLatency_ / rate * 1000.0);
            }
            if (latencyTailBuffers_[1][0] != measuredTail_) {
                measuredTail_ = latencyTailBuffers_[1][0];
                if (inst->pluginHost)
                    inst->pluginHost->tailChanged(measuredTail_ / rate * 1000.0);
            }
        }

        const uint32_t midiIns = portCounts().midiIn;
        for (uint32_t j = 0; j < midiIns; ++j) {
            midiGather_.clear();
            const uint32_t port = audioIns + j;
            for (const Connection& conn : getConnections()) {
                if (conn.input != port || !conn.producer)
                    continue;
                std::vector<ChannelInfo>& outs = conn.producer->Modlet::getChannels(1);
                if (conn.producerOutput >= outs.size())
                    continue;
                const float* dummy = nullptr;
                conn.producer->pullProcess(outs[conn.producerOutput], cycle, &dummy, &midiGather_,
                                           magnitudeScratch_.data(), frequencyScratch_.data());
            }
            if (midiGather_.size() > 1)
                sortMIDIByOffset(midiGather_);
            if (isMetering() && j < midiInputActivity_.size())
                markMIDIChannelsUsed(midiInputActivity_[j], midiGather_);
            for (const MIDIEvent& e : midiGather_) {
                HostMIDIEvent h;
                h.status = e.status;
                h.data1 = e.data1;
                h.data2 = e.data2;
                h.data3 = static_cast<uint8_t>(j);
                h.deltaFrames = e.sampleOffset;
                h.detune = e.detune;
                midiOut.push_back(h);
            }
            midiGather_.clear();
        }
        dm->postProcess(inst, record);
    } catch (const std::exception& x) {
        if (!halted_.exchange(true)) {
            inst->pushEvent(ModletEvent::audioCrashed, nullptr);
            LOG_E << "std::exception(" << x.what() << ") in audio thread setting crashed flag";
        }
        LOG_E << "std::exception in slave audio thread:" << x.what();
    } catch (...) {
        if (!halted_.exchange(true)) {
            inst->pushEvent(ModletEvent::audioCrashed, nullptr);
            LOG_E << "unknown exception in audio thread setting crashed flag";
        }
        LOG_E << "Unknown exception in slave audio thread!!!";
    }
    const uint64_t endNs = hostTimeNanos();
    inst->lastEngineBlockEndNs.store(endNs, std::memory_order_relaxed);
    const double load = static_cast<double>(endNs - startNs) * secondsPerHostTick * blocksPerSecond_;
    if (record) {
        if (load >= overloadThreshold_)
            record->overloaded.store(true);
        smoothedLoad_ = smoothedLoad_ * 0.95 + load * 0.049999;
        loadList_[0] = static_cast<float>(smoothedLoad_);
        record->loads[0].store(loadList_[0], std::memory_order_relaxed);
    }
    dspInfo_->heldFramesOnly = 0;
    inst->processing.store(0, std::memory_order_release);
    graph->unlock();
    inCallback_.store(0, std::memory_order_release);
}

// ---- creation through the devices' host I/O factory ----

namespace {

bool hostChannelsOf(ModletContext* context, HostChannelConfig& out)
{
    auto* instance = dynamic_cast<ModletInstance*>(context);
    if (!instance)
        return false;
    out.audioInputs = instance->hostInputPorts > 0 ? instance->hostInputPorts : instance->hostInputs;
    out.midiInputs = instance->hostMidiInputs;
    out.audioOutputs = instance->hostOutputPorts > 0 ? instance->hostOutputPorts : instance->hostOutputs;
    out.midiOutputs = instance->hostMidiOutputs;
    return true;
}

PluginDeviceMade makePluginDevice(ModletContext* context, const PluginDeviceSpec& spec)
{
    if (!dynamic_cast<ModletInstance*>(context))
        return {};
    auto* device = new PluginDevice(spec.typeId, spec.deviceName, spec.host.audioInputs, spec.host.audioOutputs,
                                    spec.host.midiInputs, spec.host.midiOutputs, spec.deviceNumber);
    return {device, device};
}

}  // namespace

void installPluginDeviceHooks()
{
    setPluginDeviceHooks({&hostChannelsOf, &makePluginDevice});
    DeviceManager* dm = DeviceManager::getInstance();
    if (dm && dm->getPluginDeviceCount() == 0)
        dm->enumeratePluginDevices();
    Factory* f = Factory::getInstance();
    if (f && !f->hasType("SlaveDuplex_0"))
        f->addFactory(new PluginDeviceFactory());
}

}  // namespace taviro
