#pragma once
// The main window of an instance: a tool bar of pop-up menu buttons and
// command buttons, the place the patch canvas sits in, and a status row of
// four labels. It is a plain top-level frame; HostEditor puts it inside the
// host's window. Its menus are pop-ups because the plug-in owns no menu bar
// inside a host. GUI thread.
#include "app/EditorWindows.h"
#include "core/Clock.h"
#include "gui/LayoutHold.h"

#include <wx/docview.h>
#include <wx/frame.h>

#include <functional>
#include <memory>
#include <string>

class wxMenu;
class wxPanel;
class wxSizer;

namespace taviro {
class StaticText;
class TButton;
class TToggleButton;
}  // namespace taviro

namespace taviro::gui {

// Command ids of the main window's menus, tool bar and shortcuts.
enum MainWindowCommand : int {
    cmdNew = 1002,
    cmdOpen = 1003,
    cmdSave = 1004,
    cmdSaveAs = 1005,
    cmdSetAsDefault = 1006,
    cmdRecentFiles = 1007,
    cmdPlayButton = 1008,
    cmdMediaPool = 1009,
    cmdParameters = 1010,
    cmdPalette = 1011,
    cmdHelpContent = 1012,
    cmdAbout = 1013,
    cmdPreferences = 1015,
    cmdScanPlugins = 1016,
    cmdVersionCheck = 1017,
    cmdResetHistory = 1018,
    cmdImport = 1019,
    cmdParent = 1020,
    cmdGroupManager = 1021,
    cmdReWireConfig = 1024,
    cmdOSCServer = 1027,
    cmdCopyPaste = 1028,
    cmdScanGroups = 1029,
    cmdPlay = 1030,  // the "Play - Stop" shortcut
    cmdOSCClient = 1033,
    cmdDelete = 1034,
    cmdSelectAll = 1035,
    cmdSceneLeft = 1036,
    cmdSceneRight = 1037,
    cmdSceneUp = 1038,
    cmdSceneDown = 1039,
    cmdSceneZoomIn = 1040,
    cmdSceneZoomOut = 1041,
    cmdSceneHome = 1042,
    cmdUnselectAll = 1043,
    cmdSceneParent = 1044,
    cmdRename = 1045,
    cmdFind = 1046,
    cmdUpdatePluginsAndGroups = 1047,
    cmdClearFileHistory = 1048,
    cmdOSCMonitor = 1049,
    cmdSaveCopy = 1050,
    cmdModeProcessing = 1059,
    cmdModeMute = 1060,
    cmdModeBypass = 1061,
    cmdGroupProperties = 1062,
    cmdGroupParameters = 1063,
    cmdMonitor = 1064,
    cmdLocateSource = 1068,
    cmdLocateTarget = 1069,
    cmdGroupSelected = 1070,
    cmdHideCables = 1071,
    cmdUndo = 5007,
    cmdRedo = 5008,
    cmdCut = 5031,
    cmdCopy = 5032,
    cmdPaste = 5033,
    cmdRecentFirst = 5051,
    cmdRecentLast = 5059,
};

// The canvas's own command ids, as the main window hands its commands on.
enum CanvasCommand : int {
    canvasProcessing = 31901,  // + 0 processing, 1 mute, 2 bypass
    canvasRename = 60000,
    canvasMonitor = 60006,
    canvasGroupSelection = 60010,
    canvasGroupProperties = 60015,
    canvasGroupParameters = 60020,
    canvasLocateSource = 60082,
    canvasLocateTarget = 60083,
};

// A button of the tool bar that pops its menu up under itself.
class PullUpButton;
class ModuleBrowser;
class ParameterPoolFrame;
class OSCMonitorFrame;
class MediaPoolFrame;
class OSCServerFrame;
class OSCClientFrame;
class ReWireDevicesFrame;
class CatalogFrame;
// ---- the patch canvas ----
// Builds the canvas for the central area; installed by the canvas library
// (none installed: the area stays empty).
using CanvasMaker = wxWindow* (*)(wxWindow* parent, EditorModel* model);
inline CanvasMaker& canvasMaker()
{
    static CanvasMaker maker = nullptr;
    return maker;
}
// ---- end of the patch canvas ----

class MainWindow : public wxFrame, public EditorView, public HoldsLayout {
public:
    MainWindow(EditorModel* model, int width, int height, const std::string& hostProduct);
    ~MainWindow() override;
    // Every event, and every one of its children's that comes up to it (the
    // menus, the tool bar), is handled holding the layout (LayoutHold.h): a
    // copy reads ports no other thread remakes meanwhile. The hold is let
    // go while a menu or dialog of the handler is open.
    bool ProcessEvent(wxEvent& event) override;
    // The model's layout: the windows this one parents (module windows,
    // tool windows, dialogs) hold it for their handlers.
    LayoutLock holdLayout(bool wait) override { return model_ ? model_->holdLayout(wait) : LayoutLock(); }

