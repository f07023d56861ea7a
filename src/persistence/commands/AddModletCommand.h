#pragma once
// Puts a module the canvas has just created into a group. Undo saves the
// module as a one-module selection and deletes it; a later Do rebuilds it
// from that text, with the values, presets and box it had when undone.
#include "persistence/commands/CommandBase.h"

namespace taviro {

class AddModletCommand : public CommandBase {
public:
    // How the module's display name is made free in the group's layout.
    enum class Naming {
        // Its own name (a group read from a file) stays when it is free.
        keep,
        // Just made by a factory, whose number counts what the process made:
        // numbered from the first free number of its stem in the layout.
        fresh,
    };
    // Takes the module until its first Do has added it.
    AddModletCommand(ModletGroup* group, Modlet* module, EditHost* host, Naming naming = Naming::keep);
    // A module that never got into its group is deleted with the command.
    ~AddModletCommand() override;
    bool Do() override;
    bool Undo() override;

    const std::string& moduleName() const { return moduleName_; }

private:
    std::string groupName_;
    std::string moduleName_;
    Modlet* module_;
    Naming naming_;
    bool initialised_ = false;
    bool added_ = false;
    std::string savedText_;
};

}  // namespace taviro
