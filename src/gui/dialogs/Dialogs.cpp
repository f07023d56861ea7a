#include "gui/dialogs/Dialogs.h"

#include "settings/ConfigStore.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "core/ParameterPool.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "gui/DialogStacking.h"
#include "gui/GuiInterfaces.h"
#include "gui/HostServices.h"
#include "gui/controls/Controls.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace taviro {
namespace {

ModalHook modalHook = nullptr;

wxString wx(const std::string& s) { return wxString::FromUTF8(s); }
wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }
wxFont small() { return wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Smaller(); }

wxSizer* buttonRow(wxWindow* parent, wxButton*& ok)
{
    ok = new wxButton(parent, dialogOK, trw("OK"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    auto* cancel = new wxButton(parent, dialogCancel, trw("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "button");
    ok->SetDefault();
    ok->SetFont(small());
    cancel->SetFont(small());
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(cancel, 0, wxLEFT | wxRIGHT, 6);
    row->Add(ok, 0, wxLEFT | wxRIGHT, 6);
    return row;
}

wxChoice* ccTypeChoice(wxWindow* parent, Choice*& out)
{
    out = new Choice(parent, wxID_ANY);
    for (const std::string& n : ccTypeNames())
        out->Append(trw(n.c_str()));
    return out;
}

int storedCCType(const std::string& device)
{
    int v = 0;
    readConfigInt(ccTypeKey(device), v);
    return v;
}

}  // namespace

void setModalHookForTests(ModalHook hook) { modalHook = hook; }

bool hasModalHookForTests() { return modalHook != nullptr; }

const std::vector<std::string>& ccTypeNames()
{
    static const std::vector<std::string> names = {"Absolute (7 bit)", "Relative (2nd complement)",
                                                   "Relative (binary offset)", "Relative (MSB)",
                                                   "Absolute (14 bit)"};
    return names;
}

std::string ccTypeKey(const std::string& deviceName) { return "MIDICCSources." + deviceName + ".DefaultCCType"; }

// Without a parent of its own, over the window it was asked from.
ModalDialog::ModalDialog(wxWindow* parent, const std::string& title, long style, bool largeInitialSize)
    : wxDialog(parent ? parent : gui::askingWindow(), wxID_ANY, wx(title), wxDefaultPosition, largeInitialSize ? wxSize(500, 500) : wxDefaultSize,
               style, "dialog")
{
    Bind(wxEVT_CHAR_HOOK, &ModalDialog::onCharHook, this);
    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& e) {
        e.Skip();
        if (modalHook)
            CallAfter([this] {
                if (modalHook && IsModal())
                    modalHook(this);
            });
    });
}

void ModalDialog::onCharHook(wxKeyEvent& e)
{
    const int key = e.GetKeyCode();
    auto press = [&](int id) {
        wxWindow* w = FindWindow(id);
        if (auto* b = dynamic_cast<TButton*>(w)) {
            wxCommandEvent click(wxEVT_MENU, id);
            click.SetEventObject(b);
            b->ProcessWindowEvent(click);
            return true;
        }
        if (auto* b = dynamic_cast<wxButton*>(w); b && id == dialogOK) {
            wxCommandEvent click(wxEVT_BUTTON, id);
            click.SetEventObject(b);
            b->ProcessWindowEvent(click);
            return true;
        }
        return false;
    };
    if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
        if (press(dialogOK))
            return;
    } else if (key == WXK_ESCAPE || (key == '.' && e.CmdDown())) {
        if (press(dialogCancel))
            return;
    }
    e.Skip();
}

void ModalDialog::DoCentre(int direction)
{
    const wxRect on = (direction & wxCENTRE_ON_SCREEN) ? wxRect() : gui::screenRectInHost(GetParent());
    if (on.IsEmpty()) {
        wxDialog::DoCentre(direction);
        return;
    }
    const int index = wxDisplay::GetFromPoint(wxPoint(on.x + on.width / 2, on.y + on.height / 2));
    const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
    const wxSize size = GetSize();
    wxPoint at = GetPosition();
    if (direction & wxHORIZONTAL)
        at.x = on.x + (on.width - size.x) / 2;
    if (direction & wxVERTICAL)
        at.y = on.y + (on.height - size.y) / 2;
    // Whole on the display where it fits, as the toolkit's own centring.
    at.x = std::max(area.x, std::min(at.x, area.GetRight() + 1 - size.x));
    at.y = std::max(area.y, std::min(at.y, area.GetBottom() + 1 - size.y));
    Move(at);
}

