#include "gui/WindowPlacement.h"

#include <wx/display.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

#include "gui/DialogStacking.h"
#include "gui/GtkCompat.h"
#include "gui/XWindows.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

namespace taviro {
namespace {

// A cascade's step down (and across) from one new window to the next.
constexpr int cascadeStep = 30;

wxRect workArea(const wxTopLevelWindow* window)
{
    if (wxDisplay::GetCount() == 0)
        return wxRect();
    int index = window ? wxDisplay::GetFromWindow(window) : wxNOT_FOUND;
    if (index == wxNOT_FOUND)
        index = 0;
    return wxDisplay(static_cast<unsigned>(index)).GetClientArea();
}

}  // namespace

void holdSizerContent(wxTopLevelWindow* window)
{
    wxSizer* sizer = window ? window->GetSizer() : nullptr;
    if (!sizer)
        return;
    const wxSize need = sizer->ComputeFittingClientSize(window), have = window->GetClientSize();
    if (have.x < need.x || have.y < need.y)
        window->SetClientSize(std::max(have.x, need.x), std::max(have.y, need.y));
}

void keepInsideDisplay(wxTopLevelWindow* window)
{
    if (!window || window->IsMaximized() || window->IsFullScreen())
        return;
    const wxRect area = workArea(window);
    if (area.IsEmpty())
        return;
    const wxRect frame = window->GetRect();
    wxRect fitted = frame;
    fitted.width = std::min(frame.width, area.width);
    fitted.height = std::min(frame.height, area.height);
    fitted.x = std::clamp(frame.x, area.x, area.x + area.width - fitted.width);
    fitted.y = std::clamp(frame.y, area.y, area.y + area.height - fitted.height);
    if (fitted.GetSize() != frame.GetSize())
        window->SetSize(fitted);
    else if (fitted.GetPosition() != frame.GetPosition())
        window->Move(fitted.GetPosition());
}

namespace {

// Every Placement alive, in the order the windows were made. GUI thread.
std::vector<Placement*>& placements()
{
    static std::vector<Placement*> all;
    return all;
}

}  // namespace

Placement::Placement(wxTopLevelWindow* window) : window_(window)
{
    quiet_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { keepInsideDisplay(window_); });
    placements().push_back(this);
}

Placement::~Placement()
{
    std::vector<Placement*>& all = placements();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void Placement::shown()
{
    shownAt_ = std::chrono::steady_clock::now();
    until_ = shownAt_ + std::chrono::seconds(1);
    movedByUser_ = false;
    moved();
}

void Placement::moved()
{
    noteFrame();
    if (std::chrono::steady_clock::now() > until_) {
        if (window_->IsShown())
            movedByUser_ = true;
        return;
    }
    // The manager frames a window in steps, the first of them wherever it
    // likes (its corner, before the decorations): a move made at such a
    // step would override the place it then gives. Only where the window
    // stands once the moves have stopped is kept inside.
    quiet_.StartOnce(kQuietMs);
    if (pending_)
        return;
    // After the pending events: the handler's own size is not final yet.
    pending_ = true;
    window_->CallAfter([this] {
        pending_ = false;
        holdSizerContent(window_);
    });
}

void Placement::hiding() { noteFrame(); }

void Placement::placed(const wxRect& frame)
{
    if (frame.width > 0 && frame.height > 0)
        frame_ = frame;
}

void Placement::noteFrame()
{
    // Maximised, full screen or iconised, the frame is not the one the
    // window comes back to.
    if (!window_->IsShown() || window_->IsMaximized() || window_->IsFullScreen() || window_->IsIconized())
        return;
    const wxRect r = window_->GetRect();
    if (r.width > 0 && r.height > 0)
        frame_ = r;
}

wxRect Placement::frame() const
{
    if (window_->IsShown() || frame_.IsEmpty())
        return window_->GetRect();
    return frame_;
}

namespace {

// A window on the screen as the window manager frames it: the frame and its
// title bar (the strip above the client; empty without a manager).
struct ScreenFrame {
    wxRect frame, titleBar;
    // What the manager adds beside and below the client.
    int sides = 0, bottom = 0;
    // A window of ours, or the host's window holding the editor.
    bool ours = false;
    // What a window must leave in view besides the title bar: the owner's
    // tool bar below it (a window over the owner stands below both).
    wxRect keepClear;
    const wxRect& strip() const { return keepClear.IsEmpty() ? titleBar : keepClear; }
};

// Where a window without a manager's title bar has its own: the top rows,
// which the next window leaves free.
wxRect topStrip(const wxRect& frame) { return wxRect(frame.x, frame.y, frame.width, std::min(frame.height, 24)); }

bool xRect(Display* d, Window w, wxRect& r)
{
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a))
        return false;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, w, a.root, 0, 0, &x, &y, &child))
        return false;
    r = wxRect(x - a.border_width, y - a.border_width, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
    return a.map_state == IsViewable;
}

