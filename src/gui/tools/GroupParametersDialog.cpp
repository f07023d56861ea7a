/*
 * Lets the user pick which module parameters a group exports, moving them from a tree of
 * candidates into an ordered list. The constructor fills both sides from the group: its
 * VirtualParameter objects become list rows, and the remaining automatable parameters become tree
 * items. After that the edits touch only entries_, the two controls and a few flags, and
 * applyToGroup() hands the result to the group when OK is pressed. Row i of the list shows
 * entries_[i], so code that inserts, deletes or swaps one has to do the same to the other.
 */
#include "gui/tools/GroupParametersDialog.h"

#include "base/Log.h"
#include "base/Translate.h"
#include "core/Modlet.h"
#include "core/ModletGroup.h"
#include "core/ModletTypes.h"
#include "core/Parameter.h"
#include "core/VirtualParameter.h"
#include "gui/GuiInterfaces.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"

#include <wx/accel.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statline.h>

#include <algorithm>

namespace taviro::gui {
namespace {

wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }
wxString utf8(const std::string& s) { return wxString::FromUTF8(s); }

// Ties a tree item to its parameter. The tree owns this object and deletes it with the item, while
// the parameter itself is only pointed at. Items for modules and the root carry none, which is how
// add() tells them apart.
class ParamItemData : public wxTreeItemData {
public:
    explicit ParamItemData(Parameter* p) : parameter(p) {}
    Parameter* parameter;
};

// The kinds the choice offers, in its order.
const std::pair<int, const char*> offeredKinds[] = {
    {0, "No GUI"},        {1, "Slider"},        {2, "Checkbox"},          {3, "Choice"},
    {6, "Button"},        {10, "Label"},        {11, "LED"},              {13, "Large Label"},
    {14, "Knob"},         {15, "Vertical Slider"}, {16, "LED (Gate)"},    {17, "Switch Button"},
    {4, "Text Box"},      {5, "Text Area"},     {18, "Medium Label"},     {19, "Slider (No Text Box)"},
};

std::string moduleName(Parameter* p)
{
    ParameterSource* owner = p ? p->getOwner() : nullptr;
    return owner ? owner->getName() : std::string();
}

}  // namespace

std::string guiKindLabel(int kind)
{
    // The position in this table is the kind code, so entries can't be reordered or dropped: code
    // 6 reads Button and code 13 reads Label (Large). It also names kinds that offeredKinds leaves
    // out, such as 7, since a kind read from a parameter need not be one of those.
    static const char* const labels[] = {"No GUI",         "Slider",        "Checkbox",        "Choice",
                                         "Text Box",       "Text Area",     "Button",          "File Selector",
                                         "MediaPool Shortcut", "Toggle Button", "Label",       "LED",
                                         "Command Button", "Label (Large)", "Knob",            "Vertical Slider",
                                         "LED (Gate)",     "Switch Button", "Label (Medium)",  "Slider (No Text Box)"};
    // The table covers codes 0 to 19, so -1 and 20 both give Unknown instead of reading outside
    // it.
    if (kind < 0 || kind >= static_cast<int>(std::size(labels)))
        return tr("Unknown");
    return tr(labels[kind]);
}

