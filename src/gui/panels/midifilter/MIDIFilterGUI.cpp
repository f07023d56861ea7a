/*
 * Shows a filter's parameters as rows of check boxes, with four commands placed on the window's
 * tool bar. Row number, parameter id and check box index are the same number, and a box's control
 * id is that number plus firstItemId_; the handlers rest on this. A click on a box goes through
 * onCheckBox to one parameter. The commands go through onCommand, for a range also through the
 * modal SelectRangeDialog, and reach the parameters by setItem. parametersChanged brings the boxes
 * in line with changes made elsewhere.
 */
#include "gui/panels/midifilter/MIDIFilterGUI.h"

#include "base/Translate.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"

#include <wx/scrolwin.h>
#include <wx/sizer.h>

#include <algorithm>

namespace taviro {
namespace {

wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

struct FilterType {
    const char* typeId;
    // Number of selection parameters; they occupy the ids 0 to items - 1.
    int items;
};
const FilterType filterTypes[] = {
    {"com.taviro.MidiNoteFilter", 128},        {"com.taviro.MIDIPCFilter", 128},
    {"com.taviro.MIDIAftertouchFilter", 128},  {"com.taviro.MIDICCFilter", 128},
    {"com.taviro.MidiChannelFilter", 16},      {"com.taviro.MIDIChannelPressureFilter", 16},
};

}  // namespace

void registerMIDIItemFilterPanels()
{
    for (const FilterType& t : filterTypes) {
        // Captured by value, because the factory outlives the loop that registers it.
        const int items = t.items;
        registerModulePanel(t.typeId, [items](Modlet* m, GUIContainer* w) -> ContainedGUI* {
            // The "other messages" switch, where the filter has one, follows the items.
            Parameter* extra = m->getParameter(items);
            // With 128 items the candidate is parameter 128. It counts only if it is boolean;
            // another kind of parameter at that id gets no row.
            const int extras = extra && extra->getType() == ParameterType::boolean ? 1 : 0;
            return new MIDIFilterGUI(w, m, items, extras);
        });
    }
}

// ---------------------------------------------------------------- range dialog

SelectRangeDialog::SelectRangeDialog(wxWindow* parent, const std::vector<std::string>& names)
    : ModalDialog(parent, tr("Select Range"))
{
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    applySkinBackground(panel);
    auto* outer = new wxFlexGridSizer(1, 5, 5);
    auto* row = new wxFlexGridSizer(4, 5, 5);
    fromChoice_ = new Choice(panel, wxID_ANY);
    toChoice_ = new Choice(panel, wxID_ANY);
    for (const std::string& name : names) {
        fromChoice_->Append(wxString::FromUTF8(name));
        toChoice_->Append(wxString::FromUTF8(name));
    }
    // The dialog opens on the full range, from the first name to the last. Without names nothing
    // is selected.
    if (!names.empty()) {
        fromChoice_->SetSelection(0);
        toChoice_->SetSelection(static_cast<int>(names.size()) - 1);
    }
    row->Add(new StaticText(panel, wxID_ANY, trw("From ")), 1, wxALL, 5);
    row->Add(fromChoice_);
    row->Add(new StaticText(panel, wxID_ANY, trw("To ")), 1, wxALL, 5);
    row->Add(toChoice_);
    outer->Add(row, 1, wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    cancel_ = new TButton(panel, cancelId, trw("Cancel"));
    ok_ = new TButton(panel, okId, trw("OK"));
    buttons->Add(cancel_, 0, wxALL | wxALIGN_CENTER | wxEXPAND, 5);
    buttons->Add(ok_, 0, wxALL | wxALIGN_CENTER | wxEXPAND, 5);
    outer->Add(buttons, 0, wxALIGN_CENTER);
    panel->SetSizer(outer);
    outer->SetSizeHints(panel);
    SetClientSize(panel->GetSize());
    Centre(wxBOTH);
    if (GetSize().y < 50)
        SetSize(GetSize().x, 50);
    // The buttons' clicks are handled as wxEVT_MENU; wxEVT_BUTTON with the stock ids leads to the
    // same handlers.
    Bind(wxEVT_MENU, &SelectRangeDialog::onOK, this, okId);
    Bind(wxEVT_MENU, &SelectRangeDialog::onCancel, this, cancelId);
    Bind(wxEVT_BUTTON, &SelectRangeDialog::onOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, &SelectRangeDialog::onCancel, this, wxID_CANCEL);
    SetAffirmativeId(okId);
    SetEscapeId(cancelId);
}

// The selections are copied into members before the dialog closes. After a cancel both indices are
// still 0, so the caller has to go by the result code.
void SelectRangeDialog::onOK(wxCommandEvent&)
{
    fromIndex_ = fromChoice_->GetSelection();
    toIndex_ = toChoice_->GetSelection();
    EndModal(okId);
}

void SelectRangeDialog::onCancel(wxCommandEvent&) { EndModal(cancelId); }

// ---------------------------------------------------------------- panel

MIDIFilterGUI::MIDIFilterGUI(GUIContainer* window, Modlet* module, int itemCount, int extraCount)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module),
      window_(window),
      itemCount_(itemCount),
      extraCount_(extraCount)
{
    applySkinBackground(this);
    // Four ids in a row are drawn for the buttons, and the boxes' ids must follow directly: they
    // are drawn below in row order, with no other draw in between. If the first id is 100, with
    // 128 items and one extra, the buttons have 100 to 103 and the boxes 104 to 232.
    firstButtonId_ = window->nextControlId();
    for (int i = 1; i < 4; ++i)
        window->nextControlId();
    firstItemId_ = firstButtonId_ + 4;
    lastItemId_ = firstButtonId_ + 3 + itemCount + extraCount;

    const char* labels[4] = {"Select all", "Unselect all", "Inverse selection", "Set Range"};
    // Without a tool bar the panel has its check boxes only, and buttons_ stays null.
    if (TToolBar* bar = window->actionBar()) {
        for (int i = 0; i < 4; ++i) {
            buttons_[i] = new TButton(bar, buttonId(i), trw(labels[i]));
            bar->addControl(buttons_[i]);
            // The buttons are children of the bar, so their commands are bound there and not on
            // this panel.
            bar->Bind(wxEVT_MENU, &MIDIFilterGUI::onCommand, this, buttonId(i));
        }
        bar->Layout();
    }

    auto* scrolled = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxHSCROLL | wxVSCROLL, "panel");
    applySkinBackground(scrolled);
    auto* outerGrid = new wxFlexGridSizer(1, 0, 0);
    auto* grid = new wxFlexGridSizer(2, 5, 5);
    for (int i = 0; i < itemCount + extraCount; ++i) {
        Parameter* p = module->getParameter(i);
        // A missing parameter still gets a row, nameless and unchecked, so that the vectors'
        // indices keep matching the parameter ids.
        const std::string name = p ? p->getName() : std::string();
        grid->Add(new StaticText(scrolled, wxID_ANY, wxString::FromUTF8(name)), 0, wxALIGN_CENTER_VERTICAL);
        itemNames_.push_back(name);
        auto* box = new CheckBox(scrolled, window->nextControlId(), wxEmptyString);
        box->listener = this;
        box->Bind(wxEVT_CHECKBOX, &MIDIFilterGUI::onCheckBox, this);
        bool on = false;
        if (p)
            p->getValue(on);
        box->SetValue(on);
        checkBoxes_.push_back(box);
        grid->Add(box, 0, wxALIGN_CENTER_VERTICAL);
    }
    outerGrid->Add(grid, 1, wxALL | wxEXPAND, 5);
    scrolled->SetSizer(outerGrid);
    outerGrid->Layout();
    const wxSize content = outerGrid->GetMinSize();
    // Scrolling goes in steps of 10 pixels: content 3000 pixels high gives 300 steps.
    scrolled->SetScrollbars(10, 10, content.x / 10, content.y / 10);

