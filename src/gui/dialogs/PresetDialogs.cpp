#include "gui/dialogs/PresetDialogs.h"

#include "core/Modlet.h"
#include "base/Translate.h"
#include "gui/GuiInterfaces.h"
#include "gui/LayoutHold.h"
#include "gui/controls/Controls.h"

#include <wx/dnd.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statline.h>

#include <cstdlib>
#include <sstream>
#include <vector>

namespace taviro {
namespace {

wxString wx(const std::string& s) { return wxString::FromUTF8(s); }
wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

wxListCtrl* makeList(wxWindow* parent, bool twoColumns)
{
    auto* list = new wxListCtrl(parent, 10000, wxDefaultPosition, wxSize(350, 300), wxLC_REPORT, wxDefaultValidator,
                                "listCtrl");
    list->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Smaller());
    list->InsertColumn(0, trw("Preset Name"), wxLIST_FORMAT_LEFT, 120);
    if (twoColumns)
        list->InsertColumn(1, trw("Read Only"), wxLIST_FORMAT_LEFT, 120);
    return list;
}

// The panel, the list beside its one button, a line, Cancel and OK.
void layOut(ModalDialog* dialog, wxListCtrl*& list, bool twoColumns, int buttonId, const char* buttonLabel)
{
    auto* panel = new wxPanel(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
                              "panel");
    applySkinBackground(panel);
    prepareControlParent(panel);
    auto* grid = new wxFlexGridSizer(1, 5, 5);
    grid->AddGrowableRow(0);
    grid->AddGrowableCol(0);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    list = makeList(panel, twoColumns);
    top->Add(list, 1, wxEXPAND);
    auto* side = new wxFlexGridSizer(1, 5, 5);
    side->Add(new TButton(panel, buttonId, trw(buttonLabel)), 0, wxALL, 5);
    top->Add(side, 0);
    grid->Add(top, 1, wxEXPAND);
    grid->Add(new wxStaticLine(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 0,
              wxEXPAND);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new TButton(panel, dialogCancel, trw("Cancel")), 0, wxALL | wxALIGN_RIGHT | wxALIGN_BOTTOM, 5);
    buttons->Add(new TButton(panel, dialogOK, trw("OK")), 0, wxALL | wxALIGN_RIGHT | wxALIGN_BOTTOM, 5);
    grid->Add(buttons, 0, wxALIGN_CENTER | wxALL, 5);
    panel->SetSizer(grid);
    grid->Fit(panel);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(panel, 1, wxEXPAND);
    dialog->SetSizerAndFit(outer);
}

class PresetsDialogDropTarget : public wxTextDropTarget {
public:
    explicit PresetsDialogDropTarget(PresetsDialog* dialog) : dialog_(dialog) {}
    // Inside the drag's loop, for no event: the change holds the layout.
    bool OnDropText(wxCoord x, wxCoord y, const wxString& text) override
    {
        const gui::LayoutHold hold(dialog_, true);
        dialog_->dropText(x, y, text.utf8_string());
        return true;
    }

private:
    PresetsDialog* dialog_;
};

std::vector<long> selectedRows(wxListCtrl* list)
{
    std::vector<long> rows;
    for (long r = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); r != -1;
         r = list->GetNextItem(r, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        rows.push_back(r);
    return rows;
}

}  // namespace

PresetsDialog::PresetsDialog(wxWindow* parent, Modlet* module)
    : ModalDialog(parent, tr("Presets"), wxDEFAULT_DIALOG_STYLE), module_(module)
{
    layOut(this, list_, true, toggleId, "Toggle Read-Only");
    list_->SetDropTarget(new PresetsDialogDropTarget(this));
    if (module_) {
        const std::vector<PresetRecord*>& presets = module_->getPresets();
        for (unsigned i = 0; i < presets.size(); ++i) {
            readOnly_[i] = presets[i]->isStatic;
            insertRow(list_->GetItemCount(), i);
        }
    }
    centreBelowMenuBar();
    Bind(wxEVT_MENU, &PresetsDialog::onCommand, this);
    Bind(wxEVT_LIST_BEGIN_DRAG, &PresetsDialog::onBeginDrag, this, listId);
}

void PresetsDialog::insertRow(long at, unsigned position)
{
    const std::vector<PresetRecord*>& presets = module_->getPresets();
    // A position from a foreign drop names no preset: nothing to show.
    if (position >= presets.size())
        return;
    const long row = list_->InsertItem(at, wx(presets[position]->name));
    list_->SetItem(row, 1, readOnly_[position] ? "X" : "");
    list_->SetItemData(row, position);
}

std::string PresetsDialog::dragText()
{
    std::string text;
    for (long r : selectedRows(list_)) {
        text += std::to_string(r) + "," + std::to_string(list_->GetItemData(r)) + "-";
        list_->SetItemState(r, 0, wxLIST_STATE_SELECTED);
    }
    return text;
}

void PresetsDialog::onBeginDrag(wxListEvent&)
{
    const std::string text = dragText();
    wxTextDataObject data(wx(text));
    wxDropSource source(data, list_);
    const gui::LetLayoutGo whileDragging;
    source.DoDragDrop(wxDrag_AllowMove);
}

bool PresetsDialog::dropText(int x, int y, const std::string& text)
{
    int flags = 0;
    const long h = list_->HitTest(wxPoint(x, y), flags);
    if (h == wxNOT_FOUND)
        return false;
    wxRect rect;
    list_->GetItemRect(h, rect);
    const int H = rect.height;
    // The row's top in list coordinates, the header and scrolling counted.
    const int top = rect.y;
    long r = h;
    if (y > top - H + H / 2)
        r = h + 1 < list_->GetItemCount() ? h + 1 : h;
    moveRows(text, r);
    return true;
}

void PresetsDialog::moveRows(const std::string& text, long r)
{
    std::stringstream parts(text);
    std::string part;
    while (std::getline(parts, part, '-')) {
        std::vector<std::string> fields;
        std::stringstream f(part);
        std::string field;
        while (std::getline(f, field, ','))
            fields.push_back(field);
        if (fields.size() != 2)
            continue;
        const long q = std::strtol(fields[1].c_str(), nullptr, 10);
        if (q < 0)
            continue;
        const long old = list_->FindItem(-1, static_cast<wxUIntPtr>(q));
        if (old != wxNOT_FOUND)
            list_->DeleteItem(old);
        insertRow(std::min<long>(r, list_->GetItemCount()), static_cast<unsigned>(q));
    }
}

void PresetsDialog::toggleReadOnly()
{
    for (long r : selectedRows(list_)) {
        const unsigned p = static_cast<unsigned>(list_->GetItemData(r));
        const bool f = readOnly_[p];
        list_->SetItem(r, 1, f ? "" : "X");
        readOnly_[p] = !f;
    }
}

void PresetsDialog::onOK(wxCommandEvent&)
{
    const long n = list_->GetItemCount();
    if (n > 0 && module_) {
        std::vector<unsigned> order;
        for (long r = 0; r < n; ++r)
            order.push_back(static_cast<unsigned>(list_->GetItemData(r)));
        module_->reorderPresets(order, readOnly_);
    }
    EndModal(dialogOK);
}

void PresetsDialog::onCommand(wxCommandEvent& e)
{
    switch (e.GetId()) {
    case dialogOK:
        onOK(e);
        break;
    case dialogCancel:
        EndModal(dialogCancel);
        break;
    case toggleId:
        toggleReadOnly();
        break;
    default:
        e.Skip();
    }
}

DeletePresetsDialog::DeletePresetsDialog(wxWindow* parent, Modlet* module)
    : ModalDialog(parent, tr("Delete Presets"), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX), module_(module)
{
    layOut(this, list_, false, deleteId, "Delete");
    if (module_) {
        const std::vector<PresetRecord*>& presets = module_->getPresets();
        for (unsigned i = 0; i < presets.size(); ++i) {
            const long row = list_->InsertItem(list_->GetItemCount(), wx(presets[i]->name));
            list_->SetItemData(row, i);
        }
    }
    centreBelowMenuBar();
    Bind(wxEVT_MENU, &DeletePresetsDialog::onCommand, this);
}

void DeletePresetsDialog::deleteSelected()
{
    for (long r = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); r != -1;
         r = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        toDelete_.insert(static_cast<unsigned>(list_->GetItemData(r)));
        list_->DeleteItem(r);
    }
}

void DeletePresetsDialog::onCommand(wxCommandEvent& e)
{
    switch (e.GetId()) {
    case dialogOK:
        if (module_)
            for (auto it = toDelete_.rbegin(); it != toDelete_.rend(); ++it)
                module_->removePreset(*it);
        toDelete_.clear();
        EndModal(dialogOK);
        break;
    case dialogCancel:
        EndModal(dialogCancel);
        break;
    case deleteId:
        deleteSelected();
        break;
    default:
        e.Skip();
    }
}

}  // namespace taviro
