#pragma once
// The patch canvas as a window: a GL canvas holding the one Scene, drawing
// it on paint, fitting its view to the client size and handing the
// pointer and keys to it. It shows the group its edits name and sends every
// layout edit through them. GUI thread.
#include "core/ModulesByName.h"
#include "gui/canvas/Scene.h"
#include "persistence/commands/CanvasEdits.h"

#include <wx/glcanvas.h>
#include <wx/timer.h>

#include <functional>
#include <map>
#include <memory>

class wxGLContext;
class wxMenu;

namespace taviro {
class DSPAdapterInterface;
class EditorModel;
}

namespace taviro::canvas {

// Paces painting and hover handling: at most one event handled per period.
struct FrameRateLimiter {
    explicit FrameRateLimiter(double framesPerSecond);
    // True when a frame is due now.
    bool tick();
    // The same with the clock reading given (seconds).
    bool tickAt(double now);
    double period, lastTime, accumulated = 0;
};

// Menu ids of the canvas's context menus.
enum CanvasMenuId : int {
    typeItemBase = 1000,        // + type index, up to 29000
    replaceItemBase = 31999,    // + type index, up to 59999
    typeIndexLimit = 28000,
    useFadesItem = 31900,       // 31901..31903 processing, mute, bypass
    hideAllWindowsItem = 60031,
    selectAllItem = 60017,
};

class CanvasWindow : public wxGLCanvas, public EditorCanvas {
public:
    // edits may be null: the window shows nothing.
    CanvasWindow(wxWindow* parent, CanvasEdits* edits);
    ~CanvasWindow() override;
    // Every event (input, paint, idle, the timers) is handled holding the
    // layout (LayoutHold.h): a hover reads ports no other thread remakes
    // meanwhile. A paint put off is asked for again a frame later. The
    // hold is let go while a menu or dialog of the handler is open, and
    // what the handler read is looked up again after it.
    bool ProcessEvent(wxEvent& event) override;

    Scene& scene() { return scene_; }
    // Makes the GL context current; false while the window cannot draw.
    bool makeCurrent();
    // One frame now (paint handlers and tests).
    void drawFrame();

    // The main window's canvas keys: true when the scene used the key.
    bool keyCommand(int flags, int keyCode);
    // The main window's canvas commands (gui::CanvasCommand ids).
    void command(int id);
    // Selects the modules whose names hold the text.
    void highlight(const std::string& text);
    void setHideCables(bool hide);
    // The exported parameters of the selected group, or of the shown one.
    void editGroupParameters();
    // Takes the stored settings the preferences changed: skin, cable style,
    // wheel as zoom (gui::PreferenceTargets::CanvasSetting flags).
    void settingsChanged(unsigned changed);
    // A module type dropped at a window point (pixels, y down); false when
    // nothing was added.
    bool dropModule(int x, int y, const std::string& typeId);
    // Files dropped at a window point, handled by the plug-in's side.
    void dropFiles(const std::vector<std::string>& paths);
    // A module of the type at the last click position, which then moves by
    // (dx, dy) backing pixels; false when nothing was added.
    bool addModlet(const std::string& typeId, int dx, int dy);
    // One command of the context menus, as a chosen item sends it.
    void menuCommand(int id);
    // Pans and zooms so that every box is in view.
    void fitView() override;
    // The registered types changed: the type menus are built again at the
    // next idle time no menu is showing.
    void typesChanged() { typesChanged_ = true; }
    void rebuildMenus();
    // The two context menus (the replace menu is the module menu's
    // "R&eplace" submenu).
    wxMenu* canvasMenu() const { return canvasMenu_.get(); }
    wxMenu* moduleMenu() const { return moduleMenu_.get(); }
    int lastClickX() const { return lastClick_[0]; }
    int lastClickY() const { return lastClick_[1]; }
    bool wheelZooms() const { return wheelZooms_; }
    // Paint events past the frame-rate limit, the frames they drew, and the
    // limit itself (tests).
    int paintsPassed() const { return paintsPassed_; }
    int framesDrawn() const { return framesDrawn_; }
    FrameRateLimiter& paintLimiter() { return paintLimiter_; }

    // Tests see the context menu instead of a person: the hook gets the
    // menu about to pop up and may send one of its commands.
    using MenuHook = std::function<void(CanvasWindow* window, wxMenu* menu)>;
    static void setMenuHookForTests(MenuHook hook);
    // Tests answer the colour dialog: false cancels.
    using ColourHook = std::function<bool(uint8_t (&rgba)[4])>;
    static void setColourHookForTests(ColourHook hook);
    // Tests answer the group file dialog: the proposed name in, the chosen
    // one out; false cancels.
    using GroupFileHook = std::function<bool(std::string& name)>;
    static void setGroupFileHookForTests(GroupFileHook hook);
    // Saves the group as a group preset, asking for the file.
    void saveGroup(ModletGroup* group);

