/*
 * Turns mouse, wheel, keyboard, drop, timer and menu events into calls on one Scene and on the
 * CanvasEdits that change the layout. Input goes to the scene with the GL context made current,
 * and what changed is drawn later through Refresh, onPaint and drawFrame, with unrequested
 * repaints paced by a frame-rate limiter. Menus are built from the module types, adjusted to the
 * selection before a popup, and their ids come back through menuCommand. Because a layout can
 * change while a dialog or menu is open, modules are remembered by name and looked up again
 * afterwards. The edits pointer becomes null on release, so code that can run after that tests it
 * first.
 */
#include "gui/canvas/CanvasWindow.h"

#include "app/AppToolkit.h"
#include "app/EditorWindows.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "core/DSPInfo.h"
#include "core/ModletGroup.h"
#include "core/Parameter.h"
#include "core/PolyphonicModlet.h"
#include "gui/dialogs/Dialogs.h"
#include "gui/dialogs/EditDialogs.h"
#include "parameters/MIDIParamsSource.h"
#include "gui/mainwindow/CommandTable.h"
#include "gui/mainwindow/MainWindow.h"
#include "gui/panels/MonitorGUI.h"
#include "gui/LayoutHold.h"
#include "gui/SystemClipboard.h"
#include "gui/tools/GroupParametersDialog.h"
#include "gui/tools/Preferences.h"
#include "persistence/LayoutServices.h"
#include "settings/ConfigStore.h"

#include <FTGL/ftgl.h>
#include <GL/gl.h>
#include <wx/colordlg.h>
#include <wx/dcclient.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/menu.h>
#include <wx/weakref.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <sstream>

namespace taviro::canvas {

namespace {

// A module type dragged from the module browser as plain text, or files
// from the file manager (the preferred format).
class DropTarget : public wxDropTarget {
public:
    explicit DropTarget(CanvasWindow* window) : window_(window)
    {
        // The composite belongs to the drop target once set, and the two formats belong to the
        // composite. files_ and text_ are therefore plain views into it and must not be deleted
        // here.
        auto* data = new wxDataObjectComposite;
        files_ = new wxFileDataObject;
        text_ = new wxTextDataObject;
        data->Add(files_, true);
        data->Add(text_);
        SetDataObject(data);
    }
    wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult suggested) override
    {
        // GetData copies the dropped data into the composite. Until it has succeeded, neither the
        // received format nor the two data objects hold anything of this drop.
        if (!GetData())
            return wxDragNone;
        auto* data = static_cast<wxDataObjectComposite*>(GetDataObject());
        if (data->GetReceivedFormat().GetType() == wxDF_FILENAME) {
            std::vector<std::string> paths;
            for (const wxString& f : files_->GetFilenames())
                paths.push_back(f.utf8_string());
            window_->dropFiles(paths);
            return suggested;
        }
        // The set of end characters is built with an explicit length of 3, because a plain literal
        // would stop at its leading NUL and search for nothing. A dropped "gain\r\n" becomes
        // "gain"; text with none of the three characters is kept whole.
        std::string text = text_->GetText().utf8_string();
        // Up to the first NUL or line end: one type identifier.
        text = text.substr(0, text.find_first_of(std::string("\0\r\n", 3)));
        // The point is in window coordinates as the toolkit gives it; dropModule scales it to
        // device pixels. Its result decides what the drag's source is told, so a refused type ends
        // as no drop at all.
        return window_->dropModule(x, y, text) ? suggested : wxDragNone;
    }

private:
    CanvasWindow* window_;
    wxFileDataObject* files_;
    wxTextDataObject* text_;
};

// The hooks live in function-local statics, so they are built on first use and shared by all
// canvases of the process. An empty hook means the real menu or dialog is shown; popup,
// chooseColour and saveGroup test for that.
CanvasWindow::MenuHook& menuHook()
{
    static CanvasWindow::MenuHook hook;
    return hook;
}

CanvasWindow::ColourHook& colourHook()
{
    static CanvasWindow::ColourHook hook;
    return hook;
}

CanvasWindow::GroupFileHook& groupFileHook()
{
    static CanvasWindow::GroupFileHook hook;
    return hook;
}

// The steady clock does not jump when the system time is set, so the differences the limiter takes
// are real elapsed time. The start of the count has no meaning; use the value for differences
// alone.
double nowSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int configInt(const char* key, int fallback)
{
    int v = fallback;
    readConfigInt(key, v);
    return v;
}

wxString label(int id) { return wxString::FromUTF8(tr(gui::CommandTable::canvasMenuLabel(id))); }

// A menu item with its label from the command table; an item whose window
// is not built yet is disabled with its help text.
wxMenuItem* append(wxMenu* menu, int id, wxItemKind kind = wxITEM_NORMAL)
{
    const char* pending = gui::CommandTable::canvasMenuPendingHelp(id);
    wxMenuItem* item = menu->Append(id, label(id), wxString::FromUTF8(*pending ? tr(pending) : std::string()), kind);
    // An empty pending text marks a working item. Such text both explains the item and disables
    // it, and enable() tests the same text again, so preparing a menu for a selection cannot
    // switch a pending item on.
    if (*pending)
        item->Enable(false);
    return item;
}

// Accepts a null menu and an id the menu does not hold, doing nothing for either. Callers can
// therefore pass ids whose submenu is built for some selections and not for others. FindItem also
// searches submenus.
void enable(wxMenu* menu, int id, bool on)
{
    if (wxMenuItem* item = menu ? menu->FindItem(id) : nullptr)
        item->Enable(on && !*gui::CommandTable::canvasMenuPendingHelp(id));
}

// The type menus' entries: ordered by the lower-cased display path (the
// categories and the name, tab-separated), then by identifier; index is
// the place in the registry's list.
struct TypeEntry {
    size_t index;
    std::string typeId, path, lowerPath;
    // The identifier breaks ties because the entries go into a std::set, which drops an element
    // equal to one it holds. With the path alone, two types sharing a display path would shrink to
    // one menu item.
    bool operator<(const TypeEntry& o) const
    {
        return lowerPath != o.lowerPath ? lowerPath < o.lowerPath : typeId < o.typeId;
    }
};

std::string lower(std::string s)
{
    // The cast to unsigned char comes first because std::tolower is undefined for negative values
    // other than EOF, which the bytes of non-ASCII UTF-8 text are where char is signed. The work
    // is byte by byte, for sorting and not for display.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The submenu a display path's item goes into, made on first use; key ""
// is the root menu.
wxMenu* submenuFor(std::map<std::string, wxMenu*>& menus, const std::string& path, int topId, int deeperId)
{
    const size_t tab = path.rfind('\t');
    if (tab == std::string::npos) {
        auto it = menus.find(path);
        if (it != menus.end())
            return it->second;
        auto* m = new wxMenu;
        // Appending hands the submenu to its parent menu, which deletes it. The map keeps plain
        // pointers and is needed only while the types are being placed.
        menus[""]->Append(topId, wxString::FromUTF8(path), m);
        menus[path] = m;
        return m;
    }
    const std::string prefix = path.substr(0, tab);
    if (auto it = menus.find(prefix); it != menus.end())
        return it->second;
    if (prefix.find('\t') == std::string::npos)
        return submenuFor(menus, prefix, topId, deeperId);
    wxMenu* parent = submenuFor(menus, prefix, topId, deeperId);
    auto* m = new wxMenu;
    menus[prefix] = m;
    parent->Append(deeperId, wxString::FromUTF8(prefix.substr(prefix.rfind('\t') + 1)), m);
    return m;
}

// The type items, each id base + registry index, within the index limit.
void placeTypes(wxMenu* root, const std::vector<ModletTypeInfo>& types, int base, int topId, int deeperId,
                const char* limitMessage)
{
    std::set<TypeEntry> entries;
    for (size_t i = 0; i < types.size(); ++i) {
        const ModletTypeInfo& t = types[i];
        entries.insert(TypeEntry{i, t.typeId, t.categoryPath, lower(t.categoryPath)});
    }
    std::map<std::string, wxMenu*> menus{{"", root}};
    bool over = false;
    for (const TypeEntry& e : entries) {
        wxMenu* sub = submenuFor(menus, e.path, topId, deeperId);
        // An index above the limit would give an id outside the range menuCommand accepts for this
        // base, so the type is left out. The first message is logged once however many types are
        // skipped; the count follows after the loop.
        if (e.index > static_cast<size_t>(typeIndexLimit)) {
            if (!over)
                LOG_E << limitMessage;
            over = true;
            continue;
        }
        const size_t tab = e.path.rfind('\t');
        if (tab == std::string::npos)
            continue;
        std::string text = e.path.substr(tab + 1);
        // The toolkit reads a single ampersand in a label as the mark of a shortcut letter and a
        // double one as a literal ampersand. A name that begins with a lone one has all of them
        // doubled, so "&R&B" is given as "&&R&&B"; other names are passed on as they are.
        if (text.size() >= 2 && text[0] == '&' && text[1] != '&') {
            std::string doubled;
            for (char c : text)
                doubled += c == '&' ? std::string("&&") : std::string(1, c);
            text = doubled;
        }
        sub->Append(base + static_cast<int>(e.index), wxString::FromUTF8(text));
    }
    if (over)
        LOG_E << "There are " << entries.size() << " elements and the limit is " << typeIndexLimit;
}

}  // namespace

// Rates below 1 are raised to 1, so a configured 0 or a negative number gives a period of one
// second instead of a division by zero. Starting lastTime at the present keeps the first tick from
// counting the whole clock reading as elapsed.
FrameRateLimiter::FrameRateLimiter(double framesPerSecond)
    : period(1.0 / std::max(1.0, framesPerSecond)), lastTime(nowSeconds())
{
}

bool FrameRateLimiter::tick() { return tickAt(nowSeconds()); }

// Takes the time as an argument, so pacing can be driven without the clock. At 30 frames a second
// the period is about 33.3 ms: calls 20 ms apart give false at 20 and true at 40, then counting
// restarts from zero without the 6.7 ms left over, so one call in two passes.
bool FrameRateLimiter::tickAt(double now)
{
    // A reading earlier than the last counts as no time passed. A gap longer than a period counts
    // as one period, so a long pause lets a single tick through and not a burst of them.
    now = std::max(now, lastTime);
    const double delta = std::min(now - lastTime, period);
    lastTime = now;
    accumulated += delta;
    // Clock readings are large numbers: a period measured as a difference
    // of two of them comes out a rounding step short.
    if (accumulated < period * (1.0 - 1e-9))
        return false;
    accumulated = 0;
    return true;
}

void CanvasWindow::setMenuHookForTests(MenuHook hook) { menuHook() = std::move(hook); }
void CanvasWindow::setColourHookForTests(ColourHook hook) { colourHook() = std::move(hook); }
void CanvasWindow::setGroupFileHookForTests(GroupFileHook hook) { groupFileHook() = std::move(hook); }

CanvasWindow::CanvasWindow(wxWindow* parent, CanvasEdits* edits)
    : wxGLCanvas(parent, wxID_ANY, nullptr, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE | wxWANTS_CHARS),
      edits_(edits)
{
    // The scene is given its edits, window, scale and redraw callback before any handler is bound,
    // since the handlers work through it. A scale of zero or less is replaced by 1, because mouse
    // positions are multiplied by it.
    scene_.edits = edits_;
    scene_.parentWindow = wxGetTopLevelParent(this);
    scene_.backingScale = GetContentScaleFactor() > 0 ? GetContentScaleFactor() : 1.0;
    scene_.onRedraw = [this] { requestRedraw(); };
    context_ = new wxGLContext(this);
    Bind(wxEVT_PAINT, &CanvasWindow::onPaint, this);
    Bind(wxEVT_SIZE, &CanvasWindow::onSize, this);
    // The GL canvas paints everything; no background erase in between.
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
    for (const wxEventTypeTag<wxMouseEvent>& t : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_MIDDLE_DOWN,
                                                   wxEVT_MIDDLE_UP, wxEVT_MIDDLE_DCLICK})
        Bind(t, &CanvasWindow::onMouse, this);
    Bind(wxEVT_RIGHT_DOWN, &CanvasWindow::onRightDown, this);
    Bind(wxEVT_RIGHT_UP, &CanvasWindow::onRightUp, this);
    Bind(wxEVT_MOUSEWHEEL, &CanvasWindow::onWheel, this);
    Bind(wxEVT_MOTION, &CanvasWindow::onMotion, this);
    Bind(wxEVT_KEY_DOWN, &CanvasWindow::onKey, this);
    // Whether Ctrl is held as the keys come, not as the display says later:
    // a host may hand the keys over after they were released.
    Bind(wxEVT_KEY_UP, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_CONTROL)
            ctrlHeld_ = false;
        event.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        ctrlHeld_ = false;
        event.Skip();
    });
    Bind(wxEVT_MENU, &CanvasWindow::onMenu, this);
    Bind(wxEVT_IDLE, &CanvasWindow::onIdle, this);
    // A capture lost to another window ends the drag.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { pressed_ = false; });
    SetDropTarget(new DropTarget(this));
    wheelZooms_ = configInt("UI.mouseWheelAsZoom", 1) == 1;
    // Both limiters are made anew from the settings here, one for repaints nobody asked for and
    // one for hover motions. They are separate so that moving the mouse does not use up the time
    // of a repaint.
    timedRefresh_ = configInt("GL.timedRefresh", 0) == 1;
    paintLimiter_ = FrameRateLimiter(configInt("GL.maxFPS", 30));
    motionLimiter_ = FrameRateLimiter(configInt("GL.maxMouseFPS", 30));
    // Accelerators arrive as menu events and so run through onMenu and menuCommand like a chosen
    // item. No context menu is open then, and menuStillFor lets them pass.
    wxAcceleratorEntry keys[2];
    keys[0].Set(wxACCEL_NORMAL, WXK_F2, gui::canvasRename);
    keys[1].Set(wxACCEL_ALT, 'A', selectAllItem);
    SetAcceleratorTable(wxAcceleratorTable(2, keys));
    // The order matters: rebuildMenus makes the replace submenu and leaves it in replaceMenu_,
    // where buildModuleMenu picks it up and gives it to the module menu. The other way round, the
    // module menu would start with an empty replace submenu.
    rebuildMenus();
    buildModuleMenu();
    // The two timers share this window as owner and are told apart by their ids. The 300 ms one
    // runs for the window's whole life; the pacing timer is started for a single shot when a
    // repaint has been put off.
    refreshTimer_.SetOwner(this, 2001);
    Bind(wxEVT_TIMER, &CanvasWindow::onTimer, this, 2001);
    refreshTimer_.Start(300);
    pacingTimer_.SetOwner(this, 2002);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { requestRedraw(); }, 2002);
    // The window is announced to the edits last, when the scene, the handlers and the menus are in
    // place, because from then on the edits may call back into it.
    if (edits_) {
        if (ModletGroup* g = edits_->groupToShow())
            scene_.showGroup(g);
        edits_->canvasChanged(this);
    }
}

