#include "gui/mainwindow/HostEditor.h"

#include "base/Log.h"
#include "gui/DialogStacking.h"
#include "gui/SystemClipboard.h"
#include "gui/Toolkit.h"
#include "gui/WindowPlacement.h"
#include "gui/hosted/PluginEditorFrame.h"
#include "gui/mainwindow/MainWindow.h"
#include "platform/hosttime/HostTime.h"

#include <wx/dialog.h>

#include "gui/GtkCompat.h"
#include "gui/XWindows.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

namespace taviro::gui {
namespace {

std::string hex(unsigned long id)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", id);
    return text;
}

// The size of a window of another client; false when it is gone (the X
// error is trapped, never fatal).
bool windowSize(Display* d, unsigned long window, int& width, int& height)
{
    GdkDisplay* display = gdk_display_get_default();
    gtk::trapPush(display);
    XWindowAttributes attributes{};
    const Status ok = XGetWindowAttributes(d, window, &attributes);
    const bool failed = gtk::trapPop(display) != 0 || ok == 0;
    if (failed)
        return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

void reparent(Display* d, unsigned long window, unsigned long parent)
{
    GdkDisplay* display = gdk_display_get_default();
    gtk::trapPush(display);
    XReparentWindow(d, window, parent, 0, 0);
    XSync(d, False);
    gtk::trapPopIgnored(display);
}

// A modal dialog over the editor would outlive it; true when one ran.
bool endModalDialogs()
{
    bool any = false;
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxDialog*>(w); dialog && dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
            any = true;
        }
    return any;
}

// The modal dialog of ours running innermost, if any.
wxDialog* runningModalDialog()
{
    wxDialog* running = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxDialog*>(w); dialog && dialog->IsModal() && dialog->IsShown())
            running = dialog;
    return running;
}

bool anyModalDialog()
{
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxDialog*>(w); dialog && dialog->IsModal())
            return true;
    return false;
}

// The X window of a top-level of ours; 0 before it has one.
unsigned long xWindowOfTop(wxWindow* w)
{
    GtkWidget* widget = w ? static_cast<GtkWidget*>(w->GetHandle()) : nullptr;
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    return window && gtk::isX11(window) ? gtk::xid(window) : 0;
}

// A host that fits its window around the editor's (Ardour's plug-in window
// does, a few pixels larger) answers each resize of the editor with a
// larger window at once: followed, both would grow without end. The
// answer's margin is the host's own. "At once" is half a second or the
// next few idle passes, whichever is longer: a loaded host idles only a
// few times a second, and the toolkit may take some of them to apply the
// resize the host answers.
bool answersOwnResize(int ownWidth, int ownHeight, double resizedAt, int passesSince, int width, int height,
                      double now)
{
    constexpr double answerSeconds = 0.5;
    constexpr int answerPasses = 10;
    constexpr int answerMargin = 16;
    return (now - resizedAt < answerSeconds || passesSince <= answerPasses) && width >= ownWidth &&
           height >= ownHeight && width - ownWidth <= answerMargin && height - ownHeight <= answerMargin;
}

// Whether the window is `ancestor` or lies inside it. The caller traps X
// errors.
bool xWithin(Display* d, Window w, Window ancestor)
{
    Window root = 0;
    for (int depth = 0; w != 0 && depth < 64; ++depth) {
        if (w == ancestor)
            return true;
        w = xParentOf(d, w, root);
        if (w == root)
            return false;
    }
    return false;
}

}  // namespace

HostEditors& hostEditors()
{
    static HostEditors editors;
    return editors;
}

