#pragma once
// Editor calls that a GTK 2 host makes from a thread of its own while its
// GTK main loop (which the window library joins) runs on another: the
// toolkit must be started and used only on the loop's thread, so those calls
// are handed to it. GLib is the host's, looked up in the process: no build
// links it. Any thread.
#include <chrono>
#include <functional>

namespace taviro {

// True only in a GTK 2 host whose main loop runs on another thread than the
// caller's: its default main context is held by another thread, or GTK's
// main loop runs while the caller is not the process's main thread (where
// GTK 2 hosts run it), between two of its passes. False in every other
// host, and when nothing runs the loop.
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
