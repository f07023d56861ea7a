#pragma once
// The edits a musician makes in the plug-in's editor, each made with real
// input on the editor as the host shows it, and the things that are no
// edit though they happen in the editor too. A test runs one kind on a
// host and checks that the host hears of the change of the state it saves
// (or, for the others, of nothing).
//
// Every kind starts from the editor showing its layout: the layout the
// plug-in starts with (the host I/O module alone), or one from
// tests/gui/data that the host hands over. "The first box" is the top left
// box on the canvas: the host I/O module's in the starting layout, the
// gain's in gain-presets.modlet (two presets, the first one current).
#include "DisplayWindows.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace taviro::test {

struct HandEdit {
    const char* name;
    // The layout file under tests/gui/data; null: the starting layout.
    const char* layout;
    // The host must be told: a change of the state it saves. False for
    // what only looks at the layout.
    bool changesState;
    // It moves a window by its frame.
    bool needsWindowManager;
    // The steps; what went wrong, or nothing.
    std::string (*make)(Display* d, Window editor);
};

namespace hand {

inline void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline void key(Display* d, KeySym sym, KeySym modifier = NoSymbol)
{
    pressKey(d, modifier, sym);
    pause(200);
}

// The screen point of the first box's title, once the canvas is drawn.
inline std::optional<std::pair<int, int>> firstBox(Display* d, Window editor)
{
    const Image shot = settledCapture(d, editor, std::chrono::seconds(10));
    const auto box = boxTitle(shot);
    if (!box)
        return std::nullopt;
    return std::pair{shot.x + box->first, shot.y + box->second};
}

// The titled windows shown now.
inline std::set<Window> titledWindows(Display* d)
{
    std::set<Window> out;
    for (const Found& f : allWindows(d))
        if (viewable(d, f.window) && !title(d, f.window).empty())
            out.insert(f.window);
    return out;
}

// The first titled window of the editor's class (ours: the host's own
// windows come and go meanwhile) that shows up after `before`, waiting for
// it.
inline Window newWindow(Display* d, Window editor, const std::set<Window>& before, const std::string& named = {})
{
    const std::string ours = className(d, editor);
    return waitForWindow(d, std::chrono::seconds(10), [&](const Found& f) {
               const std::string t = title(d, f.window);
               return !before.count(f.window) && !t.empty() && (named.empty() || t == named) &&
                      className(d, f.window) == ours;
           })
        .window;
}

// The first box's module window, opened by a double click on the box.
inline Window openFirstBoxWindow(Display* d, Window editor, std::string& failed)
{
    const auto box = firstBox(d, editor);
    if (!box) {
        failed = "no box on the canvas";
        return 0;
    }
    const std::set<Window> before = titledWindows(d);
    doubleClick(d, box->first, box->second);
    const Window w = newWindow(d, editor, before);
    if (!w) {
        failed = "the box's module window did not open";
        return 0;
    }
    // The window manager's placing is over (the window stood still for
    // half a second), the controls are drawn.
    pause(1000);
    Rect last = onScreen(d, w);
    for (int i = 0; i < 10; ++i) {
        pause(500);
        const Rect now = onScreen(d, w);
        if (now.x == last.x && now.y == last.y && now.width == last.width && now.height == last.height)
            break;
        last = now;
    }
    settledCapture(d, w, std::chrono::seconds(5));
    return w;
}

// The steps `f` takes in the first box's module window: what went wrong,
// or nothing.
template <class F>
std::string inFirstBoxWindow(Display* d, Window editor, F f)
{
    std::string failed;
    const Window w = openFirstBoxWindow(d, editor, failed);
    return w ? f(w) : failed;
}

// The middles of a window's entry boxes, top to bottom: areas of one
// colour, 40 to 300 pixels wide and 14 to 40 high, inside the window, near
// white (most themes) or near black (Ardour's), and not the window's
// background (its commonest colour).
inline std::vector<std::pair<int, int>> entryBoxes(const Image& image)
{
    if (image.width <= 0 || image.height <= 0)
        return {};
    std::map<std::vector<int>, int> counts;
    for (int y = 0; y < image.height; y += 2)
        for (int x = 0; x < image.width; x += 2)
            ++counts[image.at(x, y)];
    const std::vector<int> background =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    auto near = [](const std::vector<int>& a, const std::vector<int>& b) {
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) <= 12;
    };
    auto extreme = [](const std::vector<int>& c) {
        return std::all_of(c.begin(), c.end(), [](int v) { return v >= 235; }) ||
               std::all_of(c.begin(), c.end(), [](int v) { return v <= 30; });
    };
    std::vector<Rect> areas;
    for (const Area& a : connectedAreas(image, [](const std::vector<int>&) { return true; }, near)) {
        const Rect& r = a.bounds;
        if (r.width >= 40 && r.width <= 300 && r.height >= 14 && r.height <= 40 && r.x > 0 &&
            r.x + r.width < image.width && extreme(a.colour) && !near(a.colour, background))
            areas.push_back(r);
    }
    // A box drawn with a frame inside (GTK 2's) is one box.
    std::vector<std::pair<int, int>> middles;
    for (const Rect& a : areas) {
        const int x = a.x + a.width / 2, y = a.y + a.height / 2;
        const bool inner = std::any_of(areas.begin(), areas.end(), [&](const Rect& b) {
            return &b != &a && b.width * b.height >= a.width * a.height && x >= b.x && x < b.x + b.width &&
                   y >= b.y && y < b.y + b.height;
        });
        if (!inner)
            middles.push_back({image.x + x, image.y + y});
    }
    std::sort(middles.begin(), middles.end(),
              [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.second < b.second; });
    return middles;
}