// The client a window manager put in the frame (it marks clients with
// WM_STATE), searched a few levels down.
Window managedClient(Display* d, Window w, Atom wmState, int depth)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (wmState != None && XGetWindowProperty(d, w, wmState, 0, 0, False, AnyPropertyType, &type, &format, &count,
                                              &after, &data) == Success) {
        if (data)
            XFree(data);
        if (type != None)
            return w;
    }
    if (depth == 0)
        return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i)
        found = managedClient(d, children[i], wmState, depth - 1);
    if (children)
        XFree(children);
    return found;
}

// Whether the top-level stands inside a host's window: the editor there
// stands where the host put it, and the host places that window.
bool insideAHostsWindow(const wxWindow* w)
{
    GdkWindow* own = gtk_widget_get_window(static_cast<GtkWidget*>(w->GetHandle()));
    return own && gtk::isX11(own) && gui::hostTopLevelOf(gtk::xid(own)) != 0;
}

// The frames' corners of our shown top-level windows other than this one,
// those inside a host's window aside.
std::vector<wxPoint> ourShownCorners(const wxTopLevelWindow* window, const std::vector<const wxWindow*>& except = {})
{
    std::vector<wxPoint> corners;
    for (const wxWindow* w : wxTopLevelWindows)
        if (w != window && w->IsShown() && !w->IsBeingDeleted() && w->GetHandle() && !insideAHostsWindow(w) &&
            std::find(except.begin(), except.end(), w) == except.end())
            corners.push_back(w->GetPosition());
    return corners;
}

// Whether a window with its corner there would stand on one of those
// windows: within a cascade step of its corner, over its title bar.
bool onOneOf(const std::vector<wxPoint>& corners, wxPoint corner)
{
    return std::any_of(corners.begin(), corners.end(), [&](wxPoint at) {
        return std::abs(at.x - corner.x) < cascadeStep && std::abs(at.y - corner.y) < cascadeStep;
    });
}

// The X window of a top-level of ours; 0 when it has none (yet).
Window xWindowOf(const wxWindow* w)
{
    GdkWindow* own = w->GetHandle() ? gtk_widget_get_window(static_cast<GtkWidget*>(w->GetHandle())) : nullptr;
    return own && gtk::isX11(own) ? gtk::xid(own) : 0;
}