CanvasWindow::~CanvasWindow()
{
    // The timers stop first, so that no tick reaches the scene while it is being emptied.
    refreshTimer_.Stop();
    pacingTimer_.Stop();
    release();
    // The textures and the fonts' glyphs go with the context they were
    // made in, current even though the editor was hidden before it goes:
    // deleted through another editor's context (current then), they took
    // that canvas's own of the same names, and its box titles were drawn
    // as blocks.
    if (!makeCurrent() && context_ && context_->IsOK() && GetXWindow())
        SetCurrent(*context_);
    // release() returns early when there are no edits, so the scene is emptied here for that case
    // too. GL resources are dropped after the objects and before the context is deleted, as they
    // cannot be freed without it.
    scene_.reset(nullptr);
    scene_.releaseGL();
    delete context_;
}

// Runs before the event reaches any handler. If the hold on the layout is obtained, it lasts until
// the dispatch returns, so the handlers work under it. If not, the event is reported as handled
// and goes no further, which keeps handlers off a layout in use elsewhere.
bool CanvasWindow::ProcessEvent(wxEvent& event)
{
    const gui::LayoutHold hold(edits_ ? edits_->editHost() : nullptr, event);
    if (hold.held())
        return wxGLCanvas::ProcessEvent(event);
    // The toolkit wants a paint device made for every paint event.
    const bool paint = event.GetEventType() == wxEVT_PAINT;
    if (paint) {
        const wxPaintDC dc(this);
    }
    // Paints and pacing ticks must not be lost when the hold fails, since they may carry the last
    // pending redraw. They are turned into a request and a new single shot, one frame period
    // later, which tries again. At 30 frames a second that is 33 ms; the lower bound of 1 keeps
    // the interval valid for very high rates.
    if (paint || (event.GetEventType() == wxEVT_TIMER && event.GetId() == pacingTimer_.GetId())) {
        redrawRequested_ = true;
        if (!pacingTimer_.IsRunning())
            pacingTimer_.StartOnce(std::max(1, static_cast<int>(paintLimiter_.period * 1000)));
    }
    return true;
}

// Cuts the window off from the edits and can be called repeatedly: the second call finds edits_
// null and returns. The members are cleared before the scene is emptied and the edits are told, so
// code reached from those calls already sees a canvas without edits.
void CanvasWindow::release()
{
    if (!edits_)
        return;
    CanvasEdits* e = edits_;
    edits_ = nullptr;
    scene_.edits = nullptr;
    scene_.editHost = nullptr;
    scene_.reset(nullptr);
    e->canvasChanged(nullptr);
}

// Tests from left to right, so SetCurrent is reached only with a usable context and a window that
// is on screen. A false result is normal for a hidden editor, and callers then leave out or put
// off what needs GL.
bool CanvasWindow::makeCurrent() { return context_ && context_->IsOK() && IsShownOnScreen() && SetCurrent(*context_); }

// Gives boxes that have not been measured their width before the caller uses their sizes, and
// returns the same list. The context is made current at the first box that needs it. If that fails
// the loop ends with needsLayout still set, so those boxes stay marked for a later layout.
std::vector<ModuleBox*> CanvasWindow::laidOut(std::vector<ModuleBox*> boxes)
{
    bool current = false;
    for (ModuleBox* box : boxes) {
        auto* body = dynamic_cast<Body*>(box);
        if (!body || !body->needsLayout || scene_.needsInit)
            continue;
        // Measuring the name makes its glyphs: in our own context.
        if (!current && !(current = makeCurrent()))
            break;
        body->layout();
        body->needsLayout = false;
    }
    return boxes;
}

