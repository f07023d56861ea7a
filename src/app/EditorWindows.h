#pragma once
// The plug-in's editor as the window library builds it: the main window,
// made as a top-level X window and put inside the X window the host hands
// to the editor-open call. The plug-in side drives it through these
// interfaces, the window side calls back through EditorModel. GUI thread
// (the host's main thread) only.
#include "app/Catalog.h"
#include "core/ModletTypes.h"
#include "media/LoadProgress.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace taviro {

class Clipboard;
class EditDialogs;
class CanvasEdits;
class PluginFrames;
class CatalogScanListener;

// What the main window asks of the plug-in instance it shows.
class EditorModel {
public:
    virtual ~EditorModel() = default;
    virtual bool isPlaying() = 0;
    // Starts or stops processing.
    virtual void setPlaying(bool play) = 0;
    // The transport of the host the plug-in runs in, as heard: 1 playing, 0
    // stopped (so too while the host sends no blocks), -1 when its blocks
    // come without one (the processing state stands alone).
    virtual int hostTransport() { return -1; }
    virtual bool canUndo() = 0;
    virtual bool canRedo() = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
    // The Edit menu's Undo and Redo labels as the history words them ("&Undo
    // " and the command's name); empty keeps the label.
    virtual std::string undoLabel() { return {}; }
    virtual std::string redoLabel() { return {}; }
    // The layout's name and file ("" when never saved), and whether it
    // changed since it was opened or saved.
    virtual std::string layoutName() = 0;
    virtual std::string layoutPath() = 0;
    virtual bool isModified() = 0;
    // The empty layout.
    virtual bool newLayout() = 0;
    virtual bool openLayout(const std::string& path) = 0;
    // asCopy writes the file only: the document keeps its path and its
    // modified flag.
    virtual bool saveLayout(const std::string& path, bool asCopy) = 0;
    // "No" to the save-changes question drops the modified mark.
    virtual void clearModified() {}
    // Inserts the layout in the file into the shown group as one undoable
    // step; false when nothing was read.
    virtual bool importLayout(const std::string& path) { (void)path; return false; }
    // Writes the layout as the user's default; the document keeps its own
    // file and modified flag.
    virtual bool saveAsDefault() { return false; }
    // The name of the group the canvas shows ("" when none).
    virtual std::string shownGroupName() { return {}; }
    // Whether the shown group has a parent group.
    virtual bool shownGroupHasParent() { return false; }
    // Cut (5031), copy (5032), paste (5033), copy and paste (1028) and the
    // parent group (1020) on the canvas; false when there is no canvas.
    virtual bool editCommand(int id) { (void)id; return false; }
    // The figures of the status line, taken (load and overload reset where
    // they are kept); false when there are none to show.
    struct LoadFigures {
        float dspLoad = 0.0f;   // 0..1
        float diskLoad = 0.0f;  // 0..1
        bool overload = false;
        bool offline = false;
    };
    virtual bool takeLoadFigures(LoadFigures& figures) { (void)figures; return false; }
    // The module types of the registry, ordered by identifier.
    virtual void moduleTypes(std::vector<ModletTypeInfo>& out) { (void)out; }
    // A module of the type, added to the shown group as one undoable step.
    virtual bool addModule(const std::string& typeId) { (void)typeId; return false; }
    // The scans of the Edit menu: plug-ins (1016), group files (1029), both
    // with an update of the type lists (1047); false when not run.
    virtual bool scanCommand(int id) { (void)id; return false; }
    // What applied preferences change at once: the processing settings of
    // the instance (its sample rate and block size stay), the order of the
    // hosted plug-in types in the module lists, the manual resize of hosted
    // plug-in windows, and a setting every module of the layout hears.
    virtual void resetDSP(int fftSize, int fftOverlap, int fftHigherPrecision)
    {
        (void)fftSize;
        (void)fftOverlap;
        (void)fftHigherPrecision;
    }
    enum class PluginTypes { vst2, audioUnit };
    virtual void resortPluginTypes(PluginTypes which) { (void)which; }
    virtual void setHostedPluginWindowManualResize(bool on) { (void)on; }
    virtual void configurationChanged(const std::string& key, const std::string& value)
    {
        (void)key;
        (void)value;
    }
    // Whether the ReWire settings are out of reach (inside a plug-in).
    virtual bool reWirePluginMode() { return true; }
    // The ReWire devices a user configures (the mixer's own device left
    // out), in device order; empty when the mixer is not open.
    struct ReWireDeviceRow {
        std::string name;
        uint32_t channelCount = 0;
    };
    virtual std::vector<ReWireDeviceRow> reWireDevices() { return {}; }
    // The saved groups installed (the group factory's entries, each url the
    // path of its file), and registering or forgetting one file.
    virtual std::vector<CatalogEntry> installedGroups() { return {}; }
    virtual void addGroupFile(const std::string& path, const CatalogEntry& entry)
    {
        (void)path;
        (void)entry;
    }
    virtual void removeGroupFile(const std::string& path) { (void)path; }
    // What the patch canvas of the main window edits through; null: the
    // window shows no canvas.
    virtual CanvasEdits* canvasEdits() { return nullptr; }
    // The instance's layout, held while the main window and the windows it
    // parents handle an event (EditHost::holdLayout, gui/LayoutHold.h).
    virtual std::unique_lock<std::recursive_mutex> holdLayout(bool wait)
    {
        (void)wait;
        return {};
    }
    // Why the canvas cannot show what it should (the plug-in's resources
    // folder is missing), said over it; empty when nothing is wrong.
    virtual std::string canvasNotice() { return {}; }
};

