/*
 * Builds the plug-in editor's main window and carries its commands to the layout model, the canvas
 * and the tool windows. The constructor stacks the tool bar, the canvas slot and the status row,
 * then hooks up the module browser. Events pass through ProcessEvent, which may drop them, and
 * menu commands go from onCommand to runCommand. That calls the model or an optional canvas hook,
 * and on its normal way out has refreshState copy the model's state back into buttons, menus and
 * title. Status messages are only stored at first and are shown by statusStep, which needs to be
 * called repeatedly with a rising time. detach() ends it all by clearing model_, which is why so
 * many methods test that pointer first.
 */
#include "gui/mainwindow/MainWindow.h"

#include "app/AppToolkit.h"
#include "app/Catalog.h"
#include "settings/ConfigStore.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "gui/Toolkit.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/Dialogs.h"
#include "gui/mainwindow/CommandTable.h"
#include "gui/mainwindow/ModuleBrowser.h"
#include "gui/skin/Skin.h"
#include "gui/tools/AboutDialog.h"
#include "gui/tools/CatalogFrame.h"
#include "gui/tools/MediaPoolFrame.h"
#include "gui/tools/OSCClientFrame.h"
#include "gui/tools/OSCMonitorFrame.h"
#include "gui/tools/OSCServerFrame.h"
#include "gui/tools/ParameterPoolFrame.h"
#include "gui/tools/Preferences.h"
#include "gui/tools/ReWireDevicesFrame.h"
#include "gui/LayoutHold.h"

#include <wx/button.h>
#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/utils.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/wrapsizer.h>

#include "gui/GtkCompat.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace taviro::gui {

namespace {
// Translates first and decodes after: the catalogue is asked with the English source text, and the
// result is taken as UTF-8 whatever the locale's own encoding is.
wxString text(const char* t) { return wxString::FromUTF8(tr(t)); }

// One chooser for the whole process, shared by all main windows. The reference lets the setter
// replace the very object that chooseFile calls; while it is empty the real dialog is used.
MainWindow::FileChooser& fileChooser()
{
    static MainWindow::FileChooser chooser;
    return chooser;
}

MainWindow::QuestionHook& questionHook()
{
    static MainWindow::QuestionHook hook;
    return hook;
}

MainWindow::BrowserHook& browser()
{
    static MainWindow::BrowserHook hook;
    return hook;
}

// The error_code overload keeps a path that cannot be read from throwing: it just counts as no
// folder, as an empty path does.
bool isFolder(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

// True for whatever exists and is not a directory. Errors give false instead of an exception, so
// callers need only one test for missing and unreadable paths.
bool isFile(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
}

// "song" becomes "song.modlet" while "song.modlet" comes back unchanged, so a path that has been
// through here once can go through again without growing a second extension.
std::string withExtension(std::string path)
{
    if (path.find(".modlet") == std::string::npos)
        path += ".modlet";
    return path;
}

// The canvas key each scene command stands for: modifier mask, key code.
struct CanvasKey {
    int id, modifiers, keyCode;
};
// runCommand searches this table only for ids that have no case of their own in its switch, so a
// command listed here must not get a case there as well, or its key would no longer reach the
// canvas.
constexpr CanvasKey canvasKeys[] = {
    {cmdDelete, 0, WXK_DELETE},    {cmdSelectAll, 8, 'A'},      {cmdSceneLeft, 0, WXK_LEFT},
    {cmdSceneRight, 0, WXK_RIGHT}, {cmdSceneUp, 0, WXK_UP},     {cmdSceneDown, 0, WXK_DOWN},
    {cmdSceneZoomIn, 1, WXK_UP},   {cmdSceneZoomOut, 1, WXK_DOWN}, {cmdUnselectAll, 0, WXK_ESCAPE},
    {cmdSceneHome, 0, WXK_HOME},   {cmdSceneParent, 0, WXK_TAB},
};

}  // namespace

// A tool bar button owning one menu, popped up under it on a click.
class PullUpButton : public wxButton {
public:
    // Takes over the menu. It is a popup attached to no menu bar, so wxWidgets would not delete it
    // by itself.
    PullUpButton(wxWindow* parent, const wxString& label, wxMenu* menu)
        : wxButton(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT), menu_(menu)
    {
        Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            // Must outlive the PopupMenu call below, which returns only once the menu has closed;
            // declared in a narrower scope it would end before the menu is even up.
            const LetLayoutGo whileOpen;
            PopupMenu(menu_, 0, GetSize().y);
        });
    }
    // A submenu goes with its menu, so the window's pointers to the menus, the recent files one
    // included, are good only while these buttons exist.
    ~PullUpButton() override { delete menu_; }
    wxMenu* menu() const { return menu_; }

private:
    wxMenu* menu_;
};

// These three hooks hold for the whole process, not for one window, and stay until replaced.
// Setting an empty function brings back the real dialog or browser.
void MainWindow::setFileChooserForTests(FileChooser chooser) { fileChooser() = std::move(chooser); }
void MainWindow::setQuestionHookForTests(QuestionHook hook) { questionHook() = std::move(hook); }
void MainWindow::setBrowserForTests(BrowserHook hook) { browser() = std::move(hook); }

