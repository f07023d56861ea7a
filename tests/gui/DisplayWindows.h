#pragma once
// The windows of other programs on a display the test drives, as the X
// server knows them: found by class, title or process, their place and
// image on the screen, the editor's boxes in that image, and the close,
// click and key input a window manager and a musician give them.
#include "PngFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// After the test framework, whose names the X headers' macros would hide.
#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "XTestInput.h"

namespace taviro::test {


struct Found {
    Window window = 0, parent = 0;
};

inline std::string className(Display* d, Window w)
{
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint))
        return {};
    std::string out = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return out;
}

inline std::string title(Display* d, Window w)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
        data) {
        out.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    if (out.empty()) {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) {
            out = name;
            XFree(name);
        }
    }
    return out;
}

inline long processOf(Display* d, Window w)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        if (count == 1 && format == 32)
            pid = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return pid;
}

inline bool viewable(Display* d, Window w)
{
    XWindowAttributes a{};
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// Every window below the root, each with its parent.
inline std::vector<Found> allWindows(Display* d)
{
    std::vector<Found> out;
    std::function<void(Window)> walk = [&](Window w) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &n))
            return;
        for (unsigned i = 0; i < n; ++i) {
            out.push_back({children[i], w});
            walk(children[i]);
        }
        if (children)
            XFree(children);
    };
    walk(DefaultRootWindow(d));
    return out;
}

// The first viewable window that satisfies the test, waiting up to the
// limit for one.
inline Found waitForWindow(Display* d, std::chrono::milliseconds limit, const std::function<bool(const Found&)>& test)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
        XSync(d, False);
        for (const Found& f : allWindows(d))
            if (viewable(d, f.window) && test(f))
                return f;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return {};
}

inline bool waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

inline Rect onScreen(Display* d, Window w)
{
    XWindowAttributes a{};
    Rect r;
    if (!XGetWindowAttributes(d, w, &a))
        return r;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &r.x, &r.y, &child);
    r.width = a.width;
    r.height = a.height;
    return r;
}

struct Image {
    int x = 0, y = 0;  // where its top left pixel is on the screen
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::vector<int> at(int x, int y) const
    {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// What the screen shows of the window (read from the root: a window's own
// image would miss what its children drew), cut to the screen.
inline Image capture(Display* d, Window w)
{
    XSync(d, False);
    Rect r = onScreen(d, w);
    const int screenWidth = DisplayWidth(d, DefaultScreen(d)), screenHeight = DisplayHeight(d, DefaultScreen(d));
    if (r.x < 0) {
        r.width += r.x;
        r.x = 0;
    }
    if (r.y < 0) {
        r.height += r.y;
        r.y = 0;
    }
    r.width = std::min(r.width, screenWidth - r.x);
    r.height = std::min(r.height, screenHeight - r.y);
    Image out;
    if (r.width <= 0 || r.height <= 0)
        return out;
    out.x = r.x;
    out.y = r.y;
    XImage* image = XGetImage(d, DefaultRootWindow(d), r.x, r.y, unsigned(r.width), unsigned(r.height), AllPlanes,
                              ZPixmap);
    if (!image)
        return out;
    out.width = r.width;
    out.height = r.height;
    out.rgb.reserve(size_t(r.width) * size_t(r.height) * 3);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            out.rgb.push_back(uint8_t((p & image->red_mask) >> 16));
            out.rgb.push_back(uint8_t((p & image->green_mask) >> 8));
            out.rgb.push_back(uint8_t(p & image->blue_mask));
        }
    XDestroyImage(image);
    return out;
}

// The window's image once it stopped changing (a host may resize its window
// after showing it, and the canvas then lays its view out again).
inline Image settledCapture(Display* d, Window w, std::chrono::milliseconds limit)
{
    Image last = capture(d, w);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Image now = capture(d, w);
        if (now.width > 0 && now.width == last.width && now.height == last.height && now.rgb == last.rgb)
            return now;
        last = std::move(now);
    }
    return last;
}

inline void keepScreenshot(const Image& image, const std::string& name)
{
    std::filesystem::create_directories(MODLET_SCREENSHOT_DIR);
    EXPECT_TRUE(writeRgbPng(std::string(MODLET_SCREENSHOT_DIR) + "/" + name, image.width, image.height, image.rgb))
        << name;
}

inline void doubleClick(Display* d, int x, int y)
{
    clickAt(d, x, y, 2, std::chrono::milliseconds(150));
}

// A real drag with the first button from (x, y) by (dx, dy), in steps.
inline void drag(Display* d, int x, int y, int dx, int dy) { dragFromTo(d, x, y, x + dx, y + dy, 10); }

// A client message of this type about the window, its first value the
// one given and its second the time, sent to the target.
inline void sendMessage(Display* d, Window target, Window about, const char* type, long first, long mask)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = about;
    e.xclient.message_type = XInternAtom(d, type, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = first;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, target, False, mask, &e);
    XFlush(d);
}

// What a window manager's close box sends.
inline void askToClose(Display* d, Window w)
{
    sendMessage(d, w, w, "WM_PROTOCOLS", long(XInternAtom(d, "WM_DELETE_WINDOW", False)), NoEventMask);
}

