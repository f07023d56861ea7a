#pragma once
// The toolkit's own connection to the X server and the walk up the window
// tree, for the code that looks past the toolkit at the X windows around
// ours (a host's window, the window manager's frames). GUI thread.
#include "gui/GtkCompat.h"

#include <X11/Xlib.h>

namespace taviro::gui {

// The toolkit's X display; null when it draws elsewhere or has none.
inline Display* toolkitXDisplay()
{
    GdkDisplay* display = gdk_display_get_default();
    return gtk::isX11(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

// The window's parent, with the root in root; 0 when the window is gone.
// The caller traps X errors.
inline Window xParentOf(Display* d, Window w, Window& root)
{
    Window parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count))
        return 0;
    if (children)
        XFree(children);
    return parent;
}

}  // namespace taviro::gui
