#pragma once
// While a WindowsShowQuietly lives, the windows that show leave the
// keyboard focus where it is: an undo or redo reopens windows, and the
// user's next key belongs where the last one went. Nests; process-wide, the
// window library's copy of the code included. GUI thread.

namespace taviro {

class WindowsShowQuietly {
public:
    WindowsShowQuietly();
    ~WindowsShowQuietly();
    WindowsShowQuietly(const WindowsShowQuietly&) = delete;
    WindowsShowQuietly& operator=(const WindowsShowQuietly&) = delete;
    static bool active();
};

}  // namespace taviro