// The order matters: the tool bar is built before fitToolBar measures it, and the browser is made
// after both because it is told the bar's height. A null model is allowed and gives a window with
// an empty module list and a stopped play state.
MainWindow::MainWindow(EditorModel* model, int width, int height, const std::string& hostProduct)
    : wxFrame(nullptr, wxID_ANY, "Modlet", wxPoint(0, 0), wxSize(width, height),
              wxBORDER_NONE | wxFRAME_NO_TASKBAR | wxCLIP_CHILDREN),
      model_(model), hostProduct_(hostProduct)
{
    LOG_I << "ModletMainWindow::buildGUI() in";
    // Should the application restrict idle events to windows that ask for them, this style is what
    // keeps them coming to the frame.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_PROCESS_IDLE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    buildToolBar();
    sizer->Add(toolBar_, 0, wxEXPAND);

    // The browser does not exist yet at this point, so this call sizes only the bar; the browser
    // gets the height further down, from the minimum size set here.
    fitToolBar(width);
    canvasSlot_ = new wxPanel(this, wxID_ANY);
    canvasSlot_->SetBackgroundColour(wxColour(48, 48, 56));
    // ---- the patch canvas fills the central area ----
    auto* fill = new wxBoxSizer(wxVERTICAL);
    // An empty canvas says why, where the user looks, not in the log alone.
    if (const std::string notice = model_ ? model_->canvasNotice() : std::string(); !notice.empty()) {
        auto* band = new wxPanel(canvasSlot_, wxID_ANY);
        band->SetBackgroundColour(wxColour(150, 40, 30));
        canvasNotice_ = new StaticText(band, wxID_ANY, wxString::FromUTF8(notice));
        canvasNotice_->SetForegroundColour(*wxWHITE);
        auto* inside = new wxBoxSizer(wxVERTICAL);
        inside->Add(canvasNotice_, 0, wxEXPAND | wxALL, 6);
        band->SetSizer(inside);
        fill->Add(band, 0, wxEXPAND);
    }
    // Stays null when no maker is registered or the maker returns nothing. The slot then remains
    // as an empty dark panel, and the focus is left alone at the end of the construction.
    wxWindow* canvas = nullptr;
    if (CanvasMaker make = canvasMaker())
        if ((canvas = make(canvasSlot_, model_)))
            fill->Add(canvas, 1, wxEXPAND);
    canvas_ = canvas;
    canvasSlot_->SetSizer(fill);
    // ---- end of the patch canvas ----
    sizer->Add(canvasSlot_, 1, wxEXPAND);

    // The status row: label 0 what the canvas's pointer is over, 1 the
    // processing load, 2 the disk load, 3 messages and the play state. Each
    // keeps its share of the row whatever it says: a longer text is cut at
    // its end, never drawn over the next.
    auto* status = new wxBoxSizer(wxHORIZONTAL);
    const int proportions[4] = {3, 1, 1, 2};
    for (int i = 0; i < 4; ++i) {
        statusLabels_[i] = new StaticText(this, wxID_ANY, wxEmptyString, wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
        // With a minimum width of zero the labels' texts have no say in the layout, and the sizer
        // divides the row by the proportions alone: a row 700 pixels wide gives 300, 100, 100 and
        // 200. The height is still taken from the label, so the row does not collapse.
        statusLabels_[i]->SetMinSize(wxSize(0, statusLabels_[i]->GetBestSize().y));
        status->Add(statusLabels_[i], proportions[i], wxEXPAND);
    }
    sizer->Add(status, 0, wxEXPAND);
    SetSizer(sizer);

    // The shortcuts arrive as menu commands from any window inside.
    CommandTable& commands = CommandTable::instance();
    commands.rebuildAcceleratorTable();
    SetAcceleratorTable(commands.acceleratorTable());

    LOG_I << "ModletMainWindow::buildGUI() palette in";
    std::vector<ModletTypeInfo> types;
    if (model_)
        model_->moduleTypes(types);
    browser_ = new ModuleBrowser(this, types);
    // The canvas hook is looked up at the time of the call, not now, because it may be set after
    // the window is built. With a hook the canvas adds the module; the model is asked directly
    // only without one.
    browser_->addModule = [this](const std::string& typeId) {
        if (canvasAddModule)
            canvasAddModule(typeId);
        else if (model_)
            model_->addModule(typeId);
    };
    // The position is in screen coordinates and is passed on as such; converting it is up to the
    // canvas. Unlike addModule there is no fallback to the model, so without a hook the drop does
    // nothing.
    browser_->dropUnclaimed = [this](const std::string& typeId, const wxPoint& screen) {
        if (canvasDropAt)
            canvasDropAt(typeId, screen.x, screen.y);
    };
    browser_->keepClearOfTop(toolBar_->GetMinSize().y);
    LOG_I << "ModletMainWindow::buildGUI() palette out";
    // The keys go to the canvas until a person clicks elsewhere. Selecting
    // its first page, the browser's notebook gave its tree the focus,
    // inside the browser that is hidden until its drawer opens: the keys
    // typed then went nowhere, with a toolkit critical for each.
    if (canvas)
        canvas->SetFocus();

    // The first timer paces the load figures in statusStep. The second holds the message label;
    // its five seconds are only the starting value, as statusStep gives it a new length with each
    // message.
    loadDisplayRectifier_ = std::make_unique<TimerRectifier>(0.5);
    statusHoldRectifier_ = std::make_unique<TimerRectifier>(5.0);

    Bind(wxEVT_MENU, &MainWindow::onCommand, this);
    // Before the frame lays itself out at the new size.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        fitToolBar(GetClientSize().x);
        // Lets the frame's own size handler run as well, which does the layout; without it the
        // sizer would never apply the bar's new height.
        e.Skip();
    });
    parentButton_->Enable(model_ && model_->shownGroupHasParent());
    const bool playing = model_ && model_->isPlaying();
    playButton_->setToggled(playing);
    // The button and the label may differ on purpose: the button shows whether the model plays,
    // the label also needs the host's transport to be running (heardPlaying).
    shownPlaying_ = model_ && heardPlaying();
    setLabel(3, tr(shownPlaying_ ? "Playing" : "Stopped"));
    refreshState();
    LOG_I << "ModletMainWindow::buildGUI() out";
}

