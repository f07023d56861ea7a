#pragma once
// Making and removing bundles of cables inside one group: the Do of one is
// the Undo of the other.
#include "persistence/commands/CommandBase.h"

namespace taviro {

class LinkModletsBundleCommand : public CommandBase {
public:
    LinkModletsBundleCommand(ModletGroup* group, const std::vector<ModletLink>& links, EditHost* host);
    // False when the group is gone or no link of the bundle was made.
    bool Do() override;
    bool Undo() override;

private:
    std::string groupName_;
    std::vector<ModletLink> links_;
};

class UnlinkModletsBundleCommand : public CommandBase {
public:
    UnlinkModletsBundleCommand(ModletGroup* group, const std::vector<ModletLink>& links, EditHost* host);
    bool Do() override;
    bool Undo() override;

private:
    std::string groupName_;
    std::vector<ModletLink> links_;
};

namespace commands {
// The link and unlink steps both commands share.
bool linkBundle(EditHost& host, const std::string& groupName, const std::vector<ModletLink>& links);
bool unlinkBundle(EditHost& host, const std::string& groupName, const std::vector<ModletLink>& links);
}  // namespace commands

}  // namespace taviro