GroupParametersDialog::GroupParametersDialog(wxWindow* parent, ModletGroup* group)
    : ModalDialog(parent, tr("Exported group parameters"), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER), group_(group),
      asked_({group})
{
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    applySkinBackground(panel);
    prepareControlParent(panel);
    const wxFont small = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Smaller();
    auto* grid = new wxFlexGridSizer(4, 5, 5);
    grid->AddGrowableRow(0);
    grid->AddGrowableCol(0);
    grid->AddGrowableCol(2);
    tree_ = new wxTreeCtrl(panel, idTree, wxDefaultPosition, wxSize(200, 300),
                           wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_MULTIPLE | wxTR_FULL_ROW_HIGHLIGHT);
    tree_->SetIndent(10);
    tree_->SetSpacing(10);
    tree_->SetFont(small);
    grid->Add(tree_, 1, wxEXPAND | wxALL, 5);
    auto button = [&](int id, const char* label) {
        auto* b = new TButton(panel, id, trw(label));
        b->Enable(false);
        buttons_[id] = b;
        return b;
    };
    auto* middle = new wxBoxSizer(wxVERTICAL);
    middle->Add(button(idAdd, "Add"), 0, wxALL, 2);
    middle->Add(button(idRemove, "Remove"), 0, wxALL, 2);
    grid->Add(middle, 0, wxALIGN_CENTRE_VERTICAL);
    list_ = new wxListCtrl(panel, idList, wxDefaultPosition, wxSize(450, 300), wxLC_REPORT);
    list_->SetFont(small);
    const std::pair<const char*, int> headings[] = {
        {"Source", 120}, {"Parameter", 120}, {"GUI Control", 110}, {"Original Name", 120}};
    for (const auto& [title, width] : headings)
        list_->AppendColumn(trw(title), wxLIST_FORMAT_LEFT, width);
    grid->Add(list_, 1, wxEXPAND | wxALL, 5);
    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(button(idUp, "Up"), 0, wxALL, 2);
    right->Add(button(idDown, "Down"), 0, wxALL, 2);
    right->Add(10, 30);
    right->Add(button(idRename, "Rename"), 0, wxALL, 2);
    right->Add(button(idGUIControl, "GUI Control"), 0, wxALL, 2);
    right->Add(new StaticText(panel, wxID_ANY, trw("Columns")), 0, wxALL, 2);
    columns_ = new Choice(panel, idColumns, wxDefaultPosition, wxSize(50, 20));
    for (int i = 1; i <= 32; ++i)
        columns_->Append(std::to_string(i));
    right->Add(columns_, 0, wxALL, 5);
    grid->Add(right, 0, wxALIGN_CENTRE_VERTICAL);
    hint_ = new StaticText(panel, wxID_ANY, trw("Defaults to parameter names, press s for source names"));
    grid->Add(hint_);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(grid, 1, wxEXPAND | wxALL, 5);
    column->Add(new wxStaticLine(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 0,
                wxEXPAND);
    auto* okRow = new wxBoxSizer(wxHORIZONTAL);
    okRow->Add(new TButton(panel, dialogCancel, trw("Cancel")), 0, wxALL, 5);
    okRow->Add(new TButton(panel, dialogOK, trw("OK")), 0, wxALL, 5);
    column->Add(okRow, 0, wxALIGN_CENTRE);
    panel->SetSizer(column);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(panel, 1, wxEXPAND);
    SetSizerAndFit(outer);
    Centre();

    // The choice holds 1 to 32 at indices 0 to 31, so a stored 3 selects index 2 and a stored 40
    // is clamped to index 31. Without the parameter v stays 1 and index 0 is selected.
    // applyToGroup() adds the one back.
    int v = 1;
    if (Parameter* p = group_->getParameter(ModletParameterId::numColumns))
        p->getValue(v);
    columns_->SetSelection(std::clamp(v - 1, 0, 31));

    std::vector<Parameter*> own;
    group_->getParameters(own);
    std::vector<Parameter*> exported;
    for (Parameter* p : own)
        if (auto* vp = dynamic_cast<VirtualParameter*>(p)) {
            // The entry goes in first because showRow() reads entries_ at the row it is given. The
            // item count is then the index of the entry just pushed: with two rows shown, the
            // third entry has index 2 and becomes row 2.
            entries_.push_back({group_, vp->getId(), vp->getTarget(), vp->getName(), vp->getGUIKind()});
            exported.push_back(vp->getTarget());
            showRow(list_->GetItemCount());
        }
    const wxTreeItemId root = tree_->AddRoot(utf8(group_->getName()));
    std::vector<std::string> names;
    group_->getModletNames(names);
    for (const std::string& name : names) {
        Modlet* m = Modlet::findModlet(name);
        if (!m)
            continue;
        const wxTreeItemId item = tree_->AppendItem(root, utf8(m->getName()));
        moduleItems_[m] = item;
        std::vector<Parameter*> params;
        m->getAutomatableParameters(params);
        for (Parameter* p : params) {
            if (std::find(exported.begin(), exported.end(), p) != exported.end() || p->getName().empty())
                continue;
            const wxTreeItemId pi = tree_->AppendItem(item, utf8(p->getName()), -1, -1, new ParamItemData(p));
            parameterItems_[pi.GetID()] = p;
        }
        tree_->Expand(item);
    }
    tree_->Expand(root);

    // An accelerator arrives as a wxEVT_MENU event with the given id, so both keys run the
    // handlers bound below. wxACCEL_RAW_CTRL is the real Control key on macOS too, where
    // wxACCEL_CTRL means Command.
    wxAcceleratorEntry keys[2] = {{wxACCEL_NORMAL, WXK_F2, idRename}, {wxACCEL_RAW_CTRL, 'G', idGUIControl}};
    list_->SetAcceleratorTable(wxAcceleratorTable(2, keys));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { add(); }, idAdd);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { remove(); }, idRemove);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { moveUp(); }, idUp);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { moveDown(); }, idDown);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        const long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        if (row < 0)
            return;
        RenameDialog dialog(this, entries_[static_cast<size_t>(row)].name);
        if (dialog.ShowModal() == wxID_OK)
            renameSelected(dialog.getValue());
    }, idRename);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        const long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        if (row < 0)
            return;
        std::vector<std::string> labels;
        for (const auto& [kind, label] : offeredKinds)
            labels.push_back(tr(label));
        SingleChoiceDialog dialog(this, tr("GUI Control Selection"),
                                  tr("Select GUI Control for ") + entries_[static_cast<size_t>(row)].name, labels);
        const int chosen = dialog.ShowModal() == wxID_OK ? dialog.getSelectedIndex() : -1;
        // The index is a position in offeredKinds, not a kind code: index 4 stands for kind 6,
        // Button, and index 12 for kind 4, Text Box. A cancelled dialog gives -1 and changes
        // nothing.
        if (chosen >= 0 && chosen < static_cast<int>(std::size(offeredKinds)))
            setKindOfSelected(offeredKinds[chosen].first);
    }, idGUIControl);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        // The dialog closes with OK even if the group has gone; the caller can tell from
        // groupWentAway().
        applyToGroup();
        EndModal(dialogOK);
    }, dialogOK);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { EndModal(dialogCancel); }, dialogCancel);
    list_->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) {
        // Up and Down follow the first selected row. With three rows, row 0 allows only Down, row
        // 1 both and row 2 only Up.
        const long r = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        buttons_[idUp]->Enable(r > 0);
        buttons_[idDown]->Enable(r >= 0 && r < list_->GetItemCount() - 1);
        for (int id : {int(idRename), int(idRemove), int(idGUIControl)})
            buttons_[id]->Enable(true);
    });
    list_->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) {
        for (int id : {int(idUp), int(idDown), int(idRename), int(idGUIControl), int(idRemove)})
            buttons_[id]->Enable(false);
    });
    list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { remove(); });
    list_->Bind(wxEVT_LIST_KEY_DOWN, [this](wxListEvent& e) {
        if (!onKey(e.GetKeyCode(), false, false))
            e.Skip();
    });
    tree_->Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent&) { selectionChanged(); });
    tree_->Bind(wxEVT_TREE_ITEM_ACTIVATED, [this](wxTreeEvent&) { add(); });
    tree_->Bind(wxEVT_TREE_KEY_DOWN, [this](wxTreeEvent& e) {
        if (!onKey(e.GetKeyCode(), e.GetKeyEvent().ShiftDown(), true))
            e.Skip();
    });
}

