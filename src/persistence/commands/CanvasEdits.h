#pragma once
// The layout edits the patch canvas makes, each one undoable command on the
// edit host's processor. The canvas never builds the commands itself: when
// it lives in the window library (with its own copies of the core's
// registries) the plug-in hands it an implementation built on its side, so
// the commands run against the plug-in's modules. GUI thread.
#include "core/ModletTypes.h"
#include "persistence/commands/EditHost.h"

#include <string>
#include <vector>

namespace taviro {

class Modlet;
class ModletGroup;

// The canvas inside the editor, as the plug-in drives it.
class EditorCanvas : public Canvas {
public:
    // Every object updates itself from its module (colours, names).
    virtual void updateObjects() = 0;
    // Cut loose from the instance before the editor goes: shows nothing and
    // edits nothing any more.
    virtual void release() = 0;
    // 0 after a cut, 1 after a copy, one more after each paste.
    virtual void setPasteCounter(int count) { (void)count; }
};

class CanvasEdits {
public:
    virtual ~CanvasEdits() = default;
    // The instance: status line, modified flag, command processor.
    virtual EditHost* editHost() = 0;
    // "Multi-Link modlets" / "Multi-Unlink modlets"; an empty list does nothing.
    virtual void link(ModletGroup* group, const std::vector<ModletLink>& links) = 0;
    virtual void unlink(ModletGroup* group, const std::vector<ModletLink>& links) = 0;
    // "Delete Selection" of the selected boxes and cables.
    virtual void deleteSelection(ModletGroup* group, const std::vector<CanvasObject*>& selection) = 0;
    // Shows another group through the undo stack.
    virtual void changeGroup(ModletGroup* from, ModletGroup* to) = 0;
    // The group a new canvas shows; null: none.
    virtual ModletGroup* groupToShow() { return nullptr; }
    // A canvas came (or went: null); the commands' canvas calls reach it.
    virtual void canvasChanged(EditorCanvas* canvas) { (void)canvas; }
    // A module of the type with its box at (x, y), added to the group as one
    // undoable step; false, with "Cannot create modlet" on the status line,
    // when the type cannot be made. Only the plug-in's side can make modules.
    virtual bool addModule(ModletGroup* group, const std::string& typeId, float x, float y)
    {
        (void)group, (void)typeId, (void)x, (void)y;
        return false;
    }
    // "Group Selection": the selected objects into a new group whose box
    // goes to (x, y).
    virtual void groupSelection(ModletGroup* group, const std::vector<CanvasObject*>& selection, float x, float y) = 0;
    // The group's properties through its dialog, undoably.
    virtual void editGroup(ModletGroup* group) = 0;
    // 0 processing, 1 mute, 2 bypass, for the modules that allow it.
    virtual void setProcessingMode(const std::vector<Modlet*>& modules, int mode) = 0;
    // Every module gets the one display name.
    virtual void rename(const std::vector<Modlet*>& modules, const std::string& name) = 0;
};

// The edits as commands submitted to host's processor, in this code's copy
// of the commands.
class CommandCanvasEdits : public CanvasEdits {
public:
    explicit CommandCanvasEdits(EditHost* host) : host_(host) {}
    EditHost* editHost() override { return host_; }
    void link(ModletGroup* group, const std::vector<ModletLink>& links) override;
    void unlink(ModletGroup* group, const std::vector<ModletLink>& links) override;
    void deleteSelection(ModletGroup* group, const std::vector<CanvasObject*>& selection) override;
    void changeGroup(ModletGroup* from, ModletGroup* to) override;
    void groupSelection(ModletGroup* group, const std::vector<CanvasObject*>& selection, float x, float y) override;
    void editGroup(ModletGroup* group) override;
    void setProcessingMode(const std::vector<Modlet*>& modules, int mode) override;
    void rename(const std::vector<Modlet*>& modules, const std::string& name) override;

private:
    EditHost* host_;
};

}  // namespace taviro
