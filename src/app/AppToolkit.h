#pragma once
// What the application needs of the window toolkit, installed by the GUI
// subsystem when it starts the toolkit. Without one (a headless host, the
// command-line tools, tests) start-up and shutdown skip the toolkit steps
// and message boxes are only logged as their kind says. GUI thread.
#include <memory>
#include <string>

namespace taviro {

// The progress window of a long job on the GUI thread (plug-in scans). The
// destructor hides and destroys it.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    // Moves the bar to value and shows message under the title.
    virtual void update(int value, const std::string& message) = 0;
};

class AppToolkit {
public:
    virtual ~AppToolkit() = default;
    // The toolkit's own configuration file (history lists of the windows),
    // installed as its global configuration object; released at shutdown.
    virtual void installConfigFile(const std::string& path) { (void)path; }
    virtual void releaseConfigFile() {}
    // Archive file system, PNG and GIF image handlers.
    virtual void installHandlers() {}
    // Size of the main display; false when unknown.
    virtual bool mainDisplaySize(int& width, int& height)
    {
        (void)width;
        (void)height;
        return false;
    }
    // Whether any display contains the point (screen coordinates).
    virtual bool displayContains(int x, int y)
    {
        (void)x;
        (void)y;
        return false;
    }
    // A modal message box: kind 0 error icon, 1 information icon, else none;
    // an OK button. Returns when the user closed it.
    virtual void showMessage(const std::string& caption, const std::string& text, int kind)
    {
        (void)caption;
        (void)text;
        (void)kind;
    }
    // A modal question with Yes and No buttons and the question icon, no
    // parent window; true when answered Yes.
    virtual bool askYesNo(const std::string& caption, const std::string& question)
    {
        (void)caption;
        (void)question;
        return false;
    }
    // A modal open-file dialog without a file-type filter, starting in
    // folder (none when empty) with fileName proposed; false when cancelled.
    virtual bool chooseFile(const std::string& message, const std::string& folder, const std::string& fileName,
                            std::string& chosen)
    {
        (void)message;
        (void)folder;
        (void)fileName;
        (void)chosen;
        return false;
    }
    // A modal save-file dialog for files with the extension (no dot),
    // titled title, starting in folder (none when empty); folders can be
    // made in it. The chosen path carries the extension. False when
    // cancelled or without a toolkit.
    virtual bool chooseSaveFile(const std::string& title, const std::string& folder, const std::string& extension,
                                std::string& chosen)
    {
        (void)title;
        (void)folder;
        (void)extension;
        (void)chosen;
        return false;
    }
    // An application-modal progress window, parented to the top window, of
    // the given size at the default position, with an elapsed-time line and
    // no cancel button, hidden once it reaches maximum; shown at once. Null
    // when the toolkit cannot show one.
    virtual std::unique_ptr<ProgressWindow> openProgress(const std::string& title, const std::string& message,
                                                         int maximum, int width, int height)
    {
        (void)title;
        (void)message;
        (void)maximum;
        (void)width;
        (void)height;
        return nullptr;
    }
    // Deletes the toolkit's top window, if any.
    virtual void deleteTopWindow() {}
    // Idle events, deferred deletions and pending events, once.
    virtual void processIdle() {}
};

// Installs the toolkit (not owned; null removes it).
void setAppToolkit(AppToolkit* toolkit);
AppToolkit* appToolkit();

// A top-level window as the geometry helpers see it.
class GeometryWindow {
public:
    virtual ~GeometryWindow() = default;
    // The toolkit window name, the stem of the geometry keys.
    virtual std::string windowName() const = 0;
    virtual bool isMaximizedFrame() const = 0;
    virtual void getRect(int& x, int& y, int& width, int& height) const = 0;
    virtual void setRect(int x, int y, int width, int height) = 0;
};

// Shows a message box captioned "Taviro Modlet Plugin"; kind 0 also writes
// the text as one "E:" log line. Inside a MessageBatch the text waits for
// the batch's one box instead. GUI thread.
void showMessageBox(const std::string& text, int kind);

// One box for the messages of a command that runs many steps (the plug-in
// scan asks each plug-in kind in turn, and each would show its own box):
// while a batch is open, message boxes are gathered, and when the
// outermost batch ends their texts are shown in one box (an error box when
// any was one), or the batch's fallback text when none came. GUI thread.
class MessageBatch {
public:
    // fallback: shown (information) when no message came; empty: nothing.
    explicit MessageBatch(std::string fallback = {});
    ~MessageBatch();
    MessageBatch(const MessageBatch&) = delete;
    MessageBatch& operator=(const MessageBatch&) = delete;

private:
    std::string fallback_;
};
// The installed toolkit's progress window; null without a toolkit. GUI
// thread.
std::unique_ptr<ProgressWindow> openProgressWindow(const std::string& title, const std::string& message,
                                                   int maximum, int width, int height);
// Stores the window's position and size under "<name>.x|y|w|h" (not
// flushed); a maximised frame stores nothing, a position on no display is
// stored as -1, -1, and a width or height of 0 or less is not stored.
void saveWindowGeometry(GeometryWindow& window);
// Applies the stored rectangle when its position lies on a display and it
// is usable (y below 20 becomes 25). GUI thread.
void restoreWindowGeometry(GeometryWindow& window);

}  // namespace taviro