// Every window shown on the screen but those `except` (the ones being
// placed, when they are shown), and the frame holding the owner's X window
// (the host's top-level for an editor inside a host).
std::vector<ScreenFrame> screenFrames(wxWindow* owner, wxRect& ownerFrame,
                                      const std::vector<const wxWindow*>& except = {})
{
    std::vector<ScreenFrame> frames;
    Display* d = gui::toolkitXDisplay();
    if (!d)
        return frames;
    // Ours on the screen: shown, and not inside a host's window.
    std::vector<std::pair<const wxWindow*, Window>> ours;
    for (const wxWindow* w : wxTopLevelWindows)
        if (w->IsShown() && !w->IsBeingDeleted() && w->GetHandle() && !insideAHostsWindow(w))
            ours.emplace_back(w, xWindowOf(w));
    std::vector<Window> skipped;
    for (const wxWindow* w : except)
        if (w && w->GetHandle())
            skipped.push_back(xWindowOf(w));
    auto isSkipped = [&](Window w) { return w != 0 && std::find(skipped.begin(), skipped.end(), w) != skipped.end(); };
    std::vector<const wxWindow*> framed;
    GdkDisplay* display = gdk_display_get_default();
    gtk::trapPush(display);
    const Window root = DefaultRootWindow(d);
    Window ownerTop = 0;
    GtkWidget* widget = owner ? static_cast<GtkWidget*>(owner->GetHandle()) : nullptr;
    GdkWindow* gdkWindow = widget ? gtk_widget_get_window(widget) : nullptr;
    if (gdkWindow && gtk::isX11(gdkWindow)) {
        Window w = gtk::xid(gdkWindow), up = 0;
        Window top = root;
        while (w && (up = gui::xParentOf(d, w, top)) != 0 && up != root)
            w = up;
        if (!w || up != root || !xRect(d, w, ownerFrame))
            ownerFrame = wxRect();
        else
            ownerTop = w;
    }
    const Atom wmState = XInternAtom(d, "WM_STATE", True);
    Window* children = nullptr;
    Window rootReturn = 0, parent = 0;
    unsigned n = 0;
    if (XQueryTree(d, root, &rootReturn, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i) {
            ScreenFrame f;
            if (!xRect(d, children[i], f.frame) || f.frame.width <= 1 || f.frame.height <= 1)
                continue;
            wxRect client;
            const Window c = managedClient(d, children[i], wmState, 3);
            if (isSkipped(children[i]) || isSkipped(c))
                continue;
            if (c && c != children[i] && xRect(d, c, client) && client.y > f.frame.y) {
                f.titleBar = wxRect(f.frame.x, f.frame.y, f.frame.width, client.y - f.frame.y);
                f.sides = std::max(0, f.frame.width - client.width);
                f.bottom = std::max(0, f.frame.GetBottom() - client.GetBottom());
            }
            else if (!c)
                f.titleBar = topStrip(f.frame);
            if (children[i] == ownerTop) {
                f.ours = true;
                f.keepClear = wxRect(f.frame.x, f.frame.y, f.frame.width,
                                     std::min(f.frame.height, std::max(f.titleBar.height, 2 * cascadeStep)));
            }
            for (const auto& [w, x] : ours)
                if (x != 0 && (x == children[i] || x == c)) {
                    f.ours = true;
                    if (!f.titleBar.IsEmpty())
                        framed.push_back(w);
                }
            frames.push_back(f);
        }
        if (children)
            XFree(children);
    }
    gtk::trapPopIgnored(display);
    // Ours shown a moment ago, which the manager has not framed yet (a
    // layout opens several at once); those inside a host's window are the
    // host's to place.
    for (const auto& [w, x] : ours) {
        if (std::find(except.begin(), except.end(), w) != except.end() ||
            std::find(framed.begin(), framed.end(), w) != framed.end())
            continue;
        const wxRect r = w->GetScreenRect();
        if (r.width > 1 && r.height > 1)
            frames.push_back({r, topStrip(r), 0, 0, true, {}});
    }
    return frames;
}

// The title bars the rectangle covers: of ours (the host's window holding
// the editor counts as ours) and of other programs' windows.
struct Covered {
    int ours = 0, others = 0;
};

Covered titleBarsCovered(const wxRect& r, const std::vector<ScreenFrame>& frames)
{
    Covered n;
    for (const ScreenFrame& f : frames)
        if (!f.strip().IsEmpty() && r.Intersects(f.strip()))
            ++(f.ours ? n.ours : n.others);
    return n;
}

bool coversATitleBar(const wxRect& r, const std::vector<ScreenFrame>& frames)
{
    const Covered n = titleBarsCovered(r, frames);
    return n.ours + n.others > 0;
}

