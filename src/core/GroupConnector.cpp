#include "core/GroupConnector.h"

#include "core/DSPInfo.h"
#include "core/ModletGroup.h"

#include <cstring>

namespace taviro {

GroupConnector::GroupConnector(Side side, ModletGroup* group) : side_(side), group_(group)
{
    setTypeId("com.taviro.GroupConnector");
    setDeviceName("GroupConnector");
    setGUIType(2);
}

GroupConnector::~GroupConnector() = default;

bool GroupConnector::init(ModletContext* context, DSPInfo* dspInfo)
{
    setContext(context);
    dspInfo_ = dspInfo;
    return true;
}

size_t GroupConnector::handedSampleCount() const
{
    return handedSamples_ ? handedSamples_->size() : handedSampleVector_ ? handedSampleVector_->size() : 0;
}

const float* GroupConnector::handedSample(size_t i) const
{
    return handedSamples_ ? (*handedSamples_)[i] : (*handedSampleVector_)[i];
}

void GroupConnector::process()
{
    if (!handedOver_ && group_) {
        // An inner sink pulled this connector before the group ran in this
        // block: let the group evaluate its inputs and run now.
        group_->runCycle(getCurrentCycle(), true);
        if (group_->Modlet::isEnabled() && group_->getInputConnector())
            group_->handInputsToConnector(false);
        group_->process();
    }
    const DSPInfo* d = dspInfo_;
    if (!d)
        return;
    if (handedMIDI_) {
        // Most blocks bring no MIDI: an empty list costs a test, not a copy.
        for (size_t i = 0; i < midiOutputs_.size() && i < handedMIDI_->size(); ++i) {
            const std::vector<MIDIEvent>& src = (*handedMIDI_)[i];
            if (src.empty())
                midiOutputs_[i].clear();
            else
                midiOutputs_[i] = src;
        }
    }
    for (size_t i = 0, n = handedSampleCount(); i < sampleOutputs_.size() && i < n; ++i)
        if (const float* src = handedSample(i))
            std::memcpy(sampleOutputs_[i], src, d->blockBytes);
    auto frames = [&](const std::vector<const float*>* handed, std::vector<float*>& outs) {
        if (!handed)
            return;
        for (size_t i = 0; i < outs.size() && i < handed->size(); ++i)
            if (const float* src = (*handed)[i])
                std::memcpy(outs[i], src, d->binBytes);
    };
    frames(handedMagnitude_, magnitudeOutputs_);
    frames(handedFrequency_, frequencyOutputs_);
    handedOver_ = false;
}

bool GroupConnector::findsMIDIOnly()
{
    if (!sampleOutputs_.empty() || !magnitudeOutputs_.empty() || !frequencyOutputs_.empty())
        return false;
    midiOnlyPorts_ = portsGeneration();
    return true;
}

void GroupConnector::processSample()
{
    if (perSample_) {
        for (size_t i = 0; i < midiOutputs_.size(); ++i) {
            midiOutputs_[i].clear();
            if (handedMIDI_ && i < handedMIDI_->size())
                midiOutputs_[i].insert(midiOutputs_[i].end(), (*handedMIDI_)[i].begin(), (*handedMIDI_)[i].end());
        }
        if (handedSampleValues_)
            for (size_t i = 0; i < sampleOutputValues_.size() && i < handedSampleValues_->size(); ++i)
                sampleOutputValues_[i] = (*handedSampleValues_)[i];
        return;
    }
    for (size_t i = 0; i < midiOutputs_.size(); ++i) {
        midiOutputs_[i].clear();
        if (handedMIDI_ && i < handedMIDI_->size())
            for (const MIDIEvent& e : (*handedMIDI_)[i])
                if (e.sampleOffset == static_cast<int32_t>(sampleIndex_))
                    midiOutputs_[i].push_back(e);
    }
    for (size_t i = 0, n = handedSampleCount(); i < sampleOutputValues_.size() && i < n; ++i)
        if (const float* src = handedSample(i))
            sampleOutputValues_[i] = src[sampleIndex_];
    ++sampleIndex_;
}

void GroupConnector::resetSampleInputsForNextSample()
{
    for (ChannelInfo& in : inputChannels_)
        if (in.kind == ChannelKind::sample && in.connectionCount >= 2 && in.kindIndex < sampleInputValues_.size())
            sampleInputValues_[in.kindIndex] = 0.0f;
    for (auto& v : midiInputs_)
        v.clear();
}

}  // namespace taviro
