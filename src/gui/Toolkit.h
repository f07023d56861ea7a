#pragma once
// wxWidgets on GTK 3 inside a host that owns the main loop: started once,
// never cleaned up while the process lives (GTK cannot start twice), and
// pumped from the host's idle. GUI thread only.
#include "app/AppToolkit.h"

namespace taviro::gui {

// Starts the toolkit; false (with an "E:" line) when it cannot connect to a
// display. Later calls return the first answer.
bool startToolkit();
bool toolkitRunning();

// One pass over what is pending, without blocking: display events, posted
// toolkit events, idle handlers and deferred window deletions.
void pumpToolkit();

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
// Whether the pumps run tolerating X errors (set while editors are hosted).
void setHostedWindowsOpen(bool open);

// The application's view of the toolkit (message boxes, displays, idle).
AppToolkit& wxAppToolkit();

// Ends the toolkit at the end of a test program, so leak checks see only
// what the toolkit keeps for good. Never called inside a host.
void stopToolkitForTests();

}  // namespace taviro::gui