// The window may have been detached long before it is destroyed; detach() returns at once the
// second time.
MainWindow::~MainWindow()
{
    LOG_I << "ModletMainWindow::~ModletMainWindow()";
    detach();
}

// The hold lives until the handlers have returned, so it covers all that the event sets off. An
// event that does not get the hold is dropped and reported as handled, which stops it from being
// passed on elsewhere. After detach() the hold is made with a null model.
bool MainWindow::ProcessEvent(wxEvent& event)
{
    const gui::LayoutHold hold(model_, event);
    return hold.held() ? wxFrame::ProcessEvent(event) : true;
}

// Only creates the menus; buildToolBar hands the four of them to their buttons, which own them
// from then on. The text after a tab names the shortcut.
void MainWindow::buildMenus()
{
    fileMenu_ = new wxMenu;
    fileMenu_->Append(cmdNew, text("&New\tCtrl-N"), text("Create a new modlet layout"));
    fileMenu_->Append(cmdOpen, text("&Open\tCtrl-O"), text("Open a modlet layout"));
    fileMenu_->Append(cmdImport, text("&Import\tCtrl-I"), text("Import a modlet layout in current one"));
    // Empty until buildToolBar gives it to the file history. Appending it as a submenu makes the
    // File menu its owner.
    recentMenu_ = new wxMenu;
    fileMenu_->Append(cmdRecentFiles, text("Recent files"), recentMenu_, "AAA");
    fileMenu_->AppendSeparator();
    fileMenu_->Append(cmdClearFileHistory, text("Clear File History"));
    fileMenu_->AppendSeparator();
    fileMenu_->Append(cmdSave, text("&Save\tCtrl-S"), text("Save layout to file."));
    fileMenu_->Append(cmdSaveAs, text("Save &As\tShift-Ctrl-S"), text("Save layout to another file."));
    fileMenu_->Append(cmdSaveCopy, text("Save Copy..."), text("Save copy of layout to file."));

    editMenu_ = new wxMenu;
    // Undo and Redo start with these plain labels; refreshEditMenu puts the model's own wording in
    // once there has been something to undo or redo.
    editMenu_->Append(cmdUndo, text("Undo"));
    editMenu_->Append(cmdRedo, text("Redo"));
    editMenu_->AppendSeparator();
    editMenu_->Append(cmdCut, text("Cut\tCtrl-X"));
    editMenu_->Append(cmdCopy, text("Copy\tCtrl-C"));
    editMenu_->Append(cmdPaste, text("Paste\tCtrl-V"));
    editMenu_->Append(cmdCopyPaste, text("Copy+Paste\tCtrl-D"));
    editMenu_->AppendSeparator();
    editMenu_->AppendCheckItem(cmdHideCables, text("Hide Cables"));
    editMenu_->AppendSeparator();
    editMenu_->Append(cmdPreferences, text("&Preferences"));
    editMenu_->Append(cmdScanPlugins, text("&Scan plugins"));
    editMenu_->Append(cmdScanGroups, text("Scan &groups"));
    editMenu_->Append(cmdUpdatePluginsAndGroups, text("&Update plugins and groups"));
    editMenu_->AppendSeparator();
    editMenu_->Append(cmdResetHistory, text("&Reset history"));
    editMenu_->AppendSeparator();
    editMenu_->Append(cmdSetAsDefault, text("Set &current patch as default"));

    toolsMenu_ = new wxMenu;
    toolsMenu_->Append(cmdMediaPool, text("MediaPool\tCtrl-E"));
    toolsMenu_->Append(cmdParameters, text("Parameters\tCtrl-P"));
    toolsMenu_->Append(cmdPalette, text("Palette\tCtrl-B"));
    toolsMenu_->Append(cmdGroupManager, text("Group Manager"));
    toolsMenu_->Append(cmdReWireConfig, text("ReWire Devices Config"));
    toolsMenu_->Append(cmdOSCServer, text("OSC Server"));
    toolsMenu_->Append(cmdOSCClient, text("OSC Client"));
    toolsMenu_->Append(cmdOSCMonitor, text("OSC Monitor"));
    toolsMenu_->AppendSeparator();
    toolsMenu_->Append(cmdFind, text("Find/Highlight..."));

    helpMenu_ = new wxMenu;
    helpMenu_->Append(cmdHelpContent, text("&Content"));
    helpMenu_->Append(cmdVersionCheck, text("&Latest version check"));
    helpMenu_->AppendSeparator();
    helpMenu_->Append(cmdAbout, text("&About Taviro Modlet"));
}

