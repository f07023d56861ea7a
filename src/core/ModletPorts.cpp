#include "core/DSPInfo.h"
#include "core/Modlet.h"
#include "base/Log.h"
#include "base/Translate.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

namespace taviro {
namespace {

// The prefix already translated; the number appended by hand (every port
// of every module a layout loads is named here).
std::string portName(const std::string& prefix, uint32_t number)
{
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    std::string name;
    name.reserve(prefix.size() + static_cast<size_t>(end - digits));
    name.append(prefix).append(digits, end);
    return name;
}

// One zeroed allocation of count blocks; pointers into it.
template <class Storage, class Blocks>
bool allocateBlocks(Storage& storage, Blocks& blocks, uint32_t count, size_t floats)
{
    try {
        storage.assign(static_cast<size_t>(count) * floats, 0.0f);
        blocks.resize(count);
        for (uint32_t k = 0; k < count; ++k)
            blocks[k] = storage.data() + static_cast<size_t>(k) * floats;
        return true;
    } catch (const std::bad_alloc&) {
        storage.clear();
        blocks.clear();
        return false;
    }
}

}  // namespace

std::vector<ChannelInfo>& Modlet::getChannels(int direction) { return direction == 1 ? outputChannels_ : inputChannels_; }

void Modlet::getChannelsOfKind(int direction, ChannelKind kind, std::vector<ChannelInfo>& out)
{
    if (direction != 0 && direction != 1)
        return;
    for (const ChannelInfo& c : getChannels(direction))
        if (c.kind == kind)
            out.push_back(c);
}

void Modlet::setConnector(const ConnectorEntry& entry, int index)
{
    if (index < 0)
        return;
    if (static_cast<size_t>(index) >= connectors_.size())
        connectors_.resize(static_cast<size_t>(index) + 1);
    connectors_[static_cast<size_t>(index)] = entry;
}

void Modlet::setConnectors(const std::vector<ConnectorEntry>& entries)
{
    if (&entries != &connectors_)
        connectors_ = entries;
}

bool Modlet::createChannels()
{
    inputChannels_.clear();
    outputChannels_.clear();
    const DSPInfo* info = dspInfo_;
    const size_t block = info ? info->blockSize : 0;
    const size_t bins = info ? info->binCount : 0;
    framesPerBlock_ = info ? info->framesPerBlock : 1;
    const float* silentBlock = info ? info->silentBlock() : nullptr;
    const float* silentFrame = info ? info->silentFrame() : nullptr;
    const PortCounts& c = counts_;

    auto addPorts = [](std::vector<ChannelInfo>& list, ChannelKind kind, uint32_t count, const char* prefix) {
        if (count == 0)
            return;
        const std::string translated = tr(prefix);
        for (uint32_t k = 0; k < count; ++k) {
            ChannelInfo ci;
            ci.index = static_cast<uint32_t>(list.size());
            ci.kind = kind;
            ci.kindIndex = k;
            ci.name = portName(translated, k + 1);
            list.push_back(std::move(ci));
        }
    };

    // One allocation per list of the usual sizes, not one per doubling.
    const size_t inputs = static_cast<size_t>(c.sampleIn) + c.midiIn + c.frequencyIn + c.magnitudeIn;
    const size_t outputs = static_cast<size_t>(c.sampleOut) + c.midiOut + c.frequencyOut + c.magnitudeOut;
    if (inputs <= 1024)
        inputChannels_.reserve(inputs);
    if (outputs <= 1024)
        outputChannels_.reserve(outputs);

    // Inputs: sample, MIDI, frequency, magnitude.
    addPorts(inputChannels_, ChannelKind::sample, c.sampleIn, "Sample Input Channel ");
    if (!allocateBlocks(sampleInputStorage_, sampleInputs_, c.sampleIn, block))
        LOG_E << "BAD _sampleIn ALLOC!";
    sampleInputMeters_.assign(c.sampleIn, PortMeter{});
    sampleInputPointers_.assign(c.sampleIn, silentBlock);
    sampleInputValues_.assign(c.sampleIn, 0.0f);

    addPorts(inputChannels_, ChannelKind::midi, c.midiIn, "MIDI Input Port ");
    midiInputActivity_.assign(c.midiIn, MIDIChannelActivity{});
    midiInputs_.resize(c.midiIn);
    for (auto& v : midiInputs_) {
        v.clear();
        v.reserve(32);
    }
    // Only a MIDI input's pull collects events here (a sample or spectral
    // producer writes none): no room for modules without one.
    if (c.midiIn > 0 && midiScratch_.capacity() < 32)
        midiScratch_.reserve(32);

    const size_t frameFloats = bins * framesPerBlock_;
    addPorts(inputChannels_, ChannelKind::frequency, c.frequencyIn, "Frequency Input Channel ");
    if (!allocateBlocks(frequencyInputStorage_, frequencyInputFrames_, c.frequencyIn * framesPerBlock_, bins))
        LOG_E << "BAD _frequencyIn ALLOC!";
    frequencyInputPointers_.assign(static_cast<size_t>(c.frequencyIn) * framesPerBlock_, silentFrame);

    addPorts(inputChannels_, ChannelKind::magnitude, c.magnitudeIn, "Magnitude Input Channel ");
    if (!allocateBlocks(magnitudeInputStorage_, magnitudeInputFrames_, c.magnitudeIn * framesPerBlock_, bins))
        LOG_E << "BAD _magnitudeIn ALLOC!";
    magnitudeInputPointers_.assign(static_cast<size_t>(c.magnitudeIn) * framesPerBlock_, silentFrame);
    (void)frameFloats;

    // Outputs in the same order.
    addPorts(outputChannels_, ChannelKind::sample, c.sampleOut, "Sample Output Channel ");
    if (!allocateBlocks(sampleOutputStorage_, sampleOutputs_, c.sampleOut, block))
        LOG_E << "BAD _sampleOut ALLOC!";
    sampleOutputValues_.assign(c.sampleOut, 0.0f);
    sampleOutputMeters_.assign(c.sampleOut, PortMeter{});

    addPorts(outputChannels_, ChannelKind::midi, c.midiOut, "MIDI Output Port ");
    midiOutputActivity_.assign(c.midiOut, MIDIChannelActivity{});
    midiOutputs_.resize(c.midiOut);
    for (auto& v : midiOutputs_) {
        v.clear();
        v.reserve(32);
    }

    addPorts(outputChannels_, ChannelKind::frequency, c.frequencyOut, "Frequency Output Channel ");
    if (!allocateBlocks(frequencyOutputStorage_, frequencyOutputs_, c.frequencyOut * framesPerBlock_, bins))
        LOG_E << "BAD _frequencyOut ALLOC!";
    addPorts(outputChannels_, ChannelKind::magnitude, c.magnitudeOut, "Magnitude Output Port ");
    if (!allocateBlocks(magnitudeOutputStorage_, magnitudeOutputs_, c.magnitudeOut * framesPerBlock_, bins))
        LOG_E << "BAD _magnitudeOut ALLOC!";

    magnitudeScratch_.assign(framesPerBlock_, nullptr);
    frequencyScratch_.assign(framesPerBlock_, nullptr);

    nameChannels();
    ++portsGeneration_;
    rebuildPullPlan();
    return true;
}

void Modlet::destroyChannels()
{
    auto release = [](auto& v) {
        using V = std::remove_reference_t<decltype(v)>;
        V().swap(v);
    };
    release(sampleInputStorage_);
    release(sampleOutputStorage_);
    release(sampleInputs_);
    sampleOutputs_.releaseStorage();
    sampleInputPointers_.releaseStorage();
    release(sampleInputValues_);
    release(sampleOutputValues_);
    release(midiInputs_);
    release(midiOutputs_);
    release(magnitudeInputStorage_);
    release(frequencyInputStorage_);
    release(magnitudeOutputStorage_);
    release(frequencyOutputStorage_);
    release(magnitudeInputFrames_);
    release(frequencyInputFrames_);
    release(magnitudeInputPointers_);
    release(frequencyInputPointers_);
    release(magnitudeOutputs_);
    release(frequencyOutputs_);
    release(magnitudeScratch_);
    release(frequencyScratch_);
    release(sampleInputMeters_);
    release(sampleOutputMeters_);
    release(midiInputActivity_);
    release(midiOutputActivity_);
    inputChannels_.clear();
    outputChannels_.clear();
    ++portsGeneration_;
    rebuildPullPlan();
}

void Modlet::clearBuffers(int direction, int32_t kind)
{
    const bool all = kind == allChannelKinds;
    const bool out = direction == 1;
    auto zero = [](auto& s) {
        if (!s.empty())
            std::memset(s.data(), 0, s.size() * sizeof(float));
    };
    if (all || kind == static_cast<int32_t>(ChannelKind::sample)) {
        zero(out ? sampleOutputStorage_ : sampleInputStorage_);
        // An output writing into a block a flat schedule lent it.
        if (out && lentOutputs_ != 0 && dspInfo_)
            for (size_t k = 0; k < sampleOutputs_.size() && k < 8; ++k)
                if (lentOutputs_ & (1u << k))
                    std::memset(sampleOutputs_[k], 0, dspInfo_->blockBytes);
    }
    if (all || kind == static_cast<int32_t>(ChannelKind::midi)) {
        for (auto& v : out ? midiOutputs_ : midiInputs_)
            v.clear();
    }
    if (all || kind == static_cast<int32_t>(ChannelKind::frequency))
        zero(out ? frequencyOutputStorage_ : frequencyInputStorage_);
    if (all || kind == static_cast<int32_t>(ChannelKind::magnitude))
        zero(out ? magnitudeOutputStorage_ : magnitudeInputStorage_);
}

void Modlet::copyThrough(int32_t kind)
{
    clearBuffers(1, kind);
    const bool all = kind == allChannelKinds;
    const size_t block = dspInfo_ ? dspInfo_->blockSize : 0;
    const size_t bins = dspInfo_ ? dspInfo_->binCount : 0;
    const PortCounts& c = counts_;
    if (all || kind == static_cast<int32_t>(ChannelKind::sample)) {
        const uint32_t pairs = std::min(c.sampleIn, c.sampleOut);
        for (uint32_t k = 0; k < pairs && k < sampleOutputs_.size() && k < sampleInputPointers_.size(); ++k)
            if (sampleInputPointers_[k])
                std::memcpy(sampleOutputs_[k], sampleInputPointers_[k], block * sizeof(float));
    }
    if (all || kind == static_cast<int32_t>(ChannelKind::midi)) {
        const uint32_t pairs = std::min(c.midiIn, c.midiOut);
        for (uint32_t k = 0; k < pairs; ++k)
            midiOutputs_[k].insert(midiOutputs_[k].end(), midiInputs_[k].begin(), midiInputs_[k].end());
    }
    auto spectral = [&](uint32_t in, uint32_t outCount, std::vector<const float*>& pointers, std::vector<float*>& outs) {
        const uint32_t pairs = std::min(in, outCount);
        for (uint32_t k = 0; k < pairs; ++k)
            for (uint32_t f = 0; f < framesPerBlock_; ++f) {
                const size_t i = static_cast<size_t>(k) * framesPerBlock_ + f;
                if (i < pointers.size() && i < outs.size() && pointers[i])
                    std::memcpy(outs[i], pointers[i], bins * sizeof(float));
            }
    };
    if (all || kind == static_cast<int32_t>(ChannelKind::magnitude))
        spectral(c.magnitudeIn, c.magnitudeOut, magnitudeInputPointers_, magnitudeOutputs_);
    if (all || kind == static_cast<int32_t>(ChannelKind::frequency))
        spectral(c.frequencyIn, c.frequencyOut, frequencyInputPointers_, frequencyOutputs_);
}

void Modlet::addConnection(Modlet* producer, const ModletLink& link)
{
    connections_.push_back(Connection{producer, link.listenerChannel, link.producerChannel});
    rebuildPullPlan();
    postEvent(ModletEvent::layoutModified);
}

void Modlet::removeConnection(const ModletLink& link)
{
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (it->producer && it->producer->uniqueName() == link.producerId && it->input == link.listenerChannel &&
            it->producerOutput == link.producerChannel) {
            connections_.erase(it);
            break;
        }
    }
    rebuildPullPlan();
    postEvent(ModletEvent::layoutModified);
}

