#pragma once
// The canvas window inside the main window inside a host's X window, with
// edits that run the commands headlessly and record what only the
// plug-in's side can do (making modules, replacing them, dropped files).
#include "CanvasTestSupport.h"
#include "PlainEditorModel.h"

#include "gui/canvas/CanvasWindow.h"
#include "gui/mainwindow/HostEditor.h"
#include "gui/mainwindow/MainWindow.h"
#include "persistence/commands/CanvasEdits.h"
#include "persistence/commands/ReplaceModletCommand.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <algorithm>

namespace taviro::test {

// The instance as the commands see it: its canvas is whichever the window
// announced.
class WindowEditHost : public HeadlessEditHost {
public:
    using HeadlessEditHost::HeadlessEditHost;
    Canvas* getCanvas() override { return canvas; }
    Canvas* canvas = nullptr;
};

class WindowEdits : public CommandCanvasEdits {
public:
    WindowEdits(WindowEditHost* host, ModletGroup* group) : CommandCanvasEdits(host), host_(host), group_(group) {}
    ModletGroup* groupToShow() override { return group_; }
    void canvasChanged(EditorCanvas* c) override
    {
        canvas = c;
        host_->canvas = c;
        ++changes;
    }
    // Only the plug-in's side makes modules: the drop is recorded.
    bool addModule(ModletGroup* group, const std::string& typeId, float x, float y) override
    {
        drops.push_back({group, typeId, x, y});
        return true;
    }
    std::vector<ModletTypeInfo> moduleTypes() override { return types; }
    bool replaceModule(ModletGroup*, Modlet* module, const std::string& typeId) override
    {
        replaced.emplace_back(module->uniqueName(), typeId);
        return true;
    }
    void dropFiles(ModletGroup*, const std::vector<std::string>& paths) override
    {
        droppedFiles.insert(droppedFiles.end(), paths.begin(), paths.end());
    }
    // The paste form builds its module from the text alone: it runs here,
    // on the headless host.
    bool replaceWithPaste(ModletGroup* group, Modlet* module, const std::string& text) override
    {
        pasteReplaced.push_back(module->uniqueName());
        return host_->processor.Submit(ReplaceModletCommand::pasting(group, module, text, host_), true);
    }
    std::vector<std::string> pasteReplaced;
    std::vector<ModletTypeInfo> types;
    std::vector<std::pair<std::string, std::string>> replaced;
    std::vector<std::string> droppedFiles;
    struct Drop {
        ModletGroup* group;
        std::string typeId;
        float x, y;
    };
    EditorCanvas* canvas = nullptr;
    int changes = 0;
    std::vector<Drop> drops;

private:
    WindowEditHost* host_;
    ModletGroup* group_;
};

class CanvasModel : public PlainEditorModel {
public:
    explicit CanvasModel(CanvasEdits* e) : PlainEditorModel("canvas"), edits(e) {}
    CanvasEdits* canvasEdits() override { return edits; }
    void moduleTypes(std::vector<ModletTypeInfo>& out) override { out = edits->moduleTypes(); }
    CanvasEdits* edits;
};

inline Display* xDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// The main window inside a host window, with the canvas the library's
// maker puts into it.
struct CanvasInMainWindow {
    CanvasInMainWindow(CanvasModel& model, WindowEdits& edits)
    {
        gui::canvasMaker() = makeCanvasWindow;
        Display* d = xDisplay();
        parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 800, 600, 0, 0, 0);
        XMapWindow(d, parent);
        XSync(d, False);
        view = gui::hostEditors().open(&model, parent, 800, 600, "test host");
        settle();
        gui::hostEditors().idle();
        settle();
        window = dynamic_cast<CanvasWindow*>(edits.canvas);
        main = view ? static_cast<gui::MainWindow*>(view->windowHandle()) : nullptr;
    }
    ~CanvasInMainWindow()
    {
        if (view)
            gui::hostEditors().close(view);
        settle();
        gui::canvasMaker() = nullptr;
        XDestroyWindow(xDisplay(), parent);
        XSync(xDisplay(), False);
    }
    Window parent = 0;
    EditorView* view = nullptr;
    CanvasWindow* window = nullptr;
    gui::MainWindow* main = nullptr;
};

// A canvas point of the window's scene as a window point (points, y down).
inline wxPoint windowPoint(CanvasWindow* window, double x, double y)
{
    Scene& s = window->scene();
    const double W = s.viewport[2], H = s.viewport[3];
    const double z = s.zoom();
    return {static_cast<int>(std::lround((x + s.position.x) * z + W / 2.0)),
            static_cast<int>(std::lround(H - ((y + s.position.y) * z + H / 2.0)))};
}

inline Body* boxOf(Scene& scene, const std::string& name)
{
    for (GLObject* o : scene.children)
        if (auto* b = dynamic_cast<Body*>(o); b && b->module->uniqueName() == name)
            return b;
    return nullptr;
}

inline std::vector<std::string> selectedNames(Scene& scene)
{
    std::vector<std::string> names;
    for (GLObject* o : scene.children)
        if (auto* b = dynamic_cast<Body*>(o); b && b->isSelected())
            names.push_back(b->module->uniqueName());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace taviro::test
