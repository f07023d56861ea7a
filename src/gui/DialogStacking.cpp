#include "gui/DialogStacking.h"

#include "gui/GtkCompat.h"
#include "gui/Toolkit.h"
#include "gui/XWindows.h"

#include <wx/toplevel.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <initializer_list>
#include <string>

namespace taviro::gui {
namespace {

// A window manager marks the client windows it manages with WM_STATE.
bool managed(Display* d, Window w, Atom wmState)
{
    if (wmState == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(d, w, wmState, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                                          &data);
    if (data)
        XFree(data);
    return status == Success && type != None;
}

// A window manager of today owns the screen's WM_S selection.
bool managerRuns(Display* d)
{
    const std::string name = "WM_S" + std::to_string(DefaultScreen(d));
    return XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != None;
}

unsigned long hostTopLevelNoTrap(Display* d, Window w)
{
    const Atom wmState = XInternAtom(d, "WM_STATE", True);
    if (managed(d, w, wmState))
        return 0;
    Window root = 0;
    Window current = xParentOf(d, w, root);
    if (current == 0 || current == root)
        return 0;
    for (;;) {
        if (managed(d, current, wmState))
            return current;
        const Window parent = xParentOf(d, current, root);
        if (parent == 0)
            return 0;
        // No manager on the way up: the child of the root stands for it.
        // With one, the top-level is not marked yet (a manager marks it a
        // moment after framing it) and that child is the manager's frame.
        if (parent == root)
            return managerRuns(d) ? 0 : current;
        current = parent;
    }
}

unsigned long xidOf(GtkWidget* widget)
{
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    return window && gtk::isX11(window) ? gtk::xid(window) : 0;
}

bool isDialog(GtkWindow* w)
{
    return gtk_window_get_modal(w) || gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_DIALOG;
}

// Points the window's transient hint past a parent inside a host window.
void adopt(GtkWindow* window)
{
    Display* d = toolkitXDisplay();
    const unsigned long own = xidOf(GTK_WIDGET(window));
    if (!d || own == 0 || gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL)
        return;
    // Only windows with a parent: in a host that runs the same GTK, windows
    // without one may be the host's own.
    GtkWindow* parent = gtk_window_get_transient_for(window);
    const unsigned long parentWindow = parent ? xidOf(GTK_WIDGET(parent)) : 0;
    const unsigned long host = parentWindow ? hostTopLevelOf(parentWindow) : 0;
    if (host == 0)
        return;
    GdkDisplay* display = gdk_display_get_default();
    gtk::trapPush(display);
    XSetTransientForHint(d, own, host);
    XFlush(d);
    gtk::trapPopIgnored(display);
}

// A box sized to its text alone leaves the window manager too little room
// for its title ("Taviro M... t Plugin"): a dialog is made at least as wide
// as its title in a bold face, and the frame's buttons beside it.
void roomForTitle(GtkWindow* window)
{
    const gchar* title = gtk_window_get_title(window);
    if (!title || !*title || !isDialog(window))
        return;
    PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(window), title);
    PangoFontDescription* bold = pango_font_description_copy(pango_context_get_font_description(pango_layout_get_context(layout)));
    pango_font_description_set_weight(bold, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, bold);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    pango_font_description_free(bold);
    g_object_unref(layout);
    constexpr int frameButtons = 110;
    gtk::raiseMinimumWidth(GTK_WIDGET(window), width + frameButtons);
}

// Realize sets GTK's own hint, map shows the window after a late
// gtk_window_set_transient_for (as a modal run makes): both end here, after
// GTK's handler.
gboolean onRealizeOrMap(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer)
{
    if (count == 0)
        return TRUE;
    GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!object || !GTK_IS_WINDOW(object))
        return TRUE;
    auto* window = GTK_WINDOW(object);
    if (hint && hint->signal_id == g_signal_lookup("realize", GTK_TYPE_WIDGET))
        roomForTitle(window);
    adopt(window);
    return TRUE;
}

// A window of ours, forgotten when GTK frees it.
class WeakWindow {
public:
    GtkWindow* get() const { return window_; }
    void set(GtkWindow* window)
    {
        if (window == window_)
            return;
        if (window_)
            g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
        window_ = window;
        if (window_)
            g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    }

private:
    GtkWindow* window_ = nullptr;
};

// The window pressed last, and the one it was opened over (itself unless
// it is a dialog). Kept for the life of the process, as the toolkit is.
WeakWindow pressed, pressedOwner;

// A press of a button or key in a window of ours: that window is where the
// next box belongs. A pop-up (a menu, a choice's list) is not: the window
// it opened from was pressed to open it.
void notePress(GdkEvent* event)
{
    GdkWindow* at = event ? event->any.window : nullptr;
    if (!at)
        return;
    gpointer owner = nullptr;
    gdk_window_get_user_data(gdk_window_get_toplevel(at), &owner);
    if (!owner || !GTK_IS_WINDOW(owner))
        return;
    auto* window = GTK_WINDOW(owner);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP || !inOwnWindowGroup(window))
        return;
    GtkWindow* over = window;
    for (int depth = 0; over && isDialog(over) && depth < 8; ++depth)
        over = gtk_window_get_transient_for(over);
    pressed.set(window);
    pressedOwner.set(over);
}

gboolean onKeyPress(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count >= 2)
        if (auto* event = static_cast<GdkEvent*>(g_value_get_boxed(&values[1])); event && event->type == GDK_KEY_PRESS)
            notePress(event);
    return TRUE;
}