    // Tall filters scroll; the window opens at a height that fits a screen.
    scrolled->SetMinSize(wxSize(content.x + 25, std::min(content.y + 25, 420)));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(scrolled, 1, wxEXPAND);
    SetSizer(sizer);
    sizer->SetSizeHints(this);
}

// The command handlers sit on the window's tool bar, not on this panel, so they are taken off with
// the same ids as they were bound with.
MIDIFilterGUI::~MIDIFilterGUI()
{
    if (TToolBar* bar = window_->actionBar())
        for (int i = 0; i < 4; ++i)
            bar->Unbind(wxEVT_MENU, &MIDIFilterGUI::onCommand, this, buttonId(i));
}

CheckBox* MIDIFilterGUI::checkBox(int parameterId) const
{
    return parameterId >= 0 && parameterId < static_cast<int>(checkBoxes_.size()) ? checkBoxes_[parameterId] : nullptr;
}

// With firstItemId_ at 104, control id 110 gives parameter 6. Ids outside the rows, the buttons'
// among them, give null.
Parameter* MIDIFilterGUI::getParameter(int controlId)
{
    return controlId >= firstItemId_ && controlId <= lastItemId_ ? module_->getParameter(controlId - firstItemId_)
                                                                 : nullptr;
}

bool MIDIFilterGUI::itemValue(int i) const
{
    bool on = false;
    if (Parameter* p = module_->getParameter(i))
        p->getValue(on);
    return on;
}

