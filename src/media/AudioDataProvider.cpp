#include "media/AudioDataProvider.h"

#include "base/Log.h"

#include <algorithm>

namespace taviro {

AudioDataProvider::~AudioDataProvider()
{
    std::vector<AudioDataProviderListener*> listeners;
    {
        std::lock_guard<std::mutex> lock(listenersMutex_);
        listeners.swap(listeners_);
    }
    for (AudioDataProviderListener* l : listeners)
        l->providerDestroyed(this);
}

const PeaksModel* AudioDataProvider::getPeaksModel(uint32_t channel)
{
    std::lock_guard<std::mutex> lock(peaksMutex_);
    const float* data = getChannelData(channel);
    const uint32_t frames = data ? getFrameCount() : 0;
    auto it = peaks_.find(channel);
    if (it != peaks_.end()) {
        auto count = holders_.find(channel);
        if (count == holders_.end()) {
            LOG_E << "AudioDataProvider::getPeaksModel - cannot find refCount for: " << channel;
            count = holders_.emplace(channel, 0).first;
        }
        if (count->second > 0) {
            ++count->second;
            return it->second.get();
        }
        // An idle record is never refilled from missing data.
        if (!data) {
            LOG_E << "AudioDataProvider::getPeaksModel - no data for channel: " << channel;
            return nullptr;
        }
        if (!computePeakBlocks(*it->second, data, frames)) {
            *it->second = PeaksModel::forSamples(frames);
            computePeakBlocks(*it->second, data, frames);
        }
        count->second = 1;
        return it->second.get();
    }
    if (!data) {
        LOG_E << "AudioDataProvider::getPeaksModel - no data for channel: " << channel;
        return nullptr;
    }
    auto model = std::make_unique<PeaksModel>(PeaksModel::forSamples(frames));
    computePeakBlocks(*model, data, frames);
    holders_[channel] = 1;
    return (peaks_[channel] = std::move(model)).get();
}

void AudioDataProvider::releasePeaksModel(uint32_t channel)
{
    std::lock_guard<std::mutex> lock(peaksMutex_);
    auto count = holders_.find(channel);
    if (count == holders_.end()) {
        LOG_E << "AudioDataProvider::releasePeaksModel - invalid channel request: " << channel;
        return;
    }
    if (count->second > 0) {
        --count->second;
    } else {
        LOG_E << "AudioDataProvider::releasePeaksModel - ref count is below 0?!?";
        count->second = 0;
    }
}

int32_t AudioDataProvider::peaksModelHolders(uint32_t channel)
{
    std::lock_guard<std::mutex> lock(peaksMutex_);
    auto count = holders_.find(channel);
    return count == holders_.end() ? 0 : count->second;
}

void AudioDataProvider::addListener(AudioDataProviderListener* listener)
{
    std::lock_guard<std::mutex> lock(listenersMutex_);
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void AudioDataProvider::removeListener(AudioDataProviderListener* listener)
{
    std::lock_guard<std::mutex> lock(listenersMutex_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void AudioDataProvider::notifyDataChanging()
{
    std::vector<AudioDataProviderListener*> listeners;
    {
        std::lock_guard<std::mutex> lock(listenersMutex_);
        listeners = listeners_;
    }
    for (AudioDataProviderListener* l : listeners)
        l->providerDataChanging(this);
}

void AudioDataProvider::notifyDataChanged()
{
    std::vector<AudioDataProviderListener*> listeners;
    {
        std::lock_guard<std::mutex> lock(listenersMutex_);
        listeners = listeners_;
    }
    for (AudioDataProviderListener* l : listeners)
        l->providerDataChanged(this);
}

}  // namespace taviro