// Types into an entry box: a click into it, its text replaced.
inline void typeInto(Display* d, std::pair<int, int> at, const std::string& text)
{
    clickAt(d, at.first, at.second);
    pause(200);
    key(d, XK_a, XK_Control_L);
    typeText(d, text);
    pause(200);
}

// A dialog of ours, opened by `open`, answered by `answer`, gone after.
template <class Open, class Answer>
std::string throughDialog(Display* d, Window editor, const std::string& named, Open open, Answer answer)
{
    const std::set<Window> before = titledWindows(d);
    open();
    const Window dialog = newWindow(d, editor, before, named);
    if (!dialog) {
        // A menu left open would hold the host's idle call.
        key(d, XK_Escape);
        key(d, XK_Escape);
        return "no \"" + named + "\" dialog opened";
    }
    pause(500);
    answer(dialog);
    if (!waitUntil(std::chrono::seconds(10), [&] { return !viewable(d, dialog); })) {
        key(d, XK_Escape);
        return "the \"" + named + "\" dialog stayed open";
    }
    return {};
}

// ---- the kinds ----

// The Rename dialog's answer: its text replaced by `name`.
inline void answerRename(Display* d, const char* name)
{
    key(d, XK_a, XK_Control_L);
    typeText(d, name);
    key(d, XK_Return);
}

inline std::string nothing(Display*, Window) { return {}; }

inline std::string openWindow(Display* d, Window editor)
{
    std::string failed;
    openFirstBoxWindow(d, editor, failed);
    return failed;
}

// The host I/O module's tail time typed into its box, then its unit
// ticked (the next control).
inline std::string hostTailAndUnit(Display* d, Window editor)
{
    return inFirstBoxWindow(d, editor, [&](Window w) -> std::string {
        const std::vector<std::pair<int, int>> boxes = entryBoxes(capture(d, w));
        if (boxes.size() < 2)
            return "the host I/O window shows no latency and tail boxes";
        typeInto(d, boxes[1], "250");
        key(d, XK_Tab);
        key(d, XK_space);
        return {};
    });
}

// A value typed into a module window's value box (the last entry box).
inline std::string moduleValue(Display* d, Window editor)
{
    return inFirstBoxWindow(d, editor, [&](Window w) -> std::string {
        const std::vector<std::pair<int, int>> boxes = entryBoxes(capture(d, w));
        if (boxes.empty())
            return "the module window shows no value box";
        typeInto(d, boxes.back(), "-9");
        key(d, XK_Return);
        return {};
    });
}

// The next preset chosen from the module window's preset choice, the
// first control of its top bar.
inline std::string nextPreset(Display* d, Window editor)
{
    return inFirstBoxWindow(d, editor, [&](Window w) -> std::string {
        const Rect r = onScreen(d, w);
        clickAt(d, r.x + 40, r.y + 18);
        pause(800);
        key(d, XK_Down);
        key(d, XK_Return);
        return {};
    });
}

// The current preset renamed through the module window's Presets button
// (the first button of its top bar; Rename is its menu's first item).
inline std::string presetRenamed(Display* d, Window editor)
{
    return inFirstBoxWindow(d, editor, [&](Window w) -> std::string {
        const Image shot = capture(d, w);
        const std::vector<std::pair<int, int>> buttons = toolBarButtons(shot, 8);
        if (buttons.empty())
            return "the module window shows no Presets button";
        return throughDialog(
            d, editor, "Rename",
            [&] {
                clickAt(d, shot.x + (buttons.front().first + buttons.front().second) / 2, shot.y + 18);
                pause(800);
                key(d, XK_Down);
                key(d, XK_Return);
            },
            [&](Window) { answerRename(d, "Loud"); });
    });
}

