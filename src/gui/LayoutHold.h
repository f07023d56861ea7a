#pragma once
// The editor's windows read the instance's layout in their handlers (the
// ports a rebuild on another thread remakes, the modules a host's state
// replaces), so each event of theirs is handled holding it
// (EditHost::holdLayout). What the user does (keys, clicks, the wheel,
// menus and buttons) waits for another thread's change to end; what only
// looks (a paint, idle, the timers, the pointer moving over a window) is
// put off while another thread has the layout, as the instance's own idle
// passes are: an editor idle the host calls never waits for it. GUI
// thread.
#include <mutex>

#include <wx/event.h>

namespace taviro::gui {

// Whether handling the event only looks at the layout.
bool onlyLooks(const wxEvent& event);

class LayoutHold {
public:
    // `owner`: what holds the layout (an EditHost or an EditorModel), null
    // where there is none.
    template <class Owner>
    LayoutHold(Owner* owner, const wxEvent& event)
        : lock_(owner ? owner->holdLayout(!onlyLooks(event)) : std::unique_lock<std::recursive_mutex>())
    {
    }
    // False: another thread has the layout and the event is put off.
    bool held() const { return !lock_.mutex() || lock_.owns_lock(); }

private:
    std::unique_lock<std::recursive_mutex> lock_;
};

}  // namespace taviro::gui