TButton* GroupParametersDialog::button(int id) const
{
    auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

// Searches the map by value. A parameter that is not in the tree, for example one already
// exported, gives an invalid item id.
wxTreeItemId GroupParametersDialog::itemOf(Parameter* p) const
{
    for (const auto& [item, q] : parameterItems_)
        if (q == p)
            return wxTreeItemId(item);
    return {};
}

// Writes entries_[row] into the list, adding a row when the number is past the end and overwriting
// otherwise. The entry must exist already, and callers pass either an existing row or the item
// count.
void GroupParametersDialog::showRow(long row)
{
    const VirtualParamEntry& e = entries_[static_cast<size_t>(row)];
    if (row >= list_->GetItemCount())
        list_->InsertItem(row, wxEmptyString);
    list_->SetItem(row, 0, utf8(moduleName(e.source)));
    list_->SetItem(row, 1, utf8(e.name));
    list_->SetItem(row, 2, utf8(guiKindLabel(e.guiKind)));
    list_->SetItem(row, 3, utf8(e.source ? e.source->getName() : std::string()));
}

void GroupParametersDialog::selectionChanged()
{
    wxArrayTreeItemIds selected;
    tree_->GetSelections(selected);
    for (size_t i = 0; i < selected.size(); ++i)
        buttons_[idAdd]->Enable(parameterItems_.count(selected[i]) != 0);
}

void GroupParametersDialog::add()
{
    wxArrayTreeItemIds selected;
    tree_->GetSelections(selected);
    // The selection is copied before anything is deleted, since deleting items changes the tree's
    // selection.
    std::vector<wxTreeItemId> items;
    for (size_t i = 0; i < selected.size(); ++i)
        items.push_back(selected[i]);
    for (const wxTreeItemId& item : items) {
        parameterItems_.erase(item.GetID());
        auto* data = dynamic_cast<ParamItemData*>(tree_->GetItemData(item));
        if (!data)
            continue;
        Parameter* p = data->parameter;
        std::string name = p->getName();
        if (ParameterSource* owner = p->getOwner()) {
            std::vector<Parameter*> all;
            owner->getParameters(all);
            // A module with exactly one parameter whose id is 0 or more lends it the module's own
            // name, as happens for every module after s is pressed. Negative ids do not count: ids
            // -2, -1 and 0 give an ownCount of 1.
            const auto ownCount = std::count_if(all.begin(), all.end(), [](Parameter* q) { return q->getId() >= 0; });
            if (ownCount == 1 || sourceNamesByDefault_)
                name = owner->getName();
        }
        // One more than the highest id in use, so it can't collide: ids 0, 1 and 4 give 5, and an
        // empty list gives 0. Gaps are not filled.
        int id = 0;
        for (const VirtualParamEntry& e : entries_)
            id = std::max(id, e.id + 1);
        entries_.push_back({group_, id, p, name, p->getGUIKind()});
        showRow(list_->GetItemCount());
        tree_->Delete(item);
    }
    structureChanged_ = true;
    propertiesChanged_ = false;
}

// Takes the selected rows out of the list and puts their parameters back into the tree. Each pass
// searches for the first selected row from the top again, because deleting a row shifts the
// numbers of those below.
void GroupParametersDialog::remove()
{
    for (long row; (row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) >= 0;) {
        list_->DeleteItem(row);
        if (row >= static_cast<long>(entries_.size())) {
            LOG_E << "VirtualParametersDialog::remove - invalid ID!";
            return;
        }
        const VirtualParamEntry e = entries_[static_cast<size_t>(row)];
        entries_.erase(entries_.begin() + row);
        // An entry without a source, or whose owner has no item in the tree, leaves the list
        // without coming back to the tree.
        auto module = e.source ? moduleItems_.find(e.source->getOwner()) : moduleItems_.end();
        if (module != moduleItems_.end()) {
            wxTreeItemId previous;
            bool placed = false;
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = tree_->GetFirstChild(module->second, cookie); c.IsOk();
                 c = tree_->GetNextChild(module->second, cookie)) {
                auto* d = dynamic_cast<ParamItemData*>(tree_->GetItemData(c));
                // The new item goes before the first sibling with a higher id. With 1, 2 and 5 in
                // the tree, 3 stops at 5 while previous is the item of 2, so it lands between
                // them; 0 stops at 1 with no previous and is inserted at position 0.
                if (d && d->parameter->getId() > e.source->getId()) {
                    const wxTreeItemId item =
                        previous.IsOk()
                            ? tree_->InsertItem(module->second, previous, utf8(e.source->getName()), -1, -1,
                                                new ParamItemData(e.source))
                            : tree_->InsertItem(module->second, 0, utf8(e.source->getName()), -1, -1,
                                                new ParamItemData(e.source));
                    parameterItems_[item.GetID()] = e.source;
                    placed = true;
                    break;
                }
                previous = c;
            }
            if (!placed) {
                const wxTreeItemId item =
                    tree_->AppendItem(module->second, utf8(e.source->getName()), -1, -1, new ParamItemData(e.source));
                parameterItems_[item.GetID()] = e.source;
            }
        }
        structureChanged_ = true;
        propertiesChanged_ = false;
    }
}