EditorView* HostEditors::open(EditorModel* model, unsigned long parent, int width, int height,
                              const std::string& hostProduct)
{
    Display* d = toolkitXDisplay();
    if (!d) {
        LOG_E << "the editor needs the toolkit on an X display";
        return nullptr;
    }
    int parentWidth = 0, parentHeight = 0;
    if (parent == 0 || !windowSize(d, parent, parentWidth, parentHeight)) {
        LOG_E << "the host handed the editor no usable window (" << hex(parent) << ")";
        return nullptr;
    }
    width = std::max(width, 1);
    height = std::max(height, 1);
    // One main window per model, however often the host opens the editor.
    for (const Open& o : open_)
        if (o.model == model) {
            LOG_E << "viewWillMoveToWindow ALREADY A main window!?!!?";
            return o.window;
        }
    auto* window = new MainWindow(model, width, height, hostProduct);
    const unsigned long own = window->xWindow();
    if (own == 0) {
        LOG_E << "the main window has no X window";
        window->Destroy();
        return nullptr;
    }
    // When the host destroys its window under ours, GTK would destroy our
    // top-level widget behind the toolkit's back; the window is destroyed
    // by us only (at close). Until then nothing is drawn on the X windows
    // that went.
    if (GtkWidget* widget = window->GetHandle())
        g_signal_connect(widget, "destroy-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                             if (gtk_widget_get_mapped(w))
                                 gtk_widget_unmap(w);
                             return TRUE;
                         }),
                         nullptr);
    // A host's modal dialog around the editor (a wxWidgets host shows
    // effect editors in one) keeps no input from it.
    joinOwnWindowGroup(window);
    reparent(d, own, parent);
    window->SetSize(0, 0, width, height);
    window->Show(true);
    XSync(d, False);
    // The first idle fits the editor to the host window.
    open_.push_back({window, model, parent, 0, 0});
    open_.back().dialogs->parent = window;
    setHostedWindowsOpen(true);
    LOG_I << "editor " << hex(own) << " inside host window " << hex(parent) << ", " << width << "x" << height;
    return window;
}

void HostEditors::close(EditorView* view)
{
    auto it = std::find_if(open_.begin(), open_.end(), [&](const Open& o) { return o.window == view; });
    if (it == open_.end())
        return;
    MainWindow* window = it->window;
    const unsigned long parent = it->parent;
    std::unique_ptr<WindowEditDialogs> dialogs = std::move(it->dialogs);
    open_.erase(it);
    const bool modal = endModalDialogs();
    window->detach();
    // A host may destroy its window before closing the editor (or close the
    // plug-in without closing the editor): our X window went with it, and
    // the toolkit's requests on it fail. Those errors are ignored, never
    // fatal.
    XErrorsTolerated tolerated;
    Display* d = toolkitXDisplay();
    int width = 0, height = 0;
    const bool hostWindowGone = !d || !windowSize(d, parent, width, height);
    window->Hide();
    // Out of the host's window before it goes, so neither side destroys
    // the other's window.
    if (d && !hostWindowGone)
        if (const unsigned long own = window->xWindow())
            reparent(d, own, DefaultRootWindow(d));
    // A dialog that was running belongs to a handler still on the stack:
    // the window goes once its loop has unwound. Either way no event is
    // dispatched here: a host closes editors on its way out (or inside its
    // own event handling), and its loop must not run from inside that call.
    if (modal) {
        dying_.push_back(window);
        dyingDialogs_.push_back(std::move(dialogs));
    } else {
        destroyWithoutDispatch(window);
    }
    if (open_.empty() && dying_.empty())
        setHostedWindowsOpen(false);
}

void HostEditors::idle()
{
    // What is drawn or asked of our windows here may meet a host window
    // destroyed a moment ago.
    std::optional<XErrorsTolerated> tolerated;
    if (!open_.empty() || !dying_.empty())
        tolerated.emplace();
    if (!dying_.empty() && !anyModalDialog()) {
        for (MainWindow* window : dying_)
            destroyWithoutDispatch(window);
        dying_.clear();
        dyingDialogs_.clear();
        if (open_.empty())
            setHostedWindowsOpen(false);
    }
    idleFromHost();
    Display* d = toolkitXDisplay();
    if (!d)
        return;
    const double now = hostTimeSeconds();
    Window focus = None;
    int revert = 0;
    if (!open_.empty())
        XGetInputFocus(d, &focus, &revert);
    for (Open& o : open_) {
        // Undo, redo and play follow edits and transport changes made
        // elsewhere (the canvas, the host, the engine's queue).
        o.window->refreshState();
        o.window->statusStep(now);
        followHostTopLevelOf(o, now);
        keepKeysInEditor(o, focus);
        if (o.passesSinceResize < std::numeric_limits<int>::max())
            ++o.passesSinceResize;
        int width = 0, height = 0;
        if (!windowSize(d, o.parent, width, height))
            continue;
        if (width == o.width && height == o.height)
            continue;
        o.width = width;
        o.height = height;
        if (answersOwnResize(o.ownWidth, o.ownHeight, o.resizedAt, o.passesSinceResize, width, height, now)) {
            // Having taken the host window's size, the editor gives the
            // host's margin back, so the host window keeps the size it
            // had: Ardour restores its plug-in window with a session, and
            // the window came back the margin larger at every reopen.
            if (o.tookHostSize) {
                o.tookHostSize = false;
                o.ownWidth = std::max(1, 2 * o.ownWidth - width);
                o.ownHeight = std::max(1, 2 * o.ownHeight - height);
                o.window->SetSize(0, 0, o.ownWidth, o.ownHeight);
                o.resizedAt = now;
                o.passesSinceResize = 0;
            }
            continue;
        }
        o.window->SetSize(0, 0, width, height);
        o.ownWidth = width;
        o.ownHeight = height;
        o.resizedAt = now;
        o.passesSinceResize = 0;
        o.tookHostSize = true;
    }
}

