#pragma once
// "Exported group parameters": which parameters of a group's modules the
// group shows as its own, under which names, in which order, with which
// control, and how many columns the group's window uses. Every edit works
// on a list of the dialog's; OK applies it to the group in one pass,
// Cancel leaves the group as it was. GUI thread.
#include "core/ModulesByName.h"
#include "gui/dialogs/Dialogs.h"
#include "parameters/GroupParameterEdits.h"

#include <wx/treectrl.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class wxListCtrl;

namespace taviro {
class Choice;
class ModletGroup;
class ParameterSource;
class StaticText;
class TButton;
}  // namespace taviro

namespace taviro::gui {

// The list's label of a control kind code ("Unknown" for other codes).
std::string guiKindLabel(int kind);

class GroupParametersDialog : public ModalDialog {
public:
    enum Id : int {
        idList = 10000,
        idTree = 10001,
        idAdd = 10002,
        idUp = 10003,
        idDown = 10004,
        idRemove = 10005,
        idRename = 10006,
        idGUIControl = 10007,
        idColumns = 10008,
    };

    GroupParametersDialog(wxWindow* parent, ModletGroup* group);
    ~GroupParametersDialog() override;

    void add();
    void remove();
    void moveUp();
    void moveDown();
    // New name / control kind for every selected row (the dialogs' answer).
    void renameSelected(const std::string& name);
    void setKindOfSelected(int kind);
    void setSourceNamesByDefault(bool on);
    // OK: applies the list to the group; false (nothing applied) when the
    // group was removed while the dialog was open.
    bool applyToGroup();
    bool groupWentAway() const { return groupWentAway_; }

    wxTreeCtrl* tree() const { return tree_; }
    wxListCtrl* list() const { return list_; }
    Choice* columns() const { return columns_; }
    TButton* button(int id) const;
    StaticText* hint() const { return hint_; }
    const std::vector<VirtualParamEntry>& entries() const { return entries_; }
    wxTreeItemId itemOf(Parameter* p) const;

private:
    void showRow(long row);
    void selectionChanged();
    bool onKey(int keyCode, bool shift, bool inTree);

    ModletGroup* group_;
    // The group as the dialog opened for it; the layout is let go while
    // the dialog is open.
    ModulesByName asked_;
    bool groupWentAway_ = false;
    wxTreeCtrl* tree_ = nullptr;
    wxListCtrl* list_ = nullptr;
    Choice* columns_ = nullptr;
    StaticText* hint_ = nullptr;
    std::map<int, TButton*> buttons_;
    std::map<void*, Parameter*> parameterItems_;
    std::map<ParameterSource*, wxTreeItemId> moduleItems_;
    std::vector<VirtualParamEntry> entries_;
    bool structureChanged_ = false, propertiesChanged_ = false, sourceNamesByDefault_ = false;
};

}  // namespace taviro::gui