void CanvasWindow::showGroup(ModletGroup* group)
{
    scene_.showGroup(group);
    // The ports are placed here only when the view is already set up and the context can be made
    // current; a group shown before the first frame has neither.
    if (group && !scene_.needsInit && makeCurrent())
        scene_.layoutGroupPorts();
}

void CanvasWindow::updateObjects()
{
    scene_.updateFromModel();
    scene_.redraw();
}

void CanvasWindow::drawFrame()
{
    if (!makeCurrent())
        return;
    const wxSize size = GetClientSize();
    // GL setup waits for the first frame, because it needs a current context and the window may
    // not be on screen when it is built. The size is passed on here since onSize skips the
    // viewport until setup is done.
    if (scene_.needsInit) {
        scene_.initGL();
        scene_.setViewport(size.x, size.y);
    }
    scene_.draw();
    glFlush();
    SwapBuffers();
}

void CanvasWindow::onPaint(wxPaintEvent&)
{
    // The toolkit wants a paint device made for every paint event, drawn
    // into or not.
    wxPaintDC dc(this);
    // Without edits a default state is used, so a released canvas can still answer paint events.
    const CanvasEdits::PaintState state = edits_ ? edits_->paintState() : CanvasEdits::PaintState{};
    // Repaints nothing asked for wait for the frame rate: one comes when
    // the period is over. Edits, size changes and the instance's requests
    // are drawn at once.
    if (!redrawRequested_ && !state.redrawRequested && !sizeChanged_ && !paintLimiter_.tick()) {
        if (!pacingTimer_.IsRunning())
            pacingTimer_.StartOnce(std::max(1, static_cast<int>(paintLimiter_.period * 1000)));
        return;
    }
    ++paintsPassed_;
    // After a failure on the audio thread the canvas draws no more; while a
    // layout is being opened it waits, and the requests stay for the first
    // paint after.
    if (!state.audioFailed && !state.loading && makeCurrent()) {
        // Read before drawFrame, which performs the setup and is expected to clear the flag. The
        // requests are kept after a setup frame so that the extra frame it asks for is not held
        // back by the limiter.
        const bool setup = scene_.needsInit;
        drawFrame();
        ++framesDrawn_;
        if (setup) {
            // The frame that set the view up asks for one more, drawn in it.
            Refresh(true);
        } else {
            if (state.redrawRequested && edits_)
                edits_->clearRedrawRequest();
            redrawRequested_ = false;
        }
    }
    // Cleared even when nothing was drawn, unlike redrawRequested_, which survives a paint during
    // loading and lets the first one afterwards through.
    sizeChanged_ = false;
}

// Setting the flag is what lets the coming paint past the frame limiter; a bare Refresh asks for a
// paint that may be put off. Several requests before the next paint lead to one frame.
void CanvasWindow::requestRedraw()
{
    redrawRequested_ = true;
    Refresh(false);
}

void CanvasWindow::onSize(wxSizeEvent& event)
{
    event.Skip();
    if (!scene_.needsInit && makeCurrent()) {
        const wxSize size = GetClientSize();
        scene_.setViewport(size.x, size.y);
    }
    // The new view is drawn at once, whatever the frame rate.
    sizeChanged_ = true;
    Refresh(false);
}

// Keeps the point in device pixels with y down, as unproject is given it: a click at (100, 50)
// with a scale of 2 is stored as (200, 100). Modules added from the menu and pastes from it are
// placed at this point.
void CanvasWindow::storeClick(const wxMouseEvent& event)
{
    lastClick_[0] = static_cast<int>(event.GetX() * scene_.backingScale);
    lastClick_[1] = static_cast<int>(event.GetY() * scene_.backingScale);
}

void CanvasWindow::onMouse(wxMouseEvent& event)
{
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_LEFT_DOWN)
        SetFocus();
    if (type == wxEVT_LEFT_DOWN || type == wxEVT_MIDDLE_DOWN) {
        // A press handled late (the process was busy: another editor
        // loading a large layout) may be over already, its release waiting
        // behind it. The pointer is taken only while the button is still
        // down: taken now, it would take the events waiting after it, meant
        // for other windows, as the toolkit sends them where the pointer is
        // held when they are handled.
        pressed_ = true;
        const wxMouseState now = wxGetMouseState();
        if (!HasCapture() && (type == wxEVT_LEFT_DOWN ? now.LeftIsDown() : now.MiddleIsDown()))
            CaptureMouse();
    } else if (type == wxEVT_LEFT_UP || type == wxEVT_MIDDLE_UP) {
        // The drag is brought to the release point before pressed_ is cleared and before the scene
        // sees the release below, so the scene ends the drag where the button went up.
        if (pressed_ || HasCapture())
            dragTo(event);
        pressed_ = false;
        // The capture is given back before the context is tested further down. A window that
        // cannot draw at this moment would otherwise return early and keep the pointer.
        if (HasCapture())
            ReleaseMouse();
    }
    // A left release between a right press and its release cancels the right click: onRightUp then
    // finds the flag cleared and opens no menu.
    if (type == wxEVT_LEFT_UP)
        rightButtonDown_ = false;
    if (type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_UP)
        storeClick(event);
    if (!makeCurrent())
        return;
    scene_.onMouse(event);
    if (type != wxEVT_MIDDLE_DOWN && type != wxEVT_MIDDLE_UP)
        requestRedraw();
}

void CanvasWindow::dragTo(const wxMouseEvent& release)
{
    // The motions of a drag that waited while this process was busy can
    // have gone where the pointer was held when they were handled: the
    // release's point is where the drag went, and the drag goes there.
    const int x = static_cast<int>(release.GetX() * scene_.backingScale);
    const int y = static_cast<int>(release.GetY() * scene_.backingScale);
    // When the last handled motion already brought the scene's pointer here there is nothing to
    // catch up with, and the extra drag step is left out.
    if ((x == scene_.pointer[0] && y == scene_.pointer[1]) || !makeCurrent())
        return;
    // A release event reports its own button as up, while a drag step is a motion with the button
    // held. The copy is therefore made into a motion with just the released button marked as down.
    wxMouseEvent last(release);
    last.SetEventType(wxEVT_MOTION);
    last.SetLeftDown(release.GetEventType() == wxEVT_LEFT_UP);
    last.SetMiddleDown(release.GetEventType() == wxEVT_MIDDLE_UP);
    if (scene_.onDrag(last))
        requestRedraw();
}

void CanvasWindow::onMotion(wxMouseEvent& event)
{
    bool changed = false;
    if (event.LeftIsDown() || event.MiddleIsDown()) {
        // Drags are never dropped, but only those pressed in this window.
        if (!(pressed_ || HasCapture()) || !makeCurrent())
            return;
        changed = scene_.onDrag(event);
    } else {
        // Hover motions come far more often than they can be shown, so those between two ticks are
        // dropped. Drag motions above skip the limiter, because a dropped one could lose part of
        // the path.
        if (!motionLimiter_.tick() || !makeCurrent())
            return;
        scene_.pointer[0] = static_cast<int>(event.GetX() * scene_.backingScale);
        scene_.pointer[1] = static_cast<int>(event.GetY() * scene_.backingScale);
        changed = scene_.onHover(event);
    }
    if (changed)
        requestRedraw();
}

void CanvasWindow::onRightDown(wxMouseEvent& event)
{
    rightButtonDown_ = true;
    if (!makeCurrent())
        return;
    storeClick(event);
    scene_.onMouse(event);
    // The box under the pointer: one outside the selection becomes the
    // selection; one inside keeps it for the module menu.
    int cx = 0, cy = 0;
    Body* box = nullptr;
    // The loop has no break, so with several hits the last box directly under the scene is the one
    // used. Ports and cables under the pointer are passed over by the cast.
    if (scene_.unproject(lastClick_[0], lastClick_[1], cx, cy))
        for (GLObject* o : scene_.hitAt(cx, cy))
            if (auto* b = dynamic_cast<Body*>(o); b && b->parent == &scene_)
                box = b;
    if (box && !box->selected) {
        scene_.unselectAll();
        box->setSelected(true);
        box->dirty = true;
    }
    requestRedraw();
}

void CanvasWindow::onRightUp(wxMouseEvent& event)
{
    if (!rightButtonDown_)
        return;
    rightButtonDown_ = false;
    if (!makeCurrent())
        return;
    storeClick(event);
    // The flag covers the whole popup, because the chosen command is handled while the menu is
    // still up. It makes menuStillFor check the remembered modules and makes onIdle put off
    // rebuilding menus that are in use.
    contextMenuShowing_ = true;
    if (scene_.countSelected() == 0) {
        prepareCanvasMenu();
        popup(canvasMenu_.get(), event.GetPosition());
    } else {
        prepareModuleMenu();
        popup(moduleMenu_.get(), event.GetPosition());
    }
    contextMenuShowing_ = false;
    requestRedraw();
}

void CanvasWindow::popup(wxMenu* menu, const wxPoint& at)
{
    if (!menu)
        return;
    // What the menu is about is recorded by name before the layout is let go. While the menu is
    // open the layout may change and module pointers may go stale; menuStillFor looks the names up
    // again when a command arrives.
    menuShown_ = scene_.group ? ModulesByName({scene_.group}) : ModulesByName();
    menuModules_ = ModulesByName(selectedModules());
    const gui::LetLayoutGo whileOpen;
    if (menuHook())
        menuHook()(this, menu);
    else
        PopupMenu(menu, at);
}