// Whether the keyboard focus is on the window or on one inside it.
inline bool focusInside(Display* d, Window w)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    for (int depth = 0; focus != None && focus != PointerRoot && depth < 32; ++depth) {
        if (focus == w)
            return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, focus, &root, &parent, &children, &n))
            return false;
        if (children)
            XFree(children);
        if (parent == root)
            return false;
        focus = parent;
    }
    return false;
}

// What a task bar's click sends: the window manager raises the window and
// gives it the focus (2: from a pager, honoured at once).
inline void activate(Display* d, Window w)
{
    sendMessage(d, DefaultRootWindow(d), w, "_NET_ACTIVE_WINDOW", 2, SubstructureRedirectMask | SubstructureNotifyMask);
}

// A window on the screen as the window manager frames it: the frame, the
// title bar above the client, the client's name.
struct ScreenFrame {
    Rect frame, titleBar;
    std::string name;
    Window client = 0;
};

inline bool intersect(const Rect& a, const Rect& b)
{
    return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.x < b.x + b.width && b.x < a.x + a.width &&
           a.y < b.y + b.height && b.y < a.y + a.height;
}

// The viewable frames of the screen holding a named client, bottom first.
inline std::vector<ScreenFrame> screenFrames(Display* d)
{
    std::vector<ScreenFrame> frames;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
        return frames;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable)
            continue;
        // The client is the named window inside the frame.
        Window client = 0;
        std::string name;
        std::vector<Window> pending{children[i]};
        for (size_t k = 0; k < pending.size() && !client && k < 64; ++k) {
            char* text = nullptr;
            if (XFetchName(d, pending[k], &text) && text) {
                name = text;
                client = pending[k];
                XFree(text);
                break;
            }
            Window r = 0, p = 0, *inner = nullptr;
            unsigned m = 0;
            if (XQueryTree(d, pending[k], &r, &p, &inner, &m))
                pending.insert(pending.end(), inner, inner + m);
            if (inner)
                XFree(inner);
        }
        if (!client)
            continue;
        ScreenFrame f;
        f.name = name;
        f.client = client;
        f.frame = {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
        const Rect inside = onScreen(d, client);
        f.titleBar = {f.frame.x, f.frame.y, f.frame.width, std::max(0, inside.y - f.frame.y)};
        frames.push_back(f);
    }
    if (children)
        XFree(children);
    return frames;
}

// Each title bar of a window the test calls ours that another of ours above
// it covers, as "WINDOW over TITLE BAR'S WINDOW (its frame and place)".
template <class Ours>
std::vector<std::string> titleBarsCovered(const std::vector<ScreenFrame>& frames, Ours ours)
{
    std::vector<std::string> covered;
    for (size_t below = 0; below < frames.size(); ++below)
        for (size_t above = below + 1; above < frames.size(); ++above)
            if (ours(frames[below]) && ours(frames[above]) && intersect(frames[above].frame, frames[below].titleBar))
                covered.push_back(frames[above].name + " at " + std::to_string(frames[above].frame.x) + "," +
                                  std::to_string(frames[above].frame.y) + " " + std::to_string(frames[above].frame.width) +
                                  "x" + std::to_string(frames[above].frame.height) + " over the title bar of " +
                                  frames[below].name + " at " + std::to_string(frames[below].titleBar.x) + "," +
                                  std::to_string(frames[below].titleBar.y));
    return covered;
}

// The middle of the first box title on the canvas, below the tool bar:
// the default layout's boxes are drawn in a bluish grey, the canvas behind
// them darker.
inline std::optional<std::pair<int, int>> boxTitle(const Image& image)
{
    auto titleColour = [&](int x, int y) {
        const std::vector<int> p = image.at(x, y);
        return p[0] >= 55 && p[0] <= 115 && p[2] >= 80 && p[2] <= 145 && p[2] - p[0] >= 15;
    };
    for (int y = 60; y < image.height - 60; ++y)
        for (int x = 0, run = 0; x < image.width; ++x) {
            run = titleColour(x, y) ? run + 1 : 0;
            if (run == 24)
                return std::pair{x - 12, y + 2};
        }
    return std::nullopt;
}

// One area of touching pixels of an image: its bounds (in the image) and
// how many pixels it holds.
struct Area {
    Rect bounds;
    int pixels = 0;
    std::vector<int> colour;  // its first pixel's
};

