#pragma once
// A real left-button drag (XTest) on an X connection of its own, while the
// toolkit keeps running here: a drag and drop runs a loop of its own until
// the button goes up.
#include "GuiTestSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace taviro::test {

// Presses at `from`, moves to `to` in `steps` steps and releases there. Waits
// up to 10 s for the drag to end (and for `alsoDone`, where given), then
// lets the toolkit settle for `settlePasses`.
inline void pointerDrag(wxPoint from, wxPoint to, int steps = 16, int settlePasses = 10,
                        const std::function<bool()>& alsoDone = {})
{
    std::atomic<bool> done{false};
    std::thread pointer([&] {
        Display* d = XOpenDisplay(nullptr);
        if (!d) {
            done = true;
            return;
        }
        auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); };
        XTestFakeMotionEvent(d, -1, from.x, from.y, CurrentTime);
        XFlush(d);
        pause();
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XFlush(d);
        pause();
        for (int i = 1; i <= steps; ++i) {
            XTestFakeMotionEvent(d, -1, from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps,
                                 CurrentTime);
            XFlush(d);
            pause();
        }
        pause();
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XFlush(d);
        pause();
        XCloseDisplay(d);
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!done || (alsoDone && !alsoDone())) && std::chrono::steady_clock::now() < until)
        settle(1);
    pointer.join();
    settle(settlePasses);
}

}  // namespace taviro::test
