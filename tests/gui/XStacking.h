#pragma once
// How the X server stacks the windows of the root: the tests that check a
// window stays above another read it from there.
#include <X11/Xlib.h>

namespace taviro::test {

// The child of the root that holds w: its frame under a window manager; 0
// when w is gone.
inline Window topLevelOf(Display* d, Window w)
{
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &n))
            return 0;
        if (children)
            XFree(children);
        if (parent == root)
            return w;
        w = parent;
    }
}

// Position of a child of the root in the stacking order, bottom first; -1
// when absent.
inline int stackingPosition(Display* d, Window top)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    int at = -1;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
        for (unsigned i = 0; i < n; ++i)
            if (children[i] == top)
                at = int(i);
    if (children)
        XFree(children);
    return at;
}

// Whether the window's frame is stacked above the other's.
inline bool stackedAbove(Display* d, Window w, Window other)
{
    return stackingPosition(d, topLevelOf(d, w)) > stackingPosition(d, topLevelOf(d, other));
}

}  // namespace taviro::test
