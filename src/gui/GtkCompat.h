#pragma once
// The few GDK calls whose form differs between GTK 3 and GTK 2: the window
// library is also built on GTK 2, for hosts that hold GTK 2 already.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace taviro::gtk {

#if GTK_CHECK_VERSION(3, 0, 0)
inline bool isX11(GdkDisplay* d) { return d && GDK_IS_X11_DISPLAY(d); }
inline bool isX11(GdkWindow* w) { return w && GDK_IS_X11_WINDOW(w); }
inline void trapPush(GdkDisplay* d) { gdk_x11_display_error_trap_push(d); }
inline int trapPop(GdkDisplay* d) { return gdk_x11_display_error_trap_pop(d); }
inline void trapPopIgnored(GdkDisplay* d) { gdk_x11_display_error_trap_pop_ignored(d); }
inline void queueAllocate(GtkWidget* w) { gtk_widget_queue_allocate(w); }
inline void releaseCursor(GdkCursor* c) { g_object_unref(c); }
inline unsigned long xid(GdkWindow* w) { return gdk_x11_window_get_xid(w); }
// A size request is a floor in GTK 3.
inline void raiseMinimumWidth(GtkWidget* w, int width)
{
    int requestedWidth = -1, requestedHeight = -1;
    gtk_widget_get_size_request(w, &requestedWidth, &requestedHeight);
    if (requestedWidth < width)
        gtk_widget_set_size_request(w, width, requestedHeight);
}
#else
// GTK 2 draws on X11 only; its error trap is the default display's.
inline bool isX11(GdkDisplay* d) { return d != nullptr; }
inline bool isX11(GdkWindow* w) { return w != nullptr; }
inline void trapPush(GdkDisplay*) { gdk_error_trap_push(); }
inline int trapPop(GdkDisplay*) { return gdk_error_trap_pop(); }
inline void trapPopIgnored(GdkDisplay*) { (void)gdk_error_trap_pop(); }
inline void queueAllocate(GtkWidget* w) { gtk_widget_queue_resize(w); }
inline void releaseCursor(GdkCursor* c) { gdk_cursor_unref(c); }
inline unsigned long xid(GdkWindow* w) { return GDK_WINDOW_XID(w); }
// GTK 2 takes a size request as the widget's width, not a floor: one
// narrower than what its content asks for would cut the content (a message
// box's text), so it is made only where the content is narrower still.
inline void raiseMinimumWidth(GtkWidget* w, int width)
{
    int requestedWidth = -1, requestedHeight = -1;
    gtk_widget_get_size_request(w, &requestedWidth, &requestedHeight);
    if (requestedWidth >= width)
        return;
    gtk_widget_set_size_request(w, -1, requestedHeight);
    GtkRequisition content{};
    gtk_widget_size_request(w, &content);
    gtk_widget_set_size_request(w, content.width < width ? width : requestedWidth, requestedHeight);
}
#endif

}  // namespace taviro::gtk