// buildMenus has to run before the menu buttons, the file history and markMissingWindows, since
// all three use the menus it creates.
void MainWindow::buildToolBar()
{
    toolBar_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(20, 22), wxTAB_TRAVERSAL | wxNO_BORDER, "toolBar");
    // The bar's groups go on a second row where the window is narrower
    // than one row holds (fitToolBar), so none of them is cut off.
    auto* rows = new wxWrapSizer(wxHORIZONTAL, wxREMOVE_LEADING_SPACES);
    wxBoxSizer* group = nullptr;
    // The wrap sizer removes spacers at the start of a row. The later gaps are therefore put
    // between the groups, so one that wraps starts flush left, while the first gap goes inside its
    // group, where it is kept.
    auto startGroup = [&](int gap) {
        group = new wxBoxSizer(wxHORIZONTAL);
        if (rows->IsEmpty())
            group->AddSpacer(gap);
        else
            rows->AddSpacer(gap);
        rows->Add(group, 0, wxALIGN_CENTRE_VERTICAL);
    };
    // Buttons as wide as their labels, so the whole bar fits 800 pixels.
    auto add = [&](wxWindow* w) {
        // The skinned buttons size themselves to their labels already.
        if (!dynamic_cast<TButton*>(w))
            w->SetMinSize(wxSize(w->GetTextExtent(w->GetLabel()).x + 14, -1));
        group->Add(w, 0, wxALIGN_CENTRE | wxALL, 1);
    };
    auto button = [&](int id, const char* label) {
        auto* b = new TButton(toolBar_, id, text(label));
        add(b);
        return b;
    };
    buildMenus();
    startGroup(2);
    const char* names[4] = {"File", "Edit", "Tools", "Help"};
    wxMenu* menus[4] = {fileMenu_, editMenu_, toolsMenu_, helpMenu_};
    for (int i = 0; i < 4; ++i) {
        menuButtons_[i] = new PullUpButton(toolBar_, text(names[i]), menus[i]);
        add(menuButtons_[i]);
    }
    button(cmdDelete, "Delete");

    // The menu is attached before the list is loaded, because loading fills the menus known at
    // that moment; the other way round the submenu would start out empty.
    fileHistory_.UseMenu(recentMenu_);
    if (wxConfigBase* config = gui::windowsConfig())
        fileHistory_.Load(*config);

    startGroup(2);
    button(cmdNew, "New");
    button(cmdOpen, "Open");
    button(cmdSave, "Save");
    startGroup(10);
    button(cmdUndo, "Undo");
    button(cmdRedo, "Redo");
    startGroup(10);
    parentButton_ = button(cmdParent, "Parent");
    startGroup(10);
    button(cmdParameters, "Parameters");
    button(cmdMediaPool, "Media");
    button(cmdPalette, "Palette");
    startGroup(10);
    playButton_ = new TToggleButton(toolBar_, cmdPlayButton, text("off"), text("on"));
    add(playButton_);
    toolBar_->SetSizer(rows);
    markMissingWindows();
}

// Finds the height the bar needs at this width and makes it the bar's minimum. It does no layout
// itself: the constructor and the size handler rely on the frame laying itself out afterwards.
void MainWindow::fitToolBar(int width)
{
    wxSizer* rows = toolBar_->GetSizer();
    // Has to come before GetMinSize: a wrap sizer can tell how many rows it needs only once it
    // knows the width it has to fit into.
    rows->InformFirstDirection(wxHORIZONTAL, width, -1);
    const int height = rows->GetMinSize().y;
    // The bar's first size would stay its minimum and cut the buttons.
    if (toolBar_->GetMinSize().y != height)
        toolBar_->SetMinSize(wxSize(20, height));
    if (browser_)
        browser_->keepClearOfTop(height);
}

// Looked up once, while the tool bar is built, so the menu item does not follow a device that
// turns up later. A missing model disables it too. runCommand checks the devices again before it
// creates the window.
void MainWindow::markMissingWindows()
{
    // The ReWire devices are there only outside a plug-in, with the mixer
    // open and a device found.
    if (!model_ || model_->reWirePluginMode() || model_->reWireDevices().empty()) {
        toolsMenu_->Enable(cmdReWireConfig, false);
        toolsMenu_->FindItem(cmdReWireConfig)->SetHelp(text("No ReWire devices to configure"));
    }
}

// Gives 0 when there is no widget, no window behind it or the display is not X11, so callers must
// test for 0 before using the id.
unsigned long MainWindow::xWindow()
{
    GtkWidget* widget = GetHandle();
    if (!widget)
        return 0;
    // The underlying window normally comes into being when the frame is first shown; realizing the
    // widget creates it now, so the id can be had beforehand.
    gtk_widget_realize(widget);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window || !gtk::isX11(window))
        return 0;
    return gtk::xid(window);
}

// Shows nothing yet: the next statusStep does. A second message before that step replaces the
// first, which is then never seen. openFile also reads the pending flag, to leave a message from
// the load in place.
void MainWindow::setStatusText(const std::string& t)
{
    statusMessage_ = t;
    statusMessagePending_ = true;
}

void MainWindow::showHoverText(const std::string& t) { setLabel(0, t); }

// The index runs from 0 to 3. An unchanged text returns early, so callers may set the same label
// over and over without causing a repaint.
void MainWindow::setLabel(int i, const std::string& t)
{
    const wxString label = wxString::FromUTF8(t);
    if (statusLabels_[i]->GetLabel() == label)
        return;
    statusLabels_[i]->SetLabel(label);
    Refresh();
    // Paints now instead of waiting for the event loop. openFile depends on this, as its "Loading"
    // text has to be visible before a load that handles no events.
    Update();
}

void MainWindow::showPlaying(bool playing)
{
    if (playButton_->isToggled() != playing)
        playButton_->setToggled(playing);
}

void MainWindow::getRect(int& x, int& y, int& width, int& height)
{
    GetPosition(&x, &y);
    GetSize(&width, &height);
}

// Brings buttons, menu and title in line with the model. Each change is made only where the shown
// state differs, so it can be called often at little cost. It also puts right a play button whose
// click did not lead to a change of the play state.
void MainWindow::refreshState()
{
    if (!model_)
        return;
    const bool undo = model_->canUndo(), redo = model_->canRedo(), playing = model_->isPlaying();
    refreshEditMenu(undo, redo);
    for (int id : {int(cmdUndo), int(cmdRedo)})
        if (wxWindow* b = toolBar_->FindWindow(id); b && b->IsEnabled() != (id == cmdUndo ? undo : redo))
            b->Enable(id == cmdUndo ? undo : redo);
    if (playButton_->isToggled() != playing)
        showPlaying(playing);
    const bool parent = model_->shownGroupHasParent();
    if (parentButton_->IsEnabled() != parent)
        parentButton_->Enable(parent);
    std::string title = model_->layoutName();
    // A modified layout called "song" is titled "song *".
    if (model_->isModified())
        title += " *";
    const wxString t = wxString::FromUTF8(title);
    if (GetTitle() != t)
        SetTitle(t);
}

