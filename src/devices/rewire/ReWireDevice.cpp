#include "devices/rewire/ReWireDevice.h"

#include "core/DSPInfo.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "devices/DeviceClock.h"
#include "devices/DeviceManager.h"
#include "devices/rewire/ReWireManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace taviro {

namespace {

bool bit(const uint32_t* set, uint32_t i) { return (set[i / 32] >> (i % 32)) & 1u; }
void setBit(uint32_t* set, uint32_t i) { set[i / 32] |= 1u << (i % 32); }

bool isChannelKind(uint32_t kind)
{
    return kind == 0x80 || kind == 0x90 || kind == 0xA0 || kind == 0xB0 || kind == 0xC0 || kind == 0xD0 ||
           kind == 0xE0;
}

int32_t truncated(double x)
{
    if (!std::isfinite(x))
        return 0;
    return static_cast<int32_t>(std::clamp(x, -2147483648.0, 2147483647.0));
}

// Completes a transport record (rate, block, bar length) and checks it; an
// inconsistent record is logged with the caller's name and reset.
void completeSyncInfo(SyncInfo& s, uint32_t blockSize, const std::string& caller, double sampleRate)
{
    s.sampleRate = sampleRate;
    s.blockSize = static_cast<uint16_t>(std::min<uint32_t>(blockSize, 65535));
    if (s.timeSigNumerator > 0 && s.timeSigDenominator > 0)
        s.barLength = s.timeSigNumerator * 4.0 / s.timeSigDenominator;
    if (sampleRate > 0.0)
        s.blockLengthPpq = blockSize / sampleRate * s.tempo / 60.0;
    const bool sound = std::isfinite(s.ppqPos) && std::isfinite(s.tempo) && s.tempo > 0.0 && s.timeSigNumerator > 0 &&
                       s.timeSigDenominator > 0 && std::isfinite(s.barStartPos) && s.barStartPos <= s.ppqPos + 1e-9;
    if (!sound) {
        LOG_E << caller << ": inconsistent transport ppq:" << s.ppqPos << " tempo:" << s.tempo
              << " bar:" << s.barStartPos;
        s.reset();
    }
}

}  // namespace

ReWireDevice::ReWireDevice(uint32_t deviceIndex, const ReWireDeviceInfo* info, uint64_t handle, const std::string& name,
                           uint32_t audioOutputs, uint32_t midiChannels, bool autoLaunch)
    : deviceIndex_(deviceIndex), info_(info), handle_(handle), autoLaunch_(autoLaunch)
{
    setTypeId(name);
    assignName(name);
    std::fill(std::begin(portToBus_), std::end(portToBus_), -1);
    std::fill(std::begin(busToPort_), std::end(busToPort_), -1);
    PortCounts counts;
    counts.sampleOut = std::min<uint32_t>(audioOutputs, 256);
    counts.midiIn = std::min<uint32_t>(midiChannels, 256);
    counts.midiOut = counts.midiIn;
    setPortCounts(counts);
    auto* midiInfo = new Parameter(this, 0, tr("MIDI Info"), std::string("No ReWire info from device yet!"),
                                   ParameterGUIKind::textArea, false, "", ParameterCurve::linear);
    midiInfo->setAutomatable(true);
    addParameter(midiInfo);
    setFlags(3);
}

ReWireDevice::~ReWireDevice()
{
    if (registeredSource_) {
        if (ModletContext* c = getContext())
            if (SyncSourceManager* m = c->getSyncSourceManager())
                m->removeSyncSource(this);
    }
    if (ReWireManager* manager = ReWireManager::peekInstance()) {
        if (ReWireDeviceEntry* e = manager->entry(deviceIndex_)) {
            if (e->owner == this) {
                e->owner = nullptr;
                e->free = true;
                e->handle = handle_;
            }
        }
    }
    if (open_) {
        open_ = false;
        stop();
        if (autoLaunch_) {
            ReWireLibrary& lib = ReWireLibrary::instance();
            bool launched = false;
            int32_t r = lib.isPanelAppLaunched(handle_, &launched);
            if (r == 1 && launched)
                r = lib.quitPanelApp(handle_);
            if (r == 1)
                LOG_I << getName() << " Close Panel on dtor success";
            else
                LOG_E << getName() << " Close Panel on dtor failure:" << r;
        }
    }
}