void ModalDialog::centreBelowMenuBar()
{
    Centre(wxBOTH);
    const wxPoint p = GetPosition();
    if (p.y < 50)
        Move(p.x, 50);
}

TextEntryDialog::TextEntryDialog(wxWindow* parent, const std::string& message, const std::string& caption,
                                 const std::string& initial)
    : ModalDialog(parent, caption, wxDEFAULT_DIALOG_STYLE), value_(initial)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    wxSizer* text = CreateTextSizer(wx(message));
    top->Add(text, 0, wxALL, 10);
    field_ = new wxTextCtrl(this, 666, wx(initial), wxDefaultPosition, wxSize(300, -1), wxTE_PROCESS_ENTER,
                            wxDefaultValidator, "text");
    field_->SetFont(small());
    top->Add(field_, 1, wxEXPAND | wxLEFT | wxRIGHT, 15);
    wxButton* ok = nullptr;
    top->Add(buttonRow(this, ok), 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
    SetAutoLayout(true);
    SetSizer(top);
    top->SetSizeHints(this);
    SetMinSize(GetSize());
    Centre(wxBOTH);
    field_->SelectAll();
    field_->SetFocus();
    Bind(wxEVT_BUTTON, &TextEntryDialog::onOK, this, dialogOK);
    field_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent& e) {
        wxCommandEvent click(wxEVT_BUTTON, dialogOK);
        click.SetEventObject(FindWindow(dialogOK));
        ProcessWindowEvent(click);
        (void)e;
    });
}

void TextEntryDialog::onOK(wxCommandEvent&)
{
    value_ = field_->GetValue().utf8_string();
    EndModal(dialogOK);
}

MultipleTextEntryDialog::MultipleTextEntryDialog(wxWindow* parent, const std::string& title,
                                                 const std::vector<std::string>& labels,
                                                 const std::vector<std::string>& values)
    : ModalDialog(parent, title, wxDEFAULT_DIALOG_STYLE), values_(values)
{
    values_.resize(labels.size());
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->AddSpacer(5);
    auto* grid = new wxFlexGridSizer(2, 10, 10);
    for (size_t i = 0; i < labels.size(); ++i) {
        grid->Add(CreateTextSizer(wx(labels[i])), 1, wxALL, 5);
        auto* field = new wxTextCtrl(this, 666 + static_cast<int>(i), wx(values_[i]), wxDefaultPosition,
                                     wxSize(75, -1), wxTE_PROCESS_ENTER, wxDefaultValidator, "text");
        field->SetFont(small());
        fields_.push_back(field);
        grid->Add(field, 1, wxEXPAND | wxLEFT | wxRIGHT, 5);
    }
    top->Add(grid, 0);
    wxButton* ok = nullptr;
    top->Add(buttonRow(this, ok), 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
    SetAutoLayout(true);
    SetSizer(top);
    top->SetSizeHints(this);
    SetMinSize(GetSize());
    Centre(wxBOTH);
    if (!fields_.empty()) {
        fields_.front()->SelectAll();
        fields_.front()->SetFocus();
    }
    Bind(wxEVT_BUTTON, &MultipleTextEntryDialog::onOK, this, dialogOK);
}

void MultipleTextEntryDialog::setSelectedField(size_t row)
{
    if (row < fields_.size())
        selected_ = static_cast<int>(row);
}

bool MultipleTextEntryDialog::TransferDataToWindow()
{
    if (selected_ >= 0) {
        fields_[selected_]->SetFocus();
        fields_[selected_]->SelectAll();
    }
    return true;
}

void MultipleTextEntryDialog::onOK(wxCommandEvent&)
{
    for (size_t i = 0; i < fields_.size(); ++i)
        values_[i] = fields_[i]->GetValue().utf8_string();
    EndModal(dialogOK);
}

bool SelectedTextEntryDialog::TransferDataToWindow()
{
    field_->SelectAll();
    return true;
}

SelectedDoubleEntryDialog::SelectedDoubleEntryDialog(const std::string& message, const std::string& caption,
                                                     double initial)
    : SelectedTextEntryDialog(nullptr, message, caption, ""), number_(initial)
{
    std::string text;
    doubleToString(text, false, initial);
    field_->ChangeValue(wx(text));
    // Bound after the base's, so it runs first and takes the click.
    Bind(wxEVT_BUTTON, &SelectedDoubleEntryDialog::onNumberOK, this, dialogOK);
}

void SelectedDoubleEntryDialog::onNumberOK(wxCommandEvent&)
{
    double v = 0.0;
    if (TStringToDouble(field_->GetValue().utf8_string(), v))
        number_ = v;
    EndModal(dialogOK);
}

SelectedIntegerEntryDialog::SelectedIntegerEntryDialog(const std::string& message, const std::string& caption)
    : SelectedTextEntryDialog(nullptr, message, caption, "16")
{
    Bind(wxEVT_BUTTON, &SelectedIntegerEntryDialog::onNumberOK, this, dialogOK);
}

void SelectedIntegerEntryDialog::onNumberOK(wxCommandEvent&)
{
    const std::string text = field_->GetValue().utf8_string();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() && errno != ERANGE && *end == '\0' && v >= INT32_MIN && v <= INT32_MAX)
        number_ = static_cast<int>(v);
    EndModal(dialogOK);
}