// The image's areas: each grown from a pixel `starts` accepts, through the
// neighbours `joins` accepts beside that first pixel's colour, every
// pixel in one area at most.
template <class Starts, class Joins>
std::vector<Area> connectedAreas(const Image& image, Starts starts, Joins joins)
{
    std::vector<Area> out;
    std::vector<char> seen(size_t(image.width) * size_t(image.height), 0);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            if (seen[size_t(y) * size_t(image.width) + size_t(x)] || !starts(image.at(x, y)))
                continue;
            Area area;
            area.colour = image.at(x, y);
            int left = x, right = x, top = y, bottom = y;
            std::vector<std::pair<int, int>> todo{{x, y}};
            seen[size_t(y) * size_t(image.width) + size_t(x)] = 1;
            while (!todo.empty()) {
                const auto [px, py] = todo.back();
                todo.pop_back();
                ++area.pixels;
                left = std::min(left, px);
                right = std::max(right, px);
                top = std::min(top, py);
                bottom = std::max(bottom, py);
                for (const auto& [nx, ny] : {std::pair{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}}) {
                    if (nx < 0 || ny < 0 || nx >= image.width || ny >= image.height)
                        continue;
                    char& c = seen[size_t(ny) * size_t(image.width) + size_t(nx)];
                    if (!c && joins(area.colour, image.at(nx, ny))) {
                        c = 1;
                        todo.push_back({nx, ny});
                    }
                }
            }
            area.bounds = {left, top, right - left + 1, bottom - top + 1};
            out.push_back(std::move(area));
        }
    return out;
}

// The skin's buttons along a row of the image (4: the editor's tool bar),
// left to right, each as its first and last column: the bluish grey faces
// above their labels (the menu buttons before them take the toolkit's
// theme).
inline std::vector<std::pair<int, int>> toolBarButtons(const Image& image, int y = 4)
{
    std::vector<std::pair<int, int>> out;
    if (image.height <= y)
        return out;
    for (int x = 0, start = -1; x <= image.width; ++x) {
        const bool face = x < image.width && [&] {
            const std::vector<int> p = image.at(x, y);
            return p[0] >= 120 && p[2] - p[0] >= 20;
        }();
        if (face && start < 0)
            start = x;
        if (!face && start >= 0) {
            if (x - start >= 20)
                out.push_back({start, x - 1});
            start = -1;
        }
    }
    return out;
}

// Types the text as key presses, with Shift where its character needs it.
inline void typeText(Display* d, const std::string& text)
{
    for (const char c : text) {
        const std::string name = c == '/'   ? "slash"
                                 : c == '.' ? "period"
                                 : c == '-' ? "minus"
                                 : c == '_' ? "underscore"
                                 : c == ' ' ? "space"
                                            : std::string(1, c);
        const KeySym sym = XStringToKeysym(name.c_str());
        const KeyCode code = XKeysymToKeycode(d, sym);
        if (code == 0)
            continue;
        const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
        pressKey(d, shifted ? XK_Shift_L : NoSymbol, sym);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

// How many box titles the editor's canvas shows: areas of boxTitle's
// bluish grey below the tool bar.
inline int boxTitlesShown(const Image& image)
{
    auto title = [](const std::vector<int>& p) {
        return p[0] >= 55 && p[0] <= 115 && p[2] >= 80 && p[2] <= 145 && p[2] - p[0] >= 15;
    };
    int n = 0;
    for (const Area& a :
         connectedAreas(image, title, [&](const std::vector<int>&, const std::vector<int>& p) { return title(p); }))
        n += a.bounds.y > 50 && a.bounds.width >= 20 && a.bounds.height >= 6;
    return n;
}

// Opens a layout through the editor's file dialog (asked for already) as a
// musician does: its path typed, and a click on the dialog's Open button,
// at its foot's right end, with the pointer left there. The Open button
// is clicked off the editor (rectangle `editor` on the screen): a dialog
// whose button lies over it is dragged aside by its title bar first. The
// screen with the dialog goes to the screenshot. What went wrong, or
// nothing.
inline std::string openThroughTheFileDialog(Display* d, const Rect& editor, const std::string& path,
                                            const std::string& screenshot)
{
    auto offTheEditor = [&](int x, int y) {
        return x < editor.x || y < editor.y || x >= editor.x + editor.width || y >= editor.y + editor.height;
    };
    const Found dialog = waitForWindow(d, std::chrono::seconds(20),
                                       [&](const Found& f) { return title(d, f.window) == "Select a file"; });
    if (!dialog.window)
        return "no file dialog";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    typeText(d, path);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Rect r = onScreen(d, dialog.window);
    if (!offTheEditor(r.x + r.width - 50, r.y + r.height - 25)) {
        const int dx = editor.x + editor.width + 60 - (r.x + r.width - 50),
                  dy = editor.y + editor.height + 60 - (r.y + r.height - 25);
        dragFromTo(d, r.x + r.width / 2, r.y - 10, r.x + r.width / 2 + dx, r.y - 10 + dy);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        r = onScreen(d, dialog.window);
    }
    keepScreenshot(capture(d, DefaultRootWindow(d)), screenshot);
    if (!offTheEditor(r.x + r.width - 50, r.y + r.height - 25))
        return "the dialog's Open button lies over the editor";
    clickAt(d, r.x + r.width - 50, r.y + r.height - 25);
    if (!waitUntil(std::chrono::seconds(20), [&] { return !viewable(d, dialog.window); }))
        return "the file dialog stayed";
    return {};
}

// Whether the pointer is off the rectangle.
inline bool pointerOff(Display* d, const Rect& r)
{
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
    return x < r.x || y < r.y || x >= r.x + r.width || y >= r.y + r.height;
}

}  // namespace taviro::test
