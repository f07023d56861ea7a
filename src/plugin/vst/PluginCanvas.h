/*
 * Joins the window library's canvas and the plug-in instance in one object with two faces. Edits
 * the canvas asks for arrive through CanvasEdits, and many go straight on to commands_, which
 * returns its answer unchanged. Calls from the instance's side arrive through InstanceCanvas and
 * go the other way, to canvas_. That pointer starts out null, so the inline calls to it test it
 * first and otherwise do nothing or give a neutral answer. PluginEditor calls release() before it
 * closes its view, so nothing here reaches for the canvas while the window is coming down.
 */
#pragma once
// The plug-in's side of the editor's patch canvas: the canvas lives in the
// window library, the commands it asks for are built here, against the
// plug-in's own modules, and the instance reaches the canvas through this
// while it exists. Host's main thread only.
#include "persistence/commands/CanvasEdits.h"
#include "plugin/engine/InstanceViews.h"

namespace taviro {

class ModletInstance;

// PluginEditor holds this by value, so one object serves each opening and closing of the editor
// window, and what it keeps must stand being without a canvas in between.
class PluginCanvas : public CanvasEdits, public InstanceCanvas {
public:
    // PluginEditor passes its own instance pointer and tests that pointer for null in its methods,
    // so a null can arrive here too.
    explicit PluginCanvas(ModletInstance* instance);
    // PluginEditor's destructor closes the editor in its body, before its members go, so for an
    // open view release() has run by then.
    ~PluginCanvas() override;

    // Before the editor goes: the canvas shows and edits nothing any more.
    void release();
    // Borrowed, and null while there is no canvas: ask again after the editor may have closed
    // instead of keeping the pointer.
    EditorCanvas* canvas() const { return canvas_; }

    // ---- CanvasEdits ----
    EditHost* editHost() override;
    // The edits forwarded to commands_ take the group and objects from the caller and never look
    // at canvas_.
    void link(ModletGroup* group, const std::vector<ModletLink>& links) override { commands_.link(group, links); }
    void unlink(ModletGroup* group, const std::vector<ModletLink>& links) override { commands_.unlink(group, links); }
    void deleteSelection(ModletGroup* group, const std::vector<CanvasObject*>& selection) override
    {
        commands_.deleteSelection(group, selection);
    }
    void changeGroup(ModletGroup* from, ModletGroup* to) override { commands_.changeGroup(from, to); }
    ModletGroup* groupToShow() override;
    void canvasChanged(EditorCanvas* canvas) override;
    // The caller names the group and the point, where PluginEditor::addModule takes the shown
    // group, or the root, by itself.
    bool addModule(ModletGroup* group, const std::string& typeId, float x, float y) override;
    void groupSelection(ModletGroup* group, const std::vector<CanvasObject*>& selection, float x, float y) override
    {
        commands_.groupSelection(group, selection, x, y);
    }
    void editGroup(ModletGroup* group) override { commands_.editGroup(group); }
    void setProcessingMode(const std::vector<Modlet*>& modules, int mode) override
    {
        commands_.setProcessingMode(modules, mode);
    }
    void rename(const std::vector<Modlet*>& modules, const std::string& name) override
    {
        commands_.rename(modules, name);
    }
    std::vector<ModletTypeInfo> moduleTypes() override;
    bool replaceModule(ModletGroup* group, Modlet* module, const std::string& typeId) override;
    bool replaceWithPaste(ModletGroup* group, Modlet* module, const std::string& text) override;
    void dropFiles(ModletGroup* group, const std::vector<std::string>& paths) override;
    void setUseFades(const std::vector<Modlet*>& modules, bool on) override { commands_.setUseFades(modules, on); }
    void align(const std::vector<CanvasObject*>& selection, int menuId) override { commands_.align(selection, menuId); }
    // A reference to an array of exactly four bytes: a plain pointer or an array of another length
    // does not compile.
    void changeColour(const std::vector<CanvasObject*>& selection, const uint8_t (&rgba)[4]) override
    {
        commands_.changeColour(selection, rgba);
    }
    void resetColour(const std::vector<CanvasObject*>& selection) override { commands_.resetColour(selection); }
    void polyphonicAdapter(ModletGroup* shown, const std::vector<Modlet*>& modules) override
    {
        commands_.polyphonicAdapter(shown, modules);
    }
    std::vector<std::string> dspAdapter(ModletGroup* shown, const std::vector<Modlet*>& modules, int menuId) override
    {
        return commands_.dspAdapter(shown, modules, menuId);
    }
    std::vector<SyncChoice> syncChoices(Modlet* module) override { return commands_.syncChoices(module); }
    std::string syncTo(const std::vector<Modlet*>& modules, const std::string& owner) override
    {
        return commands_.syncTo(modules, owner);
    }
    void unsync(const std::vector<Modlet*>& modules) override { commands_.unsync(modules); }
    std::vector<Modlet*> learnSources() override { return commands_.learnSources(); }
    std::vector<DeviceChoice> feedbackChoices(Modlet* output) override { return commands_.feedbackChoices(output); }
    void toggleFeedback(Modlet* output, const std::string& inputName) override
    {
        commands_.toggleFeedback(output, inputName);
    }
    std::vector<ServerChoice> oscServers(Modlet* module) override { return commands_.oscServers(module); }
    void toggleOSCSend(const std::vector<Modlet*>& modules, int serverId) override
    {
        commands_.toggleOSCSend(modules, serverId);
    }
    PaintState paintState() override;
    void clearRedrawRequest() override;
    bool mediaPoolHasFiles() override;
    std::string groupsFolder() override;
    PresetResult saveGroupPreset(ModletGroup* group, const std::string& fileName, bool keepMedia,
                                 bool replace) override;
    // Each count moves a paste by ten units. PluginEditor sets 0 after a cut and 1 after a copy,
    // then adds one per paste from the clipboard: after a copy the counts are 1, 2, 3, so the
    // offsets are 10, 20, 30.
    void setPasteCounter(int count)
    {
        if (canvas_)
            canvas_->setPasteCounter(count);
    }
    // Without a canvas the result is false and x and y stay untouched; the editor then pastes with
    // no click point.
    bool pastePoint(float& x, float& y) { return canvas_ && canvas_->pastePoint(x, y); }