void ReWireDevice::setSavedPortCounts(uint32_t audioOutputs, uint32_t midiInputs, uint32_t midiOutputs)
{
    PortCounts counts = portCounts();
    counts.sampleOut = std::min<uint32_t>(audioOutputs, 256);
    counts.midiIn = std::min<uint32_t>(midiInputs, 256);
    counts.midiOut = std::min<uint32_t>(midiOutputs, 256);
    setPortCounts(counts);
}

uint32_t ReWireDevice::blockFrames() const
{
    const DSPInfo* d = getDSPInfo();
    return d ? d->blockSize : 0;
}

void ReWireDevice::allocateChannelBuffers()
{
    freeChannelBuffers();
    const DSPInfo* d = getDSPInfo();
    const uint32_t outputs = portCounts().sampleOut;
    if (!d || outputs == 0 || d->blockSize == 0)
        return;
    const size_t total = static_cast<size_t>(outputs) * d->blockSize;
    channelStorage_.reset(new (std::nothrow) float[total]());
    if (!channelStorage_)
        return;  // no addresses are passed: the outputs stay silent
    channelBuffers_.resize(outputs);
    for (uint32_t i = 0; i < outputs; ++i) {
        channelBuffers_[i] = channelStorage_.get() + static_cast<size_t>(i) * d->blockSize;
        input_.channels[i] = channelBuffers_[i];
    }
}

void ReWireDevice::freeChannelBuffers()
{
    // The record must not keep addresses of freed buffers.
    // Element by element: the record is packed, so no reference to its
    // pointers may be formed.
    for (size_t i = 0; i < 256; ++i)
        input_.channels[i] = nullptr;
    channelBuffers_.clear();
    channelStorage_.reset();
}

bool ReWireDevice::init(ModletContext* context, DSPInfo* dspInfo)
{
    setContext(context);
    dspInfo_ = dspInfo;
    ModletEventChunk name(ModletEvent::displayNameChanged);
    name.setText(getName().substr(0, 511));
    postEvent(ModletEvent::displayNameChanged, name);
    createChannels();
    outputEventCapacity_ = info_ ? info_->maxEventsPerBlock() : 0;
    if (outputEventCapacity_)
        outputEvents_ = std::make_unique<ReWireEvent[]>(outputEventCapacity_);
    reserveMIDIOutputs();

    ReWireLibrary& lib = ReWireLibrary::instance();
    int32_t result = 1;
    open_ = handle_ != 0;
    if (!handle_) {
        uint64_t h = 0;
        result = lib.openDevice(deviceIndex_, &h);
        if (result == 1)
            handle_ = h;
    }
    input_ = ReWireDriveInput();
    input_.eventCapacity = inputEventCapacity;
    input_.events = inputEvents_;
    std::memset(static_cast<void*>(inputEvents_), 0, sizeof inputEvents_);
    output_ = ReWireDriveOutput();
    output_.eventCapacity = outputEventCapacity_;
    output_.events = outputEvents_.get();
    if (result == 1) {
        allocateChannelBuffers();
        transport_ = Transport();
        transport_.loopEnd = 983040;  // 16 bars of 4/4
        if (autoLaunch_) {
            bool launched = false;
            if (lib.isPanelAppLaunched(handle_, &launched) == 1 && !launched) {
                if (lib.launchPanelApp(handle_) == 1)
                    LOG_I << getName() << " panel OK1";
                else
                    LOG_E << getName() << " panel BAD1";
            }
        }
        readMIDIInfo();
        open_ = true;
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "Failed to start %s error:%d", getName().c_str(), result);
        ModletEventChunk e(ModletEvent::showError);
        e.setText(text);
        postEvent(ModletEvent::showError, e);
    }
    setChainedSource(this);
    // Listed last, set up: the blocks read the source from then on.
    if (context)
        if (SyncSourceManager* m = context->getSyncSourceManager()) {
            m->addSyncSource(this, this);
            registeredSource_ = true;
        }
    return true;
}

bool ReWireDevice::outputConnected(uint32_t audioOutput) const
{
    for (const ChannelInfo& c : outputChannels_)
        if (c.kind == ChannelKind::sample && c.kindIndex == audioOutput)
            return c.connectionCount > 0;
    return false;
}

bool ReWireDevice::anyOutputConnected() const
{
    for (const ChannelInfo& c : outputChannels_)
        if (c.connectionCount > 0)
            return true;
    return false;
}

