#pragma once
// Where our top-level windows go on the screen. A window keeps its frame,
// decorations and all, inside the work area of the display it is on, and
// its client area at least as large as its contents need, whatever size it
// was saved with; new windows without a place of their own cascade from
// the screen's centre, so that one does not open over the other. GUI
// thread.
#include <wx/gdicmn.h>

#include <chrono>

class wxTopLevelWindow;

namespace taviro {

// Grows the client area to what the window's sizer needs (nothing without
// a sizer).
void holdSizerContent(wxTopLevelWindow* window);

// Moves the window, and shrinks it where the display is smaller, so that
// its frame lies inside the work area of the display it is mostly on (the
// first display when none). Best called once the window is shown: only
// then do the frame's decorations count.
void keepInsideDisplay(wxTopLevelWindow* window);

// A window just shown is framed and placed by the window manager over the
// next moments, its outer size growing by the decorations as they come:
// every move or resize of that time is the manager's, and the window is
// kept inside its display after each. The owner calls shown() when it
// shows the window and moved() from its move and size handlers.
class Placement {
public:
    explicit Placement(wxTopLevelWindow* window) : window_(window) {}
    void shown();
    void moved();
    // Whether the window is still being placed by the manager: a move
    // now is not the user's.
    bool settling() const { return std::chrono::steady_clock::now() <= until_; }

private:
    wxTopLevelWindow* window_;
    std::chrono::steady_clock::time_point until_{};
    bool pending_ = false;
};

// The top-left corner for a new window of that (outer) size: centred on
// the first display's work area, no higher than y = 50, and each call
// after the first 30 pixels further down and right, starting over after
// eight steps or where the window would leave the area.
wxPoint cascadePosition(const wxSize& size);

}  // namespace taviro
