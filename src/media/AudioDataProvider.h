#pragma once
// A source of waveform samples for wave views (the in-memory audio file is
// one). Views join its listeners and are told when it goes away.
#include "media/PeaksModel.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace taviro {

class AudioDataProvider;

class AudioDataProviderListener {
public:
    virtual ~AudioDataProviderListener() = default;
    // The provider is being destroyed; forget it. Called from its destructor.
    virtual void providerDestroyed(AudioDataProvider* provider) = 0;
    // The samples are about to change: release what was read from them (the
    // frame count and the channel data may be different afterwards).
    virtual void providerDataChanging(AudioDataProvider*) {}
    // The samples changed: read the counts and the data again.
    virtual void providerDataChanged(AudioDataProvider*) {}
};

class AudioDataProvider {
public:
    AudioDataProvider() = default;
    // Tells every listener that the provider goes away.
    virtual ~AudioDataProvider();
    AudioDataProvider(const AudioDataProvider&) = delete;
    AudioDataProvider& operator=(const AudioDataProvider&) = delete;

    virtual uint32_t getFrameCount() = 0;
    virtual uint32_t getChannelCount() = 0;
    // The first sample of the channel; the caller keeps channel below the count.
    virtual float* getChannelData(uint32_t channel) = 0;

    // The peak record of a channel, shared by every view of this provider:
    // built on first use, counted once per call, refilled from the current
    // samples when asked for again after every holder released it. Null
    // (and nothing counted) for a channel without data. Not the audio
    // thread.
    const PeaksModel* getPeaksModel(uint32_t channel);
    // Drops one count; the record stays until the provider goes (or a
    // rebuild finds a new length).
    void releasePeaksModel(uint32_t channel);
    // The holders of a channel's record (tests and checks).
    int32_t peaksModelHolders(uint32_t channel);

    // GUI thread.
    void addListener(AudioDataProviderListener* listener);
    void removeListener(AudioDataProviderListener* listener);
    // Tells every listener, in list order, that the data is about to change
    // or has changed. Never on the audio thread.
    void notifyDataChanging();
    void notifyDataChanged();
    // Both, one after the other.
    void notifyDataReplaced()
    {
        notifyDataChanging();
        notifyDataChanged();
    }

private:
    std::mutex peaksMutex_;
    std::map<uint32_t, std::unique_ptr<PeaksModel>> peaks_;
    std::map<uint32_t, int32_t> holders_;
    std::mutex listenersMutex_;
    std::vector<AudioDataProviderListener*> listeners_;
};

}  // namespace taviro