// The two flags are passed in so that buttons and menu show the same answer from the model.
void MainWindow::refreshEditMenu(bool undo, bool redo)
{
    // Never reset: before the first possible undo or redo the items stay as buildMenus made them,
    // and from then on they follow the model, also back to disabled.
    if (undo || redo)
        historyUsed_ = true;
    if (!historyUsed_)
        return;
    // Only changes reach the toolkit: this runs on every idle.
    const std::pair<int, std::string> items[2] = {{cmdUndo, model_->undoLabel()}, {cmdRedo, model_->redoLabel()}};
    for (const auto& [id, label] : items) {
        const bool enable = id == cmdUndo ? undo : redo;
        if (editMenu_->IsEnabled(id) != enable)
            editMenu_->Enable(id, enable);
        const wxString l = wxString::FromUTF8(label);
        // An empty label from the model keeps the text the item has already, so it never becomes a
        // blank line in the menu.
        if (!label.empty() && editMenu_->GetLabel(id) != l)
            editMenu_->SetLabel(id, l);
    }
}

// The length is counted in bytes of UTF-8. A message of 60 bytes gives 4 seconds and is raised to
// 5, one of 150 gives 10, and one of 600 gives 40 and is cut to 30.
double MainWindow::statusHoldSeconds(const std::string& message)
{
    // Five seconds, or long enough to read it at 15 characters a second.
    return std::clamp(static_cast<double>(message.size()) / 15.0, 5.0, 30.0);
}

// Later parts win over earlier ones in the same step: a waiting message replaces an overload
// notice, and a changed play state replaces both. The time must come from one clock that does not
// jump, since the holds are measured against the value of earlier calls.
void MainWindow::statusStep(double now)
{
    if (!model_)
        return;
    if (model_->isPlaying() && loadDisplayRectifier_->tick(now) >= 0.0) {
        EditorModel::LoadFigures f;
        if (model_->takeLoadFigures(f) && !f.offline) {
            char line[64];
            // The loads are fractions of one: 0.1234 is shown as "dsp: 12.34 %". The width of five
            // keeps the text from changing length between 0 and 99.99.
            std::snprintf(line, sizeof line, "dsp: %5.2f %%", f.dspLoad * 100.0);
            setLabel(1, line);
            if (f.diskLoad != lastDiskLoad_) {
                lastDiskLoad_ = f.diskLoad;
                std::snprintf(line, sizeof line, "%5.2f %%", f.diskLoad * 100.0);
                setLabel(2, tr("disk") + ": " + line);
            }
            if (f.overload) {
                // Each further overload report starts the hold again, so the notice stays for five
                // seconds after the last one unless a message or a change of the play state comes
                // first.
                setLabel(3, tr("CPU Overload"));
                *statusHoldRectifier_ = TimerRectifier(5.0);
                statusHoldRectifier_->lastTime = now;
            }
        }
    }
    if (statusMessagePending_) {
        setLabel(3, statusMessage_);
        // The place may cut the text: the whole of it stays in the tool tip
        // until the next message, after the play state is back too.
        statusLabels_[3]->SetToolTip(wxString::FromUTF8(statusMessage_));
        statusMessagePending_ = false;
        *statusHoldRectifier_ = TimerRectifier(statusHoldSeconds(statusMessage_));
        // Counts the hold from this step. The timer was just replaced, so without this the message
        // would not be timed from when it appeared.
        statusHoldRectifier_->lastTime = now;
    }
    // A change of the play state shows at once; otherwise it comes back
    // when a message or an overload has been shown long enough.
    const bool heard = heardPlaying();
    if (statusHoldRectifier_->tick(now) >= 0.0 || heard != shownPlaying_) {
        shownPlaying_ = heard;
        setLabel(3, tr(heard ? "Playing" : "Stopped"));
    }
}

// Playing in the model is not enough: with the host's transport stopped the label says "Stopped".
// Uses model_ unchecked, so callers test it first.
bool MainWindow::heardPlaying() { return model_->isPlaying() && model_->hostTransport() != 0; }

// Cuts the window off from its model while the window itself may live on for a while. It runs only
// once, and nothing here brings a detached window back.
void MainWindow::detach()
{
    if (detached_)
        return;
    detached_ = true;
    saveHistory();
    // Cleared before the tool windows go, so that whatever their closing sets off finds no model
    // and returns early.
    model_ = nullptr;
    // The tool windows go with their main window.
    if (parameterPool_) {
        parameterPool_->Destroy();
        parameterPool_ = nullptr;
    }
    if (oscMonitor_) {
        oscMonitor_->Destroy();
        oscMonitor_ = nullptr;
    }
    if (mediaPool_) {
        mediaPool_->Destroy();
        mediaPool_ = nullptr;
    }
    if (oscServer_) {
        oscServer_->Destroy();
        oscServer_ = nullptr;
    }
    if (oscClient_) {
        oscClient_->Destroy();
        oscClient_ = nullptr;
    }
    if (reWire_) {
        reWire_->Destroy();
        reWire_ = nullptr;
    }
    if (catalog_) {
        catalog_->Destroy();
        catalog_ = nullptr;
    }
    if (browser_) {
        // Both functions capture this window. A destroyed window can linger until the event loop
        // deletes it, and must not call back here in the meantime.
        browser_->addModule = nullptr;
        browser_->dropUnclaimed = nullptr;
        browser_->Destroy();
        browser_ = nullptr;
    }
}

// The browser is given just the added types and updates itself by the difference, the catalogue
// window gets the same call for added and removed ones, and the canvas is only told that something
// changed.
void MainWindow::typesAdded(const std::vector<ModletTypeInfo>& types)
{
    if (browser_)
        browser_->typesAdded(types);
    if (catalog_)
        catalog_->typesChanged(types);
    if (canvasTypesChanged)
        canvasTypesChanged();
}

