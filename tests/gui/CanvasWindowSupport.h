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
#include <functional>
#include <memory>
#include <mutex>
#include <filesystem>

namespace taviro::test {

// The instance as the commands see it: its canvas is whichever the window
// announced.
class WindowEditHost : public HeadlessEditHost {
public:
    using HeadlessEditHost::HeadlessEditHost;
    Canvas* getCanvas() override { return canvas; }
    // Messages go to the main window's status row, as the instance's do.
    void setStatusText(const std::string& t) override
    {
        HeadlessEditHost::setStatusText(t);
        if (statusRow)
            statusRow->setStatusText(t);
    }
    // The instance's layout as another thread may hold it (null: no
    // other thread changes it).
    std::unique_lock<std::recursive_mutex> holdLayout(bool wait) override
    {
        if (!layout)
            return {};
        return wait ? std::unique_lock<std::recursive_mutex>(*layout)
                    : std::unique_lock<std::recursive_mutex>(*layout, std::try_to_lock);
    }
    Canvas* canvas = nullptr;
    gui::MainWindow* statusRow = nullptr;
    std::recursive_mutex* layout = nullptr;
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
    // The instance as painting sees it; a drawn request is cleared.
    PaintState paintState() override { return paint; }
    void clearRedrawRequest() override { paint.redrawRequested = false; }
    PaintState paint;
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
    // Undo and Redo run the edits' history, as the instance's do.
    CommandProcessor* history()
    {
        return edits && edits->editHost() ? &edits->editHost()->getCommandProcessor() : nullptr;
    }
    bool canUndo() override { return history() && history()->CanUndo(); }
    bool canRedo() override { return history() && history()->CanRedo(); }
    void undo() override
    {
        if (history())
            history()->Undo();
    }
    void redo() override
    {
        if (history())
            history()->Redo();
    }
    void moduleTypes(std::vector<ModletTypeInfo>& out) override { out = edits->moduleTypes(); }
    // The edit commands (cut, copy, paste...) the instance would run.
    bool editCommand(int id) override { return onEditCommand && onEditCommand(id); }
    // The layout its edit host holds.
    std::unique_lock<std::recursive_mutex> holdLayout(bool wait) override
    {
        return edits && edits->editHost() ? edits->editHost()->holdLayout(wait) : std::unique_lock<std::recursive_mutex>();
    }
    CanvasEdits* edits;
    std::function<bool(int)> onEditCommand;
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

// The share of the boxes (in %) that the window shows whole.
inline double shareInView(CanvasWindow* window, const std::vector<Body*>& boxes)
{
    const wxSize size = window->GetClientSize();
    int in = 0;
    for (const Body* b : boxes) {
        const wxPoint a = windowPoint(window, b->position.x, b->position.y);
        const wxPoint c = windowPoint(window, b->position.x + b->width, b->position.y + b->height);
        in += std::min(a.x, c.x) >= 0 && std::max(a.x, c.x) <= size.x && std::min(a.y, c.y) >= 0 &&
              std::max(a.y, c.y) <= size.y;
    }
    return boxes.empty() ? 0.0 : 100.0 * in / static_cast<double>(boxes.size());
}

// A point of the box on the screen where the box itself takes a click: a
// cable drawn across its title takes the clicks where it crosses.
inline wxPoint clickPointOf(CanvasWindow* window, Body* b)
{
    Scene& s = window->scene();
    for (double f : {0.5, 0.8, 0.2, 0.65, 0.35}) {
        const double x = b->position.x + b->width * f, y = b->position.y + b->height / 2;
        const std::vector<GLObject*> hits = s.hitAt(static_cast<int>(x), static_cast<int>(y));
        if (!hits.empty() && hits.back() == b)
            return window->ClientToScreen(windowPoint(window, x, y));
    }
    return window->ClientToScreen(windowPoint(window, b->position.x + b->width / 2, b->position.y + b->height / 2));
}

// The fixture's layout in the main window's canvas, its edits run on a
// headless host; opened by the test once its layout is complete.
struct CanvasEditorFixture : SceneFixture {
    void openEditor()
    {
        scene.reset(nullptr);
        edits = std::make_unique<WindowEdits>(&host, root.group);
        model.edits = edits.get();
        editor = std::make_unique<CanvasInMainWindow>(model, *edits);
        window = editor->window;
    }
    void TearDown() override { editor.reset(); }
    // A canvas point on the screen.
    wxPoint screen(double x, double y) { return window->ClientToScreen(windowPoint(window, x, y)); }
    wxPoint screen(Body* b) { return screen(b->position.x + b->width / 2, b->position.y + b->height / 2); }
    WindowEditHost host{&context};
    std::unique_ptr<WindowEdits> edits;
    CanvasModel model{nullptr};
    std::unique_ptr<CanvasInMainWindow> editor;
    CanvasWindow* window = nullptr;
};

// What the X server shows of a window (the GL canvas's pixels are only
// there), kept as an artefact.
inline wxImage shotOfScreen(wxWindow* window, const std::string& name)
{
    settle();
    Display* d = xDisplay();
    XSync(d, False);
    const Window w = gdk_x11_window_get_xid(gtk_widget_get_window(static_cast<GtkWidget*>(window->GetHandle())));
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    wxImage image(std::max(1, a.width), std::max(1, a.height));
    if (XImage* x = XGetImage(d, w, 0, 0, static_cast<unsigned>(image.GetWidth()),
                              static_cast<unsigned>(image.GetHeight()), AllPlanes, ZPixmap)) {
        for (int j = 0; j < image.GetHeight(); ++j)
            for (int i = 0; i < image.GetWidth(); ++i) {
                const unsigned long px = XGetPixel(x, i, j);
                image.SetRGB(i, j, (px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
            }
        XDestroyImage(x);
    }
    std::error_code ec;
    std::filesystem::create_directories(MODLET_SCREENSHOT_DIR, ec);
    image.SaveFile(std::string(MODLET_SCREENSHOT_DIR) + "/" + name + ".png", wxBITMAP_TYPE_PNG);
    return image;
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
