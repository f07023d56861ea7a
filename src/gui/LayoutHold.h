#pragma once
// The editor's windows read the instance's layout in their handlers (the
// ports a rebuild on another thread remakes, the modules a host's state
// replaces), so each event of theirs is handled holding it
// (EditHost::holdLayout). What the user does (keys, clicks, a drag, the
// wheel, menus and buttons) waits for another thread's change to end; what
// only looks (a paint, idle, the timers, the pointer moving over a window
// with no button down) is put off while another thread has the layout, as
// the instance's own idle passes are: an editor idle the host calls never
// waits for it.
//
// A hold is for a change, never for a person. A handler that runs a nested
// loop (a menu, a modal dialog, a drag and drop, a yield) lets every hold
// of the thread go for as long as the loop runs (LetLayoutGo: the modal
// dialogs' hook, the menus' and the drags' call sites), and takes them
// again after, waiting for another thread's change. Meanwhile host calls,
// the rebuild thread and automation go on, and each event inside the loop
// holds for itself; what the handler read before may be gone after, so it
// looks it up again (core/ModulesByName.h) before it changes anything.
//
// The windows of ours outside the main window (module windows, tool
// windows, dialogs) hold their instance's layout the same way for every
// handler the toolkit calls (the application's handler call, Toolkit.cpp),
// found through their parents up to the window that holds it
// (HoldsLayout). In a wxWidgets host the application object is the host's,
// and those handlers run without it: only the main window, the canvas and
// the drops and clipboard answers hold there. GUI thread only.
#include <mutex>
#include <type_traits>
#include <vector>

#include <wx/event.h>
#include <wx/window.h>

namespace taviro::gui {

using LayoutLock = std::unique_lock<std::recursive_mutex>;

// Whether handling the event only looks at the layout.
bool onlyLooks(const wxEvent& event);

// A window that holds an instance's layout for its own events and is the
// owner the windows it parents hold for theirs (the main window).
class HoldsLayout {
public:
    virtual ~HoldsLayout() = default;
    // As EditHost::holdLayout: with `wait`, once another thread's change is
    // over; without, owning nothing while another thread has the layout.
    virtual LayoutLock holdLayout(bool wait) = 0;
};

// The first window holding a layout among `window` and its parents; null
// where none does (a window of no editor).
HoldsLayout* layoutHolderOf(wxWindow* window);

class LayoutHold {
public:
    // `owner`: what holds the layout (an EditHost or an EditorModel), null
    // where there is none.
    template <class Owner>
        requires(!std::is_convertible_v<Owner*, wxWindow*>)
    LayoutHold(Owner* owner, const wxEvent& event) : LayoutHold(owner, !onlyLooks(event))
    {
    }
    // `wait`: for a change (a drop, a clipboard's answer); without, for a
    // look.
    template <class Owner>
        requires(!std::is_convertible_v<Owner*, wxWindow*>)
    LayoutHold(Owner* owner, bool wait) : lock_(owner ? owner->holdLayout(wait) : LayoutLock())
    {
        enlist();
    }
    // The layout the window and its parents reach (layoutHolderOf).
    LayoutHold(wxWindow* window, bool wait);
    ~LayoutHold();
    LayoutHold(const LayoutHold&) = delete;
    LayoutHold& operator=(const LayoutHold&) = delete;

    // False: another thread has the layout and the event is put off.
    bool held() const { return !lock_.mutex() || lock_.owns_lock(); }

private:
    friend class LetLayoutGo;
    void enlist();

    LayoutLock lock_;
    // The hold taken before this one on the thread, still alive.
    LayoutHold* below_ = nullptr;
};

// While it lives, no hold of the thread owns its layout: made right before
// a nested loop (a menu, a modal dialog, a drag and drop, a yield), gone
// right after it. The holds it let go are taken again at its end, oldest
// first, each waiting for another thread's change to end. Nests.
class LetLayoutGo {
public:
    LetLayoutGo();
    ~LetLayoutGo();
    LetLayoutGo(const LetLayoutGo&) = delete;
    LetLayoutGo& operator=(const LetLayoutGo&) = delete;

    // How many nested loops run now with the holds let go (tests).
    static int depth();

private:
    std::vector<LayoutHold*> released_;
};

}  // namespace taviro::gui
