#pragma once
// Editor calls that a host makes from a thread of its own (Ardour's plug-in
// thread) while its main loop (which the window library joins) runs on
// another: the toolkit must be started and used only on the loop's thread,
// so those calls are handed to it. GLib, GTK and Qt are the host's, looked
// up in the process: no build links them. Any thread.
#include <chrono>
#include <functional>

namespace taviro {

// Whether a toolkit of the host's runs GLib's default main context in this
// process: GTK (2 or 3) started on a display, or a Qt application on its
// GLib dispatcher. A wxWidgets host is a GTK one. Asked before our own
// toolkit starts: ours opens a display too. Any thread.
bool hostToolkitRuns();

// Whether the caller is the process's main thread, the one the hosts'
// toolkits run their loops on. Any thread.
bool onProcessMainThread();

// True where the host's loop runs on another thread than the caller's: its
// default main context is held by another thread, or a toolkit of the
// host's runs (its loop on the main thread) and the caller is not the main
// thread. The latter holds before the loop's first pass too, while a host
// still loads its project. False when nothing runs the loop.
bool hostLoopElsewhere();

// Runs call on the thread of the host's loop and waits for it at most limit.
// False when it could not be handed over or did not start in time: then it
// never runs. A call that has started is waited for until it ends (it runs
// on the loop's thread and waits for no other).
bool runOnHostLoop(std::function<void()> call, std::chrono::milliseconds limit);

// Hands call to the host's loop and returns at once; false when GLib is not
// in the process (the call is dropped).
bool postToHostLoop(std::function<void()> call);

// Moves our windows (class "Modlet") inside a host's window to the root
// window, unmapped, through a connection of this thread's own: a host that
// destroys its window right after the editor's close would otherwise take
// ours with it while the loop's thread still holds it. False when Xlib is
// not in the process.
bool takeWindowsOutOf(unsigned long hostWindow);

}  // namespace taviro