RenameDialog::RenameDialog(wxWindow* parent, const std::string& currentName)
    : TextEntryDialog(parent, tr("New name :"), tr("Rename"), currentName)
{
}

bool RenameDialog::TransferDataToWindow()
{
    field_->SelectAll();
    return true;
}

SingleChoiceDialog::SingleChoiceDialog(wxWindow* parent, const std::string& caption, const std::string& message,
                                       const std::vector<std::string>& choices)
    : ModalDialog(parent, caption)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    wxSizer* text = CreateTextSizer(wx(message));
    top->Add(text, 0, wxALL, 10);
    wxArrayString items;
    for (const std::string& c : choices)
        items.Add(wx(c));
    list_ = new wxListBox(this, 6666, wxDefaultPosition, wxSize(200, 300), items, wxLB_SINGLE, wxDefaultValidator,
                          "listBox");
    list_->SetFont(small());
    if (!choices.empty())
        list_->SetSelection(0);
    top->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT, 15);
    top->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 0,
             wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    wxButton* ok = nullptr;
    top->Add(buttonRow(this, ok), 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
    SetSizerAndFit(top);
    SetMinSize(GetSize());
    centreBelowMenuBar();
    list_->SetFocus();
    Bind(wxEVT_BUTTON, &SingleChoiceDialog::onAccept, this, dialogOK);
    Bind(wxEVT_LISTBOX_DCLICK, &SingleChoiceDialog::onAccept, this, 6666);
}

void SingleChoiceDialog::onAccept(wxCommandEvent&)
{
    selected_ = list_->GetSelection();
    EndModal(dialogOK);
}

SingleCCChoiceDialog::SingleCCChoiceDialog(wxWindow* parent, const std::vector<std::string>& deviceNames)
    : SingleChoiceDialog(parent, tr("Select MIDI device"), tr("Learn parameters from which MIDI device?"),
                         deviceNames)
{
}