// The box's menu, opened by a click of the right button on it.
inline void boxMenu(Display* d, std::pair<int, int> box)
{
    XTestFakeMotionEvent(d, -1, box.first, box.second, 0);
    XSync(d, False);
    pause(150);
    XTestFakeButtonEvent(d, 3, True, 0);
    XTestFakeButtonEvent(d, 3, False, 0);
    XSync(d, False);
    pause(800);
}

// The box renamed from its menu (Rename: its fourth item that can be
// chosen; hosts keep keys like F2 for themselves).
inline std::string rename(Display* d, Window editor)
{
    const auto box = firstBox(d, editor);
    if (!box)
        return "no box on the canvas";
    return throughDialog(
        d, editor, "Rename",
        [&] {
            boxMenu(d, *box);
            for (int i = 0; i < 4; ++i)
                key(d, XK_Down);
            key(d, XK_Return);
        },
        [&](Window) { answerRename(d, "Renamed"); });
}

// The box's colour from its menu, the dialog's red swatch where it shows a
// palette (GTK 2's shows none: its first colour then) and its button at
// the bottom right. The first box is the host I/O module's: Change Colour
// is fifth from the end of its menu.
inline std::string colour(Display* d, Window editor)
{
    const auto box = firstBox(d, editor);
    if (!box)
        return "no box on the canvas";
    bool swatch = false;
    return throughDialog(
        d, editor, "Choose colour",
        [&] {
            boxMenu(d, *box);
            for (int i = 0; i < 5; ++i)
                key(d, XK_Up);
            key(d, XK_Return);
        },
        [&](Window dialog) {
            const Image shot = capture(d, dialog);
            for (int y = 0; y < shot.height && !swatch; ++y)
                for (int x = 0; x < shot.width; ++x)
                    if (shot.at(x, y) == std::vector<int>{255, 0, 0} && x + 6 < shot.width && y + 6 < shot.height &&
                        shot.at(x + 6, y + 6) == std::vector<int>{255, 0, 0}) {
                        clickAt(d, shot.x + x + 6, shot.y + y + 6);
                        swatch = true;
                        break;
                    }
            pause(300);
            const Rect r = onScreen(d, dialog);
            clickAt(d, r.x + r.width - 50, r.y + r.height - 25);
        });
}

// A module window dragged by its frame's title bar.
inline std::string windowMoved(Display* d, Window editor)
{
    return inFirstBoxWindow(d, editor, [&](Window w) -> std::string {
        const Rect r = onScreen(d, w);
        drag(d, r.x + r.width / 2, r.y - 8, -120, -80);
        pause(500);
        const Rect after = onScreen(d, w);
        return after.x != r.x || after.y != r.y ? std::string() : "the window did not move";
    });
}

// The first box grouped with Ctrl+G, and Group Properties cancelled with
// Escape: nothing is grouped, nothing changed.
inline std::string groupingCancelled(Display* d, Window editor)
{
    const auto box = firstBox(d, editor);
    if (!box)
        return "no box on the canvas";
    return throughDialog(
        d, editor, "Group Properties",
        [&] {
            clickAt(d, box->first, box->second);
            pause(300);
            key(d, XK_g, XK_Control_L);
        },
        [&](Window) { key(d, XK_Escape); });
}

inline std::string boxMoved(Display* d, Window editor)
{
    const auto box = firstBox(d, editor);
    if (!box)
        return "no box on the canvas";
    drag(d, box->first, box->second, 90, 60);
    return {};
}

}  // namespace hand

// Every kind, those that change the state first.
inline const std::vector<HandEdit>& handEdits()
{
    static const std::vector<HandEdit> all = {
        {"HostIOTailAndUnit", nullptr, true, false, hand::hostTailAndUnit},
        {"ModuleWindowValue", "gain-presets.modlet", true, false, hand::moduleValue},
        {"PresetChosen", "gain-presets.modlet", true, false, hand::nextPreset},
        {"PresetRenamed", "gain-presets.modlet", true, true, hand::presetRenamed},
        {"Rename", nullptr, true, true, hand::rename},
        {"Colour", nullptr, true, true, hand::colour},
        {"ModuleWindowMoved", nullptr, true, true, hand::windowMoved},
        {"BoxMoved", nullptr, true, false, hand::boxMoved},
        {"Nothing", nullptr, false, false, hand::nothing},
        {"ModuleWindowOpened", nullptr, false, true, hand::openWindow},
        {"GroupingCancelled", nullptr, false, true, hand::groupingCancelled},
    };
    return all;
}

inline const HandEdit& handEdit(const std::string& name)
{
    for (const HandEdit& e : handEdits())
        if (name == e.name)
            return e;
    return handEdits().back();
}

}  // namespace taviro::test