// The box is set along with the parameter, so the panel is right without waiting for
// parametersChanged. The index must be that of an existing row, as checkBoxes_ is not
// range-checked here.
void MIDIFilterGUI::setItem(int i, bool value)
{
    Parameter* p = module_->getParameter(i);
    if (!p)
        return;
    p->setValue(value);
    checkBoxes_[i]->SetValue(value);
    module_->fireParameterUpdate(p, true);
}

void MIDIFilterGUI::onCommand(wxCommandEvent& e)
{
    const int which = e.GetId() - firstButtonId_;
    switch (which) {
    case 0:
    case 1:
        // Both commands share this loop; the wanted value is which == 0. Items that already have
        // it are skipped, so no update is fired for them.
        for (int i = 0; i < itemCount_; ++i)
            if (itemValue(i) != (which == 0))
                setItem(i, which == 0);
        break;
    case 2:
        for (int i = 0; i < itemCount_; ++i)
            setItem(i, !itemValue(i));
        break;
    case 3:
        selectRange();
        break;
    default:
        break;
    }
}

void MIDIFilterGUI::selectRange()
{
    int result = 0, from = 0, to = 0;
    {
        // The inner block destroys the dialog before any item changes, so the result and indices
        // are copied out first.
        SelectRangeDialog dialog(window_, itemNames_);
        result = dialog.ShowModal();
        from = dialog.fromIndex();
        to = dialog.toIndex();
    }
    if (result != SelectRangeDialog::okId || itemCount_ <= 0)
        return;
    // The ends may be picked in either order: From 60, To 48 selects 48 to 60 and clears the other
    // items. The lists also name the extra parameter; an end there, say 128, just lies past the
    // last item, since the loop stops at itemCount_ - 1.
    const int low = std::min(from, to), high = std::max(from, to);
    for (int i = 0; i < itemCount_; ++i) {
        const bool wanted = i >= low && i <= high;
        if (itemValue(i) != wanted)
            setItem(i, wanted);
    }
}

void MIDIFilterGUI::onCheckBox(wxCommandEvent& e)
{
    // The check must come first, as the difference is used as an index into checkBoxes_.
    if (e.GetId() < firstItemId_ || e.GetId() > lastItemId_)
        return;
    const int i = e.GetId() - firstItemId_;
    Parameter* p = module_->getParameter(i);
    if (!p)
        return;
    module_->setParameter(p, checkBoxes_[i]->GetValue());
    reportParameterEdit(module_, p);
}

// The set carries ids only, so each value is read from its parameter. Ids without a row are
// ignored.
void MIDIFilterGUI::parametersChanged(const std::set<int>& ids)
{
    for (int id : ids)
        if (id >= 0 && id < static_cast<int>(checkBoxes_.size()))
            checkBoxes_[id]->SetValue(itemValue(id));
}

}  // namespace taviro
