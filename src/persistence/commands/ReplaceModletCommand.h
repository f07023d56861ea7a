#pragma once
// Re-creates a module as another type (or its own: re-initialising it) in
// its place: the new module takes the old one's box position and every
// cable whose port exists on it (same kind, same index within the kind);
// between MIDI controller sources also the outgoing parameter links and the
// controller types, between MIDI devices the feedback pairings. A group
// whose type is not a registered type is re-initialised module by module.
//
// Undo puts the old module back as it was (values, presets, names, cables
// and parameter links) from the selection document taken before it was
// replaced; a redo gives the new module the name of the first Do.
//
// The paste form puts the first module (group, adapter) of a copied
// selection in the module's place instead, as the selection holds it: its
// values and presets stay, and it takes the module's box position and the
// cables that fit its ports, as above.
#include "persistence/commands/CommandBase.h"

#include <map>
#include <memory>

namespace taviro {

class ReplaceModletCommand : public CommandBase {
public:
    ReplaceModletCommand(ModletGroup* group, Modlet* module, const std::string& typeId, EditHost* host);
    ~ReplaceModletCommand() override;
    // The paste form, with the selection document's text; its Do is
    // refused, with nothing changed, when the text holds no module.
    static ReplaceModletCommand* pasting(ModletGroup* group, Modlet* module, const std::string& selectionText,
                                         EditHost* host);
    // False, with the old module in place and its cables, when the new one
    // cannot be created or does not initialise.
    bool Do() override;
    bool Undo() override;

    const std::string& moduleName() const { return moduleName_; }
    const std::string& newModuleName() const { return newModuleName_; }

    // The cables of the replaced module that fit the replacement's ports:
    // the replacement's port of the same kind and index within the kind.
    static void remapLinks(const std::string& replaced, const std::vector<ChannelInfo>& oldPorts,
                           const std::vector<ChannelInfo>& newPorts, const std::vector<ModletLink>& saved,
                           std::vector<ModletLink>& out, int direction);

private:
    bool reinitGroup(ModletGroup* group);
    bool pasteInPlace(ModletGroup* group, Modlet* module);
    // Keeps what undo needs, then takes the module and its cables out of
    // the group (it waits detached); answers its links.
    std::vector<ModletLink> takeOut(ModletGroup* group, Modlet* module, bool shown);
    void putBack(ModletGroup* group, Modlet* module, const std::vector<ModletLink>& links);
    // Links the replacement (now in `group`) by the replaced module's cables
    // that fit its ports, then deletes the replaced module.
    void takeOverCables(ModletGroup* group, Modlet* module, Modlet* created, const std::vector<ModletLink>& saved,
                        bool shown);
    std::vector<std::unique_ptr<ReplaceModletCommand>>& rootList();

    std::string moduleName_;
    std::string newModuleName_ = "doesntexist";
    std::string oldType_, newType_;
    std::string groupName_;
    std::vector<std::unique_ptr<ReplaceModletCommand>> children_;
    std::vector<std::unique_ptr<ReplaceModletCommand>>* rootList_ = nullptr;
    bool expanded_ = false;
    std::string savedText_;
    std::string selectionText_;
    bool paste_ = false;
    // The paste form: the names the first Do gave (a redo reuses them) and
    // the cables the selection made between modules already there.
    std::map<std::string, std::string> pastedNames_;
    std::vector<ModletLink> pastedLinks_;
};

}  // namespace taviro