SingleCCSourceChoiceDialog::SingleCCSourceChoiceDialog(wxWindow* parent, const std::vector<std::string>& deviceNames)
    : ModalDialog(parent, tr("Select MIDI device"), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
{
    auto* top = new wxFlexGridSizer(1, 0, 0);
    top->AddGrowableCol(0);
    top->AddGrowableRow(1);
    top->Add(CreateTextSizer(trw("Learn parameters from which MIDI device?")), 0, wxALL, 10);
    wxArrayString items;
    for (const std::string& c : deviceNames)
        items.Add(wx(c));
    list_ = new wxListBox(this, 6666, wxDefaultPosition, wxSize(200, 100), items, wxLB_SINGLE, wxDefaultValidator,
                          "listBox");
    list_->SetFont(small());
    top->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT, 15);
    top->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
    auto* row = new wxFlexGridSizer(2, 5, 5);
    row->Add(new StaticText(this, wxID_ANY, trw("CC Type")), 1, wxALL, 5);
    row->Add(ccTypeChoice(this, types_), 0, wxALL, 5);
    top->Add(row, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    top->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
    wxButton* ok = nullptr;
    top->Add(buttonRow(this, ok), 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
    if (!deviceNames.empty()) {
        list_->SetSelection(0);
        types_->SetSelection(storedCCType(deviceNames.front()));
    }
    SetSizerAndFit(top);
    SetMinSize(GetSize());
    centreBelowMenuBar();
    list_->SetFocus();
    Bind(wxEVT_BUTTON, &SingleCCSourceChoiceDialog::onAccept, this, dialogOK);
    Bind(wxEVT_LISTBOX_DCLICK, &SingleCCSourceChoiceDialog::onAccept, this, 6666);
    Bind(wxEVT_LISTBOX, &SingleCCSourceChoiceDialog::onSelect, this, 6666);
}

void SingleCCSourceChoiceDialog::onSelect(wxCommandEvent&)
{
    const int i = list_->GetSelection();
    if (i != wxNOT_FOUND)
        types_->SetSelection(storedCCType(list_->GetString(i).utf8_string()));
}

void SingleCCSourceChoiceDialog::onAccept(wxCommandEvent&)
{
    selected_ = list_->GetSelection();
    ccType_ = types_->GetSelection();
    if (selected_ != wxNOT_FOUND)
        writeConfigInt(ccTypeKey(list_->GetString(selected_).utf8_string()), ccType_);
    EndModal(dialogOK);
}

CCTypeChoiceDialog::CCTypeChoiceDialog(wxWindow* parent, const std::string& deviceName)
    : ModalDialog(parent, tr("Select CCType")), device_(deviceName)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxFlexGridSizer(2, 5, 5);
    row->Add(new StaticText(this, wxID_ANY, trw("CC Type")), 1, wxALL, 5);
    row->Add(ccTypeChoice(this, types_), 0, wxALL, 5);
    types_->SetSelection(storedCCType(deviceName));
    top->Add(row, 0, wxALL, 5);
    top->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
    wxButton* ok = nullptr;
    top->Add(buttonRow(this, ok), 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
    SetSizerAndFit(top);
    centreBelowMenuBar();
    Bind(wxEVT_BUTTON, &CCTypeChoiceDialog::onAccept, this, dialogOK);
}

void CCTypeChoiceDialog::onAccept(wxCommandEvent&)
{
    ccType_ = types_->GetSelection();
    writeConfigInt(ccTypeKey(device_), ccType_);
    EndModal(dialogOK);
}

// ---- locked parameters ----

namespace {
enum LockId : int { listId = 10000, treeId = 10001, addId = 10002, addAllId = 10003, removeId = 10004,
                    removeAllId = 10005 };

bool takesPart(Parameter* p)
{
    return p && p->getId() >= 0 && p->getGUIKind() != ParameterGUIKind::mediaPoolShortcut &&
           p->getType() != ParameterType::text;
}
}  // namespace

LockedParametersDialog::LockedParametersDialog(wxWindow* parent, Modlet* module)
    : ModalDialog(parent, tr("Locked Parameters")), module_(module)
{
    auto* top = new wxFlexGridSizer(1, 5, 5);
    top->AddGrowableRow(0);
    top->AddGrowableCol(0);
    auto* middle = new wxFlexGridSizer(4, 5, 5);
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
                              "panel");
    applySkinBackground(panel);
    tree_ = new wxTreeCtrl(panel, treeId, wxDefaultPosition, wxSize(250, 200),
                           wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_MULTIPLE | wxTR_FULL_ROW_HIGHLIGHT,
                           wxDefaultValidator, "treeCtrl");
    tree_->SetIndent(10);
    tree_->SetSpacing(10);
    tree_->SetFont(small());
    middle->Add(tree_, 0, wxEXPAND | wxALL, 5);
    add_ = new TButton(panel, addId, trw("Add"));
    addAll_ = new TButton(panel, addAllId, trw("Add All"));
    remove_ = new TButton(panel, removeId, trw("Remove"));
    removeAll_ = new TButton(panel, removeAllId, trw("Remove All"));
    add_->Enable(false);
    remove_->Enable(false);
    auto* column = new wxBoxSizer(wxVERTICAL);
    for (TButton* b : {add_, addAll_, remove_, removeAll_})
        column->Add(b, 0, wxALL, 5);
    middle->Add(column, 0, wxALIGN_CENTER_VERTICAL);
    list_ = new wxListCtrl(panel, listId, wxDefaultPosition, wxSize(200, 200), wxLC_REPORT, wxDefaultValidator,
                           "listCtrl");
    list_->SetFont(small());
    list_->InsertColumn(0, trw("Locked Parameters"), wxLIST_FORMAT_LEFT, 190);
    middle->Add(list_, 0, wxEXPAND | wxALL, 5);
    top->Add(middle, 0, wxEXPAND | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new TButton(panel, dialogCancel, trw("Cancel")), 0, wxALL | wxALIGN_RIGHT | wxALIGN_BOTTOM, 5);
    buttons->Add(new TButton(panel, dialogOK, trw("OK")), 0, wxALL | wxALIGN_RIGHT | wxALIGN_BOTTOM, 5);
    top->Add(buttons, 1, wxALIGN_CENTER | wxALL, 5);
    panel->SetSizer(top);
    top->Fit(panel);
    panel->SetMinSize(panel->GetSize());
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(panel, 1, wxEXPAND);
    SetSizerAndFit(outer);
    SetMinSize(GetSize());

    const wxTreeItemId root = tree_->AddRoot(wx(module ? module->getDisplayName() : std::string()));
    std::vector<Parameter*> all;
    if (module)
        module->getParameters(all);
    std::sort(all.begin(), all.end(), [](Parameter* a, Parameter* b) { return a->getId() < b->getId(); });
    for (Parameter* p : all) {
        if (!takesPart(p))
            continue;
        if (p->isLockedForRandom()) {
            const long row = list_->InsertItem(list_->GetItemCount(), wx(p->getName()));
            list_->SetItemData(row, nextKey_);
            rows_.emplace_back(nextKey_++, p);
            lock_.push_back(p);
        } else {
            treeItems_.emplace_back(tree_->AppendItem(root, wx(p->getName())).GetID(), p);
        }
    }
    tree_->Expand(root);
    addAll_->Enable(tree_->GetChildrenCount(root, false) > 0);
    removeAll_->Enable(list_->GetItemCount() > 0);
    centreBelowMenuBar();

    Bind(wxEVT_MENU, &LockedParametersDialog::onCommand, this);
    tree_->Bind(wxEVT_TREE_SEL_CHANGED, &LockedParametersDialog::onTreeSelection, this);
    tree_->Bind(wxEVT_TREE_ITEM_ACTIVATED, [this](wxTreeEvent&) { addSelected(); });
    list_->Bind(wxEVT_LIST_ITEM_SELECTED, &LockedParametersDialog::onListSelection, this);
    list_->Bind(wxEVT_LIST_ITEM_DESELECTED, &LockedParametersDialog::onListSelection, this);
    list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { removeSelected(); });
}