bool CanvasWindow::menuStillFor()
{
    if (!contextMenuShowing_)
        return true;
    // An empty record counts as present: a menu opened with no group shown or no module selected
    // has nothing that could have gone away.
    const bool there = (menuShown_.empty() || !menuShown_.now().empty()) &&
                       (menuModules_.empty() || !menuModules_.now().empty());
    if (!there)
        sayGone();
    return there;
}

void CanvasWindow::sayGone()
{
    LOG_I << "canvas: " << goneWhileAskingText();
    if (EditHost* host = edits_ ? edits_->editHost() : nullptr)
        host->setStatusText(goneWhileAskingText());
}

void CanvasWindow::onWheel(wxMouseEvent& event)
{
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || !wheelZooms_ || !scene_.group)
        return;
    makeCurrent();
    const double z = scene_.zoom();
    scene_.previousZoom = z;
    scene_.zoomChanged = true;
    const int delta = event.GetWheelDelta() != 0 ? event.GetWheelDelta() : 120;
    // One notch changes the zoom by 0.1, and it does not go below 0.25. From 1.0, a rotation of
    // 240 with a delta of 120 gives 1.2; the division is in whole notches.
    const double zoom = std::max(0.25, z + (event.GetWheelRotation() / delta) * 0.1);
    // The canvas point under the pointer stays where it is.
    const double W = scene_.viewport[2], H = scene_.viewport[3];
    const double wx = event.GetX() * scene_.backingScale, wy = H - event.GetY() * scene_.backingScale;
    // The canvas point under the pointer is worked out with the old zoom, and the view is then
    // moved so that the new zoom maps it to the same pixel. With a width of 800, the pointer at
    // 600, zoom 1 and position 0, the point is 200. At zoom 1.1 the position becomes 200 / 1.1 -
    // 200, about -18.2, and (600 - 400) / 1.1 + 18.2 is 200 again. H minus y turns the window's
    // downward y into the canvas's upward one.
    const double cx = (wx - W / 2.0) / z - scene_.position.x, cy = (wy - H / 2.0) / z - scene_.position.y;
    scene_.group->zoom = zoom;
    if (W > 0 && H > 0) {
        scene_.position.x = static_cast<float>((wx - W / 2.0) / zoom - cx);
        scene_.position.y = static_cast<float>((wy - H / 2.0) / zoom - cy);
    }
    scene_.layoutGroupPorts();
    requestRedraw();
}

void CanvasWindow::onTimer(wxTimerEvent&)
{
    // The phase alternates between 0 and 1 at each tick, and shows in whichever frame is drawn
    // next. Only the timed refresh setting makes the tick itself cause a frame.
    scene_.stipplePhase = blinkCounter_ % 2;
    ++blinkCounter_;
    if (timedRefresh_)
        requestRedraw();
}

void CanvasWindow::onIdle(wxIdleEvent& event)
{
    event.Skip();
    // A redraw the instance asked for; a canvas that cannot draw now keeps
    // the request for later.
    if (edits_ && IsShownOnScreen()) {
        const CanvasEdits::PaintState state = edits_->paintState();
        // Plain Refresh is enough here, as onPaint reads the instance's request for itself and
        // clears it once a frame is drawn. Asking while loading or after an audio failure would
        // bring paints that draw nothing.
        if (state.redrawRequested && !state.loading && !state.audioFailed)
            Refresh(false);
    }
    // Rebuilding replaces the canvas menu and destroys the old replace submenu, which must not
    // happen to a menu on the screen. The flag stays set until an idle event finds no menu open.
    if (typesChanged_ && !contextMenuShowing_) {
        typesChanged_ = false;
        rebuildMenus();
    }
}

void CanvasWindow::onKey(wxKeyEvent& event)
{
    // The key code is tested as well as the modifier, so that pressing Ctrl itself counts whatever
    // the modifier state in that event says. pastePoint relies on this flag.
    ctrlHeld_ = event.GetKeyCode() == WXK_CONTROL || event.ControlDown();
    if (makeCurrent() && scene_.onKeyDown(0, event.GetKeyCode()))
        Refresh(false);
    else
        event.Skip();
}

bool CanvasWindow::keyCommand(int flags, int keyCode)
{
    makeCurrent();
    if (!scene_.onKeyDown(flags, keyCode))
        return false;
    Refresh(false);
    return true;
}

std::vector<Modlet*> CanvasWindow::selectedModules()
{
    std::vector<GLObject*> selected;
    // The call names the base class because Scene has a collectSelected of its own, without
    // arguments, which hides this one. A module drawn as two boxes has two selected bodies, so
    // modules already in the list are skipped; order follows the first box found.
    scene_.GLObject::collectSelected(selected);
    std::vector<Modlet*> modules;
    for (GLObject* o : selected)
        if (auto* b = dynamic_cast<Body*>(o); b && b->module &&
                                              std::find(modules.begin(), modules.end(), b->module) == modules.end())
            modules.push_back(b->module);
    return modules;
}

void CanvasWindow::renameSelection()
{
    const std::vector<Modlet*> modules = selectedModules();
    if (modules.empty() || !edits_)
        return;
    // The names are taken before the dialog opens, since the layout can change while it is up.
    // edits_ is tested once more afterwards because the canvas may have been released meanwhile,
    // and only modules still found are renamed.
    const ModulesByName asked(modules);
    RenameDialog dialog(this, modules.front()->getDisplayName());
    if (dialog.ShowModal() != wxID_OK || !edits_)
        return;
    const std::vector<Modlet*> still = asked.now();
    if (still.empty()) {
        sayGone();
        return;
    }
    edits_->rename(still, dialog.getValue());
    updateObjects();
}

void CanvasWindow::editGroupProperties()
{
    ModletGroup* candidate = nullptr;
    // With nothing selected the shown group itself is meant; otherwise the first selected module,
    // if it is a group. A selection without modules, such as a cable alone, leaves no candidate
    // and nothing happens.
    if (scene_.collectSelected().empty()) {
        // The root group's properties are not edited from here.
        if (scene_.group && scene_.group->getParentGroup())
            candidate = scene_.group;
    } else {
        const std::vector<Modlet*> modules = selectedModules();
        if (!modules.empty())
            candidate = dynamic_cast<ModletGroup*>(modules.front());
    }
    if (candidate && edits_)
        edits_->editGroup(candidate);
}

namespace {

bool isReadOnly(ModletGroup* group)
{
    // A null group, or one without the parameter, counts as writable.
    bool readOnly = false;
    if (Parameter* p = group ? group->getParameter(ModletParameterId::readOnly) : nullptr)
        p->getValue(readOnly);
    return readOnly;
}

// The group a sample-rate adapter wraps; null for anything else.
ModletGroup* wrappedGroup(Modlet* module)
{
    DSPAdapterInterface* adapter = module ? asDSPAdapter(module) : nullptr;
    return adapter && adapter->isResampling() ? adapter->getGroup() : nullptr;
}

// What "Expand" opens: a group that is not read-only, or the group a
// sample-rate adapter wraps (whatever its own read-only setting).
ModletGroup* openableGroup(Modlet* module)
{
    if (auto* g = dynamic_cast<ModletGroup*>(module))
        return isReadOnly(g) ? nullptr : g;
    return wrappedGroup(module);
}

}  // namespace

void CanvasWindow::editGroupParameters()
{
    ModletGroup* candidate = nullptr;
    if (scene_.collectSelected().empty()) {
        if (scene_.group && scene_.group->getParentGroup())
            candidate = scene_.group;
    } else {
        const std::vector<Modlet*> modules = selectedModules();
        if (!modules.empty()) {
            candidate = dynamic_cast<ModletGroup*>(modules.front());
            // An adapter is not a group itself, so the cast fails and the group it wraps is taken.
            // The read-only test below applies to that group too, unlike in openableGroup, which
            // opens a wrapped group regardless.
            if (!candidate)
                candidate = wrappedGroup(modules.front());
        }
    }
    if (!candidate || isReadOnly(candidate))
        return;
    gui::GroupParametersDialog dialog(this, candidate);
    dialog.ShowModal();
    if (dialog.groupWentAway())
        sayGone();
    Refresh(false);
}

void CanvasWindow::groupSelection()
{
    if (!edits_ || !scene_.group)
        return;
    // The new group's box goes where the pointer last was.
    int x = 0, y = 0;
    scene_.unproject(scene_.pointer[0], scene_.pointer[1], x, y);
    edits_->groupSelection(scene_.group, scene_.collectSelected(), static_cast<float>(x), static_cast<float>(y));
}

void CanvasWindow::command(int id)
{
    if (!edits_)
        return;
    makeCurrent();
    switch (id) {
    case gui::canvasRename:
        renameSelection();
        break;
    // The three processing modes have consecutive ids, so the offset from the first is the mode:
    // canvasProcessing + 2 sets mode 2.
    case gui::canvasProcessing:
    case gui::canvasProcessing + 1:
    case gui::canvasProcessing + 2:
        edits_->setProcessingMode(selectedModules(), id - gui::canvasProcessing);
        updateObjects();
        break;
    case gui::canvasGroupProperties:
        editGroupProperties();
        break;
    case gui::canvasGroupSelection:
        groupSelection();
        break;
    case gui::canvasGroupParameters:
        editGroupParameters();
        break;
    case gui::canvasLocateSource:
    case gui::canvasLocateTarget: {
        const std::vector<Modlet*> modules = selectedModules();
        auto* main = dynamic_cast<gui::MainWindow*>(wxGetTopLevelParent(this));
        if (!modules.empty() && main)
            main->locateParameters(modules.front()->getUniqueName(), id == gui::canvasLocateTarget);
        break;
    }
    case gui::canvasMonitor:
        openMonitors();
        break;
    default:
        break;
    }
}

