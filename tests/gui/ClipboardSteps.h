#pragma once
// The display's clipboard as other programs see it (xclip reads it and
// holds a file's text in it), and the steps of a copy and a paste in the
// editor as a musician takes them, each seen on the editor's canvas.
#include "DisplayWindows.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace taviro::test {

inline bool xclipInstalled() { return std::filesystem::exists("/usr/bin/xclip"); }

// The clipboard's text as a plain reader of it (xclip) gets it, in the
// form it asks for by default or in `target`; nullopt when it gets none
// (nobody holds the clipboard, or the holder offers no such form or never
// answers).
inline std::optional<std::string> clipboardText(const std::string& display, const std::string& target = {})
{
    const std::string command = "DISPLAY=" + display + " timeout 20 /usr/bin/xclip -o -selection clipboard" +
                                (target.empty() ? std::string() : " -t '" + target + "'") + " 2>/dev/null";
    FILE* reader = popen(command.c_str(), "r");
    if (!reader)
        return std::nullopt;
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, reader)) > 0;)
        text.append(buf, n);
    const int status = pclose(reader);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

// Waits until the clipboard's text holds every one of `present` and none of
// `absent`; what it held last goes to `last`.
inline bool clipboardHolds(const std::string& display, const std::vector<std::string>& present,
                           const std::vector<std::string>& absent, std::string& last)
{
    return waitUntil(std::chrono::seconds(20), [&] {
        const std::optional<std::string> text = clipboardText(display);
        last = text ? *text : "(no text)";
        if (!text)
            return false;
        for (const std::string& p : present)
            if (text->find(p) == std::string::npos)
                return false;
        for (const std::string& a : absent)
            if (text->find(a) != std::string::npos)
                return false;
        return true;
    });
}

// Whether the clipboard's holder answers a request for its targets, made
// on this connection, within `bound`, and lists UTF8_STRING among them.
inline bool clipboardOffersUtf8Within(Display* d, std::chrono::milliseconds bound)
{
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), targets = XInternAtom(d, "TARGETS", False),
               utf8 = XInternAtom(d, "UTF8_STRING", False), property = XInternAtom(d, "MODLET_TEST_TARGETS", False);
    XConvertSelection(d, clipboard, targets, property, w, CurrentTime);
    XFlush(d);
    XEvent e{};
    const bool answered =
        waitUntil(bound, [&] { return XCheckTypedWindowEvent(d, w, SelectionNotify, &e) == True; }) &&
        e.xselection.property != None;
    bool found = false;
    if (answered) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, property, 0, 1024, True, AnyPropertyType, &type, &format, &count, &after, &data) ==
                Success &&
            data && format == 32)
            for (unsigned long i = 0; i < count; ++i)
                found = found || reinterpret_cast<const unsigned long*>(data)[i] == utf8;
        if (data)
            XFree(data);
    }
    XDestroyWindow(d, w);
    return found;
}

// A text as a strict XML reader that trusts its declaration gives it
// back in UTF-8 (xmllint --encode UTF-8); empty when it refuses it.
inline std::string strictXmlReading(const std::string& text)
{
    char path[] = "/tmp/modlet-xmllint-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    std::string out;
    if (FILE* reader = written ? popen(("xmllint --encode UTF-8 '" + std::string(path) + "' 2>/dev/null").c_str(), "r")
                               : nullptr) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, reader)) > 0;)
            out.append(buf, n);
        if (pclose(reader) != 0)
            out.clear();
    }
    unlink(path);
    return out;
}

// Another program holding the clipboard: xclip serving a file's text until
// someone else takes the clipboard, or until this goes.
class OtherProgramsClipboard {
public:
    OtherProgramsClipboard(const std::string& display, const std::string& file)
    {
        // Made before the fork: the child only execs.
        std::string environment = "DISPLAY=" + display, path = "PATH=/usr/bin:/bin";
        char* const envp[] = {environment.data(), path.data(), nullptr};
        const char* const argv[] = {"xclip", "-i", "-quiet", "-selection", "clipboard", file.c_str(), nullptr};
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execve("/usr/bin/xclip", const_cast<char* const*>(argv), envp);
            _exit(127);
        }
    }
    ~OtherProgramsClipboard()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    OtherProgramsClipboard(const OtherProgramsClipboard&) = delete;
    OtherProgramsClipboard& operator=(const OtherProgramsClipboard&) = delete;

