#pragma once
// The process-wide queue through which other threads (the OSC receive
// thread) ask for media pool work, which only the GUI thread may do. Posts
// copy a fixed-size record; the GUI idle pass drains the queue in order.
#include "core/Clock.h"
#include "core/base/Mutex.h"
#include "core/base/Singleton.h"

#include <cstdint>
#include <deque>
#include <string_view>

namespace taviro {

struct MainDispatchEvent {
    enum Kind : int32_t { loadMedia = 0, unloadMedia = 1 };
    int32_t kind = loadMedia;
    char path[2048] = {};
    // Zeroes the path and copies at most 2047 characters.
    void setPath(std::string_view text);
};

class MainDispatchQueue : public Singleton<MainDispatchQueue>, public GuiIdleListener {
public:
    // Any thread.
    void post(const MainDispatchEvent& event);
    // GUI thread; a nested call returns at once.
    void onGuiIdle(double elapsedMs) override;
    size_t pendingCount();

private:
    friend class Singleton<MainDispatchQueue>;
    MainDispatchQueue() = default;
    ~MainDispatchQueue() override;

    bool inDispatch_ = false;
    std::deque<MainDispatchEvent> pending_;
    std::deque<MainDispatchEvent> incoming_;
    MutexOLD queueMutex_{"MDQAddQ"};
};

}  // namespace taviro