void CanvasWindow::openMonitors()
{
    const std::vector<Modlet*> modules = selectedModules();
    EditHost* host = edits_ ? edits_->editHost() : nullptr;
    // Monitors read what the running blocks publish: none while stopped.
    if (modules.empty() || !host || !host->isPlaying())
        return;
    bool withoutPorts = false;
    for (Modlet* m : modules) {
        // One audio or MIDI channel in either direction is enough for a monitor. Modules without
        // one are only noted, so a mixed selection opens the monitors it can and then shows a
        // single message.
        bool any = false;
        for (int direction = 0; direction < 2; ++direction)
            for (const ChannelInfo& c : m->getChannels(direction))
                any |= c.kind == ChannelKind::sample || c.kind == ChannelKind::midi;
        if (!any)
            withoutPorts = true;
        else
            openModuleMonitor(m, this);
    }
    if (withoutPorts)
        showMessageBox(tr("Monitor") + "\n" + tr("At least one module doesn't have audio or MIDI connectors"), 0);
}

void CanvasWindow::highlight(const std::string& text)
{
    scene_.highlightModule(text);
    Refresh(false);
}

// The argument is a set of bits, so one call can carry several changes. A skin change remakes the
// fonts, which needs the context, before the skin is applied to the objects.
void CanvasWindow::settingsChanged(unsigned changed)
{
    using Setting = gui::PreferenceTargets;
    if (changed & Setting::wheelChanged)
        wheelZooms_ = configInt("UI.mouseWheelAsZoom", 1) == 1;
    // Only the value 1 gives straight cables; any other number means 30 segments, so a stored 12
    // also draws with 30.
    if (changed & Setting::cablesChanged)
        Cable::setSteps(configInt("GL.cableSteps", 30) == 1 ? 1 : 30);
    if (changed & Setting::skinChanged) {
        makeCurrent();
        scene_.initFonts();
        scene_.applySkin();
    }
    if (changed & (Setting::skinChanged | Setting::cablesChanged)) {
        scene_.redraw();
        Refresh(true);
    }
}

void CanvasWindow::setHideCables(bool hide)
{
    scene_.hideCables = hide;
    scene_.redraw();
}

bool CanvasWindow::dropModule(int x, int y, const std::string& typeId)
{
    // A drop comes inside the drag's loop, for no event of ours.
    const gui::LayoutHold hold(edits_ ? edits_->editHost() : nullptr, true);
    if (!edits_ || !scene_.group || typeId.empty())
        return false;
    int cx = 0, cy = 0;
    const double scale = scene_.backingScale;
    scene_.unproject(static_cast<int>(x * scale), static_cast<int>(y * scale), cx, cy);
    const bool added = edits_->addModule(scene_.group, typeId, static_cast<float>(cx), static_cast<float>(cy));
    Refresh(false);
    return added;
}

void CanvasWindow::rebuildMenus()
{
    const std::vector<ModletTypeInfo> types = edits_ ? edits_->moduleTypes() : std::vector<ModletTypeInfo>{};
    // The canvas menu: the type submenus, then the fixed items.
    auto menu = std::make_unique<wxMenu>();
    placeTypes(menu.get(), types, typeItemBase, 60100, 60101, "Too many modlets, context menu will not work!");
    menu->AppendSeparator();
    append(menu.get(), 60003);
    append(menu.get(), 60004);
    append(menu.get(), 60005);
    menu->AppendSeparator();
    append(menu.get(), hideAllWindowsItem);
    auto* group = new wxMenu;
    group->Append(60010, wxString::FromUTF8(tr("&New")));
    append(group, 60011);
    append(group, 60016);
    append(group, 60020);
    group->AppendSeparator();
    append(group, 60019);
    append(group, 60018);
    menu->Append(60012, label(60012), group);
    // Assigning the new menu deletes the previous canvas menu with its submenus, one reason why
    // onIdle waits until no menu is open.
    canvasMenu_ = std::move(menu);

    // The replace menu lives in the module menu.
    auto* replace = new wxMenu;
    placeTypes(replace, types, replaceItemBase, 60102, 60103,
               "Too many replace Modlets, contextual menu will not work");
    // On the first call the module menu does not exist yet and the new submenu just waits in
    // replaceMenu_. Later the old item is destroyed together with its submenu and the new one is
    // put at the same place. replaceMenu_ must then be set to the new menu, as the old pointer is
    // dead.
    if (moduleMenu_ && replaceMenu_) {
        size_t pos = 0;
        if (wxMenuItem* old = moduleMenu_->FindChildItem(60039, &pos)) {
            moduleMenu_->Destroy(old);
            moduleMenu_->Insert(pos, 60039, label(60039), replace);
        }
    }
    replaceMenu_ = replace;
}

void CanvasWindow::buildModuleMenu()
{
    auto menu = std::make_unique<wxMenu>();
    wxMenu* m = menu.get();
    for (int id : {60003, 60004, 60005, 60001})
        append(m, id);
    m->AppendSeparator();
    append(m, 60000);
    append(m, 60006);
    m->Append(60039, label(60039), replaceMenu_ ? replaceMenu_ : new wxMenu);
    append(m, 60032);
    append(m, 60038);
    append(m, hideAllWindowsItem);
    m->AppendSeparator();
    auto* align = new wxMenu;
    for (int id : {60023, 60025, 60024, 60027})
        append(align, id);
    align->AppendSeparator();
    for (int id : {60021, 60026, 60022, 60028})
        append(align, id);
    m->Append(60029, label(60029), align);
    auto* group = new wxMenu;
    for (int id : {60010, 60014, 60015, 60020})
        append(group, id);
    group->AppendSeparator();
    append(group, 60019);
    append(group, 60018);
    m->Append(60012, label(60012), group);
    append(m, 60030);
    append(m, 60037);
    auto* rates = new wxMenu;
    for (int id = 60042; id <= 60049; ++id)
        rates->AppendCheckItem(id, gui::CommandTable::canvasMenuLabel(id));
    m->Append(60081, label(60081), rates);
    append(m, 60040);
    append(m, 60041);
    append(m, 60082);
    append(m, 60083);
    // Filled for the selection before each popup.
    processingMenu_ = nullptr;
    // These entries start disabled with empty submenus. prepareModuleMenu destroys them and
    // appends filled ones where the selection allows, so they are missing from the menu when it
    // does not.
    for (int id : {60035, 60033, 60007}) {
        wxMenuItem* item = m->Append(id, label(id), new wxMenu,
                                     wxString::FromUTF8(tr(gui::CommandTable::canvasMenuPendingHelp(id))));
        item->Enable(false);
    }
    moduleMenu_ = std::move(menu);
}

void CanvasWindow::prepareCanvasMenu()
{
    wxMenu* m = canvasMenu_.get();
    const bool hasParent = scene_.group && scene_.group->getParentGroup();
    for (int id : {60011, 60016, 60019, 60020})
        enable(m, id, hasParent);
    enable(m, 60018, false);
    const bool selected = scene_.countSelected() > 0;
    enable(m, 60003, selected);
    enable(m, 60004, selected);
    // Any text can be pasted; the paste itself says when it holds no layout.
    enable(m, 60005, gui::systemClipboard().offersText());
}

// Returns without changes while the module menu or one of the four edit items is missing. It is
// also called after a paste has replaced a module, when the selection has changed without a popup.
void CanvasWindow::updateEditMenu()
{
    wxMenu* m = moduleMenu_.get();
    if (!m || !m->FindItem(60005) || !m->FindItem(60003) || !m->FindItem(60004) || !m->FindItem(60001))
        return;
    const bool selected = scene_.countSelected() > 0;
    for (int id : {60003, 60004, 60001})
        enable(m, id, selected);
    enable(m, 60005, gui::systemClipboard().offersText());
}

