/*
 * Takes skin archives from the user's pick to the installed skin. installSkins gathers the paths,
 * keeps the archives that inspectSkinArchive accepts, finds the product folders on offer and has
 * SkinInstallDialog ask for one of them; the dialog just returns the answer, and the installing
 * happens after it closes. Cancelling either dialog, having no proper archive or having no target
 * folder ends with an empty result, while one archive that fails to install does not stop the
 * others.
 */
#include "gui/tools/SkinInstallDialog.h"

#include "app/AppToolkit.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/skin/Skin.h"
#include "gui/skin/SkinArchive.h"

#include <wx/filedlg.h>
#include <wx/radiobox.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statline.h>

namespace taviro::gui {
namespace {

wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

// Built at first use, so it does not depend on the order in which statics are initialized. While
// it is empty the file dialog is used.
SkinArchiveChooser& chooser()
{
    static SkinArchiveChooser c;
    return c;
}

}  // namespace

// Passing an empty function brings the file dialog back.
void setSkinArchiveChooserForTests(SkinArchiveChooser c) { chooser() = std::move(c); }

std::string SkinInstallDialog::listText(const std::vector<std::string>& names)
{
    std::string text = tr("The following skins will be installed: ");
    for (const std::string& n : names)
        text += "\n" + n;
    return text;
}

SkinInstallDialog::SkinInstallDialog(wxWindow* parent, const std::vector<std::string>& names,
                                     const std::vector<int>& targets)
    : ModalDialog(parent, tr("Skins Install")), targets_(targets)
{
    auto* grid = new wxFlexGridSizer(1, 5, 5);
    grid->AddGrowableCol(0);
    grid->AddGrowableRow(0);
    grid->Add(new StaticText(this, wxID_ANY, wxString::FromUTF8(listText(names))), 1, wxALL, 5);
    const char* labels[3] = {"Current user", "All users", "Network"};
    wxArrayString choices;
    // Button positions and folder indices can differ: targets 0 and 2 give the two buttons Current
    // user and Network. A target has to be 0 to 2 to stay inside labels.
    for (int t : targets)
        choices.Add(trw(labels[t]));
    box_ = new wxRadioBox(this, wxID_ANY, trw("Install for"), wxDefaultPosition, wxSize(150, 100), choices, 1,
                          wxRA_SPECIFY_COLS);
    grid->Add(box_, 1, wxALL, 5);
    grid->Add(new wxStaticLine(this), 1, wxEXPAND);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* cancel = new TButton(this, dialogCancel, trw("Cancel"));
    auto* ok = new TButton(this, dialogOK, trw("OK"));
    for (TButton* b : {cancel, ok}) {
        b->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Smaller());
        row->Add(b, 1, wxEXPAND | wxALL, 5);
    }
    grid->Add(row, 1, wxALIGN_CENTRE | wxALL, 5);
    SetSizerAndFit(grid);
    centreBelowMenuBar();
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        const int i = box_->GetSelection();
        // Turns the button position back into a folder index: with targets 0 and 2, the second
        // button is position 1 and gives 2.
        chosen_ = i >= 0 && i < static_cast<int>(targets_.size()) ? targets_[static_cast<size_t>(i)] : 0;
        EndModal(dialogOK);
    }, dialogOK);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { EndModal(dialogCancel); }, dialogCancel);
}

std::vector<std::string> installSkins(wxWindow* parent)
{
    std::vector<std::string> paths;
    if (chooser()) {
        if (!chooser()(paths))
            return {};
    } else {
        wxFileDialog dialog(parent, trw("Select a file"), wxEmptyString, wxEmptyString, "Zip files (*.zip)|*.zip",
                            wxFD_OPEN | wxFD_MULTIPLE);
        // The toolkit's file dialog answers with wxID_OK, whereas SkinInstallDialog ends with
        // dialogOK.
        if (dialog.ShowModal() != wxID_OK)
            return {};
        wxArrayString chosen;
        dialog.GetPaths(chosen);
        for (const wxString& p : chosen)
            paths.push_back(p.utf8_string());
    }
    // By name: the last archive of a name wins.
    std::map<std::string, SkinArchive> pending;
    for (const std::string& p : paths) {
        SkinArchive a;
        if (inspectSkinArchive(p, a))
            pending[a.name] = a;
        else
            showMessageBox(p + tr(" is not a proper skin file"), 0);
    }
    if (pending.empty())
        return {};
    const std::vector<std::string> folders = Skin::productFolders();
    std::vector<int> targets;
    // An index is offered when the product has a folder for it and its path is not empty; the
    // original index is kept, since it is needed again to pick the path.
    for (int i = 0; i < 3; ++i)
        if (static_cast<size_t>(i) < folders.size() && !folders[static_cast<size_t>(i)].empty())
            targets.push_back(i);
    if (targets.empty()) {
        showMessageBox(tr("There is no folder to install skins in"), 0);
        return {};
    }
    // The map gives the names sorted and once each.
    std::vector<std::string> names;
    for (const auto& [name, a] : pending)
        names.push_back(name);
    SkinInstallDialog dialog(parent, names, targets);
    if (dialog.ShowModal() != dialogOK)
        return {};
    const int index = dialog.chosenFolder();
    const std::string skins = folders[static_cast<size_t>(index)] + "/Skins";
    std::vector<std::string> installed;
    for (const auto& [name, a] : pending) {
        std::string error;
        if (!installSkinArchive(a, skins, error)) {
            showMessageBox(a.path + ": " + error, 0);
            continue;
        }
        LOG_I << "installed new skin: " << name;
        // Entered after the installation succeeded, under the same index that picked the path from
        // folders.
        Skin::getInstance()->skinFolders[name] = index;
        installed.push_back(name);
    }
    if (!installed.empty())
        showMessageBox(tr("Skin files have been installed."), 1);
    return installed;
}

}  // namespace taviro::gui