void LockedParametersDialog::onCommand(wxCommandEvent& e)
{
    switch (e.GetId()) {
    case dialogOK:
        for (Parameter* p : unlock_)
            p->setLockedForRandom(false);
        for (Parameter* p : lock_)
            p->setLockedForRandom(true);
        EndModal(dialogOK);
        break;
    case dialogCancel:
        EndModal(dialogCancel);
        break;
    case addId:
        addSelected();
        break;
    case addAllId:
        addAll();
        break;
    case removeId:
        removeSelected();
        break;
    case removeAllId:
        removeAll();
        break;
    default:
        e.Skip();
    }
}

void LockedParametersDialog::moveToList(Parameter* p)
{
    const long row = list_->InsertItem(list_->GetItemCount(), wx(p->getName()));
    list_->SetItemData(row, nextKey_);
    rows_.emplace_back(nextKey_++, p);
    lock_.push_back(p);
}

void LockedParametersDialog::addSelected()
{
    wxArrayTreeItemIds selected;
    tree_->GetSelections(selected);
    // In the tree's order: walk the children and take the selected ones.
    const wxTreeItemId root = tree_->GetRootItem();
    std::vector<wxTreeItemId> take;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree_->GetFirstChild(root, cookie); c.IsOk(); c = tree_->GetNextChild(root, cookie))
        if (tree_->IsSelected(c))
            take.push_back(c);
    for (const wxTreeItemId& item : take) {
        auto it = std::find_if(treeItems_.begin(), treeItems_.end(), [&](auto& t) { return t.first == item.GetID(); });
        if (it == treeItems_.end())
            continue;
        Parameter* p = it->second;
        treeItems_.erase(it);
        tree_->Delete(item);
        moveToList(p);
    }
    updateButtons();
}