void CanvasWindow::prepareModuleMenu()
{
    wxMenu* m = moduleMenu_.get();
    updateEditMenu();
    const long boxes = scene_.countSelectedBodies();
    enable(m, 60029, boxes > 1);
    enable(m, 60040, boxes != 0);
    enable(m, 60041, boxes != 0);
    enable(m, 60082, boxes == 1);
    enable(m, 60083, boxes == 1);
    // These start out disabled and are switched on further down, by prepareAdapterItems or by the
    // polyphony test, if the selection qualifies. Without the reset, an item enabled for an
    // earlier selection would stay so.
    for (int id : {60030, 60037, 60081})
        enable(m, id, false);
    const std::vector<Modlet*> modules = selectedModules();
    // Where an item shows the state of one module, the last selected one supplies it. For a mixed
    // selection the checks for mode, fades, servers and sync sources therefore describe that
    // module, while the commands act on the whole selection.
    Modlet* module = modules.empty() ? nullptr : modules.back();
    for (int id : {60039, 60032, 60038})
        enable(m, id, module != nullptr);
    DSPAdapterInterface* adapter = module ? asDSPAdapter(module) : nullptr;
    if (boxes == 1 && module && (dynamic_cast<ModletGroup*>(module) || adapter))
        prepareAdapterItems(module, adapter);
    if (!module)
        return;
    bool anyMode = false;
    for (Modlet* each : modules)
        anyMode |= each->hasFlags(ModletFlags::processingMode);
    // Destroying the item deletes its submenu, which processingMenu_ points into. The pointer is
    // cleared at once, because menuCommand reads the fades check through it and must find null if
    // no new submenu is built.
    if (wxMenuItem* old = m->FindItem(60009))
        m->Destroy(old);
    processingMenu_ = nullptr;
    if (anyMode) {
        auto* p = new wxMenu;
        for (int id : {31901, 31902, 31903, static_cast<int>(useFadesItem)})
            p->AppendCheckItem(id, label(id));
        const int mode = static_cast<int>(module->getProcessingMode());
        if (mode >= 0 && mode <= 2)
            p->Check(31901 + mode, true);
        bool fades = false;
        if (Parameter* f = module->getParameter(ModletParameterId::useFades))
            f->getValue(fades);
        p->Check(useFadesItem, fades);
        m->Append(60009, label(60009), p);
        processingMenu_ = p;
    }
    // "Control from MIDI": the module's published parameters.
    if (wxMenuItem* old = m->FindItem(60035))
        m->Destroy(old);
    if (modules.size() == 1 && module->hasFlags(ModletFlags::midiLearn)) {
        auto* c = new wxMenu;
        std::vector<Parameter*> parameters;
        module->getPublishedParameters(parameters);
        bool previousNegative = false;
        for (size_t n = 0; n < parameters.size() && n < 1000; ++n) {
            const int pid = parameters[n]->getId();
            // A separator goes where the list passes from negative ids to non-negative ones. Ids
            // -2, -1, 0, 1 give one separator, before the third item; a list that starts at 0
            // gives none.
            if (n > 0 && previousNegative && pid >= 0)
                c->AppendSeparator();
            previousNegative = pid < 0;
            // The item's id carries the place in the published list, so the fourth parameter has
            // 30003. controlFromMIDI fetches the list again and uses that place, which is why it
            // tests the index against the new size.
            c->Append(30000 + static_cast<int>(n), wxString::FromUTF8(parameters[n]->getName()));
        }
        m->Append(60035, label(60035), c);
    }
    // "MIDI Feedback": the inputs a MIDI output may echo to.
    if (wxMenuItem* old = m->FindItem(60033))
        m->Destroy(old);
    // The map from item id to device name is refilled with each popup, because ids are handed out
    // in list order and mean something else for another module. The OSC and sync maps below are
    // rebuilt for the same reason.
    feedbackItems_.clear();
    if (modules.size() == 1 && edits_) {
        const std::vector<CanvasEdits::DeviceChoice> inputs = edits_->feedbackChoices(module);
        if (!inputs.empty()) {
            auto* feedback = new wxMenu;
            int id = 31501;
            for (const CanvasEdits::DeviceChoice& c : inputs) {
                feedbackItems_[id] = c.name;
                feedback->AppendCheckItem(id, wxString::FromUTF8(c.label));
                feedback->Check(id, c.current);
                ++id;
            }
            m->Append(60033, label(60033), feedback);
        }
    }
    // "Send to OSC Servers": the client's servers, checked for the last
    // module.
    if (wxMenuItem* old = m->FindItem(60034))
        m->Destroy(old);
    oscItems_.clear();
    if (edits_) {
        const std::vector<CanvasEdits::ServerChoice> servers = edits_->oscServers(module);
        if (!servers.empty()) {
            auto* osc = new wxMenu;
            int k = 0;
            for (const CanvasEdits::ServerChoice& c : servers) {
                oscItems_[k] = c.id;
                osc->AppendCheckItem(31601 + k, wxString::FromUTF8(c.label));
                osc->Check(31601 + k, c.current);
                ++k;
            }
            m->Append(60034, label(60034), osc);
        }
    }
    // "Sync to": the sources the last module may follow.
    if (wxMenuItem* old = m->FindItem(60007))
        m->Destroy(old);
    syncItems_.clear();
    bool anySync = false;
    for (Modlet* each : modules)
        anySync |= each->hasFlags(ModletFlags::followsSync);
    if (anySync) {
        auto* sync = new wxMenu;
        bool following = false;
        int i = 0;
        for (const CanvasEdits::SyncChoice& c : edits_ ? edits_->syncChoices(module) : std::vector<CanvasEdits::SyncChoice>{}) {
            // UnSync leaves whatever source the module follows, listed or not.
            following |= c.current;
            // The number advances for sources that are not offered as well, so they use up an id
            // and are entered in the map without getting an item. Ids past 31500 are skipped
            // because menuCommand reads those as feedback choices.
            const int id = 31000 + i++;
            if (id > 31500) {
                LOG_E << "Too many Sync sources, contextual menu will not work!";
                continue;
            }
            syncItems_[id] = c.owner;
            if (!c.offered)
                continue;
            sync->AppendCheckItem(id, wxString::FromUTF8(c.label));
            sync->Check(id, c.current);
        }
        if (i > 0) {
            sync->AppendSeparator();
            sync->Append(60008, label(60008))->Enable(following);
        }
        // Enabled only if something was added. With sources known but none offered, the separator
        // and the unsync item still count, so unsync stays within reach.
        m->Append(60007, label(60007), sync)->Enable(sync->GetMenuItemCount() > 0);
    }
    int midiIn = 0, sampleOut = 0;
    for (const ChannelInfo& c : module->getChannels(0))
        midiIn += c.kind == ChannelKind::midi;
    for (const ChannelInfo& c : module->getChannels(1))
        sampleOut += c.kind == ChannelKind::sample;
    const bool poly = dynamic_cast<PolyphonicModlet*>(module) != nullptr;
    // Besides a polyphonic module, a group qualifies if it has exactly one MIDI input and at least
    // two audio outputs; with two MIDI inputs it does not.
    enable(m, 60030, poly || (dynamic_cast<ModletGroup*>(module) && midiIn == 1 && sampleOut >= 2));
    enable(m, 60019, scene_.group && scene_.group->getParentGroup());
    const bool oneGroup = modules.size() == 1 && dynamic_cast<ModletGroup*>(module);
    for (int id : {60014, 60015, 60020, 60018})
        enable(m, id, oneGroup);
    // A sample-rate adapter opens and edits the group it wraps.
    if (modules.size() == 1 && adapter && adapter->isResampling()) {
        enable(m, 60018, true);
        enable(m, 60020, true);
    }
}

void CanvasWindow::prepareAdapterItems(Modlet* module, DSPAdapterInterface* adapter)
{
    wxMenu* m = moduleMenu_.get();
    enable(m, 60037, true);
    enable(m, 60081, true);
    const DSPInfo* info = module->getDSPInfo();
    const int rate = info ? static_cast<int>(info->sampleRateInt) : 0;
    const int block = info ? static_cast<int>(info->blockSize) : 0;
    const bool resampling = adapter && adapter->isResampling();
    for (int id = 60042; id <= 60049; ++id) {
        wxMenuItem* item = m->FindItem(id);
        if (!item)
            continue;
        // A rate is offered where processing settings can run at it; the
        // lower ones divide, truncating.
        const double multiplier = CanvasEdits::rateMultiplier(id);
        // Fractions become a whole divisor and larger values a whole factor, so the arithmetic
        // stays in integers. With a rate of 48000 and blocks of 256, a multiplier of 0.5 gives
        // 24000 and 128, and 2 gives 96000 and 512. The item is enabled if the rate is accepted
        // and the block size comes back from validBlockSize unchanged.
        const int divisor = multiplier < 1.0 ? static_cast<int>(1.0 / multiplier) : 1;
        const int factor = multiplier < 1.0 ? 1 : static_cast<int>(multiplier);
        const int ratedRate = rate / divisor * factor, ratedBlock = block / divisor * factor;
        item->Enable(DSPInfo::isAcceptedSampleRate(ratedRate) && DSPInfo::validBlockSize(ratedBlock) == ratedBlock);
        item->Check(resampling && adapter->getSampleRateMultiplier() == multiplier);
    }
    // An adapter that already resamples cannot get the plain adapter item, and one that does not
    // resample cannot get a rate. A plain group has no adapter, so both entries stay enabled.
    if (resampling)
        enable(m, 60037, false);
    else if (adapter)
        enable(m, 60081, false);
}

void CanvasWindow::onMenu(wxCommandEvent& event) { menuCommand(event.GetId()); }