void Modlet::channelConnectionOperation(int direction, unsigned channel, int operation)
{
    std::vector<ChannelInfo>& list = direction == 1 ? outputChannels_ : inputChannels_;
    if (channel >= list.size()) {
        LOG_E << (direction == 1 ? "channelConnectionOperation.output" : "channelConnectionOperation.input")
              << " ChannelId out of bounds! for " << getDisplayName() << " - " << uniqueName_ << " : " << channel
              << " but " << static_cast<unsigned long>(list.size());
        return;
    }
    if (operation != 0 && operation != 1)
        return;
    ChannelInfo& ci = list[channel];
    const size_t block = dspInfo_ ? dspInfo_->blockSize : 0;
    const size_t bins = dspInfo_ ? dspInfo_->binCount : 0;
    if (direction == 1) {
        if (operation == 0) {
            if (ci.connectionCount++ == 0)
                connectionChanged(1, channel, false);
        } else if (ci.connectionCount < 1) {
            LOG_E << "output disconnect?!?!?";
            ci.connectionCount = 0;
            connectionChanged(1, channel, true);
        } else if (--ci.connectionCount == 0) {
            connectionChanged(1, channel, true);
        }
        return;
    }
    // Fan-in changes the plan's step for every connection of the port.
    struct Replan {
        Modlet* m;
        ~Replan() { m->rebuildPullPlan(); }
    } replan{this};
    const uint32_t k = ci.kindIndex;
    auto ownFrames = [&](std::vector<float*>& frames) {
        for (uint32_t f = 0; f < framesPerBlock_; ++f) {
            const size_t i = static_cast<size_t>(k) * framesPerBlock_ + f;
            if (i < frames.size())
                std::memset(frames[i], 0, bins * sizeof(float));
        }
    };
    if (operation == 0) {
        const int32_t was = ci.connectionCount++;
        if (was == 0) {
            connectionChanged(0, channel, false);
        } else if (was == 1) {
            // The port becomes a fan-in port that sums into its own buffer.
            if (ci.kind == ChannelKind::sample && k < sampleInputs_.size()) {
                std::memset(sampleInputs_[k], 0, block * sizeof(float));
                sampleInputPointers_[k] = sampleInputs_[k];
            } else if (ci.kind == ChannelKind::magnitude) {
                ownFrames(magnitudeInputFrames_);
            } else if (ci.kind == ChannelKind::frequency) {
                ownFrames(frequencyInputFrames_);
            }
        }
        return;
    }
    if (ci.connectionCount < 1) {
        LOG_E << "disconnect?!?!?";
        ci.connectionCount = 0;
    } else if (--ci.connectionCount != 0) {
        return;
    }
    connectionChanged(0, channel, true);
    const float* silentBlock = dspInfo_ ? dspInfo_->silentBlock() : nullptr;
    const float* silentFrame = dspInfo_ ? dspInfo_->silentFrame() : nullptr;
    if (ci.kind == ChannelKind::sample && k < sampleInputs_.size()) {
        sampleInputPointers_[k] = silentBlock;
        std::memset(sampleInputs_[k], 0, block * sizeof(float));
    } else if (ci.kind == ChannelKind::magnitude || ci.kind == ChannelKind::frequency) {
        auto& pointers = ci.kind == ChannelKind::magnitude ? magnitudeInputPointers_ : frequencyInputPointers_;
        for (uint32_t f = 0; f < framesPerBlock_; ++f) {
            const size_t i = static_cast<size_t>(k) * framesPerBlock_ + f;
            if (i < pointers.size())
                pointers[i] = silentFrame;
        }
        ownFrames(ci.kind == ChannelKind::magnitude ? magnitudeInputFrames_ : frequencyInputFrames_);
    }
}

}  // namespace taviro
