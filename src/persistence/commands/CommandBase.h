#pragma once
// The base of every edit command and the steps several commands share.
//
// Commands name groups and modules by unique name and look them up at
// every Do and Undo, so they stay valid while other commands destroy and
// re-create what they name. Every Do first sets the instance's modified
// flag (one that asks the user first, once answered: a cancelled dialog
// marks nothing), every Undo first puts back the value it had when the
// command was made. Redo is Do again: commands
// keep what they need to repeat themselves. GUI thread.
#include "core/ModletTypes.h"
#include "persistence/XMLSerializer.h"
#include "persistence/commands/CommandProcessor.h"
#include "persistence/commands/EditHost.h"

#include <string>
#include <vector>

namespace taviro {

class Modlet;
class ModletGroup;

class CommandBase : public UndoableCommand {
public:
    // name arrives translated.
    CommandBase(const std::string& name, EditHost* host);
    bool Do() override;
    bool Undo() override;

protected:
    void markModified() { host_->setModified(1); }
    void restoreModified() { host_->setModified(savedModified_); }
    ModletContext* context() const { return host_->getContext(); }
    Canvas* canvas() const { return host_->getCanvas(); }

    EditHost* host_;
    int32_t savedModified_;
};

namespace commands {

// The group of that name, or null when it is gone or is another module.
ModletGroup* findGroup(const std::string& name);

// The module's stored box entry of that index; (-1, -1, 0, 0) without one.
ConnectorEntry boxEntry(Modlet* module, unsigned index);

// Whether the instance has a canvas that shows the group.
bool canvasShows(EditHost& host, ModletGroup* group);

void redraw(EditHost& host);
// Destroys the link's cable in the shown scene, when there is one.
void dropCable(EditHost& host, const ModletLink& link);

// Where the last removed box stood, and its size (truncated).
struct BoxPlace {
    float x = 0, y = 0, z = 0;
    int width = 0, height = 0;
};
// Destroys every box of the module in the scene.
BoxPlace removeBoxes(EditHost& host, Modlet* module);
ModuleBox* addBoxes(EditHost& host, Modlet* module, float x, float y, double width, double height);

// Registers a module with the parameter pool (a group with all inside it).
void registerParameters(Modlet* module);
// An edit refused before it changed anything: the log and the status row
// say why (translated, short enough for the row). False, for the Do that
// refuses.
bool refuse(EditHost& host, const std::string& command, const char* why);
// Opens the windows of modules a selection reported as shown, leaving the
// keyboard focus where it is.
void reopenWindows(const std::vector<Modlet*>& modules);
// Loads a selection document into the group and shows what it added:
// registered parameters, a box per new module (at its stored box place, or
// at the origin), cables, reopened windows. The names of the modules and
// the links it added are returned through names and links.
void loadSelectionShown(EditHost& host, ModletGroup* group, const std::string& text, bool atStoredPlaces,
                        std::vector<std::string>& names, std::vector<ModletLink>& links);
// Adds to links, once each, the links of the group in which a module of
// those names (still alive) is producer or listener.
void collectLinksOf(ModletGroup* group, const std::vector<std::string>& names, std::vector<ModletLink>& links);
// Unlinks the links and drops their cables, then removes the modules of
// those names from the scene and the group and destroys them.
void removeModules(EditHost& host, ModletGroup* group, const std::vector<std::string>& names,
                   const std::vector<ModletLink>& links);
// Links of the group in which the module is producer or listener.
std::vector<ModletLink> linksOf(ModletGroup* group, const std::string& name);
// Sets the display name now (and announces it to the instance).
void setDisplayNameNow(Modlet* module, const std::string& name);
// The display name a module added to the group takes so that no other module
// of the group's layout shows the same one: wanted itself when it is free,
// otherwise its stem (wanted without a trailing "_" and number) followed by
// "_" and the first number from 0 that the layout leaves free.
std::string freeDisplayName(const ModletGroup* group, const std::string& wanted, const Modlet* self);
// The name's stem followed by "_" and the first number from 0 that the
// group's layout leaves free: for a module a factory has just made, whose
// number counts the modules of its type the process ever made.
std::string firstFreeNumberedName(const ModletGroup* group, const std::string& name, const Modlet* self);
// Rename the module (at once) when the name above differs from its name.
void keepDisplayNameFree(Modlet* module, const ModletGroup* group);
void numberInLayout(Modlet* module, const ModletGroup* group);

// A selection document held in memory.
std::string captureSingleSelection(Modlet* module);
std::string captureSelection(const std::vector<SelectionItem>& objects);

}  // namespace commands
}  // namespace taviro
