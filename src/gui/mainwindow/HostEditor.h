#pragma once
// The editors inside host windows: each main window is reparented into the
// X window the host handed over, follows that window's size and is taken
// out again before it is destroyed, so the host's window never holds a
// window of ours that is gone, nor loses one it still shows. GUI thread.
#include "app/EditorWindows.h"
#include "gui/dialogs/EditDialogs.h"
#include "gui/tools/ProgressDialogs.h"

#include <limits>
#include <memory>
#include <vector>

namespace taviro::gui {

class MainWindow;

class HostEditors : public EditorWindows {
public:
    EditorView* open(EditorModel* model, unsigned long parent, int width, int height,
                     const std::string& hostProduct) override;
    void close(EditorView* view) override;
    void idle() override;
    EditDialogs* editDialogs(EditorView* view) override;
    Clipboard* clipboard() override;
    PluginFrames* pluginFrames() override;
    std::unique_ptr<LoadProgress> openLoadProgress(const std::string& title, const std::string& message,
                                                   int64_t maximum, int style) override
    {
        return gui::openLoadProgress(title, message, maximum, style);
    }
    CatalogScanListener* scanListener() override { return &scan_; }

    // The main windows open now, oldest first.
    std::vector<MainWindow*> openWindows() const;

private:
    struct Open {
        MainWindow* window;
        EditorModel* model;
        unsigned long parent;
        // The host window's size as last seen.
        int width, height;
        // The size the editor last took from it, when and how many idle
        // passes ago; whether that was the host window's own size (not one
        // the editor chose).
        int ownWidth = 0, ownHeight = 0;
        double resizedAt = -1e9;
        int passesSinceResize = std::numeric_limits<int>::max();
        bool tookHostSize = false;
        // When the host's top-level holding the editor was last looked at,
        // and which it was.
        double hostTopSeenAt = -1e9;
        unsigned long hostTop = 0;
        // The X window that had the keyboard focus when it was last
        // looked at (or that it was given then), and whether that look was
        // final (nothing waited for the window manager).
        unsigned long focusSeen = 0;
        bool focusSettled = false;
        // Its instance's edit dialogs, over it.
        std::unique_ptr<WindowEditDialogs> dialogs = std::make_unique<WindowEditDialogs>();
    };
    // The windows transient for the editor follow the host's top-level that
    // holds it, should the host move its window into another one; those
    // opened with the editor are placed again once that top-level is on
    // the screen.
    void followHostTopLevelOf(Open& o, double now);
    // The keys follow the keyboard focus the window manager gives the
    // host's top-level holding the editor, not the pointer: while that
    // top-level (or a focus window of its toolkit's) has the focus, the
    // editor takes it, and its canvas the keys, however the focus came
    // there (a click in the editor, its title bar, a task bar, a dialog of
    // ours closed) and wherever the pointer is then. While a modal dialog
    // of ours runs, the dialog takes it instead.
    void keepKeysInEditor(Open& o, unsigned long focus);
    std::vector<Open> open_;
    // Closed while a modal dialog ran; destroyed at the next idle after,
    // with the edit dialogs that may have been running over them.
    std::vector<MainWindow*> dying_;
    std::vector<std::unique_ptr<WindowEditDialogs>> dyingDialogs_;
    ScanProgress scan_;
};

HostEditors& hostEditors();

}  // namespace taviro::gui