void LockedParametersDialog::addAll()
{
    const wxTreeItemId root = tree_->GetRootItem();
    for (;;) {
        wxTreeItemIdValue cookie;
        const wxTreeItemId c = tree_->GetFirstChild(root, cookie);
        if (!c.IsOk())
            break;
        auto it = std::find_if(treeItems_.begin(), treeItems_.end(), [&](auto& t) { return t.first == c.GetID(); });
        if (it == treeItems_.end())
            break;
        Parameter* p = it->second;
        treeItems_.erase(it);
        tree_->Delete(c);
        moveToList(p);
    }
    removeAll_->Enable(true);
    addAll_->Enable(false);
    add_->Enable(false);
}

void LockedParametersDialog::insertInTree(Parameter* p)
{
    const wxTreeItemId root = tree_->GetRootItem();
    size_t before = 0;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree_->GetFirstChild(root, cookie); c.IsOk(); c = tree_->GetNextChild(root, cookie)) {
        auto it = std::find_if(treeItems_.begin(), treeItems_.end(), [&](auto& t) { return t.first == c.GetID(); });
        if (it != treeItems_.end() && it->second->getId() > p->getId())
            break;
        ++before;
    }
    treeItems_.emplace_back(tree_->InsertItem(root, before, wx(p->getName())).GetID(), p);
}

void LockedParametersDialog::returnToTree(long row)
{
    const long key = static_cast<long>(list_->GetItemData(row));
    auto it = std::find_if(rows_.begin(), rows_.end(), [&](auto& r) { return r.first == key; });
    if (it != rows_.end()) {
        Parameter* p = it->second;
        rows_.erase(it);
        auto locked = std::find(lock_.begin(), lock_.end(), p);
        if (locked != lock_.end()) {
            unlock_.push_back(p);
            lock_.erase(locked);
            if (Parameter* fresh = module_ ? module_->getParameter(p->getId()) : nullptr)
                insertInTree(fresh);
        }
    }
    list_->DeleteItem(row);
}