void MainWindow::typesRemoved(const std::vector<ModletTypeInfo>& types)
{
    if (browser_)
        browser_->typesRemoved(types);
    if (catalog_)
        catalog_->typesChanged(types);
    if (canvasTypesChanged)
        canvasTypesChanged();
}

void MainWindow::moduleCreated(const std::string& typeId)
{
    if (browser_)
        browser_->instanceCreated(typeId);
}

void MainWindow::saveHistory()
{
    if (wxConfigBase* config = gui::windowsConfig()) {
        fileHistory_.Save(*config);
        // A configuration object may keep its changes in memory; flushing writes them out now
        // instead of leaving it to the end of the host process.
        config->Flush();
    }
}

// Mode 1 asks for a file to save to, other values for one to open. Returns true only with a
// non-empty path, and path is cleared first, so a cancelled dialog does not leave an old value
// behind. A test chooser replaces all of it, including the remembered folder.
bool MainWindow::chooseFile(int mode, const std::string& defaultName, std::string& path)
{
    path.clear();
    if (fileChooser())
        return fileChooser()(mode, defaultName, path) && !path.empty();
    std::string folder;
    readConfigString("Application.modletDir", folder);
    if (!isFolder(folder)) {
        std::string base;
        readConfigString("Application.baseDir", base);
        folder = base + "/layouts";
    }
    // The third choice: when neither the last used folder nor the layouts folder exists, the
    // dialog is left to pick its own starting place.
    if (!isFolder(folder))
        folder.clear();
    const long style = mode == 1 ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT) : 0;
    wxFileDialog dialog(this, text("Select a file"), wxString::FromUTF8(folder), wxString::FromUTF8(defaultName),
                        "Modlet files (*.modlet)|*.modlet", style, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return false;
    path = dialog.GetPath().utf8_string();
    // Remembered only after a confirmed choice, so cancelling does not change where the next
    // dialog opens.
    writeConfigString("Application.modletDir", dialog.GetDirectory().utf8_string());
    return !path.empty();
}

// True means the caller may go on and replace the layout, false that it has to stay. Yes returns
// the result of the save, so a save that fails or is cancelled also stops the caller and the
// changes are kept.
bool MainWindow::askSaveChanges()
{
    if (!model_)
        return false;
    int never = 0;
    readConfigInt("Application.neverAskAboutChanges", never);
    if (never == 1) {
        LOG_I << "neverAskAboutChanges is ON";
        return true;
    }
    if (!model_->isModified())
        return true;
    const std::string path = model_->layoutPath().empty() ? tr("Untitled") : model_->layoutPath();
    const std::string question = tr("Save changes to ") + path;
    int answer = 0;
    // The hook has to answer with wxID_YES, wxID_NO or wxID_CANCEL, the same values the dialog
    // returns, because the switch below treats both alike.
    if (questionHook()) {
        answer = questionHook()(question);
    } else {
        wxMessageDialog dialog(this, wxString::FromUTF8(question), "Taviro Modlet",
                               wxYES_NO | wxCANCEL | wxICON_QUESTION);
        answer = dialog.ShowModal();
    }
    switch (answer) {
    case wxID_CANCEL:
        return false;
    case wxID_NO:
        model_->clearModified();
        return true;
    case wxID_YES:
        // A layout without a file gets the full dialog and the proposed name; one that has a file
        // is written there with no further question.
        return model_->layoutPath().empty() ? onSaveAs(false) : onSave();
    default:
        return true;
    }
}

// A copy stays out of the recent files. The state is refreshed after success and failure alike, so
// the title's modified mark matches what the model says after the attempt.
bool MainWindow::saveFile(const std::string& path, bool copy)
{
    if (!model_)
        return false;
    if (!model_->saveLayout(path, copy)) {
        showMessageBox("Saving of layout failed, destination is read-only?", 0);
        refreshState();
        return false;
    }
    if (!copy) {
        fileHistory_.AddFileToHistory(wxString::FromUTF8(path));
        saveHistory();
    }
    refreshState();
    return true;
}

bool MainWindow::openFile(const std::string& path)
{
    if (!model_)
        return false;
    // Checked before the model is touched, so a missing file leaves the present layout as it is.
    if (!isFile(path)) {
        showMessageBox(tr("The specified file cannot be found"), 0);
        return false;
    }
    // A large layout loads for a second or more, with no event handled
    // meanwhile: the editor is drawn once before, saying so, instead of
    // showing what the file dialog covered until the new layout is drawn.
    setLabel(3, tr("Loading") + " " + std::filesystem::path(path).filename().string() + "\u2026");
    // The model stops processing for the load and restarts it after.
    const bool done = model_->openLayout(path);
    // The play state back, unless the load left a message for the row.
    if (!statusMessagePending_)
        setLabel(3, tr(shownPlaying_ ? "Playing" : "Stopped"));
    // Only a file that really loaded enters the recent list; a failed one does not push out a good
    // entry.
    if (done) {
        fileHistory_.AddFileToHistory(wxString::FromUTF8(path));
        saveHistory();
    }
    refreshState();
    return done;
}

// Loads without asking about unsaved changes; the menu commands call askSaveChanges before they
// get to openFile.
bool MainWindow::open(const std::string& path) { return openFile(path); }
bool MainWindow::saveAs(const std::string& path) { return saveFile(withExtension(path), false); }
bool MainWindow::saveCopy(const std::string& path) { return saveFile(withExtension(path), true); }

