#pragma once
// Commands on groups: grouping the selection into a new group, changing the
// group the canvas shows, editing a group's properties and ports, and
// inserting a layout file into the shown group.
#include "persistence/commands/CommandBase.h"

#include <memory>

namespace taviro {

class GroupSelectionCommand : public CommandBase {
public:
    // position: where the new group's box goes (scene coordinates).
    GroupSelectionCommand(EditHost* host, ModletGroup* parent, float x, float y,
                          const std::vector<std::string>& moduleNames, const std::vector<ModletLink>& links,
                          const std::string& selectionText);
    // What the canvas prepares from its selection: each module once, the
    // cables of the selected modules and the selected cables, and the
    // selection text of them all.
    static GroupSelectionCommand* fromSelection(EditHost* host, ModletGroup* parent,
                                                const std::vector<CanvasObject*>& objects, float x, float y);
    // Asks for the new group's properties before the command is submitted:
    // a person answers with the layout let go (gui/LayoutHold.h), so the
    // question is not asked inside Do, which the structure's hold runs.
    // False when cancelled, or when the group or a module of the selection
    // was removed meanwhile (said on the status row).
    bool askFirst();
    // The first Do asks for the group's properties, unless askFirst did;
    // cancelling fails.
    bool Do() override;
    bool Undo() override;

    const std::string& groupName() const { return groupName_; }

private:
    // The new group, not in the parent yet.
    ModletGroup* newGroup(ModletGroup* parent) const;
    // The dialog's answers for the new group; false when cancelled.
    bool answer(ModletGroup* group);

    uint16_t versionMajor_ = 0, versionMinor_ = 0;
    std::string parentName_;
    std::string groupName_;
    std::vector<ModletLink> links_;
    std::vector<std::string> moduleNames_;
    float x_, y_;
    bool dialogDone_ = false;
    int32_t counts_[8] = {};
    std::string author_, name_;
    std::string text_;
    std::string displayPath_;
};

class ChangeGroupCommand : public CommandBase {
public:
    ChangeGroupCommand(ModletGroup* from, ModletGroup* to, EditHost* host);
    bool Do() override;
    bool Undo() override;

private:
    bool show(const std::string& name);
    std::string fromName_, toName_;
};

class EditGroupCommand : public CommandBase {
public:
    EditGroupCommand(ModletGroup* group, EditHost* host);
    // With the values asked for already, before the command was made (the
    // question is not asked inside Do, which the structure's hold runs).
    EditGroupCommand(ModletGroup* group, EditHost* host, const GroupProperties& answers);
    // The first Do asks for the new values, unless they were given; redo
    // applies them again.
    bool Do() override;
    bool Undo() override;

private:
    void take(const GroupProperties& answers);
    void switchGroup(ModletGroup* group, bool on);
    void setPorts(ModletGroup* group, const int32_t (&counts)[8]);

    uint16_t oldMajor_ = 1, oldMinor_ = 0, newMajor_ = 1, newMinor_ = 0;
    std::string oldAuthor_, newAuthor_, oldName_, newName_, oldPath_, newPath_;
    std::string groupName_;
    std::vector<ModletLink> parentLinks_, insideLinks_, madeParentLinks_, madeInsideLinks_;
    std::vector<ChannelInfo> oldInputs_, oldOutputs_;
    int32_t oldCounts_[8] = {}, newCounts_[8] = {};
    bool dialogDone_ = false;
    bool root_ = false;
};

// Moves the boxes of a loaded group's modules to the right of what the
// target group already shows, so that a merge lands where it can be seen
// and covers nothing.
void placeBesideContent(ModletGroup* loaded, const ModletGroup* target);

class MergeGroupCommand : public CommandBase {
public:
    // Takes the loaded root group; the target is the group the canvas shows.
    MergeGroupCommand(ModletGroup* loaded, EditHost* host);
    ~MergeGroupCommand() override;
    bool Do() override;
    bool Undo() override;

private:
    std::string targetName_;
    std::unique_ptr<ModletGroup> loaded_;
    std::vector<std::string> moduleNames_;
    std::vector<ModletLink> links_;
};

namespace commands {
// The login name of the user (at most 255 characters; empty when unknown).
std::string loginName();
}  // namespace commands

}  // namespace taviro
