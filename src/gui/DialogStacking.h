#pragma once
// Our windows stay above the host's. A main window lives inside an X window
// of the host, where no window manager sees it: a box, dialog or module
// window that GTK makes transient for it is transient for nothing the
// manager knows, and drops behind the host's window at the first click
// there (a modal box hidden that way leaves the editor frozen with nothing
// on screen). So every window of ours whose transient parent sits inside
// another client's window is made transient for that client's top-level
// instead (the toolkit gives a dialog without a parent the first of our
// top-levels). A button press on any of our
// windows while a modal dialog of ours is up brings the dialog back to the
// front; without one, the window pressed takes the keyboard focus (a host's
// own modal dialog keeps none of it).
// Dialogs are also made wide enough for the manager to show their titles
// whole. A box or dialog asked for without a window of its own belongs to
// the window a person last pressed a button or key in, not to whichever
// editor the toolkit thinks is active (inside a host it often knows none,
// and picks the first editor of the process). GUI thread.

#include <wx/gdicmn.h>

class wxWindow;

namespace taviro::gui {

// Installs the rules for the life of the process; later calls do nothing.
// Needs the toolkit running on X (elsewhere it does nothing).
void keepDialogsAboveHosts();

// The top-level window of another client (or, without a window manager,
// the child of the root) that holds the X window, when the window sits
// inside such a window; 0 for a window that is itself a top-level, is gone
// or sits in a top-level the manager has not marked as its own yet. X
// errors are trapped.
unsigned long hostTopLevelOf(unsigned long xWindow);

// Points the hints of the windows transient for this one (a GtkWindow of
// ours: an editor) at hostTop, the host's top-level that holds it now,
// where they point elsewhere. A host may move the window it handed to the
// editor into another top-level after the open (Qt makes a new one), and a
// window manager marks a top-level as its own only a moment after framing
// it: a window opened meanwhile is transient for one that is gone, or for
// the manager's frame.
void followHostTopLevel(void* gtkWindow, unsigned long hostTop);

// Where the top-level of ours that holds the window stands on the screen
// when it sits inside another client's window (an editor inside a host):
// the toolkit knows only its place inside that window. Empty for any
// other window. X errors are trapped.
wxRect screenRectInHost(wxWindow* window);

// The window a box or dialog asked for now belongs to: the top-level of
// ours pressed last (a press in a pop-up menu leaves the window the menu
// opened from), or, once that one is gone or hidden, the window it was
// opened over; null when there is neither.
wxWindow* askingWindow();

}  // namespace taviro::gui