    // ---- EditorView ----
    void* windowHandle() override { return this; }
    unsigned long xWindow() override;
    // Posts a message for the status row; shown at the next status step.
    void setStatusText(const std::string& text) override;
    // In the row's first place, at once: messages and the play state keep
    // the last place.
    void showHoverText(const std::string& text) override;
    void showPlaying(bool playing) override;
    void getRect(int& x, int& y, int& width, int& height) override;
    void typesAdded(const std::vector<ModletTypeInfo>& types) override;
    void typesRemoved(const std::vector<ModletTypeInfo>& types) override;
    void moduleCreated(const std::string& typeId) override;

    // The panel the patch canvas fills.
    wxPanel* canvasSlot() const { return canvasSlot_; }
    // The line over the canvas saying why it is empty; null when all is well.
    StaticText* canvasNotice() const { return canvasNotice_; }
    // The patch canvas; null when no canvas library is installed.
    wxWindow* canvas() const { return canvas_; }
    const std::string& hostProduct() const { return hostProduct_; }
    // Runs one command as its menu item, button or shortcut would; false
    // when the command was cancelled or did not happen.
    bool runCommand(int id);
    // The file commands with the file already chosen (the dialogs end here).
    bool saveAs(const std::string& path);
    bool saveCopy(const std::string& path);
    bool open(const std::string& path);
    // saveFile of the save commands: copy writes the file only.
    bool saveFile(const std::string& path, bool copy);
    // The save-changes question; true lets New, Open and a recent file go
    // on.
    bool askSaveChanges();
    // Enables undo and redo and refreshes the title from the model.
    void refreshState();
    // One step of the status row at the given clock reading (seconds).
    void statusStep(double nowSeconds);
    // How long a message holds the row before the play state comes back:
    // 5 s, longer for a text that takes longer to read (at most 30 s).
    static double statusHoldSeconds(const std::string& message);
    // Whether the layout is heard: processing on and, inside a host that
    // reports its transport, that transport playing.
    bool heardPlaying();
    // Cut loose from the model before the window goes; saves the recent
    // files. Runs once.
    void detach();

    // What the canvas does with the keys and commands handed to it; unset,
    // they do nothing. keyHandler answers whether the key was used; the
    // command handler gets the canvas's ids (CanvasCommand); highlight
    // selects the modules whose names hold the text.
    std::function<bool(int modifiers, int keyCode)> canvasKeyHandler;
    std::function<void(int id)> canvasCommandHandler;
    std::function<void(const std::string& text)> canvasHighlight;
    std::function<void(bool hide)> canvasHideCables;
    // The preferences stored a new skin, cable style or wheel setting
    // (PreferenceTargets::CanvasSetting flags).
    std::function<void(unsigned changed)> canvasSettingsChanged;
    // A module from the browser at the canvas's last click position, which
    // then steps on; the registered types changed.
    std::function<bool(const std::string& typeId)> canvasAddModule;
    std::function<void()> canvasTypesChanged;
    // A type dragged from the browser that no drop target took, at a screen
    // point: the canvas adds it when the point is on it.
    std::function<bool(const std::string& typeId, int screenX, int screenY)> canvasDropAt;

