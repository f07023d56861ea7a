#pragma once
// Installs skins from zip archives the user picks: the archives that hold
// no skin are named in an error box each; a dialog lists the skins found
// and asks for which product folder (current user, all users, network) to
// install them. GUI thread.
#include "gui/dialogs/Dialogs.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

class wxRadioBox;

namespace taviro::gui {

class SkinInstallDialog : public ModalDialog {
public:
    // targets: the offered choices as product folder indices (0, 1, 2).
    SkinInstallDialog(wxWindow* parent, const std::vector<std::string>& names, const std::vector<int>& targets);
    // The product folder index chosen, valid after OK.
    int chosenFolder() const { return chosen_; }
    wxRadioBox* targetBox() const { return box_; }
    static std::string listText(const std::vector<std::string>& names);

private:
    wxRadioBox* box_ = nullptr;
    std::vector<int> targets_;
    int chosen_ = 0;
};

// The whole installation with parent as the dialogs' parent; returns the
// names of the skins installed.
std::vector<std::string> installSkins(wxWindow* parent);

// Answers the file dialog instead of a person: false cancels.
using SkinArchiveChooser = std::function<bool(std::vector<std::string>& paths)>;
void setSkinArchiveChooserForTests(SkinArchiveChooser chooser);

}  // namespace taviro::gui