// Needs a model; its callers have checked. With a known file it saves at once, otherwise it
// proposes the shown group's name, or "Untitled" if that is empty.
bool MainWindow::onSave()
{
    std::string path = model_->layoutPath();
    if (path.empty()) {
        std::string name = model_->shownGroupName();
        if (name.empty())
            name = tr("Untitled");
        if (!chooseFile(1, name + ".modlet", path))
            return false;
    }
    return saveFile(withExtension(path), false);
}

// For a layout kept in "/a/song.modlet" the dialog proposes "song", for one without a file the
// group's name plus the extension. withExtension completes the chosen path, so both ways end with
// the same kind of name.
bool MainWindow::onSaveAs(bool copy)
{
    std::string proposed;
    const std::string own = model_->layoutPath();
    if (!own.empty()) {
        proposed = std::filesystem::path(own).stem().string();
        if (proposed.empty())
            proposed = own;
    } else {
        proposed = model_->shownGroupName();
        if (proposed.empty())
            proposed = tr("Untitled");
        proposed += ".modlet";
    }
    std::string path;
    if (!chooseFile(1, proposed, path))
        return false;
    return saveFile(withExtension(path), copy);
}

// fromButton says that the button has flipped itself with the click. A shortcut leaves it alone,
// so it is flipped here, and flipped back if the model does not follow.
void MainWindow::togglePlay(bool fromButton)
{
    if (!model_)
        return;
    if (!fromButton)
        playButton_->setToggled(!playButton_->isToggled());
    const bool wasPlaying = model_->isPlaying();
    model_->setPlaying(!wasPlaying);
    // The model is asked again instead of trusting the request: success means that its play state
    // has really changed.
    const bool ok = model_->isPlaying() != wasPlaying;
    if (ok) {
        shownPlaying_ = heardPlaying();
        setLabel(3, tr(shownPlaying_ ? "Playing" : "Stopped"));
        // statusStep updates the two load labels only while the model plays, so the last figures
        // would otherwise stay on after a stop.
        if (wasPlaying) {
            setLabel(1, "");
            setLabel(2, "");
        }
    } else {
        LOG_E << (wasPlaying ? "toggle, stop failure" : "toggle, play failure");
        if (!fromButton)
            playButton_->setToggled(!playButton_->isToggled());
    }
}

// Returns whether the command was carried out; onCommand uses that for Delete. The early returns,
// for a cancelled question or a missing choice, skip the refresh at the end because nothing was
// done to the layout.
bool MainWindow::runCommand(int id)
{
    if (!model_)
        return false;
    bool done = true;
    std::string path;
    switch (id) {
    case cmdNew:
        if (!askSaveChanges())
            return false;
        done = model_->newLayout();
        break;
    case cmdOpen:
        // The question about changes comes before the file dialog, and cancelling either one ends
        // the command with the layout still open.
        if (!askSaveChanges() || !chooseFile(0, "New Document", path))
            return false;
        done = openFile(path);
        break;
    case cmdImport:
        if (!chooseFile(0, "New Document", path) || !isFile(path))
            return false;
        done = model_->importLayout(path);
        break;
    case cmdClearFileHistory:
        // The entries move up with each removal, so taking out the first until none is left
        // reaches them all; counting an index upwards would skip some.
        while (fileHistory_.GetCount() > 0)
            fileHistory_.RemoveFileFromHistory(0);
        break;
    case cmdSave:
        done = onSave();
        break;
    case cmdSaveAs:
        done = onSaveAs(false);
        break;
    case cmdSaveCopy:
        // A true copy: the document keeps its own file and modified flag.
        done = onSaveAs(true);
        break;
    case cmdSetAsDefault:
        done = model_->saveAsDefault();
        if (!done)
            showMessageBox("Saving of layout failed, destination is read-only?", 0);
        else
            setStatusText(tr("This layout opens in new instances now"));
        break;
    case cmdUndo:
        if (model_->canUndo())
            model_->undo();
        break;
    case cmdRedo:
        model_->redo();
        break;
    case cmdPlayButton:
        LOG_I << "play toggle button";
        togglePlay(true);
        break;
    case cmdPlay:
        LOG_I << "play toggle key shortcut";
        togglePlay(false);
        break;
    case cmdPalette:
        if (browser_)
            browser_->toggle();
        break;
    case cmdResetHistory:
        if (wxConfigBase* config = gui::windowsConfig())
            config->DeleteGroup("/History");
        if (browser_)
            browser_->clearHistoryRows();
        setStatusText(tr("The history of used modules is cleared"));
        break;
    case cmdCut:
    case cmdCopy:
    case cmdPaste:
    case cmdCopyPaste:
    case cmdParent:
        // The model receives the command id itself and tells the five commands apart.
        done = model_->editCommand(id);
        break;
    case cmdRename:
    case cmdMonitor:
    case cmdModeProcessing:
    case cmdModeMute:
    case cmdModeBypass:
    case cmdGroupProperties:
    case cmdGroupParameters:
    case cmdGroupSelected: {
        // Without a canvas handler these commands count as not done, but still pass through the
        // refresh below.
        done = static_cast<bool>(canvasCommandHandler);
        if (!done)
            break;
        int canvasId = 0;
        switch (id) {
        case cmdRename: canvasId = canvasRename; break;
        case cmdMonitor: canvasId = canvasMonitor; break;
        case cmdGroupProperties: canvasId = canvasGroupProperties; break;
        case cmdGroupParameters: canvasId = canvasGroupParameters; break;
        case cmdLocateSource: canvasId = canvasLocateSource; break;
        case cmdLocateTarget: canvasId = canvasLocateTarget; break;
        case cmdGroupSelected: canvasId = canvasGroupSelection; break;
        // Relies on the three mode commands and the canvas's own three ids having consecutive
        // numbers in the same order: the command one after cmdModeProcessing becomes
        // canvasProcessing + 1. Inserting or reordering values in one list breaks the match.
        default: canvasId = canvasProcessing + (id - cmdModeProcessing); break;
        }
        canvasCommandHandler(canvasId);
        break;
    }
    case cmdLocateSource:
    case cmdLocateTarget:
        done = static_cast<bool>(canvasCommandHandler);
        if (done)
            canvasCommandHandler(id == cmdLocateSource ? canvasLocateSource : canvasLocateTarget);
        break;
    case cmdParameters:
        ensureParameterPool()->toggle();
        break;
    case cmdMediaPool:
        // The tool windows are made at their first use and then kept, so later commands only
        // toggle them; detach() destroys them.
        if (!mediaPool_)
            mediaPool_ = new MediaPoolFrame(this);
        mediaPool_->toggle();
        break;
    case cmdOSCServer:
        if (!oscServer_)
            oscServer_ = new OSCServerFrame(this);
        oscServer_->toggle();
        break;
    case cmdOSCClient:
        if (!oscClient_)
            oscClient_ = new OSCClientFrame(this);
        oscClient_->toggle();
        break;
    case cmdReWireConfig:
        if (!reWire_) {
            // The devices are read only when the window is first made. With none found, or inside
            // a plug-in, no window is created and the command is refused.
            std::vector<EditorModel::ReWireDeviceRow> devices = model_->reWireDevices();
            if (model_->reWirePluginMode() || devices.empty())
                return false;
            reWire_ = new ReWireDevicesFrame(this, std::move(devices));
        }
        reWire_->toggle();
        break;
    case cmdGroupManager:
        if (!catalog_)
            catalog_ = new CatalogFrame(this, model_);
        catalog_->toggle();
        break;
    case cmdOSCMonitor:
        if (!oscMonitor_)
            oscMonitor_ = new OSCMonitorFrame(this);
        oscMonitor_->toggle();
        break;
    case cmdScanPlugins:
    case cmdScanGroups:
    case cmdUpdatePluginsAndGroups:
        done = model_->scanCommand(id);
        break;
    case cmdPreferences: {
        PrefDialog dialog(this, {model_, canvasSettingsChanged});
        dialog.ShowModal();
        break;
    }
    case cmdVersionCheck:
        VersionCheck();
        break;
    case cmdAbout: {
        AboutDialog about(this);
        about.ShowModal();
        break;
    }
    case cmdHelpContent:
        done = openHelp();
        if (!done)
            showMessageBox(tr("The help cannot be opened"), 0);
        break;
    case cmdFind:
        onFind();
        break;
    case cmdHideCables:
        // The check mark has flipped already; the canvas takes its state.
        done = static_cast<bool>(canvasHideCables);
        if (done)
            canvasHideCables(editMenu_->IsChecked(cmdHideCables));
        break;
    default:
        if (id >= cmdRecentFirst && id <= cmdRecentLast) {
            const size_t i = static_cast<size_t>(id - cmdRecentFirst);
            // The index is tested first, so nobody is asked to save changes for an entry that is
            // not in the list.
            if (i >= fileHistory_.GetCount() || !askSaveChanges())
                return false;
            // A file that has gone stays in the list.
            done = openFile(fileHistory_.GetHistoryFile(i).utf8_string());
            break;
        }
        for (const CanvasKey& k : canvasKeys)
            if (k.id == id)
                return canvasKeyHandler && canvasKeyHandler(k.modifiers, k.keyCode);
        // Tool windows and the rest this build does not have end here.
        return false;
    }
    // The dialogs above run their own event loop, in which this window may have been detached.
    // refreshState tests model_ again, so this call then does nothing.
    refreshState();
    return done;
}

