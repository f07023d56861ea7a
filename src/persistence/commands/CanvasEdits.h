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
    // Pans and zooms so that every box of the shown group is in view.
    virtual void fitView() { redraw(); }
    // Where a paste asked for now puts its anchor module (scene units): the
    // point of the context menu's Paste while that choice runs, or the
    // pointer for Ctrl+V over the canvas; false otherwise (the menu bar's
    // Paste), and the paste counter's offsets apply.
    virtual bool pastePoint(float& x, float& y)
    {
        (void)x, (void)y;
        return false;
    }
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

    // The registered module types, in the registry's order (the type menus).
    virtual std::vector<ModletTypeInfo> moduleTypes() { return {}; }
    // Re-creates the module as another type, or as its own (re-init), in
    // its place; false when nothing was submitted. Only the plug-in's side
    // can make modules.
    virtual bool replaceModule(ModletGroup* group, Modlet* module, const std::string& typeId)
    {
        (void)group, (void)module, (void)typeId;
        return false;
    }
    // Puts the first module of a copied selection's text in the module's
    // place, with its box position and the cables that fit; false when
    // nothing was submitted (the text holds no module). Only the plug-in's
    // side can make modules.
    virtual bool replaceWithPaste(ModletGroup* group, Modlet* module, const std::string& text)
    {
        (void)group, (void)module, (void)text;
        return false;
    }
    // Files dropped on the canvas, handled in order by their extension:
    // layouts merge into the group, group presets become group modules,
    // anything else goes to the media pool.
    virtual void dropFiles(ModletGroup* group, const std::vector<std::string>& paths) { (void)group, (void)paths; }
    // The fades of the modules that have a processing mode.
    virtual void setUseFades(const std::vector<Modlet*>& modules, bool on) = 0;
    // The selected boxes aligned as the canvas menu id (60021 to 60028) says.
    virtual void align(const std::vector<CanvasObject*>& selection, int menuId) = 0;
    // Red, green, blue, alpha in 0..255 for the modules of the selected boxes.
    virtual void changeColour(const std::vector<CanvasObject*>& selection, const uint8_t (&rgba)[4]) = 0;
    virtual void resetColour(const std::vector<CanvasObject*>& selection) = 0;
    // Wraps the eligible groups in polyphonic containers, or edits or
    // removes the containers, with one answer of the polyphony dialog.
    virtual void polyphonicAdapter(ModletGroup* shown, const std::vector<Modlet*>& modules) = 0;
    // The sync sources other than the module's own, in the instance's
    // order: the owner's unique name, the label, whether the module follows
    // it, and whether it is offered (a group other than the module's
    // parent is not, though the module may follow one a layout set).
    struct SyncChoice {
        std::string owner, label;
        bool current = false;
        bool offered = true;
    };
    virtual std::vector<SyncChoice> syncChoices(Modlet* module)
    {
        (void)module;
        return {};
    }
    // The modules that can follow a source follow the one of that owner; a
    // choice that would make a circle is refused with the returned message.
    virtual std::string syncTo(const std::vector<Modlet*>& modules, const std::string& owner)
    {
        (void)modules, (void)owner;
        return {};
    }
    virtual void unsync(const std::vector<Modlet*>& modules) { (void)modules; }
    // The modules a parameter can learn a MIDI controller from, in unique
    // name order.
    virtual std::vector<Modlet*> learnSources() { return {}; }
    // "MIDI Feedback" of a MIDI output device: the MIDI input devices in
    // unique name order, checked when the input echoes to this output.
    struct DeviceChoice {
        std::string name, label;
        bool current = false;
    };
    virtual std::vector<DeviceChoice> feedbackChoices(Modlet* output)
    {
        (void)output;
        return {};
    }
    // The input starts echoing to the output, or stops when it did.
    virtual void toggleFeedback(Modlet* output, const std::string& inputName) { (void)output, (void)inputName; }
    // "Send to OSC Servers": the OSC client's servers, checked when the
    // module is sent to one.
    struct ServerChoice {
        int id = 0;
        std::string label;
        bool current = false;
    };
    virtual std::vector<ServerChoice> oscServers(Modlet* module)
    {
        (void)module;
        return {};
    }
    // Each module (and each child of a group) flips its own sending to
    // the server.
    virtual void toggleOSCSend(const std::vector<Modlet*>& modules, int serverId) { (void)modules, (void)serverId; }

    // Saving a group as a group preset: the result of saveGroupPreset.
    enum class PresetResult { saved, exists, invalidName, failed };
    // Whether the media pool holds any file (the save asks about keeping
    // references then).
    virtual bool mediaPoolHasFiles() { return false; }
    // The user's groups folder, where group presets are written.
    virtual std::string groupsFolder() { return {}; }
    // Writes the group as "<name>.mgrp" in the user's groups folder, renames
    // the group after the file and offers it as a type. An existing file is
    // kept unless replace is set. Only the plug-in's side can register it.
    virtual PresetResult saveGroupPreset(ModletGroup* group, const std::string& fileName, bool keepMedia,
                                         bool replace)
    {
        (void)group, (void)fileName, (void)keepMedia, (void)replace;
        return PresetResult::failed;
    }

    // What painting follows of the instance: after a failure on the audio
    // thread the canvas draws no more; while a layout is being opened paints
    // wait; a redraw the instance asked for is drawn by the next paint,
    // whatever the frame rate, and that paint clears the request.
    struct PaintState {
        bool audioFailed = false;
        bool loading = false;
        bool redrawRequested = false;
    };
    virtual PaintState paintState() { return {}; }
    virtual void clearRedrawRequest() {}

    // The DSP adapter items: 60037 one sample, 60042 to 60049 the rates.
    // Returns the messages for the person (one per refused group).
    // rateMultiplier: 1/16, 1/8, 1/4, 1/2, 2, 4, 8, 16 for 60042 to 60049, 1
    // for any other id.
    static double rateMultiplier(int menuId);
    virtual std::vector<std::string> dspAdapter(ModletGroup* shown, const std::vector<Modlet*>& modules,
                                                int menuId) = 0;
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
    void setUseFades(const std::vector<Modlet*>& modules, bool on) override;
    void align(const std::vector<CanvasObject*>& selection, int menuId) override;
    void changeColour(const std::vector<CanvasObject*>& selection, const uint8_t (&rgba)[4]) override;
    void resetColour(const std::vector<CanvasObject*>& selection) override;
    void polyphonicAdapter(ModletGroup* shown, const std::vector<Modlet*>& modules) override;
    std::vector<std::string> dspAdapter(ModletGroup* shown, const std::vector<Modlet*>& modules,
                                        int menuId) override;
    std::vector<SyncChoice> syncChoices(Modlet* module) override;
    std::string syncTo(const std::vector<Modlet*>& modules, const std::string& owner) override;
    void unsync(const std::vector<Modlet*>& modules) override;
    std::vector<Modlet*> learnSources() override;
    std::vector<DeviceChoice> feedbackChoices(Modlet* output) override;
    void toggleFeedback(Modlet* output, const std::string& inputName) override;
    std::vector<ServerChoice> oscServers(Modlet* module) override;
    void toggleOSCSend(const std::vector<Modlet*>& modules, int serverId) override;
    // Whether following the owner's source would bring the follower round
    // to itself.
    static bool isSyncCycle(Modlet* follower, const std::string& owner);

private:
    EditHost* host_;
};

}  // namespace taviro