// Ids are sorted by range first, where an offset into a list or map is the choice, and single ids
// go to the switch. Branches that return early skip the redraw at the end, so those that change
// the picture ask for one themselves or leave it to the call they make.
void CanvasWindow::menuCommand(int id)
{
    if (!edits_ || !menuStillFor())
        return;
    makeCurrent();
    ModletGroup* shown = scene_.group;
    if (id >= typeItemBase && id <= typeItemBase + typeIndexLimit) {
        // The list is fetched anew and may differ from the one the menu was built from, hence the
        // test of the index. The offsets 0, 0 leave the stored click where it is, so the module
        // lands where the menu was opened.
        const std::vector<ModletTypeInfo> types = edits_->moduleTypes();
        const size_t index = static_cast<size_t>(id - typeItemBase);
        if (index < types.size() && !types[index].typeId.empty())
            addModlet(types[index].typeId, 0, 0);
        return;
    }
    if ((id >= replaceItemBase && id <= replaceItemBase + typeIndexLimit) || id == 60032) {
        replaceSelection(id);
        return;
    }
    if (id == 60038) {
        replaceWithPaste();
        return;
    }
    if (id >= 31900 && id <= 31903) {
        if (id == useFadesItem) {
            // The toolkit has already toggled the check when the command arrives, so the item's
            // present state is the wanted value.
            bool fades = processingMenu_ && processingMenu_->IsChecked(useFadesItem);
            edits_->setUseFades(selectedModules(), fades);
        } else {
            edits_->setProcessingMode(selectedModules(), id - 31901);
        }
        updateObjects();
        return;
    }
    if (id >= 30000 && id <= 30999) {
        controlFromMIDI(id - 30000);
        return;
    }
    if ((id >= 31000 && id <= 31500) || id == 60008) {
        // The comma expression runs unsync, which has no message, and yields an empty string;
        // syncTo returns text to show when there is something to say.
        const std::string message =
            id == 60008 ? (edits_->unsync(selectedModules()), std::string()) : edits_->syncTo(selectedModules(), syncItems_[id]);
        if (!message.empty())
            showMessageBox(message, 0);
        return;
    }
    if (id >= 31501 && id <= 31600) {
        const std::vector<Modlet*> modules = selectedModules();
        if (modules.size() == 1 && feedbackItems_.count(id))
            edits_->toggleFeedback(modules.front(), feedbackItems_[id]);
        return;
    }
    if (id >= 31601 && id <= 31700) {
        if (auto it = oscItems_.find(id - 31601); it != oscItems_.end())
            edits_->toggleOSCSend(selectedModules(), it->second);
        return;
    }
    if (id >= 60021 && id <= 60028) {
        edits_->align(scene_.collectSelected(), id);
        requestRedraw();
        return;
    }
    if (id == 60037 || (id >= 60042 && id <= 60049)) {
        for (const std::string& text : edits_->dspAdapter(shown, selectedModules(), id))
            showMessageBox(text, 0);
        requestRedraw();
        return;
    }
    switch (id) {
    case 60000:
        renameSelection();
        break;
    case gui::canvasMonitor:
    case gui::canvasGroupParameters:
    case gui::canvasLocateSource:
    case gui::canvasLocateTarget:
        command(id);
        break;
    case 60001:
        if (shown)
            edits_->deleteSelection(shown, scene_.collectSelected());
        break;
    case 60003:
    case 60004:
    case 60005:
        // The main window's edit commands do these, with the paste counter.
        if (auto* main = dynamic_cast<gui::MainWindow*>(wxGetTopLevelParent(this))) {
            // The flag is up only around the command, so a pastePoint call made within it uses the
            // point of the right click. Left set, it would make a later Ctrl+V ignore the pointer.
            menuPaste_ = id == 60005;
            main->runCommand(id == 60003 ? gui::cmdCut : id == 60004 ? gui::cmdCopy : gui::cmdPaste);
            menuPaste_ = false;
        }
        break;
    case 60010:
        groupSelection();
        break;
    case 60015:
        editGroupProperties();
        break;
    case 60011:
        if (shown && shown->getParentGroup())
            saveGroup(shown);
        break;
    case 60014:
        // Only the first group in the selection is saved, since saving asks for a file name and
        // may ask further questions.
        for (Modlet* m : selectedModules())
            if (auto* g = dynamic_cast<ModletGroup*>(m)) {
                saveGroup(g);
                break;
            }
        break;
    case 60016:
        if (shown && shown->getParentGroup())
            edits_->editGroup(shown);
        break;
    case selectAllItem:
        // Select all goes through the scene's key handling, so the menu item and the key have one
        // implementation.
        scene_.onKeyDown(8, 'A');
        break;
    case 60018: {
        const std::vector<Modlet*> modules = selectedModules();
        if (ModletGroup* g = modules.size() == 1 ? openableGroup(modules.front()) : nullptr; g && shown)
            edits_->changeGroup(shown, g);
        break;
    }
    case 60019:
        if (shown && shown->getParentGroup())
            edits_->changeGroup(shown, shown->getParentGroup());
        break;
    case 60030:
        edits_->polyphonicAdapter(shown, selectedModules());
        break;
    case 60040:
        chooseColour();
        break;
    case 60041:
        edits_->resetColour(scene_.collectSelected());
        break;
    case hideAllWindowsItem:
        hideAllWindows(shown);
        break;
    default:
        break;
    }
    requestRedraw();
}

void CanvasWindow::controlFromMIDI(size_t index)
{
    const std::vector<Modlet*> modules = selectedModules();
    if (modules.size() != 1 || !edits_)
        return;
    std::vector<Parameter*> parameters;
    modules.front()->getPublishedParameters(parameters);
    // The index was assigned when the menu opened, and the module's published list may be shorter
    // by now.
    if (index >= parameters.size())
        return;
    const std::vector<Modlet*> sources = edits_->learnSources();
    if (sources.empty()) {
        showMessageBox(tr("You need at least a MIDI input in the patchbay") + "\n" +
                           tr(" to control a parameter from a MIDI controller"),
                       0);
        return;
    }
    // A single source is taken without asking; the choice dialog appears from two upward.
    Modlet* chosen = sources.front();
    if (sources.size() > 1) {
        std::vector<std::string> names;
        for (Modlet* s : sources)
            names.push_back(s->getDisplayName());
        SingleCCChoiceDialog choice(wxGetTopLevelParent(this), names);
        if (choice.ShowModal() != wxID_OK || choice.getSelectedIndex() < 0 ||
            static_cast<size_t>(choice.getSelectedIndex()) >= sources.size())
            return;
        chosen = sources[static_cast<size_t>(choice.getSelectedIndex())];
        // The parameter's module and the source, as they were before the
        // choice.
        if (ModulesByName({modules.front(), chosen}).now().empty()) {
            sayGone();
            return;
        }
    }
    LearnDialog learn(this, parameters[index], dynamic_cast<MIDIParamsSource*>(chosen));
    learn.ShowModal();
}

void CanvasWindow::replaceSelection(int id)
{
    ModletGroup* shown = scene_.group;
    // Both lists are taken before the loop: replacing modules alters the scene, and the selection
    // is cleared first. The type index refers to the one list fetched here for the whole loop.
    const std::vector<Modlet*> modules = selectedModules();
    if (!shown || modules.empty())
        return;
    const std::vector<ModletTypeInfo> types = edits_->moduleTypes();
    makeCurrent();
    scene_.unselectAll();
    for (Modlet* m : modules) {
        std::string target;
        if (id == 60032) {
            // This id replaces a module by a new one of its own type, so the target differs from
            // module to module; the other ids give all of them the same type.
            target = m->getTypeId();
        } else {
            const size_t index = static_cast<size_t>(id - replaceItemBase);
            if (index >= types.size() || types[index].typeId.empty()) {
                LOG_E << "OnReplace cannot find modletId !?!?: " << index;
                return;
            }
            target = types[index].typeId;
        }
        edits_->replaceModule(shown, m, target);
    }
}

void CanvasWindow::replaceWithPaste()
{
    ModletGroup* shown = scene_.group;
    const std::vector<Modlet*> modules = selectedModules();
    // One box; the command says why when the clipboard holds nothing it
    // can build.
    if (!shown || !edits_ || scene_.countSelectedBodies() != 1 || modules.size() != 1)
        return;
    // The clipboard may answer after this window is gone, so the callback holds a weak reference
    // and tests it. Group and module are captured as copied names, not pointers, since either may
    // be deleted while the answer is awaited. Missing text is passed on as an empty string.
    wxWeakRef<CanvasWindow> self(this);
    gui::systemClipboard().requestText(
        [self, group = shown->uniqueName(), module = modules.front()->uniqueName()](std::optional<std::string> text) {
            if (self)
                self->replaceWithText(group, module, text.value_or(std::string()));
        });
}

void CanvasWindow::replaceWithText(const std::string& groupName, const std::string& moduleName,
                                   const std::string& text)
{
    // The clipboard's answer comes from the toolkit's loop, for no event of
    // ours.
    const gui::LayoutHold hold(edits_ ? edits_->editHost() : nullptr, true);
    ModletGroup* shown = scene_.group;
    // The answer counts only if the same group is still shown and still contains the module;
    // otherwise it is dropped without a message.
    Modlet* module = shown && shown->uniqueName() == groupName ? shown->getModlet(moduleName) : nullptr;
    if (!module || !edits_)
        return;
    makeCurrent();
    scene_.unselectAll();
    edits_->replaceWithPaste(shown, module, text);
    updateEditMenu();
    requestRedraw();
}

