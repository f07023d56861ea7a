// The view of the stand-in units that bring one: an X window of its own
// (on a display connection of its own, as a unit's view would have) inside
// the window the host hands over, showing the first parameter as a bar as
// wide as its value; a click sets the parameter from the click's x as an
// edit in the view. A right click opens its larger detail page, or closes
// it again: the view changes its size by itself and tells its listener.
// The X library is opened at the first view, so the plug-in links no
// windowing library.
#include "platform/audiounit/StandInUnit.h"

#include "base/SystemLibrary.h"

#include <X11/Xlib.h>

#include <algorithm>

namespace taviro::au {
namespace {

constexpr unsigned viewWidth = 260;
constexpr unsigned viewHeight = 90;
// The idle() function tells the two pages apart by width alone, so this must stay different from
// viewWidth.
constexpr unsigned detailWidth = 360;
constexpr unsigned detailHeight = 180;

// A pointer must keep the exact signature of the Xlib function that x() binds to it by name, as
// calls go straight through it.
struct XCalls {
    Display* (*openDisplay)(const char*) = nullptr;
    int (*closeDisplay)(Display*) = nullptr;
    Window (*createSimpleWindow)(Display*, Window, int, int, unsigned, unsigned, unsigned, unsigned long,
                                 unsigned long) = nullptr;
    int (*destroyWindow)(Display*, Window) = nullptr;
    int (*mapWindow)(Display*, Window) = nullptr;
    int (*resizeWindow)(Display*, Window, unsigned, unsigned) = nullptr;
    int (*selectInput)(Display*, Window, long) = nullptr;
    GC (*createGC)(Display*, Drawable, unsigned long, XGCValues*) = nullptr;
    int (*freeGC)(Display*, GC) = nullptr;
    int (*setForeground)(Display*, GC, unsigned long) = nullptr;
    int (*fillRectangle)(Display*, Drawable, GC, int, int, unsigned, unsigned) = nullptr;
    int (*pending)(Display*) = nullptr;
    int (*nextEvent)(Display*, XEvent*) = nullptr;
    int (*sync)(Display*, Bool) = nullptr;
    int (*flush)(Display*) = nullptr;
};

// Gives the bound calls, or null when the library or one of its functions is not there. The
// attempt runs once, at the first call, and its outcome holds from then on, failure included.
const XCalls* x()
{
    static XCalls calls;
    static const bool loaded = [] {
        static SystemLibrary xlib("Audio Units", "the units show no view of their own");
        XCalls& c = calls;
        return xlib.open("libX11.so.6") &&
               xlib.finish(xlib.bind("XOpenDisplay", c.openDisplay) && xlib.bind("XCloseDisplay", c.closeDisplay) &&
                           xlib.bind("XCreateSimpleWindow", c.createSimpleWindow) &&
                           xlib.bind("XDestroyWindow", c.destroyWindow) && xlib.bind("XMapWindow", c.mapWindow) &&
                           xlib.bind("XResizeWindow", c.resizeWindow) &&
                           xlib.bind("XSelectInput", c.selectInput) && xlib.bind("XCreateGC", c.createGC) &&
                           xlib.bind("XFreeGC", c.freeGC) && xlib.bind("XSetForeground", c.setForeground) &&
                           xlib.bind("XFillRectangle", c.fillRectangle) && xlib.bind("XPending", c.pending) &&
                           xlib.bind("XNextEvent", c.nextEvent) && xlib.bind("XSync", c.sync) &&
                           xlib.bind("XFlush", c.flush));
    }();
    return loaded ? &calls : nullptr;
}

struct View {
    Unit* unit = nullptr;
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    // The fraction last drawn. It starts outside the 0 to 1 that fraction() returns, so the first
    // idle() draws.
    float shown = -1.0f;
    unsigned width = viewWidth, height = viewHeight;
    AUViewFactory::SizeListener listener = nullptr;
    void* listenerContext = nullptr;
};

// Maps the first parameter onto 0 to 1: a value of 6 in a range of -12 to 12 gives 18 / 24 = 0.75.
// An unreadable parameter or an empty range gives 0, which also avoids a division by zero.
float fraction(Unit* unit)
{
    float v = 0.0f, lo = 0.0f, hi = 1.0f;
    if (!unit->parameterRange(0, v, lo, hi) || hi <= lo)
        return 0.0f;
    return std::clamp((v - lo) / (hi - lo), 0.0f, 1.0f);
}

void draw(View& v)
{
    const XCalls* c = x();
    const float f = fraction(v.unit);
    c->setForeground(v.display, v.gc, 0x1c2430);
    c->fillRectangle(v.display, v.window, v.gc, 0, 0, v.width, v.height);
    c->setForeground(v.display, v.gc, 0xe0a030);
    // Painted over the background just filled. The width is cut to whole pixels: 0.75 of 260 gives
    // 195.
    c->fillRectangle(v.display, v.window, v.gc, 0, 0, static_cast<unsigned>(f * static_cast<float>(v.width)),
                     v.height);
    // Xlib buffers requests, so without the flush the drawing could wait for a later call.
    c->flush(v.display);
    v.shown = f;
}

// The caller owns the returned view until destroy(). The parent's id can be used on this separate
// connection because window ids belong to the X server, not to one client.
void* create(AudioUnit unit, unsigned long parent, uint32_t* width, uint32_t* height)
{
    const XCalls* c = x();
    if (!unit || !parent || !c)
        return nullptr;
    Display* d = c->openDisplay(nullptr);
    if (!d)
        return nullptr;
    auto* v = new View;
    v->unit = unit;
    v->display = d;
    v->window = c->createSimpleWindow(d, parent, 0, 0, viewWidth, viewHeight, 0, 0, 0x1c2430);
    // Events are selected before the window is mapped, otherwise the first Expose could be missed.
    c->selectInput(d, v->window, ExposureMask | ButtonPressMask);
    v->gc = c->createGC(d, v->window, 0, nullptr);
    c->mapWindow(d, v->window);
    // Waits until the server has handled the requests, so the window exists when the host gets the
    // view.
    c->sync(d, False);
    if (width)
        *width = viewWidth;
    if (height)
        *height = viewHeight;
    return v;
}

void idle(void* view)
{
    auto* v = static_cast<View*>(view);
    const XCalls* c = x();
    if (!v || !c)
        return;
    // Catches changes made outside the view, with no event to announce them.
    bool redraw = v->shown != fraction(v->unit);
    // XNextEvent blocks on an empty queue, so it is called only while something is pending.
    // Several events lead to one drawing after the loop.
    while (c->pending(v->display)) {
        XEvent e;
        c->nextEvent(v->display, &e);
        if (e.type == Expose)
            redraw = true;
        if (e.type == ButtonPress && e.xbutton.button == Button3) {
            const bool detail = v->width == viewWidth;
            v->width = detail ? detailWidth : viewWidth;
            v->height = detail ? detailHeight : viewHeight;
            c->resizeWindow(v->display, v->window, v->width, v->height);
            // The server has processed the new size before the listener hears of it.
            c->sync(v->display, False);
            if (v->listener)
                v->listener(v->listenerContext, v->width, v->height);
            // A smaller window need not bring an Expose, yet the bar must be rescaled to the new
            // width.
            redraw = true;
        } else if (e.type == ButtonPress) {
            float value = 0.0f, lo = 0.0f, hi = 1.0f;
            if (v->unit->parameterRange(0, value, lo, hi)) {
                // At x = 90 in a width of 360 this gives 0.25, so a range of -12 to 12 is set to
                // -6. The clamp matters for a click queued before the page shrank: x = 300 over
                // 260 becomes 1.
                const float f =
                    std::clamp(static_cast<float>(e.xbutton.x) / static_cast<float>(v->width), 0.0f, 1.0f);
                v->unit->editParameterInView(0, lo + f * (hi - lo));
            }
            redraw = true;
        }
    }
    if (redraw)
        draw(*v);
}

void destroy(void* view)
{
    auto* v = static_cast<View*>(view);
    const XCalls* c = x();
    if (!v)
        return;
    if (c) {
        // The connection is closed last, since freeing the other two still needs it.
        c->freeGC(v->display, v->gc);
        c->destroyWindow(v->display, v->window);
        c->closeDisplay(v->display);
    }
    delete v;
}

// Replaces the earlier listener; a null one ends the notices. The context is handed back as it
// came, so it must stay valid while the listener is set.
void setSizeListener(void* view, AUViewFactory::SizeListener listener, void* context)
{
    if (auto* v = static_cast<View*>(view)) {
        v->listener = listener;
        v->listenerContext = context;
    }
}

}  // namespace

const AUViewFactory& standInViewFactory()
{
    static const AUViewFactory factory{&create, &idle, &destroy, &setSizeListener};
    return factory;
}

}  // namespace taviro::au
