#pragma once
// What module plug-ins need of the media pool: the audio files it holds
// (short names in the pool's order, samples in memory), references that
// keep a file loaded, and news of audio files loaded and unloaded. The
// media subsystem installs its binding at start-up; without one, audio
// file choices offer only "None". GUI thread.
#include <cstdint>
#include <string>
#include <vector>

namespace taviro {

struct PlugAudioFile {
    std::string path;
    uint32_t channelCount = 0;
    uint64_t frameCount = 0;
    uint64_t sampleRate = 0;
    std::vector<float*> channels;  // owned by the pool, one per channel
};

class PlugMediaUser {
public:
    virtual ~PlugMediaUser() = default;
    virtual void audioFileAdded(const std::string& path, const std::string& shortName) = 0;
    virtual void audioFileRemoved(const std::string& path, const std::string& shortName) = 0;
};

class PlugMediaSource {
public:
    virtual ~PlugMediaSource() = default;
    // Appends the short names of the pool's audio files, in the pool's order.
    virtual void getAudioFileShortNames(std::vector<std::string>& out) = 0;
    // The audio file of a short name; false when the pool holds none.
    virtual bool findAudioFile(const std::string& shortName, PlugAudioFile& out) = 0;
    virtual void addRef(const std::string& path) = 0;
    virtual void removeRef(const std::string& path) = 0;
    // Users of audio files (added once, however often asked).
    virtual void addAudioUser(PlugMediaUser* user) = 0;
    virtual void removeAudioUser(PlugMediaUser* user) = 0;
};

// Installs (or, with null, removes) the media pool binding.
void setPlugMediaSource(PlugMediaSource* source);
PlugMediaSource* plugMediaSource();

}  // namespace taviro