// Acts on the first selected row and leaves just that entry selected at its new place, so it can
// be repeated. Row 0, or no selection, changes nothing.
void GroupParametersDialog::moveUp()
{
    const long i = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (i <= 0)
        return;
    for (long r = 0; r < list_->GetItemCount(); ++r)
        if (r != i)
            list_->SetItemState(r, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    std::swap(entries_[static_cast<size_t>(i)], entries_[static_cast<size_t>(i - 1)]);
    // Swapping the ids back keeps each id at its row while the contents move: A with id 0 above B
    // with id 1 becomes B with id 0 above A with id 1.
    std::swap(entries_[static_cast<size_t>(i)].id, entries_[static_cast<size_t>(i - 1)].id);
    showRow(i);
    showRow(i - 1);
    // Deselect before select: the deselect handler disables the row buttons, and the select
    // handler then enables them for the new position. The other way round they would end up
    // disabled.
    list_->SetItemState(i, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    list_->SetItemState(i - 1, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    structureChanged_ = true;
    propertiesChanged_ = false;
}

// Mirror of moveUp(): the last row has nothing below it to swap with and stays. Ids again stay
// with their rows.
void GroupParametersDialog::moveDown()
{
    const long i = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (i < 0 || i >= list_->GetItemCount() - 1)
        return;
    for (long r = 0; r < list_->GetItemCount(); ++r)
        if (r != i)
            list_->SetItemState(r, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    std::swap(entries_[static_cast<size_t>(i)], entries_[static_cast<size_t>(i + 1)]);
    std::swap(entries_[static_cast<size_t>(i)].id, entries_[static_cast<size_t>(i + 1)].id);
    showRow(i);
    showRow(i + 1);
    list_->SetItemState(i, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    list_->SetItemState(i + 1, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    structureChanged_ = true;
    propertiesChanged_ = false;
}

void GroupParametersDialog::renameSelected(const std::string& name)
{
    bool any = false;
    for (long r = -1; (r = list_->GetNextItem(r, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) >= 0;) {
        entries_[static_cast<size_t>(r)].name = name;
        list_->SetItem(r, 1, utf8(name));
        any = true;
    }
    if (any && !structureChanged_)
        propertiesChanged_ = true;
}

void GroupParametersDialog::setKindOfSelected(int kind)
{
    bool any = false;
    for (long r = -1; (r = list_->GetNextItem(r, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) >= 0;) {
        entries_[static_cast<size_t>(r)].guiKind = kind;
        list_->SetItem(r, 2, utf8(guiKindLabel(kind)));
        any = true;
    }
    if (any)
        propertiesChanged_ = true;
}

// Affects only later calls of add(); names already in the list stay as they are.
void GroupParametersDialog::setSourceNamesByDefault(bool on)
{
    sourceNamesByDefault_ = on;
    hint_->SetLabel(on ? trw("Defaults to source names, press p for parameter names")
                       : trw("Defaults to parameter names, press s for source names"));
}

// Returns true when the key is used up. P and S return false although they act, so the control
// still gets the letter for its own handling.
bool GroupParametersDialog::onKey(int keyCode, bool shift, bool inTree)
{
    if (keyCode == 'P' || keyCode == 'p') {
        setSourceNamesByDefault(false);
        return false;
    }
    if (keyCode == 'S' || keyCode == 's') {
        setSourceNamesByDefault(true);
        return false;
    }
    // Shift+Home in the tree folds everything back to the list of modules. The root is expanded
    // again because CollapseAllChildren closes it too.
    if (inTree && shift && keyCode == WXK_HOME) {
        const wxTreeItemId root = tree_->GetRootItem();
        tree_->UnselectAll();
        tree_->SelectItem(root);
        tree_->CollapseAllChildren(root);
        tree_->Expand(root);
        return true;
    }
    return false;
}

bool GroupParametersDialog::applyToGroup()
{
    // The group may have been deleted while the dialog was open, so asked_ has to be consulted
    // before group_ is dereferenced.
    if (!asked_.first()) {
        groupWentAway_ = true;
        LOG_I << "exported group parameters: " << goneWhileAskingText();
        return false;
    }
    applyVirtualParameterEntries(*group_, entries_, columns_->GetSelection() + 1, propertiesChanged_, GetParent());
    return true;
}

GroupParametersDialog::~GroupParametersDialog()
{
    // The controls' last events must find this window whole.
    DestroyChildren();
}

}  // namespace taviro::gui