// The frame a window not shown yet will have: its decorations may not
// count yet, so it gets the largest the manager gives a window on the
// screen.
wxSize frameSize(const wxTopLevelWindow* window, const std::vector<ScreenFrame>& frames, const wxRect& area)
{
    int title = 0, sides = 0, bottom = 0;
    for (const ScreenFrame& f : frames) {
        title = std::max(title, std::min(f.titleBar.height, 60));
        sides = std::max(sides, std::min(f.sides, 20));
        bottom = std::max(bottom, std::min(f.bottom, 20));
    }
    wxSize size = window->GetSize();
    const wxSize client = window->GetClientSize();
    size.x = std::min(std::max(size.x, client.x + sides), area.width);
    size.y = std::min(std::max(size.y, client.y + title + bottom), area.height);
    return size;
}

// The tallest title bar on the screen (a strip of the top rows where none
// has one).
int tallestTitleBar(const std::vector<ScreenFrame>& frames)
{
    int title = 0;
    for (const ScreenFrame& f : frames)
        title = std::max(title, std::min(f.titleBar.height, 60));
    return title > 0 ? title : 24;
}

// Windows of ours being placed again in one pass: the frames given to
// those placed already (the manager has not moved them there yet), and
// the windows themselves, not counted where they stood.
struct PlacedNow {
    std::vector<wxRect> frames;
    std::vector<const wxWindow*> windows;
};

// The screen's frames but the window's own and those of the pass, with the
// frames the pass gave.
std::vector<ScreenFrame> framesBut(const wxTopLevelWindow* window, wxWindow* owner, wxRect& ownerFrame,
                                   const PlacedNow& pass)
{
    std::vector<const wxWindow*> except = pass.windows;
    except.push_back(window);
    std::vector<ScreenFrame> frames = screenFrames(owner, ownerFrame, except);
    const int title = tallestTitleBar(frames);
    for (const wxRect& r : pass.frames)
        frames.push_back({r, wxRect(r.x, r.y, r.width, std::min(r.height, title)), 0, 0, true, {}});
    return frames;
}