    // The controls, for the commands and the tests.
    wxPanel* toolBar() const { return toolBar_; }
    PullUpButton* menuButton(int i) const { return menuButtons_[i]; }
    wxMenu* fileMenu() const { return fileMenu_; }
    wxMenu* editMenu() const { return editMenu_; }
    wxMenu* toolsMenu() const { return toolsMenu_; }
    wxMenu* helpMenu() const { return helpMenu_; }
    wxMenu* recentMenu() const { return recentMenu_; }
    TButton* parentButton() const { return parentButton_; }
    TToggleButton* playButton() const { return playButton_; }
    StaticText* statusLabel(int i) const { return statusLabels_[i]; }
    wxFileHistory& fileHistory() { return fileHistory_; }
    // The module browser ("Palette").
    ModuleBrowser* moduleBrowser() const { return browser_; }
    // The tool windows, null until their command first runs.
    ParameterPoolFrame* parameterPool() const { return parameterPool_; }
    OSCMonitorFrame* oscMonitor() const { return oscMonitor_; }
    MediaPoolFrame* mediaPool() const { return mediaPool_; }
    OSCServerFrame* oscServer() const { return oscServer_; }
    OSCClientFrame* oscClient() const { return oscClient_; }
    ReWireDevicesFrame* reWireDevices() const { return reWire_; }
    CatalogFrame* groupManager() const { return catalog_; }
    // Shows the parameter pool window (made on first use) with the node of
    // the module or group of that unique name selected in one tree.
    void locateParameters(const std::string& uniqueName, bool inTargetTree);
    // The help as HTML in the desktop's browser; false when there is none.
    static bool openHelp();

    // Tests answer the file dialog and the save-changes question instead
    // of a person: mode 0 open, 1 save; false cancels. The question hook
    // answers wxID_YES, wxID_NO or wxID_CANCEL.
    using FileChooser = std::function<bool(int mode, const std::string& defaultName, std::string& path)>;
    static void setFileChooserForTests(FileChooser chooser);
    using QuestionHook = std::function<int(const std::string& text)>;
    static void setQuestionHookForTests(QuestionHook hook);
    // Receives the address the browser would open (the help).
    using BrowserHook = std::function<bool(const std::string& url)>;
    static void setBrowserForTests(BrowserHook hook);

private:
    void buildMenus();
    void buildToolBar();
    // The tool bar's height for the window's width: one row, or two where
    // one does not hold every button.
    void fitToolBar(int width);
    void onCommand(wxCommandEvent& event);
    // kind 0 layouts (the only kind the window asks for), mode 0 open or
    // 1 save.
    bool chooseFile(int mode, const std::string& defaultName, std::string& path);
    bool openFile(const std::string& path);
    void togglePlay(bool fromButton);
    bool onSave();
    bool onSaveAs(bool copy);
    void onFind();
    void refreshEditMenu(bool undo, bool redo);
    void setLabel(int i, const std::string& text);
    void saveHistory();
    // Disables the items whose windows have nothing to show here, with
    // their help texts saying why.
    void markMissingWindows();
    ParameterPoolFrame* ensureParameterPool();

    EditorModel* model_;
    std::string hostProduct_;
    wxPanel* toolBar_ = nullptr;
    wxPanel* canvasSlot_ = nullptr;
    wxWindow* canvas_ = nullptr;
    StaticText* canvasNotice_ = nullptr;
    PullUpButton* menuButtons_[4] = {};
    wxMenu *fileMenu_ = nullptr, *editMenu_ = nullptr, *toolsMenu_ = nullptr, *helpMenu_ = nullptr,
           *recentMenu_ = nullptr;
    TButton* parentButton_ = nullptr;
    TToggleButton* playButton_ = nullptr;
    StaticText* statusLabels_[4] = {};
    wxFileHistory fileHistory_{9, wxID_FILE1};
    std::unique_ptr<TimerRectifier> loadDisplayRectifier_, statusHoldRectifier_;
    std::string statusMessage_;
    bool statusMessagePending_ = false;
    float lastDiskLoad_ = -1.0f;
    // What the row last said of the play state.
    bool shownPlaying_ = false;
    bool detached_ = false;
    // Undo and Redo keep their built labels until the history has held a
    // command.
    bool historyUsed_ = false;
    ModuleBrowser* browser_ = nullptr;
    ParameterPoolFrame* parameterPool_ = nullptr;
    OSCMonitorFrame* oscMonitor_ = nullptr;
    MediaPoolFrame* mediaPool_ = nullptr;
    OSCServerFrame* oscServer_ = nullptr;
    OSCClientFrame* oscClient_ = nullptr;
    ReWireDevicesFrame* reWire_ = nullptr;
    CatalogFrame* catalog_ = nullptr;
};

}  // namespace taviro::gui
