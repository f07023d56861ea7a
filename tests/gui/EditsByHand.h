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

#include <chrono>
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

// The first titled window that shows up after `before`, waiting for it.
inline Window newWindow(Display* d, const std::set<Window>& before, const std::string& named = {})
{
    return waitForWindow(d, std::chrono::seconds(10), [&](const Found& f) {
               const std::string t = title(d, f.window);
               return !before.count(f.window) && !t.empty() && (named.empty() || t == named);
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
    const Window w = newWindow(d, before);
    if (!w)
        failed = "the box's module window did not open";
    // The window manager's placing is over, the controls are drawn.
    pause(1500);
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

// The middles of the white entry boxes of a window, top to bottom: areas
// of white at least 40 pixels wide and 16 high.
inline std::vector<std::pair<int, int>> whiteBoxes(const Image& image)
{
    auto white = [&](int x, int y) {
        const std::vector<int> p = image.at(x, y);
        return p[0] >= 250 && p[1] >= 250 && p[2] >= 250;
    };
    std::vector<char> seen(size_t(image.width) * size_t(image.height), 0);
    std::vector<std::pair<int, int>> middles;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            if (seen[size_t(y) * size_t(image.width) + size_t(x)] || !white(x, y))
                continue;
            int left = x, right = x, top = y, bottom = y;
            std::vector<std::pair<int, int>> todo{{x, y}};
            seen[size_t(y) * size_t(image.width) + size_t(x)] = 1;
            while (!todo.empty()) {
                const auto [px, py] = todo.back();
                todo.pop_back();
                left = std::min(left, px);
                right = std::max(right, px);
                top = std::min(top, py);
                bottom = std::max(bottom, py);
                for (const auto& [nx, ny] : {std::pair{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}}) {
                    if (nx < 0 || ny < 0 || nx >= image.width || ny >= image.height)
                        continue;
                    char& c = seen[size_t(ny) * size_t(image.width) + size_t(nx)];
                    if (!c && white(nx, ny)) {
                        c = 1;
                        todo.push_back({nx, ny});
                    }
                }
            }
            if (right - left + 1 >= 40 && bottom - top + 1 >= 16)
                middles.push_back({image.x + (left + right) / 2, image.y + (top + bottom) / 2});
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
std::string throughDialog(Display* d, const std::string& named, Open open, Answer answer)
{
    const std::set<Window> before = titledWindows(d);
    open();
    const Window dialog = newWindow(d, before, named);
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
        const std::vector<std::pair<int, int>> boxes = whiteBoxes(capture(d, w));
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
        const std::vector<std::pair<int, int>> boxes = whiteBoxes(capture(d, w));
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
            d, "Rename",
            [&] {
                clickAt(d, shot.x + (buttons.front().first + buttons.front().second) / 2, shot.y + 18);
                pause(800);
                key(d, XK_Down);
                key(d, XK_Return);
            },
            [&](Window) { answerRename(d, "Loud"); });
    });
}

inline std::string rename(Display* d, Window editor)
{
    const auto box = firstBox(d, editor);
    if (!box)
        return "no box on the canvas";
    return throughDialog(
        d, "Rename",
        [&] {
            clickAt(d, box->first, box->second);
            pause(300);
            key(d, XK_F2);
        },
        [&](Window) { answerRename(d, "Renamed"); });
}

// The box's colour from its menu, the dialog's red swatch and its button
// at the bottom right. The first box is the host I/O module's: Change
// Colour is fifth from the end of its menu.
inline std::string colour(Display* d, Window editor)
{
    const auto box = firstBox(d, editor);
    if (!box)
        return "no box on the canvas";
    std::string swatch;
    const std::string failed = throughDialog(
        d, "Choose colour",
        [&] {
            XTestFakeMotionEvent(d, -1, box->first, box->second, 0);
            XSync(d, False);
            pause(150);
            XTestFakeButtonEvent(d, 3, True, 0);
            XTestFakeButtonEvent(d, 3, False, 0);
            XSync(d, False);
            pause(800);
            for (int i = 0; i < 5; ++i)
                key(d, XK_Up);
            key(d, XK_Return);
        },
        [&](Window dialog) {
            const Image shot = capture(d, dialog);
            for (int y = 0; y < shot.height && swatch.empty(); ++y)
                for (int x = 0; x < shot.width; ++x)
                    if (shot.at(x, y) == std::vector<int>{255, 0, 0} && x + 6 < shot.width && y + 6 < shot.height &&
                        shot.at(x + 6, y + 6) == std::vector<int>{255, 0, 0}) {
                        clickAt(d, shot.x + x + 6, shot.y + y + 6);
                        swatch = "found";
                        break;
                    }
            pause(300);
            const Rect r = onScreen(d, dialog);
            clickAt(d, r.x + r.width - 50, r.y + r.height - 25);
        });
    if (!failed.empty())
        return failed;
    return swatch.empty() ? "the colour dialog shows no red swatch" : std::string();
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
        {"Rename", nullptr, true, false, hand::rename},
        {"Colour", nullptr, true, true, hand::colour},
        {"ModuleWindowMoved", nullptr, true, true, hand::windowMoved},
        {"BoxMoved", nullptr, true, false, hand::boxMoved},
        {"Nothing", nullptr, false, false, hand::nothing},
        {"ModuleWindowOpened", nullptr, false, true, hand::openWindow},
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