    // ---- InstanceCanvas ----
    ModletGroup* getShownGroup() override { return canvas_ ? canvas_->getShownGroup() : nullptr; }
    void showGroup(ModletGroup* group) override
    {
        if (canvas_)
            canvas_->showGroup(group);
    }
    // 1.0 keeps a caller that multiplies or divides by the factor right when there is no canvas.
    double getScaleFactor() const override { return canvas_ ? canvas_->getScaleFactor() : 1.0; }
    void redraw() override
    {
        if (canvas_)
            canvas_->redraw();
    }
    void setArrowCursor() override
    {
        if (canvas_)
            canvas_->setArrowCursor();
    }
    // Null can also mean that there is no canvas, not just that the link has no cable.
    CableObject* findCable(const ModletLink& link) override { return canvas_ ? canvas_->findCable(link) : nullptr; }
    void destroyObject(CanvasObject* object) override
    {
        if (canvas_)
            canvas_->destroyObject(object);
    }
    void unselectAll() override
    {
        if (canvas_)
            canvas_->unselectAll();
    }
    std::vector<CanvasObject*> collectSelected() override
    {
        // The empty vector is spelled out because a bare {} cannot be an operand of the
        // conditional operator.
        return canvas_ ? canvas_->collectSelected() : std::vector<CanvasObject*>{};
    }
    std::vector<ModuleBox*> collectModuleBodies(Modlet* module) override
    {
        return canvas_ ? canvas_->collectModuleBodies(module) : std::vector<ModuleBox*>{};
    }
    ModuleBox* createBodies(Modlet* module, float x, float y, float z, double width, double height) override
    {
        return canvas_ ? canvas_->createBodies(module, x, y, z, width, height) : nullptr;
    }
    CableObject* createCable(const ModletLink& link) override { return canvas_ ? canvas_->createCable(link) : nullptr; }
    // Reads 0 without a canvas, and setPasteCounter drops what is written then, so no count builds
    // up while the editor is closed.
    int getPasteCounter() const override { return canvas_ ? canvas_->getPasteCounter() : 0; }
    void* getParentWindow() override { return canvas_ ? canvas_->getParentWindow() : nullptr; }
    void showInView(const std::vector<ModuleBox*>& boxes) override
    {
        if (canvas_)
            canvas_->showInView(boxes);
    }
    void fitAndRefresh() override;
    void updateObjects() override
    {
        if (canvas_)
            canvas_->updateObjects();
    }
    // The module rebuilds its own ports and relinks what still fits; its
    // boxes and cables on the canvas are then built again.
    void onModulePortsChanged(Modlet* module, int, int, int, int) override { rebuildPorts(module); }
    // The four numbers stay unnamed because rebuildPorts works from the module alone, for device
    // ports as for module ports.
    void onDevicePortsChanged(Modlet* module, int, int, int, int) override { rebuildPorts(module); }

private:
    void rebuildPorts(Modlet* module);

    ModletInstance* instance_;
    // Held by value, so it lasts across editor openings along with this object.
    CommandCanvasEdits commands_;
    // Tested and then used without a lock, which relies on the calls staying on one thread.
    EditorCanvas* canvas_ = nullptr;
};

}  // namespace taviro