// One main window inside a host window.
class EditorView {
public:
    virtual ~EditorView() = default;
    // The toolkit window module windows open under.
    virtual void* windowHandle() = 0;
    // The X window of the main window itself.
    virtual unsigned long xWindow() = 0;
    virtual void setStatusText(const std::string& text) = 0;
    // What the canvas's pointer is over, shown at once beside the play state.
    virtual void showHoverText(const std::string& text) { setStatusText(text); }
    // The play button shows the processing state.
    virtual void showPlaying(bool playing) = 0;
    // Position and size inside the host window.
    virtual void getRect(int& x, int& y, int& width, int& height) = 0;
    // The registry changed, or a module was made (from anywhere).
    virtual void typesAdded(const std::vector<ModletTypeInfo>& types) { (void)types; }
    virtual void typesRemoved(const std::vector<ModletTypeInfo>& types) { (void)types; }
    virtual void moduleCreated(const std::string& typeId) { (void)typeId; }
};

class EditorWindows {
public:
    virtual ~EditorWindows() = default;
    // Builds the main window for model inside the X window parent, sized
    // width x height; null (with an "E:" line) when parent is no window.
    virtual EditorView* open(EditorModel* model, unsigned long parent, int width, int height,
                             const std::string& hostProduct) = 0;
    // Ends any modal dialog, takes the window out of the host's window and
    // destroys it; the host's window is left as it was.
    virtual void close(EditorView* view) = 0;
    // One pass of the toolkit's pending work; editors follow the size of
    // their host windows.
    virtual void idle() = 0;
    // The edit commands' dialogs ("Group Properties", "Polyphonic
    // Adapter") as windows over the editor open in view; alive as long as
    // that editor.
    virtual EditDialogs* editDialogs(EditorView* view)
    {
        (void)view;
        return nullptr;
    }
    // The system clipboard, shared by every editor of the process (a copy
    // in one pastes in another); alive as long as the library.
    virtual Clipboard* clipboard() { return nullptr; }
    // The frames around hosted plug-ins' editors; alive as long as the
    // library.
    virtual PluginFrames* pluginFrames() { return nullptr; }
    // The progress dialog of long jobs: a cancellable load (update answers
    // false once the user cancelled) and the scan of group files.
    virtual std::unique_ptr<LoadProgress> openLoadProgress(const std::string& title, const std::string& message,
                                                           int64_t maximum, int style)
    {
        (void)title;
        (void)message;
        (void)maximum;
        (void)style;
        return nullptr;
    }
    virtual CatalogScanListener* scanListener() { return nullptr; }
};

}  // namespace taviro