    // ---- EditorCanvas ----
    ModletGroup* getShownGroup() override { return scene_.getShownGroup(); }
    void showGroup(ModletGroup* group) override;
    double getScaleFactor() const override { return scene_.getScaleFactor(); }
    void redraw() override { scene_.redraw(); }
    void setArrowCursor() override { SetCursor(wxNullCursor); }
    CableObject* findCable(const ModletLink& link) override { return scene_.findCable(link); }
    void destroyObject(CanvasObject* object) override { scene_.destroyObject(object); }
    void unselectAll() override { scene_.unselectAll(); }
    std::vector<CanvasObject*> collectSelected() override { return scene_.collectSelected(); }
    // Boxes as wide as they are drawn, also before their first frame (a
    // paste places them by their sizes).
    std::vector<ModuleBox*> collectModuleBodies(Modlet* module) override
    {
        return laidOut(scene_.collectModuleBodies(module));
    }
    ModuleBox* createBodies(Modlet* module, float x, float y, float z, double width, double height) override
    {
        ModuleBox* first = scene_.createBodies(module, x, y, z, width, height);
        laidOut(scene_.collectModuleBodies(module));
        return first;
    }
    CableObject* createCable(const ModletLink& link) override { return scene_.createCable(link); }
    int getPasteCounter() const override { return scene_.getPasteCounter(); }
    void setPasteCounter(int count) override { scene_.pasteCounter = count; }
    bool pastePoint(float& x, float& y) override;
    void* getParentWindow() override { return wxGetTopLevelParent(this); }
    void showInView(const std::vector<ModuleBox*>& boxes) override
    {
        scene_.showInView(boxes);
        requestRedraw();
    }
    void updateObjects() override;
    void release() override;

private:
    // Lays out the boxes not laid out yet, where the fonts are at hand.
    std::vector<ModuleBox*> laidOut(std::vector<ModuleBox*> boxes);
    void onPaint(wxPaintEvent& event);
    void onSize(wxSizeEvent& event);
    void onMouse(wxMouseEvent& event);
    void onMotion(wxMouseEvent& event);
    // At the release of a button pressed in this window: the drag goes to
    // the release's point first, where its last motion did not.
    void dragTo(const wxMouseEvent& release);
    void onKey(wxKeyEvent& event);
    void onRightDown(wxMouseEvent& event);
    void onRightUp(wxMouseEvent& event);
    void onWheel(wxMouseEvent& event);
    void onTimer(wxTimerEvent& event);
    void onIdle(wxIdleEvent& event);
    void onMenu(wxCommandEvent& event);
    void storeClick(const wxMouseEvent& event);
    void requestRedraw();
    void buildModuleMenu();
    void prepareModuleMenu();
    // "DSP Adapter (1-sample)" and the rate items for the one selected
    // group or adapter (adapter null for a group): a rate is offered when
    // the module's settings run at it, and an adapter's own is checked.
    void prepareAdapterItems(Modlet* module, DSPAdapterInterface* adapter);
    void prepareCanvasMenu();
    // The module menu's Cut, Copy and Delete follow the selection, Paste
    // the clipboard.
    void updateEditMenu();
    // The menu pops up with the layout let go (LayoutHold.h); its choice
    // comes as an event inside the menu's loop, for what the menu was
    // opened for.
    void popup(wxMenu* menu, const wxPoint& at);
    // Whether what the context menu showing was opened for (the shown
    // group, the selected modules) is still there; when it is not the
    // choice is dropped, said on the status row.
    bool menuStillFor();
    // The message for a choice dropped because what it was for has gone.
    void sayGone();
    void replaceSelection(int id);
    // The one selected module gives way to the clipboard's selection, once
    // the clipboard's text has come: then only while the module is still in
    // the group shown.
    void replaceWithPaste();
    void replaceWithText(const std::string& groupName, const std::string& moduleName, const std::string& text);
    void controlFromMIDI(size_t index);
    void chooseColour();
    void hideAllWindows(ModletGroup* group);
    // A monitor of each selected module with audio or MIDI ports.
    void openMonitors();
    // The modules of the selected boxes, each once, in the scene's order.
    std::vector<Modlet*> selectedModules();
    void renameSelection();
    void editGroupProperties();
    void groupSelection();

    CanvasEdits* edits_;
    Scene scene_;
    wxGLContext* context_ = nullptr;
    std::unique_ptr<wxMenu> canvasMenu_, moduleMenu_;
    wxMenu* replaceMenu_ = nullptr;  // owned by moduleMenu_
    wxMenu* processingMenu_ = nullptr;
    std::map<int, std::string> syncItems_;  // "Sync to" item id to the source owner's name
    std::map<int, std::string> feedbackItems_;  // "MIDI Feedback" item id to the input's name
    std::map<int, int> oscItems_;  // "Send to OSC Servers" item index to the server id
    // What the context menu showing was opened for.
    ModulesByName menuShown_, menuModules_;
    int lastClick_[2] = {100, 100};
    bool rightButtonDown_ = false, contextMenuShowing_ = false, typesChanged_ = false;
    // The left or middle button was pressed in this window and not released
    // yet, as the events handled so far tell.
    bool pressed_ = false;
    // While the context menu's Paste runs: the paste goes to its click.
    bool menuPaste_ = false;
    // Ctrl is down, as the canvas's keys last said.
    bool ctrlHeld_ = false;
    bool wheelZooms_ = true, timedRefresh_ = false, redrawRequested_ = true, sizeChanged_ = false;
    int paintsPassed_ = 0, framesDrawn_ = 0;
    int blinkCounter_ = 0;
    FrameRateLimiter paintLimiter_{30}, motionLimiter_{30};
    wxTimer refreshTimer_, pacingTimer_;
};

// Builds the canvas window for the main window's central area, or null
// when the model hands no edits.
wxWindow* makeCanvasWindow(wxWindow* parent, EditorModel* model);

}  // namespace taviro::canvas
