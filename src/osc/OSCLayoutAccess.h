#pragma once
// The OSC client as the layout reader and writer see it: its target
// servers and the modules exported to them. Every call reaches the
// process-wide client, created on first use (a layout that names a server
// finds the servers the settings hold); after shutdown released the client
// the calls find no servers and add none. GUI thread.
namespace taviro {

class OSCClientAccess;

OSCClientAccess& oscLayoutAccess();
// Installs the view for the layout services unless another one is there;
// uninstalling removes only this one.
void installOSCLayoutAccess();
void uninstallOSCLayoutAccess();

}  // namespace taviro