private:
    pid_t pid_ = -1;
};

// What the screen shows of the editor's canvas (the editor at the window's
// top left corner), from below its tool bar to above its status row (whose
// hover text follows the pointer), or to the screen's foot.
inline std::vector<uint8_t> canvasPixels(Display* d, Window editor)
{
    const Rect whole = onScreen(d, editor);
    const Image shot = capture(d, editor);
    const int bottom = std::min(shot.height, whole.height - 40);
    if (bottom < 80 || shot.y != whole.y)
        return {};
    return std::vector<uint8_t>(shot.rgb.begin() + std::ptrdiff_t(30) * shot.width * 3,
                                shot.rgb.begin() + std::ptrdiff_t(bottom) * shot.width * 3);
}

// The canvas once it stopped changing: unchanged for a while, so what the
// input before it did (a redraw, a paste whose text came late) has shown.
inline std::vector<uint8_t> settledCanvas(Display* d, Window editor)
{
    constexpr auto quiet = std::chrono::milliseconds(700);
    std::vector<uint8_t> last = canvasPixels(d, editor);
    auto since = std::chrono::steady_clock::now();
    waitUntil(std::chrono::seconds(15), [&] {
        std::vector<uint8_t> now = canvasPixels(d, editor);
        if (now != last) {
            last = std::move(now);
            since = std::chrono::steady_clock::now();
            return false;
        }
        return std::chrono::steady_clock::now() - since >= quiet;
    });
    return last;
}

// Whether the canvas comes to show something else than `before`.
inline bool canvasChanges(Display* d, Window editor, const std::vector<uint8_t>& before)
{
    return waitUntil(std::chrono::seconds(15), [&] { return canvasPixels(d, editor) != before; });
}

// A click on the editor (at a point of it), once its canvas settled after.
inline void clickInEditor(Display* d, Window editor, int x, int y)
{
    const Rect r = onScreen(d, editor);
    clickAt(d, r.x + x, r.y + y);
    settledCanvas(d, editor);
}

// A key pressed in the editor that holds the focus, and whether its
// canvas changed after it.
inline bool keyChangesCanvas(Display* d, Window editor, KeySym modifier, KeySym key)
{
    const std::vector<uint8_t> before = settledCanvas(d, editor);
    pressKey(d, modifier, key);
    return canvasChanges(d, editor, before);
}

// The viewable windows of the display.
inline std::set<Window> viewableWindows(Display* d)
{
    std::set<Window> out;
    for (const Found& f : allWindows(d))
        if (viewable(d, f.window))
            out.insert(f.window);
    return out;
}

// An item of the editor's Edit menu chosen with the pointer and the keys,
// as a musician does: the menu opened by a click on its title, the item
// reached by `downs` presses of Down (the menu passes over the items that
// cannot be chosen: Undo or Redo while there is nothing to undo or redo
// once anything was done; Paste is the fifth of Undo, Redo, Cut, Copy,
// Paste before that). Whether the canvas
// changed after it.
inline bool editMenuChangesCanvas(Display* d, Window editor, int downs)
{
    const std::vector<uint8_t> before = settledCanvas(d, editor);
    const std::set<Window> shown = viewableWindows(d);
    const Rect r = onScreen(d, editor);
    clickAt(d, r.x + 61, r.y + 13);
    const bool opened = waitUntil(std::chrono::seconds(10), [&] {
        for (Window w : viewableWindows(d))
            if (!shown.count(w))
                return true;
        return false;
    });
    if (!opened)
        return false;
    for (int i = 0; i < downs; ++i)
        pressKey(d, NoSymbol, XK_Down);
    pressKey(d, NoSymbol, XK_Return);
    return canvasChanges(d, editor, before);
}

}  // namespace taviro::test
