#pragma once
// The process-wide pool of audio, MIDI and phase-vocoder files loaded into
// memory, shared by every instance with reference counts. GUI thread.
#include "core/base/Singleton.h"

#include <string>
#include <vector>

namespace taviro {

class MediaPoolUser {
public:
    virtual ~MediaPoolUser() = default;
    virtual void fileAdded(const std::string& path) = 0;
    virtual void fileRemoved(const std::string& path) = 0;
};

class MediaPool : public Singleton<MediaPool> {
public:
    // Loads the file (kind chosen by its extension); false when it cannot be
    // read (the pool logs why).
    bool load(const std::string& path);
    // Removes an entry nobody uses any more and tells every user.
    bool unload(const std::string& path);

    void addUser(MediaPoolUser* user);
    void removeUser(MediaPoolUser* user);

private:
    friend class Singleton<MediaPool>;
    MediaPool() = default;
    std::vector<MediaPoolUser*> users_;
};

}  // namespace taviro