EditDialogs* HostEditors::editDialogs(EditorView* view)
{
    for (Open& o : open_)
        if (o.window == view)
            return o.dialogs.get();
    return nullptr;
}

void HostEditors::followHostTopLevelOf(Open& o, double now)
{
    // A few requests to the server each time: looked at a few times a
    // second, which a person cannot tell from at once.
    constexpr double everySeconds = 0.2;
    if (now - o.hostTopSeenAt < everySeconds)
        return;
    o.hostTopSeenAt = now;
    const unsigned long top = hostTopLevelOf(o.window->xWindow());
    followHostTopLevel(o.window->GetHandle(), top);
    if (top != 0 && top != o.hostTop) {
        o.hostTop = top;
        placeAgainOver(o.window);
    }
}

void HostEditors::keepKeysInEditor(Open& o, unsigned long focus)
{
    // Looked at again only when the focus moved, or when the last look
    // waited for the manager to mark the host's top-level or for a modal
    // dialog of ours to end.
    if (focus == o.focusSeen && o.focusSettled)
        return;
    o.focusSeen = focus;
    o.focusSettled = false;
    Display* d = toolkitXDisplay();
    const unsigned long own = o.window->xWindow();
    // Ardour keeps the keys of its plug-in windows for its own shortcuts
    // unless the user hands them over there.
    if (!d || own == 0 || o.window->hostProduct() == "Ardour") {
        o.focusSettled = true;
        return;
    }
    const unsigned long top = hostTopLevelOf(own);
    // A top-level the manager has not marked yet is looked for again at the
    // next idle.
    if (top == 0)
        return;
    o.focusSettled = true;
    if (focus == None || focus == PointerRoot)
        return;
    GdkDisplay* display = gdk_display_get_default();
    gtk::trapPush(display);
    // Where the X server would hand the keys to the editor only while the
    // pointer is over it: the host's top-level, a window between it and
    // the editor, or the window a toolkit keeps its top-level's focus in
    // (input-only, or of a pixel: GTK's). A window of the host's that
    // shows something (another plug-in's editor) has the focus the host
    // gave it, and keeps it.
    bool take = false;
    if (!xWithin(d, focus, own) && xWithin(d, focus, top)) {
        XWindowAttributes a{};
        take = xWithin(d, own, focus) || (XGetWindowAttributes(d, focus, &a) &&
                                          (a.c_class == InputOnly || (a.width <= 1 && a.height <= 1)));
    }
    // A modal dialog of ours running over the editor takes the keys in its
    // place: the editor would take none of them while the dialog runs, and
    // the host's window none at all.
    wxDialog* dialog = take ? runningModalDialog() : nullptr;
    const unsigned long to = dialog ? xWindowOfTop(dialog) : own;
    if (take && to != 0) {
        if (dialog)
            XRaiseWindow(d, to);
        XSetInputFocus(d, to, RevertToParent, CurrentTime);
        XFlush(d);
        // Should the host move it back to its window (Qt does, a moment
        // after activating it), that is a move the next idle sees.
        o.focusSeen = to;
    }
    gtk::trapPopIgnored(display);
    if (take && !dialog)
        if (wxWindow* canvas = o.window->canvas())
            canvas->SetFocus();
}

Clipboard* HostEditors::clipboard() { return &systemClipboard(); }

PluginFrames* HostEditors::pluginFrames() { return &windowPluginFrames(); }

std::vector<MainWindow*> HostEditors::openWindows() const
{
    std::vector<MainWindow*> windows;
    for (const Open& o : open_)
        windows.push_back(o.window);
    return windows;
}

}  // namespace taviro::gui