// The new window is hidden explicitly, so that both callers start from a known state and their
// toggle() opens it.
ParameterPoolFrame* MainWindow::ensureParameterPool()
{
    if (!parameterPool_) {
        parameterPool_ = new ParameterPoolFrame(this);
        parameterPool_->Hide();
    }
    return parameterPool_;
}

void MainWindow::locateParameters(const std::string& uniqueName, bool inTargetTree)
{
    ParameterPoolFrame* pool = ensureParameterPool();
    // Toggled only when hidden, since toggling a window that is already open would close it just
    // when something is to be shown in it.
    if (!pool->IsShown())
        pool->toggle();
    pool->locateSource(uniqueName, inTargetTree);
}

// Returns false when there is no resources folder, no page in it or no browser could be started;
// runCommand then tells the user.
bool MainWindow::openHelp()
{
    // Our own page in the resources folder, not outside input.
    const std::string& resources = Skin::resourcesFolder();
    if (resources.empty())
        return false;
    const std::filesystem::path page = std::filesystem::path(resources) / "help" / "index.html";
    if (!isFile(page.string())) {
        LOG_E << "no help page at " << page.string();
        return false;
    }
    const std::string url = "file://" + page.string();
    if (browser())
        return browser()(url);
    return wxLaunchDefaultBrowser(wxString::FromUTF8(url));
}

void MainWindow::onFind()
{
    SelectedTextEntryDialog dialog(this, tr("Name :"), tr("Highlight modlet by name"), "");
    // The model is tested after the dialog, not before, because the window can be detached while
    // the dialog is open.
    if (dialog.ShowModal() != wxID_OK || !model_)
        return;
    if (canvasHighlight)
        canvasHighlight(dialog.getValue());
}

// Commands from the popup menus travel up from their button to the frame and end here. Not
// skipping an event consumes it, so a command that failed goes no further, apart from Delete.
void MainWindow::onCommand(wxCommandEvent& event)
{
    const bool done = runCommand(event.GetId());
    // Delete the canvas did not take goes on to the focused control.
    if (event.GetId() == cmdDelete && !done)
        event.Skip();
}

}  // namespace taviro::gui