void LockedParametersDialog::removeSelected()
{
    for (long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        returnToTree(row);
    updateButtons();
}

void LockedParametersDialog::removeAll()
{
    while (list_->GetItemCount() > 0)
        returnToTree(0);
    remove_->Enable(false);
    removeAll_->Enable(false);
    addAll_->Enable(true);
}

void LockedParametersDialog::updateButtons()
{
    removeAll_->Enable(list_->GetItemCount() > 0);
    addAll_->Enable(tree_->GetChildrenCount(tree_->GetRootItem(), false) > 0);
}

void LockedParametersDialog::onTreeSelection(wxTreeEvent&)
{
    wxArrayTreeItemIds selected;
    if (tree_->GetSelections(selected) == 0)
        return;
    bool any = false;
    for (const wxTreeItemId i : selected)
        any = any || i != tree_->GetRootItem();
    add_->Enable(any);
}

void LockedParametersDialog::onListSelection(wxListEvent&)
{
    remove_->Enable(list_->GetSelectedItemCount() > 0);
}

ProgressListenerDialog::ProgressListenerDialog(const std::string& title, const std::string& message, int maximum,
                                               int style)
    : wxGenericProgressDialog(wx(title), wx(message), maximum, gui::askingWindow(),
                              style | wxPD_CAN_ABORT | wxPD_AUTO_HIDE)
{
}

double changeParameterValue(ControlListener* listener, int windowId)
{
    Parameter* p = listener ? listener->getParameter(windowId) : nullptr;
    if (!p || !p->getOwner())
        return nothingToShow;
    const bool decibels = p->getCurve() == ParameterCurve::cubedDecibel || p->getCurve() == ParameterCurve::decibelWarped;
    double value = 0.0;
    p->getValue(value);
    const double shown = decibels ? (value > 0.0 ? 20.0 * std::log10(value) : -99999.0) : value;
    SelectedDoubleEntryDialog d(p->getName(), tr("Change value"), shown);
    if (d.ShowModal() != dialogOK || d.getDoubleValue() == shown)
        return nothingToShow;
    const double entered = decibels ? std::pow(10.0, d.getDoubleValue() * 0.05) : d.getDoubleValue();
    if (entered < p->getUserMin() || entered > p->getUserMax())
        return nothingToShow;
    p->getOwner()->setParameter(p, entered);
    p->getOwner()->fireParameterUpdate(p, true);
    return p->valueToNormalized();
}

std::string linkText(const ParameterLinkPair& link)
{
    auto side = [](Parameter* p) {
        if (!p)
            return std::string();
        std::string owner;
        if (Modlet* m = p->getOwnerModule())
            owner = m->getDisplayName();
        else if (p->getOwner())
            owner = p->getOwner()->getSourceName();
        return owner + "." + p->getName();
    };
    return side(link.source) + "->" + side(link.target);
}

ParameterLinksManagementDialog::ParameterLinksManagementDialog(const std::vector<ParameterLinkPair>& links)
    : ModalDialog(nullptr, tr("Parameter links"), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER),
      links_(links)
{
    auto* grid = new wxFlexGridSizer(1, 0, 0);
    grid->AddGrowableRow(1);
    grid->AddGrowableCol(0);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, trw("Parameter Links"));
    box->GetStaticBox()->SetFont(small());
    grid->Add(box, 0, wxALL | wxEXPAND, 10);
    list_ = new wxListCtrl(this, listId, wxDefaultPosition, wxSize(400, 100), wxLC_REPORT | wxLC_SINGLE_SEL,
                           wxDefaultValidator, "listCtrl");
    list_->SetFont(small());
    list_->InsertColumn(0, trw("Links"), wxLIST_FORMAT_LEFT, 400);
    grid->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT, 15);
    remove_ = new TButton(this, removeId, trw("Remove"));
    remove_->SetName("button");
    remove_->Enable(false);
    grid->Add(remove_, 0, wxALIGN_CENTER | wxALL, 5);
    grid->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 0,
              wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new TButton(this, dialogCancel, trw("Cancel")), 0, wxLEFT | wxRIGHT, 6);
    buttons->Add(new TButton(this, dialogOK, trw("OK")), 0, wxLEFT | wxRIGHT, 6);
    grid->Add(buttons, 0, wxALIGN_CENTER | wxALL, 10);
    for (size_t i = 0; i < links_.size(); ++i) {
        const long row = list_->InsertItem(static_cast<long>(i), wx(linkText(links_[i])));
        list_->SetItemData(row, static_cast<long>(i));
    }
    SetSizerAndFit(grid);
    SetMinSize(GetSize());
    centreBelowMenuBar();
    list_->SetFocus();
    Bind(wxEVT_MENU, &ParameterLinksManagementDialog::onCommand, this);
    Bind(wxEVT_LIST_ITEM_SELECTED, &ParameterLinksManagementDialog::onSelection, this, listId);
    Bind(wxEVT_LIST_ITEM_DESELECTED, &ParameterLinksManagementDialog::onSelection, this, listId);
}

void ParameterLinksManagementDialog::onSelection(wxListEvent&)
{
    remove_->Enable(list_->GetSelectedItemCount() > 0);
}

void ParameterLinksManagementDialog::removeSelected()
{
    const long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row == -1)
        return;
    // Rows keep the index they were filled with, so later rows still name
    // their own pair after earlier rows went.
    const size_t i = static_cast<size_t>(list_->GetItemData(row));
    if (i < links_.size())
        if (ParameterPool* pool = hostParameterPool())
            pool->unlinkParameters(links_[i].source, links_[i].target, nullptr);
    list_->DeleteItem(row);
    remove_->Enable(list_->GetSelectedItemCount() > 0);
}

void ParameterLinksManagementDialog::onCommand(wxCommandEvent& e)
{
    switch (e.GetId()) {
    case removeId:
        removeSelected();
        break;
    case dialogOK:
        EndModal(dialogOK);
        break;
    case dialogCancel:
        EndModal(dialogCancel);
        break;
    default:
        e.Skip();
    }
}

void manageParameterLinks(Parameter* parameter)
{
    ParameterPool* pool = hostParameterPool();
    if (!parameter || !pool)
        return;
    std::vector<ParameterLinkPair> links;
    pool->getLinks(parameter, links);
    if (links.empty())
        return;
    ParameterLinksManagementDialog d(links);
    d.ShowModal();
}

}  // namespace taviro
