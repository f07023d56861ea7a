#pragma once
// wxWidgets on GTK inside a host that owns the main loop: started once,
// never cleaned up while the process lives (GTK cannot start twice). No call
// a host makes into the plug-in runs the host's event loop: where a toolkit
// of the host's runs (GTK 2 or GTK 3, Qt on GLib, wxWidgets; seen when ours
// starts, before the host's loop made a pass) or a loop of the host's passes
// over GLib's default main context, the host's loop serves our windows and
// our own queues, and only where nobody does is the context iterated, from
// the host's idle on the toolkit's thread. In a wxWidgets host the toolkit
// joins the host's application object instead of replacing it. GUI thread
// only.
#include "app/AppToolkit.h"

class wxConfigBase;
class wxWindow;

namespace taviro::gui {

// Starts the toolkit; false (with an "E:" line) when it cannot connect to a
// display. Later calls return the first answer.
bool startToolkit();
bool toolkitRunning();

// One pass over everything pending, the default main context included
// (display events, redraws, timers, idle handlers, deferred window
// deletions), without blocking. For programs that own the loop (the tests);
// never from a call a host makes.
void pumpToolkit();

// The host's idle. Where nobody else runs the default main context: one
// pass over it, then the toolkit's posted events, idle handlers and
// deferred deletions. Where the host's loop serves it, nothing of anyone's
// is dispatched here: the toolkit's idle source, which the host's loop
// runs after this call, does that work. Does nothing off the toolkit's
// thread and inside a pass of its own.
void idleFromHost();

// Destroys a top-level window without dispatching anyone's events: deleted
// at once, or at the next idle when an event is being handled (whose
// handler may be the window's).
void destroyWithoutDispatch(wxWindow* window);

// Our top-level windows form a window group of their own, so that a host's
// modal dialog (holding the grab of GTK's default group) does not take
// their input; dialogs over them join it. Windows are added as they are
// realized; this adds one that exists already.
void joinOwnWindowGroup(wxWindow* window);
// Whether a GTK window (a GtkWindow*) is in that group: one of ours, not a
// host's.
bool inOwnWindowGroup(void* gtkWindow);

// The configuration our windows keep their history in: the application's
// own where the application is ours, a file of ours in a wxWidgets host.
wxConfigBase* windowsConfig();

// While an editor sits inside a host's window, the host may destroy that
// window (and ours inside it) at any moment, and requests already sent on
// our windows then fail. Between enter and leave, X errors raised by the
// toolkit's requests are logged and ignored instead of ending the host
// process. Nests.
class XErrorsTolerated {
public:
    XErrorsTolerated();
    ~XErrorsTolerated();
    XErrorsTolerated(const XErrorsTolerated&) = delete;
    XErrorsTolerated& operator=(const XErrorsTolerated&) = delete;

private:
    void* display_ = nullptr;
};
// Set while editors are hosted: X errors are tolerated all that time, in
// the host's own loop passes as in our pumps.
// In a wxWidgets host our assertion filter sits in front of the host's
// handler while editors are hosted, and the host's comes back after.
void setHostedWindowsOpen(bool open);

// The application's view of the toolkit (message boxes, displays, idle).
AppToolkit& wxAppToolkit();

// Ends the toolkit at the end of a test program, so leak checks see only
// what the toolkit keeps for good. Never called inside a host.
void stopToolkitForTests();

}  // namespace taviro::gui
