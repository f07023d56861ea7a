#pragma once
// The patch canvas as a window: a GL canvas holding the one Scene, drawing
// it on paint, fitting its view to the client size and handing the
// pointer and keys to it. It shows the group its edits name and sends every
// layout edit through them. GUI thread.
#include "gui/canvas/Scene.h"
#include "persistence/commands/CanvasEdits.h"

#include <wx/glcanvas.h>

class wxGLContext;

namespace taviro {
class EditorModel;
}

namespace taviro::canvas {

class CanvasWindow : public wxGLCanvas, public EditorCanvas {
public:
    // edits may be null: the window shows nothing.
    CanvasWindow(wxWindow* parent, CanvasEdits* edits);
    ~CanvasWindow() override;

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
    // Takes the skin and cable style the preferences stored.
    void settingsChanged();
    // A module type dropped at a window point (pixels, y down); false when
    // nothing was added.
    bool dropModule(int x, int y, const std::string& typeId);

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
    std::vector<ModuleBox*> collectModuleBodies(Modlet* module) override { return scene_.collectModuleBodies(module); }
    ModuleBox* createBodies(Modlet* module, float x, float y, float z, double width, double height) override
    {
        return scene_.createBodies(module, x, y, z, width, height);
    }
    CableObject* createCable(const ModletLink& link) override { return scene_.createCable(link); }
    int getPasteCounter() const override { return scene_.getPasteCounter(); }
    void setPasteCounter(int count) override { scene_.pasteCounter = count; }
    void* getParentWindow() override { return wxGetTopLevelParent(this); }
    void updateObjects() override;
    void release() override;

private:
    void onPaint(wxPaintEvent& event);
    void onSize(wxSizeEvent& event);
    void onMouse(wxMouseEvent& event);
    void onMotion(wxMouseEvent& event);
    void onKey(wxKeyEvent& event);
    // The modules of the selected boxes, each once, in the scene's order.
    std::vector<Modlet*> selectedModules();
    void renameSelection();
    void editGroupProperties();
    void groupSelection();

    CanvasEdits* edits_;
    Scene scene_;
    wxGLContext* context_ = nullptr;
};

// Builds the canvas window for the main window's central area, or null
// when the model hands no edits.
wxWindow* makeCanvasWindow(wxWindow* parent, EditorModel* model);

}  // namespace taviro::canvas