void CanvasWindow::saveGroup(ModletGroup* group)
{
    if (!group || !edits_)
        return;
    const ModulesByName asked({group});
    std::string name = group->getDisplayName() + ".mgrp";
    bool chosen = false;
    if (groupFileHook()) {
        chosen = groupFileHook()(name);
    } else {
        wxFileDialog dialog(wxGetTopLevelParent(this), wxString::FromUTF8(tr("Select a file")),
                            wxString::FromUTF8(edits_->groupsFolder()), wxString::FromUTF8(name),
                            "Group files (*.mgrp)|*.mgrp", wxFD_SAVE);
        chosen = dialog.ShowModal() == wxID_OK;
        name = dialog.GetFilename().utf8_string();
    }
    // Both ways of asking end here, and edits_ is tested because the canvas can be released while
    // the file dialog is open.
    if (!chosen || !edits_)
        return;
    if (name.empty()) {
        showMessageBox(tr("Invalid file name"), 0);
        return;
    }
    auto ask = [this](const std::string& text) {
        wxMessageDialog question(this, wxString::FromUTF8(text), wxString::FromUTF8(tr("Confirm")),
                                 wxYES_NO | wxICON_QUESTION);
        return question.ShowModal() == wxID_YES;
    };
    // The question is asked only when the media pool holds files; with an empty pool keep is false
    // without asking.
    const bool keep = edits_->mediaPoolHasFiles() && ask(tr("Keep references to Mediapool entries in the group?"));
    // After each question, the group as it was asked for.
    auto still = [&]() -> ModletGroup* {
        auto* g = edits_ ? dynamic_cast<ModletGroup*>(asked.first()) : nullptr;
        if (!g)
            sayGone();
        return g;
    };
    ModletGroup* saved = still();
    if (!saved)
        return;
    // An existing preset is replaced only after a yes.
    if (edits_->saveGroupPreset(saved, name, keep, false) == CanvasEdits::PresetResult::exists &&
        ask(tr("A group preset of that name exists. Replace it?"))) {
        if (!(saved = still()))
            return;
        edits_->saveGroupPreset(saved, name, keep, true);
    }
    updateObjects();
}

void CanvasWindow::chooseColour()
{
    const std::vector<CanvasObject*> selection = scene_.collectSelected();
    if (selection.empty())
        return;
    uint8_t rgba[4] = {255, 255, 255, 255};
    bool chosen = false;
    if (colourHook()) {
        chosen = colourHook()(rgba);
    } else {
        wxColourDialog dialog(this);
        if (dialog.ShowModal() == wxID_OK) {
            const wxColour c = dialog.GetColourData().GetColour();
            rgba[0] = c.Red(), rgba[1] = c.Green(), rgba[2] = c.Blue(), rgba[3] = c.Alpha();
            chosen = true;
        }
    }
    // A cancelled dialog changes nothing; nor does a choice for a selection
    // that went while the dialog was open.
    if (!chosen || !edits_)
        return;
    // Compares the selected objects in order with those from before the dialog, so any change of
    // selection cancels the recolouring, even if some of the boxes are still there.
    if (scene_.collectSelected() != selection) {
        sayGone();
        return;
    }
    edits_->changeColour(selection, rgba);
}

// Walks the group and its nested groups, depth first. Only parameters that read as open are set,
// so windows already closed cause no update; a null group, as when nothing is shown, ends at once.
void CanvasWindow::hideAllWindows(ModletGroup* group)
{
    if (!group)
        return;
    for (const auto& [name, m] : group->getChildren()) {
        if (Parameter* openUI = m->getParameter(ModletParameterId::openUI)) {
            bool open = false;
            if (openUI->getValue(open) && open) {
                m->setParameter(openUI, false);
                m->fireParameterUpdate(openUI, true);
            }
        }
        if (auto* g = dynamic_cast<ModletGroup*>(m))
            hideAllWindows(g);
    }
}

bool CanvasWindow::pastePoint(float& x, float& y)
{
    // The stored right-click point serves a paste from the context menu; otherwise it is
    // overwritten with the pointer's place. A false result means there is no point to paste at,
    // and x and y are left untouched.
    int at[2] = {lastClick_[0], lastClick_[1]};
    if (!menuPaste_) {
        // Ctrl+V with the pointer over the canvas; the menu bar's Paste is
        // chosen without Ctrl and keeps the paste counter's offsets.
        const wxPoint p = ScreenToClient(wxGetMousePosition());
        if (!ctrlHeld_ || !GetClientRect().Contains(p))
            return false;
        at[0] = static_cast<int>(p.x * scene_.backingScale);
        at[1] = static_cast<int>(p.y * scene_.backingScale);
    }
    int cx = 0, cy = 0;
    if (!scene_.unproject(at[0], at[1], cx, cy))
        return false;
    x = static_cast<float>(cx);
    y = static_cast<float>(cy);
    return true;
}

bool CanvasWindow::addModlet(const std::string& typeId, int dx, int dy)
{
    if (!edits_ || !scene_.group || typeId.empty())
        return false;
    int cx = 0, cy = 0;
    scene_.unproject(lastClick_[0], lastClick_[1], cx, cy);
    const bool added = edits_->addModule(scene_.group, typeId, static_cast<float>(cx), static_cast<float>(cy));
    // The stored click moves on only after a success, so modules added one after another form a
    // staircase. With steps of 20 and a click at (100, 100), they are placed from (100, 100),
    // (120, 120) and (140, 140), in device pixels.
    if (added) {
        lastClick_[0] += dx;
        lastClick_[1] += dy;
    }
    requestRedraw();
    return added;
}

void CanvasWindow::dropFiles(const std::vector<std::string>& paths)
{
    const gui::LayoutHold hold(edits_ ? edits_->editHost() : nullptr, true);
    if (edits_ && scene_.group && !paths.empty())
        edits_->dropFiles(scene_.group, paths);
    requestRedraw();
}

void CanvasWindow::fitView()
{
    bool any = false;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (GLObject* o : scene_.children)
        if (auto* b = dynamic_cast<Body*>(o)) {
            const double x0 = b->position.x, x1 = x0 + b->width;
            // The vertical extent takes one box height on both sides of the position, so the box
            // is covered whichever way it reaches from there.
            const double y0 = b->position.y - b->height, y1 = b->position.y + b->height;
            minX = any ? std::min(minX, x0) : x0;
            maxX = any ? std::max(maxX, x1) : x1;
            minY = any ? std::min(minY, y0) : y0;
            maxY = any ? std::max(maxY, y1) : y1;
            any = true;
        }
    const double W = scene_.viewport[2], H = scene_.viewport[3];
    if (any && scene_.group && W > 0 && H > 0) {
        const double margin = 40 * scene_.backingScale;
        // The margin is added on both sides, so the divisor is above zero even for a box without
        // size. Boxes spanning 1520 units in a view 800 wide, at scale 1, give 800 / (1520 + 80) =
        // 0.5. The smaller of the two ratios is used so that both directions fit, held between
        // 0.25 and 1; a small layout is not enlarged, and a very large one may still exceed the
        // view.
        const double zx = W / (maxX - minX + 2 * margin), zy = H / (maxY - minY + 2 * margin);
        scene_.group->zoom = std::clamp(std::min(zx, zy), 0.25, 1.0);
        // The view's centre shows the canvas point at minus the position, so the negated middle of
        // the extent centres the boxes: an extent from 0 to 1520 gives -760.
        scene_.position.x = static_cast<float>(-(minX + maxX) / 2.0);
        scene_.position.y = static_cast<float>(-(minY + maxY) / 2.0);
        scene_.layoutGroupPorts();
    }
    requestRedraw();
}

// Returns null when there is no model or it has no canvas edits; the caller must allow for that.
wxWindow* makeCanvasWindow(wxWindow* parent, EditorModel* model)
{
    CanvasEdits* edits = model ? model->canvasEdits() : nullptr;
    if (!edits)
        return nullptr;
    auto* window = new CanvasWindow(parent, edits);
    // The main window hands its canvas keys and commands to this window
    // while it lives.
    if (auto* main = dynamic_cast<gui::MainWindow*>(wxGetTopLevelParent(parent))) {
        // The main window can outlive the canvas, so its handlers share a weak reference that
        // turns null when the window is destroyed. A call made after that does nothing, and those
        // with a result answer false.
        wxWeakRef<CanvasWindow> ref(window);
        main->canvasKeyHandler = [ref](int flags, int keyCode) { return ref && ref->keyCommand(flags, keyCode); };
        main->canvasCommandHandler = [ref](int id) {
            if (ref)
                ref->command(id);
        };
        main->canvasHighlight = [ref](const std::string& text) {
            if (ref)
                ref->highlight(text);
        };
        main->canvasHideCables = [ref](bool hide) {
            if (ref)
                ref->setHideCables(hide);
        };
        main->canvasSettingsChanged = [ref](unsigned changed) {
            if (ref)
                ref->settingsChanged(changed);
        };
        main->canvasAddModule = [ref](const std::string& typeId) { return ref && ref->addModlet(typeId, 20, 20); };
        main->canvasDropAt = [ref](const std::string& typeId, int x, int y) {
            if (!ref)
                return false;
            // The point comes in screen coordinates. It is converted and tested against the client
            // area first, so a drop released outside the canvas is refused and adds no module
            // beyond its edge.
            const wxPoint p = ref->ScreenToClient(wxPoint(x, y));
            return wxRect(ref->GetClientSize()).Contains(p) && ref->dropModule(p.x, p.y, typeId);
        };
        main->canvasTypesChanged = [ref] {
            if (ref)
                ref->typesChanged();
        };
    }
    return window;
}

}  // namespace taviro::canvas
