#include "gui/canvas/CanvasWindow.h"

#include "settings/ConfigStore.h"

#include "app/EditorWindows.h"
#include "core/ModletGroup.h"
#include "base/Log.h"
#include "gui/dialogs/Dialogs.h"
#include "gui/mainwindow/MainWindow.h"
#include "gui/tools/GroupParametersDialog.h"
#include "core/Parameter.h"

#include <FTGL/ftgl.h>
#include <GL/gl.h>
#include <wx/dcclient.h>
#include <wx/dnd.h>
#include <wx/weakref.h>

#include <algorithm>

namespace taviro::canvas {

namespace {

// A module type dragged from the module browser, as plain text.
class DropTarget : public wxTextDropTarget {
public:
    explicit DropTarget(CanvasWindow* window) : window_(window) {}
    bool OnDropText(wxCoord x, wxCoord y, const wxString& text) override
    {
        return window_->dropModule(x, y, text.utf8_string());
    }

private:
    CanvasWindow* window_;
};

}  // namespace

CanvasWindow::CanvasWindow(wxWindow* parent, CanvasEdits* edits)
    : wxGLCanvas(parent, wxID_ANY, nullptr, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE | wxWANTS_CHARS),
      edits_(edits)
{
    scene_.edits = edits_;
    scene_.parentWindow = wxGetTopLevelParent(this);
    scene_.backingScale = GetContentScaleFactor() > 0 ? GetContentScaleFactor() : 1.0;
    scene_.onRedraw = [this] { Refresh(false); };
    context_ = new wxGLContext(this);
    Bind(wxEVT_PAINT, &CanvasWindow::onPaint, this);
    Bind(wxEVT_SIZE, &CanvasWindow::onSize, this);
    // The GL canvas paints everything; no background erase in between.
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
    for (const wxEventTypeTag<wxMouseEvent>& t : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_MIDDLE_DOWN,
                                                   wxEVT_MIDDLE_UP, wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DOWN})
        Bind(t, &CanvasWindow::onMouse, this);
    Bind(wxEVT_MOTION, &CanvasWindow::onMotion, this);
    Bind(wxEVT_KEY_DOWN, &CanvasWindow::onKey, this);
    SetDropTarget(new DropTarget(this));
    if (edits_) {
        if (ModletGroup* g = edits_->groupToShow())
            scene_.showGroup(g);
        edits_->canvasChanged(this);
    }
}

CanvasWindow::~CanvasWindow()
{
    release();
    // The fonts' textures go with the context they were made in.
    makeCurrent();
    scene_.reset(nullptr);
    scene_.releaseGL();
    delete context_;
}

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

bool CanvasWindow::makeCurrent() { return context_ && context_->IsOK() && IsShownOnScreen() && SetCurrent(*context_); }

void CanvasWindow::showGroup(ModletGroup* group)
{
    scene_.showGroup(group);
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
    wxPaintDC dc(this);
    drawFrame();
}

void CanvasWindow::onSize(wxSizeEvent& event)
{
    event.Skip();
    if (!scene_.needsInit && makeCurrent()) {
        const wxSize size = GetClientSize();
        scene_.setViewport(size.x, size.y);
    }
    Refresh(false);
}

void CanvasWindow::onMouse(wxMouseEvent& event)
{
    if (event.GetEventType() == wxEVT_LEFT_DOWN)
        SetFocus();
    if (!makeCurrent())
        return;
    scene_.onMouse(event);
    Refresh(false);
}

void CanvasWindow::onMotion(wxMouseEvent& event)
{
    if (!makeCurrent())
        return;
    const bool changed =
        event.LeftIsDown() || event.MiddleIsDown() ? scene_.onDrag(event) : scene_.onHover(event);
    if (changed)
        Refresh(false);
}

void CanvasWindow::onKey(wxKeyEvent& event)
{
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
    RenameDialog dialog(this, modules.front()->getDisplayName());
    if (dialog.ShowModal() != wxID_OK || !edits_)
        return;
    edits_->rename(modules, dialog.getValue());
    updateObjects();
}

void CanvasWindow::editGroupProperties()
{
    ModletGroup* candidate = nullptr;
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

void CanvasWindow::editGroupParameters()
{
    ModletGroup* candidate = nullptr;
    if (scene_.collectSelected().empty()) {
        if (scene_.group && scene_.group->getParentGroup())
            candidate = scene_.group;
    } else {
        const std::vector<Modlet*> modules = selectedModules();
        if (!modules.empty())
            candidate = dynamic_cast<ModletGroup*>(modules.front());
    }
    if (!candidate)
        return;
    bool readOnly = false;
    if (Parameter* p = candidate->getParameter(ModletParameterId::readOnly))
        p->getValue(readOnly);
    if (readOnly)
        return;
    gui::GroupParametersDialog dialog(this, candidate);
    dialog.ShowModal();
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
    default:
        // The monitor, group parameters and parameters windows are not
        // part of this build: their commands end here.
        break;
    }
}

void CanvasWindow::highlight(const std::string& text)
{
    scene_.highlightModule(text);
    Refresh(false);
}

void CanvasWindow::settingsChanged()
{
    int steps = 30;
    readConfigInt("GL.cableSteps", steps);
    Cable::setSteps(steps);
    makeCurrent();
    scene_.initFonts();
    scene_.applySkin();
    scene_.redraw();
    Refresh(true);
}

void CanvasWindow::setHideCables(bool hide)
{
    scene_.hideCables = hide;
    scene_.redraw();
}

bool CanvasWindow::dropModule(int x, int y, const std::string& typeId)
{
    if (!edits_ || !scene_.group || typeId.empty())
        return false;
    int cx = 0, cy = 0;
    const double scale = scene_.backingScale;
    scene_.unproject(static_cast<int>(x * scale), static_cast<int>(y * scale), cx, cy);
    const bool added = edits_->addModule(scene_.group, typeId, static_cast<float>(cx), static_cast<float>(cy));
    Refresh(false);
    return added;
}

wxWindow* makeCanvasWindow(wxWindow* parent, EditorModel* model)
{
    CanvasEdits* edits = model ? model->canvasEdits() : nullptr;
    if (!edits)
        return nullptr;
    auto* window = new CanvasWindow(parent, edits);
    // The main window hands its canvas keys and commands to this window
    // while it lives.
    if (auto* main = dynamic_cast<gui::MainWindow*>(wxGetTopLevelParent(parent))) {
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
        main->canvasSettingsChanged = [ref] {
            if (ref)
                ref->settingsChanged();
        };
    }
    return window;
}

}  // namespace taviro::canvas
