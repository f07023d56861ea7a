#pragma once
// Where our top-level windows go on the screen. A window keeps its frame,
// decorations and all, inside the work area of the display it is on, and
// its client area at least as large as its contents need, whatever size it
// was saved with; new windows without a place of their own open beside
// the editor they belong to, one below the other, covering no title bar.
// GUI thread.
#include <wx/gdicmn.h>
#include <wx/timer.h>

#include <chrono>

class wxTopLevelWindow;
class wxWindow;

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
// kept inside its display where the manager leaves it. The owner calls
// shown() when it shows the window and moved() from its move and size
// handlers.
//
// It also keeps the window's frame: the rectangle a window of ours saves is
// always its frame's, decorations and all, shown or hidden. A hidden
// frame's own size is its client's (the manager took the decorations away
// with the window), so a window closed and saved came back smaller by them
// at every reopen. The owner calls hiding() just before it hides the
// window and placed() when it gives the window a frame rectangle of its
// own (a stored one).
class Placement {
public:
    explicit Placement(wxTopLevelWindow* window);
    ~Placement();
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;
    void shown();
    void moved();
    void hiding();
    void placed(const wxRect& frame);
    // Whether the window is still being placed by the manager: a move
    // now is not the user's.
    bool settling() const { return std::chrono::steady_clock::now() <= until_; }
    // The frame as it stands while the window is shown; as it stood when
    // last shown (or was placed since) once hidden.
    wxRect frame() const;

private:
    friend void placeAgainOver(wxWindow* owner);
    static constexpr int kQuietMs = 150;
    void noteFrame();
    wxTopLevelWindow* window_;
    std::chrono::steady_clock::time_point until_{}, shownAt_{};
    bool pending_ = false;
    // Moved or sized once the manager had placed it: the user's place.
    bool movedByUser_ = false;
    wxTimer quiet_;
    wxRect frame_;
};

// Where a new window without a place of its own opens (the top-left
// corner of its frame): beside the frame of the window it belongs to
// (owner: the editor or any window inside it; null for none), right of it
// where the work area has room, else left of it, else over its far side
// below its tool bar; top-aligned with it, and further down, 30 pixels a
// step, until it covers no title bar on the screen (a later window thus
// cascades from the last). Once the room beside the owner is full it takes
// the free place nearest to there anywhere on the screen: off the owner
// first, then over the owner's canvas below its tool bar rather than over
// a title bar of ours. On a screen with no such place left, it goes where
// it covers the fewest title bars of ours, then of other programs'.
// Wherever it goes, it never stands on a shown window of ours (its corner
// within a cascade step of that one's) while any other place is left.
// Without an owner it starts at the work area's centre. The window is not
// shown yet: its decorations count as the tallest title bar the manager
// gives the others.
wxPoint newWindowPosition(wxTopLevelWindow* window, wxWindow* owner);

// Where a window with a place of its own (a saved one, or where a tool
// window stood) opens: there, unless its frame would cover a title bar of
// ours (the editor's included) or stand on a window of ours; then where a
// new window goes, as it does without one (`own` null).
wxPoint ownOrNewWindowPosition(wxTopLevelWindow* window, wxWindow* owner, const wxPoint* own);

// The host showed the window holding the editor `owner` (or moved the
// editor into another) after windows of ours opened with it: each shown a
// moment ago and not moved by the user since is raised above it, and each
// that covers a title bar of ours there (the host's window's included)
// takes the place a new window takes. Qtractor shows its window only once
// the editor is open, where the layout's windows had been placed beside an
// editor not on the screen yet.
void placeAgainOver(wxWindow* owner);

// Whether a shown window of ours other than this one has its frame's
// corner within a cascade step of that corner: a window opened there
// would hide the other's title bar (a copy's window, stored where its
// original's stands, takes a place of its own instead).
bool placeHeldByAnother(const wxTopLevelWindow* window, wxPoint corner);

// A window's stored size is its frame's (the client and the window
// manager's decorations), as it was saved from the shown window. The
// toolkit turns a frame size into a client size with the decorations it
// last saw on any window whose title bar has the same buttons, and a
// manager frames a window of a fixed size thinner than a resizable one (no
// resize handle): a module window opened after a hosted plug-in's frame
// came back that much taller at every reopen, and was saved so. The
// decorations of each kind of window (resizable or not, tool window or
// not) are noted when one is saved, and a window not shown yet takes its
// client size from those: saved and restored the same way, its client
// keeps its size. A shown window, or one of a kind not seen yet, is sized
// by the toolkit as before.
void noteFrameDecorations(const wxTopLevelWindow* window);
void setFrameSize(wxTopLevelWindow* window, int width, int height);

// Where the window's frame stands among the screen's top-level windows,
// the bottom-most 0; -1 when it is not on the screen.
int stackingRank(wxTopLevelWindow* window);

}  // namespace taviro