void ReWireDevice::driveDevice(uint32_t frames)
{
    ReWireLibrary& lib = ReWireLibrary::instance();
    const Transport before = transport_;
    Transport requested = transport_;
    double target = std::floor(transport_.position + 0.5);
    bool changed = false;
    if (handle_) {
        input_.frames = frames;
        slaved_ = getSyncSource() != nullptr;
        const bool slavingChanged = slaved_ != slavedBefore_;
        if (slavingChanged) {
            LOG_I << "ReWire slaving changed on: " << uniqueName();
            LOG_I << (slavedBefore_ ? "Now free running" : "Now slaved");
        }
        const SyncInfo* si = slaved_ ? getSyncInfo() : nullptr;
        if (slaved_ && si) {
            input_.position = truncated(si->ppqPos * ticksPerQuarter);
            input_.tempo = si->tempo == 0.0 ? 120000u : static_cast<uint32_t>(std::max(0, truncated(si->tempo * 1000.0)));
            const bool signature = si->timeSigNumerator != 0 && si->timeSigDenominator != 0;
            input_.numerator = signature ? static_cast<uint32_t>(si->timeSigNumerator) : 4;
            input_.denominator = signature ? static_cast<uint32_t>(si->timeSigDenominator) : 4;
            input_.loopStart = truncated(si->cycleStartPos * ticksPerQuarter);
            input_.loopEnd = truncated(si->cycleEndPos * ticksPerQuarter);
            input_.loopOn = si->cycleActive ? 1 : 0;
            input_.playMode = !si->playing ? 0 : (si->transportChanged || slavingChanged) ? 2 : 1;
        } else {
            input_.position = truncated(std::floor(transport_.position + 0.5));
            input_.tempo = transport_.tempo;
            input_.numerator = transport_.numerator;
            input_.denominator = transport_.denominator;
            input_.loopStart = transport_.loopStart;
            input_.loopEnd = transport_.loopEnd;
            input_.loopOn = transport_.loopOn ? 1 : 0;
            input_.playMode = !transport_.playing ? 0 : (transport_.repositioned || slavingChanged) ? 2 : 1;
        }
        slavedBefore_ = slaved_;

        std::fill(std::begin(output_.servedChannels), std::end(output_.servedChannels), 0u);
        std::fill(std::begin(input_.requestedChannels), std::end(input_.requestedChannels), 0u);
        if (running_)
            for (uint32_t i = 0; i < portCounts().sampleOut && i < 256; ++i)
                if (outputConnected(i))
                    setBit(input_.requestedChannels, i);

        uint32_t count = 0;
        for (uint32_t p = 0; p < midiInputs_.size() && p < 256; ++p) {
            for (const MIDIEvent& e : midiInputs_[p]) {
                uint32_t kind = e.status & 0xF0;
                if (kind == 0x90 && (e.data2 & 0x7F) == 0)
                    kind = 0x80;
                if (!isChannelKind(kind) || e.status >= 0xF0)
                    continue;
                if (portToBus_[p] < 0)
                    portToBus_[p] = 0;
                if (count == inputEventCapacity) {
                    ++droppedMIDI_;
                    continue;
                }
                ReWireEvent& ev = inputEvents_[count++];
                ev = ReWireEvent();
                ev.type = ReWireEventType::midi;
                ev.value1 = e.sampleOffset;
                ev.bus = static_cast<uint16_t>(portToBus_[p]);
                ev.channel = e.status & 0x0F;
                ev.kind = static_cast<uint16_t>(kind);
                ev.data1 = e.data1;
                ev.data2 = e.data2;
            }
        }
        input_.eventCount = count;
        output_.eventCount = 0;
        const int32_t r = lib.driveAudio(handle_, &input_, &output_);
        if (r != 1) {
            setProcessingMode(ProcessingMode::bypass, true);
            LOG_E << getName() << " ReWire Error:" << r;
            postEvent(ModletEvent::redrawCanvas);
            return;
        }
        const uint32_t midiOuts = static_cast<uint32_t>(midiOutputs_.size());
        const int32_t lastOffset = std::max<int32_t>(0, static_cast<int32_t>(blockFrames()) - 1);
        const uint32_t returned = std::min(output_.eventCount, outputEventCapacity_);
        for (uint32_t i = 0; i < returned && output_.events; ++i) {
            const ReWireEvent& ev = output_.events[i];
            switch (ev.type) {
            case ReWireEventType::midi: {
                if (midiOuts == 0)
                    break;
                const uint32_t bus = ev.bus & 0xFF;
                if (busToPort_[bus] < 0)
                    busToPort_[bus] = 0;
                const uint32_t port = static_cast<uint32_t>(busToPort_[bus]);
                if (port >= midiOuts)
                    break;
                std::vector<MIDIEvent>& out = midiOutputs_[port];
                if (out.size() == out.capacity())
                    break;  // no room without allocating
                MIDIEvent m;
                m.status = isChannelKind(ev.kind) ? static_cast<uint8_t>(ev.kind | (ev.channel & 0x0F)) : 0;
                m.data1 = static_cast<uint8_t>(ev.data1);
                m.data2 = static_cast<uint8_t>(ev.data2);
                m.sampleOffset = std::clamp<int32_t>(ev.value1, 0, lastOffset);
                out.push_back(m);
                break;
            }
            case ReWireEventType::reposition:
                target = ev.value1;
                changed = true;
                break;
            case ReWireEventType::signature:
                requested.numerator = static_cast<uint16_t>(ev.value1 & 0xFF);
                requested.denominator = static_cast<uint16_t>((ev.value1 >> 8) & 0xFF);
                break;
            case ReWireEventType::tempo:
                requested.tempo = static_cast<uint32_t>(ev.value1);
                break;
            case ReWireEventType::loop:
                requested.loopStart = ev.value1;
                requested.loopEnd = ev.value2;
                requested.loopOn = (ev.bus & 0xFF) != 0;
                break;
            case ReWireEventType::play:
                requested.playing = true;
                changed = true;
                break;
            case ReWireEventType::stop:
                requested.playing = false;
                changed = true;
                break;
            case ReWireEventType::midiLayout:
                readMIDIInfo();
                break;
            default:
                break;
            }
        }
    }
    const DSPInfo* d = getDSPInfo();
    if (before.playing && d && d->sampleRate > 0.0) {
        const double advanced = before.position + static_cast<double>(frames) * ticksPerQuarter * before.tempo /
                                                      (d->sampleRate * 60000.0);
        bool wrapped = false;
        if (before.loopOn && before.loopEnd > before.loopStart) {
            wrapped = advanced >= before.loopEnd;
        } else if (before.loopOn) {
            wrapped = advanced >= before.loopEnd && advanced < before.loopStart;
        }
        if (wrapped) {
            target = std::trunc(advanced - before.loopEnd + before.loopStart);
            changed = true;
        } else {
            transport_.position = advanced;
        }
    }
    transport_.repositioned = false;
    if (handle_) {
        transport_.tempo = requested.tempo;
        transport_.numerator = requested.numerator;
        transport_.denominator = requested.denominator;
        transport_.loopStart = requested.loopStart;
        transport_.loopEnd = requested.loopEnd;
        transport_.loopOn = requested.loopOn;
        transport_.playing = requested.playing;
    }
    if (changed) {
        transport_.position = target;
        transport_.repositioned = true;
    }
}