// As newWindowPosition, the window possibly shown (it does not count
// itself), amid the windows a pass placed.
wxPoint placeNewWindow(wxTopLevelWindow* window, wxWindow* owner, const PlacedNow& pass)
{
    const wxRect area = workArea(owner ? dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(owner)) : nullptr);
    if (area.IsEmpty() || !window)
        return wxPoint(50, 50);
    wxRect ownerFrame;
    const std::vector<ScreenFrame> frames = framesBut(window, owner, ownerFrame, pass);
    if (owner && ownerFrame.IsEmpty())
        ownerFrame = wxGetTopLevelParent(owner) ? wxGetTopLevelParent(owner)->GetScreenRect() : owner->GetScreenRect();
    const wxSize size = window->IsShown() ? window->GetSize() : frameSize(window, frames, area);

    constexpr int step = cascadeStep;
    int x0 = area.x + (area.width - size.x) / 2, y0 = std::max(area.y + (area.height - size.y) / 2, 50), dir = 1;
    if (!ownerFrame.IsEmpty()) {
        y0 = ownerFrame.y;
        if (ownerFrame.GetRight() + 1 + size.x <= area.GetRight() + 1) {
            x0 = ownerFrame.GetRight() + 1;
        } else if (ownerFrame.x - size.x >= area.x) {
            x0 = ownerFrame.x - size.x;
            dir = -1;
        } else {
            // Over the editor where it has least to hide: on the side with
            // more room, straight down from below its tool bar.
            const bool right = area.GetRight() - ownerFrame.GetRight() >= ownerFrame.x - area.x;
            x0 = right ? area.GetRight() + 1 - size.x : area.x;
            y0 = ownerFrame.y + 2 * step;
            dir = 0;
        }
    }
    auto inside = [&](int x, int y) {
        return wxRect(std::clamp(x, area.x, area.GetRight() + 1 - size.x), std::clamp(y, area.y, area.GetBottom() + 1 - size.y),
                      size.x, size.y);
    };
    // Down from beside the owner while the area lasts.
    for (int k = 0; y0 + k * step + size.y <= area.GetBottom() + 1; ++k) {
        const wxRect r = inside(x0 + dir * k * step, y0 + k * step);
        if (!coversATitleBar(r, frames))
            return r.GetPosition();
    }
    // Then the free place nearest to that start, anywhere on the screen:
    // first off the owner (beside it, where the cascade was going), then
    // over its canvas rather than over a title bar of ours. With no such
    // place left, where it hides the fewest title bars of ours, then of
    // other programs' windows, and beside the owner rather than over it.
    // Never, while any other place is left, on a window of ours (its
    // corner within a cascade step), where it would hide that one whole:
    // that outweighs every title bar the screen can hold.
    const bool besideOwner = !ownerFrame.IsEmpty() && dir != 0;
    std::vector<wxPoint> ours = ourShownCorners(window, pass.windows);
    for (const wxRect& r : pass.frames)
        ours.push_back(r.GetPosition());
    constexpr long onOursWeight = 1L << 50, ourTitleWeight = 1L << 36, ownerBesideWeight = 1L << 32,
                   otherTitleWeight = 1L << 20, ownerWeight = 1L << 16;
    // The places tried: a grid over the area, and the edges a free place
    // may have to touch to fit (the area's, the owner's, beside each frame
    // and below each title bar), which the grid's steps would miss.
    std::vector<int> xs{x0, area.GetRight() + 1 - size.x}, ys{y0, area.GetBottom() + 1 - size.y};
    for (int x = area.x; x + size.x <= area.GetRight() + 1; x += step / 2)
        xs.push_back(x);
    for (int y = area.y; y + size.y <= area.GetBottom() + 1; y += step / 2)
        ys.push_back(y);
    auto beside = [&](const wxRect& f) {
        xs.push_back(f.GetRight() + 1);
        xs.push_back(f.x - size.x);
        ys.push_back(f.GetBottom() + 1);
        ys.push_back(f.y - size.y);
    };
    if (!ownerFrame.IsEmpty())
        beside(ownerFrame);
    for (const ScreenFrame& f : frames) {
        xs.push_back(f.frame.x);
        beside(f.frame);
        ys.push_back(f.strip().GetBottom() + 1);
    }
    auto keep = [](std::vector<int>& v, int from, int to) {
        v.erase(std::remove_if(v.begin(), v.end(), [&](int c) { return c < from || c > to; }), v.end());
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
    };
    keep(xs, area.x, area.GetRight() + 1 - size.x);
    keep(ys, area.y, area.GetBottom() + 1 - size.y);
    wxRect best = inside(x0, y0);
    long bestScore = -1;
    for (int y : ys)
        for (int x : xs) {
            const wxRect r(x, y, size.x, size.y);
            const bool onOwner = !ownerFrame.IsEmpty() && r.Intersects(ownerFrame);
            const Covered covered = titleBarsCovered(r, frames);
            const long score = (onOneOf(ours, r.GetPosition()) ? onOursWeight : 0L) + covered.ours * ourTitleWeight +
                               (onOwner ? (besideOwner ? ownerBesideWeight : ownerWeight) : 0L) +
                               covered.others * otherTitleWeight + long(std::abs(x - x0)) + std::abs(y - y0);
            if (bestScore < 0 || score < bestScore) {
                bestScore = score;
                best = r;
            }
        }
    return best.GetPosition();
}

// Whether the window's frame with its corner there would cover a title bar
// of ours, amid the windows a pass placed.
bool coversTitleBarOfOurs(wxTopLevelWindow* window, wxWindow* owner, wxPoint corner, const PlacedNow& pass = {})
{
    wxRect ownerFrame;
    const std::vector<ScreenFrame> frames = framesBut(window, owner, ownerFrame, pass);
    const wxSize size = window->IsShown() ? window->GetSize() : frameSize(window, frames, workArea(window));
    return titleBarsCovered(wxRect(corner, size), frames).ours > 0;
}

}  // namespace

wxPoint newWindowPosition(wxTopLevelWindow* window, wxWindow* owner) { return placeNewWindow(window, owner, {}); }

wxPoint ownOrNewWindowPosition(wxTopLevelWindow* window, wxWindow* owner, const wxPoint* own)
{
    if (!window || !own || placeHeldByAnother(window, *own) || coversTitleBarOfOurs(window, owner, *own))
        return newWindowPosition(window, owner);
    return *own;
}

