#pragma once
// The least the OSC server needs of the main dispatch queue that the
// plug-in shell owns: a place to post media-pool requests that the GUI
// thread carries out at idle. The queue installs itself here when it is
// created and removes itself when it is destroyed.
#include <cstdint>

namespace taviro {

struct MainDispatchEvent {
    enum Kind : int32_t { loadMediaFile = 0, unloadMediaFile = 1 };
    int32_t kind = loadMediaFile;
    char path[2048] = {};
};

class MainDispatchTarget {
public:
    virtual ~MainDispatchTarget() = default;
    // Copies the record; any thread, never waits for the GUI thread.
    virtual void post(const MainDispatchEvent& event) = 0;
};

namespace services {
void setMainDispatchTarget(MainDispatchTarget* target);
MainDispatchTarget* mainDispatchTarget();
}  // namespace services

}  // namespace taviro