void ReWireDevice::process()
{
    const DSPInfo* d = getDSPInfo();
    if (!d)
        return;
    driveDevice(d->blockSize);
    const uint32_t outputs = portCounts().sampleOut;
    for (uint32_t i = 0; i < outputs && i < sampleOutputs_.size(); ++i) {
        float* out = sampleOutputs_[i];
        if (!out)
            continue;
        const bool served = bit(output_.servedChannels, i);
        if (outputConnected(i) && served && i < channelBuffers_.size()) {
            std::memcpy(out, channelBuffers_[i], sizeof(float) * d->blockSize);
        } else if (bit(servedLast_, i) && !served) {
            std::memset(out, 0, sizeof(float) * d->blockSize);
        }
    }
    std::copy(std::begin(output_.servedChannels), std::end(output_.servedChannels), servedLast_);
}

void ReWireDevice::fillSyncInfo()
{
    SyncInfo& s = getInfo();
    DeviceManager* manager = DeviceManager::peekInstance();
    s.samplePos = manager ? static_cast<double>(manager->getSamplePosition(getContext())) : 0.0;
    s.ppqPos = transport_.position / ticksPerQuarter;
    s.tempo = transport_.tempo / 1000.0;
    const double bar = transport_.denominator ? transport_.numerator * 4.0 / transport_.denominator : 4.0;
    s.barStartPos = bar > 0.0 ? std::trunc(s.ppqPos / bar) * bar : 0.0;
    s.cycleStartPos = static_cast<double>(transport_.loopStart) / ticksPerQuarter;
    s.cycleEndPos = static_cast<double>(transport_.loopEnd) / ticksPerQuarter;
    s.timeSigNumerator = transport_.numerator;
    s.timeSigDenominator = transport_.denominator;
    s.playing = transport_.playing ? 1 : 0;
    s.cycleActive = transport_.loopOn ? 1 : 0;
    s.transportChanged = transport_.repositioned ? 1 : 0;
    s.nanoSeconds = static_cast<double>(deviceHostTimeNanos());
    const DSPInfo* d = getDSPInfo();
    completeSyncInfo(s, d ? d->blockSize : 0, getUniqueName(), d ? d->sampleRate : 0.0);
}

