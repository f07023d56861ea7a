#pragma once
// Real pointer and key input through the XTest extension, for the tests
// that drive a display the host's windows are on.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace taviro::test {

// While it lives, an X request that meets a window gone meanwhile (another
// client's windows come and go while a test walks the tree) fails quietly
// instead of ending the test.
class QuietXErrors {
public:
    QuietXErrors() : previous_(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}
    ~QuietXErrors() { XSetErrorHandler(previous_); }
    QuietXErrors(const QuietXErrors&) = delete;
    QuietXErrors& operator=(const QuietXErrors&) = delete;

private:
    XErrorHandler previous_;
};

// Clicks at a point of the screen, after the pointer rested there `rest`
// (toolkits take a press that comes with the motion as a drag); `clicks`
// of them 60 ms apart, two making a double click.
inline void clickAt(Display* d, int x, int y, int clicks = 1,
                    std::chrono::milliseconds rest = std::chrono::milliseconds(100))
{
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XSync(d, False);
    std::this_thread::sleep_for(rest);
    for (int click = 0; click < clicks; ++click) {
        XTestFakeButtonEvent(d, 1, True, 0);
        XTestFakeButtonEvent(d, 1, False, 0);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
}

// A left-button drag from one point of the screen to another, in steps, as
// a hand moves (a window manager moves a window by its title bar so).
inline void dragFromTo(Display* d, int fromX, int fromY, int toX, int toY, int steps = 12)
{
    XTestFakeMotionEvent(d, -1, fromX, fromY, 0);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    XTestFakeButtonEvent(d, 1, True, 0);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    for (int step = 1; step <= steps; ++step) {
        XTestFakeMotionEvent(d, -1, fromX + (toX - fromX) * step / steps, fromY + (toY - fromY) * step / steps, 0);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
}

// A key, with a modifier held (NoSymbol for none).
inline void pressKey(Display* d, KeySym modifier, KeySym key)
{
    const KeyCode m = modifier == NoSymbol ? 0 : XKeysymToKeycode(d, modifier), k = XKeysymToKeycode(d, key);
    if (m)
        XTestFakeKeyEvent(d, m, True, 0);
    XTestFakeKeyEvent(d, k, True, 0);
    XTestFakeKeyEvent(d, k, False, 0);
    if (m)
        XTestFakeKeyEvent(d, m, False, 0);
    XSync(d, False);
}

// A key typed into `window`, a top-level window of the test's own, on a
// display other tests' windows come and go on: the X server is held while
// the input focus is given to the window and the key pressed, so no other
// client's window can take the focus, and the key, in between.
inline void typeKeyInto(Display* d, Window window, KeySym key)
{
    const KeyCode k = XKeysymToKeycode(d, key);
    XGrabServer(d);
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(d, k, True, 0);
    XTestFakeKeyEvent(d, k, False, 0);
    XUngrabServer(d);
    XSync(d, False);
}

}  // namespace taviro::test