void placeAgainOver(wxWindow* owner)
{
    wxWindow* top = owner ? wxGetTopLevelParent(owner) : nullptr;
    if (!top)
        return;
    // Opened with the editor: a window the user has had for a while stays
    // where it is.
    constexpr auto aMoment = std::chrono::seconds(10);
    const auto now = std::chrono::steady_clock::now();
    PlacedNow pass;
    auto* ownerTop = dynamic_cast<wxTopLevelWindow*>(top);
    const int ownerRank = ownerTop ? stackingRank(ownerTop) : -1;
    wxRect ownerFrame;
    screenFrames(owner, ownerFrame);
    // A copy: a move may run handlers that open or close windows.
    const std::vector<Placement*> all = placements();
    for (Placement* p : all) {
        if (std::find(placements().begin(), placements().end(), p) == placements().end())
            continue;
        wxTopLevelWindow* w = p->window_;
        if (!w->IsShown() || w->IsBeingDeleted() || p->movedByUser_ || now - p->shownAt_ > aMoment ||
            !w->GetParent() || wxGetTopLevelParent(w->GetParent()) != top)
            continue;
        // Under the host's window, which came up after it, where the
        // manager keeps a window transient for it above it.
        if (ownerRank >= 0 && stackingRank(w) < ownerRank && w->GetRect().Intersects(ownerFrame))
            w->Raise();
        if (!coversTitleBarOfOurs(w, owner, w->GetPosition(), pass))
            continue;
        const wxPoint to = placeNewWindow(w, owner, pass);
        w->Move(to);
        p->shown();
        pass.frames.push_back(wxRect(to, w->GetSize()));
        pass.windows.push_back(w);
    }
}

bool placeHeldByAnother(const wxTopLevelWindow* window, wxPoint corner)
{
    return onOneOf(ourShownCorners(window), corner);
}

namespace {

// What the manager frames apart.
long decorationKind(const wxTopLevelWindow* window)
{
    return window->GetWindowStyleFlag() & (wxRESIZE_BORDER | wxFRAME_TOOL_WINDOW | wxCAPTION);
}

// The frame's size less the client's, per kind, as last saved. GUI thread.
std::map<long, wxSize>& notedDecorations()
{
    static std::map<long, wxSize> noted;
    return noted;
}

}  // namespace

void noteFrameDecorations(const wxTopLevelWindow* window)
{
    // A hidden window's sizes say nothing of the manager's frame.
    if (!window || !window->IsShown() || window->IsMaximized() || window->IsFullScreen() || window->IsIconized())
        return;
    const wxSize frame = window->GetSize(), client = window->GetClientSize();
    if (client.x <= 0 || client.y <= 0 || frame.x < client.x || frame.y < client.y)
        return;
    notedDecorations()[decorationKind(window)] = frame - client;
}

void setFrameSize(wxTopLevelWindow* window, int width, int height)
{
    if (!window)
        return;
    const auto noted = notedDecorations().find(decorationKind(window));
    if (window->IsShown() || noted == notedDecorations().end()) {
        window->SetSize(width, height);
        return;
    }
    window->SetClientSize(std::max(width - noted->second.x, 1), std::max(height - noted->second.y, 1));
}

int stackingRank(wxTopLevelWindow* window)
{
    Display* d = gui::toolkitXDisplay();
    GtkWidget* widget = window && window->IsShown() ? static_cast<GtkWidget*>(window->GetHandle()) : nullptr;
    GdkWindow* own = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!d || !own || !gtk::isX11(own))
        return -1;
    GdkDisplay* display = gdk_display_get_default();
    gtk::trapPush(display);
    // The child of the root that holds it: the manager's frame, or itself.
    Window w = gtk::xid(own), root = 0, up = 0;
    while (w && (up = gui::xParentOf(d, w, root)) != 0 && up != root)
        w = up;
    int rank = -1;
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (w && up == root && XQueryTree(d, root, &rootReturn, &parent, &children, &n))
        for (unsigned i = 0; i < n; ++i)
            if (children[i] == w)
                rank = static_cast<int>(i);
    if (children)
        XFree(children);
    gtk::trapPopIgnored(display);
    return rank;
}

}  // namespace taviro