void ReWireDevice::updateListeners()
{
    if (!open_)
        return;
    if (getDSPInfo()) {
        fillSyncInfo();
        SyncSource::updateListeners();
    }
    // Nobody pulls this module in this block: the device is driven here.
    // (When an output is connected, the pull drives it, once.)
    if (!anyOutputConnected()) {
        for (auto& port : midiInputs_)
            port.clear();
        driveDevice(blockFrames());
    }
}

void ReWireDevice::start()
{
    running_ = true;
    transport_.playing = true;
}

void ReWireDevice::stop()
{
    Modlet::stop();
    LOG_I << "Stopping ReWire device " << getName();
    std::fill(std::begin(output_.servedChannels), std::end(output_.servedChannels), 0u);
    std::fill(std::begin(input_.requestedChannels), std::end(input_.requestedChannels), 0u);
    transport_.playing = false;
    transport_.repositioned = true;
    input_.eventCount = 0;
    output_.eventCount = 0;
    if (input_.frames == 0)
        input_.frames = blockFrames();
    input_.playMode = 0;
    if (!handle_) {
        running_ = false;
        return;
    }
    const int32_t r = ReWireLibrary::instance().driveAudio(handle_, &input_, &output_);
    if (r == 1)
        running_ = false;
    else
        LOG_E << getName() << " stop ReWire Error:" << r;
}

void ReWireDevice::readMIDIInfo()
{
    std::fill(std::begin(portToBus_), std::end(portToBus_), -1);
    std::fill(std::begin(busToPort_), std::end(busToPort_), -1);
    mappedBuses_ = 0;
    std::string text;
    ReWireLibrary& lib = ReWireLibrary::instance();
    uint8_t eventInfo[36] = {};
    eventInfo[0] = 36;
    if (handle_ && lib.getEventInfo(handle_, eventInfo) == 1) {
        uint32_t buses[8];
        std::memcpy(buses, eventInfo + 4, sizeof buses);
        for (uint32_t b = 0; b < 255; ++b) {
            if (!bit(buses, b))
                continue;
            uint8_t busInfo[40] = {};
            busInfo[0] = 40;
            if (lib.getEventBusInfo(handle_, static_cast<uint16_t>(b), busInfo) != 1)
                continue;
            const uint32_t k = mappedBuses_++;
            busToPort_[b] = static_cast<int32_t>(k);
            if (k < 256)
                portToBus_[k] = static_cast<int32_t>(b);
            const std::string busName(reinterpret_cast<const char*>(busInfo + 8), strnlen(reinterpret_cast<const char*>(busInfo + 8), 32));
            text += "----MIDI In:" + std::to_string(k + 1) + " (ReWire Bus " + std::to_string(b);
            if (!busName.empty())
                text += " " + busName;
            text += ")----\n";
            for (uint16_t c = 0; c < 16; ++c) {
                uint8_t channelInfo[68] = {};
                channelInfo[0] = 68;
                const ReWireEventTarget t{static_cast<uint16_t>(b), c};
                if (lib.getEventChannelInfo(handle_, &t, channelInfo) != 1)
                    continue;
                char number[8];
                std::snprintf(number, sizeof number, "%2d", c + 1);
                text += std::string("chn:") + number + " " +
                        std::string(reinterpret_cast<const char*>(channelInfo + 36),
                                    strnlen(reinterpret_cast<const char*>(channelInfo + 36), 32)) +
                        "\n";
            }
        }
    }
    if (Parameter* p = getParameter(0))
        setParameter(p, text);
}

void ReWireDevice::nameChannels()
{
    if (!info_)
        return;
    for (ChannelInfo& c : outputChannels_)
        if (c.kind == ChannelKind::sample)
            c.name = info_->channelName(c.kindIndex);
}

void ReWireDevice::reserveMIDIOutputs()
{
    // What one exchange returns fits without allocating on the audio thread.
    for (auto& port : midiOutputs_)
        port.reserve(outputEventCapacity_);
}

void ReWireDevice::dspInfoChanged()
{
    if (portCounts().sampleOut > 0)
        allocateChannelBuffers();
    reserveMIDIOutputs();
}

void ReWireDevice::dspClockChanged() { freeChannelBuffers(); }

}  // namespace taviro