// The modal dialog shown over the windows of the group, if any: a host's
// modal dialog (in the default group) holds nothing of ours.
GtkWindow* shownModalWindow(GtkWindowGroup* group)
{
    GtkWindow* modal = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* i = windows; i; i = i->next) {
        auto* w = static_cast<GtkWindow*>(i->data);
        if (gtk_window_get_modal(w) && gtk_widget_get_mapped(GTK_WIDGET(w)) && gtk_window_get_group(w) == group)
            modal = w;
    }
    g_list_free(windows);
    return modal;
}

// A press on a window of ours: while a modal dialog of ours runs, GTK hands
// the press to the dialog, and the press brings the dialog to the front.
// Otherwise the window pressed takes the keyboard focus where it lacks it:
// a host may keep the focus on a window of its own (its effect dialog) or
// run without a manager that moves it.
gboolean onButtonPress(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count < 2)
        return TRUE;
    auto* event = static_cast<GdkEvent*>(g_value_get_boxed(&values[1]));
    if (!event || event->type != GDK_BUTTON_PRESS || !event->button.window)
        return TRUE;
    GdkWindow* pressed = gdk_window_get_toplevel(event->button.window);
    gpointer owner = nullptr;
    gdk_window_get_user_data(pressed, &owner);
    if (!owner || !GTK_IS_WINDOW(owner))
        return TRUE;
    auto* window = GTK_WINDOW(owner);
    // A pop-up (the list of a choice in the dialog) stays where it is.
    if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP || !inOwnWindowGroup(window))
        return TRUE;
    // The hook runs for every widget the press passes on its way up.
    static guint32 lastTime = 0;
    static GtkWindow* lastWindow = nullptr;
    if (event->button.time == lastTime && window == lastWindow)
        return TRUE;
    lastTime = event->button.time;
    lastWindow = window;
    notePress(event);
    if (GtkWindow* modal = shownModalWindow(gtk_window_get_group(window))) {
        if (modal != window)
            gtk_window_present_with_time(modal, event->button.time);
        return TRUE;
    }
    // The editor inside a host's window gets the keys as the host hands
    // them on.
    if (gtk_window_has_toplevel_focus(window) || !gtk::isX11(pressed) || hostTopLevelOf(gtk::xid(pressed)) != 0)
        return TRUE;
    gtk_window_present_with_time(window, event->button.time);
    return TRUE;
}

}  // namespace

unsigned long hostTopLevelOf(unsigned long xWindow)
{
    Display* d = toolkitXDisplay();
    if (!d || xWindow == 0)
        return 0;
    GdkDisplay* display = gdk_display_get_default();
    gtk::trapPush(display);
    const unsigned long host = hostTopLevelNoTrap(d, xWindow);
    return gtk::trapPop(display) == 0 ? host : 0;
}

void followHostTopLevel(void* gtkWindow, unsigned long hostTop)
{
    Display* d = toolkitXDisplay();
    if (!gtkWindow || !d || hostTop == 0)
        return;
    GdkDisplay* display = gdk_display_get_default();
    gtk::trapPush(display);
    GList* windows = gtk_window_list_toplevels();
    for (GList* i = windows; i; i = i->next) {
        auto* w = static_cast<GtkWindow*>(i->data);
        const unsigned long own = xidOf(GTK_WIDGET(w));
        if (own == 0 || gtk_window_get_transient_for(w) != gtkWindow ||
            gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL)
            continue;
        Window now = 0;
        if (!XGetTransientForHint(d, own, &now) || now != hostTop)
            XSetTransientForHint(d, own, hostTop);
    }
    g_list_free(windows);
    XFlush(d);
    gtk::trapPopIgnored(display);
}

wxRect screenRectInHost(wxWindow* window)
{
    Display* d = toolkitXDisplay();
    wxWindow* top = window ? wxGetTopLevelParent(window) : nullptr;
    const unsigned long own = top ? xidOf(static_cast<GtkWidget*>(top->GetHandle())) : 0;
    if (!d || own == 0 || hostTopLevelOf(own) == 0)
        return wxRect();
    GdkDisplay* display = gdk_display_get_default();
    gtk::trapPush(display);
    XWindowAttributes a{};
    int x = 0, y = 0;
    Window child = 0;
    const bool known =
        XGetWindowAttributes(d, own, &a) && XTranslateCoordinates(d, own, a.root, 0, 0, &x, &y, &child);
    gtk::trapPopIgnored(display);
    return known ? wxRect(x, y, a.width, a.height) : wxRect();
}

wxWindow* askingWindow()
{
    for (GtkWindow* w : {pressed.get(), pressedOwner.get()}) {
        if (!w || !gtk_widget_get_mapped(GTK_WIDGET(w)))
            continue;
        for (wxWindow* top : wxTopLevelWindows)
            if (top->GetHandle() == GTK_WIDGET(w) && !top->IsBeingDeleted())
                return top;
    }
    return nullptr;
}

void keepDialogsAboveHosts()
{
    static bool installed = false;
    if (installed || !toolkitXDisplay())
        return;
    installed = true;
    // The hooks need the classes that own the signals.
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WINDOW));
    for (const char* name : {"realize", "map"})
        g_signal_add_emission_hook(g_signal_lookup(name, GTK_TYPE_WIDGET), 0, &onRealizeOrMap, nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("button-press-event", GTK_TYPE_WIDGET), 0, &onButtonPress, nullptr,
                               nullptr);
    g_signal_add_emission_hook(g_signal_lookup("key-press-event", GTK_TYPE_WIDGET), 0, &onKeyPress, nullptr, nullptr);
}

}  // namespace taviro::gui
