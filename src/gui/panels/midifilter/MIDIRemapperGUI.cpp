/*
 * Builds one table panel for six MIDI remapper types, which differ in their number of drop-down
 * lists and check boxes. Control ids, parameter ids and vector positions run in step, so a
 * control's event finds its parameter by subtracting the first entry id. User changes are written
 * to the module and then reported, while parametersChanged brings module values back into the
 * lists. Reset all lives on the window's action bar, outside this panel, and is bound and unbound
 * separately.
 */
#include "gui/panels/midifilter/MIDIRemapperGUI.h"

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

// Parameters 0 to entries - 1 are the table and the next extras parameters are the on/off options;
// the panel relies on this order.
struct RemapperType {
    const char* typeId;
    int entries, extras;
};
const RemapperType remapperTypes[] = {
    {"com.taviro.MIDINoteRemapperMulti", 128, 1},    {"com.taviro.MIDIPCRemapperMulti", 128, 0},
    {"com.taviro.MIDIAftertouchRemapperMulti", 128, 1}, {"com.taviro.MIDICCRemapperMulti", 128, 0},
    {"com.taviro.MIDIChannelRemapperMulti", 16, 0},  {"com.taviro.MIDIChannelPressureRemapperMulti", 16, 0},
};

}  // namespace

void registerMIDIRemapperPanels()
{
    for (const RemapperType& t : remapperTypes) {
        const int entries = t.entries, extras = t.extras;
        registerModulePanel(t.typeId, [entries, extras](Modlet* m, GUIContainer* w) -> ContainedGUI* {
            return new MIDIRemapperGUI(w, m, entries, extras);
        });
    }
}

MIDIRemapperGUI::MIDIRemapperGUI(GUIContainer* window, Modlet* module, int entryCount, int extraCount)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module),
      window_(window),
      entryCount_(entryCount)
{
    applySkinBackground(this);
    // The reset button takes the first id, and the controls below draw theirs in parameter order.
    // getParameter needs these to be consecutive: with reset id 1000, 128 entries and 1 extra, the
    // lists have 1001 to 1128 and the box 1129.
    resetButtonId_ = window->nextControlId();
    firstEntryId_ = resetButtonId_ + 1;
    lastEntryId_ = resetButtonId_ + entryCount + extraCount;

    if (TToolBar* bar = window->actionBar()) {
        reset_ = new TButton(bar, resetButtonId_, wxString::FromUTF8(tr("Reset all")));
        bar->addControl(reset_);
        bar->Bind(wxEVT_MENU, &MIDIRemapperGUI::onReset, this, resetButtonId_);
        bar->Layout();
    }

    scrolled_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxHSCROLL, "panel");
    applySkinBackground(scrolled_);
    auto* outerGrid = new wxFlexGridSizer(1, 0, 0);
    auto* grid = new wxFlexGridSizer(2, 5, 5);
    std::vector<std::string> labels;
    if (Parameter* first = module->getParameter(0))
        labels = first->getChoices();
    wxArrayString items;
    for (const std::string& l : labels)
        items.Add(wxString::FromUTF8(l));
    for (int k = 0; k < entryCount; ++k) {
        Parameter* p = module->getParameter(k);
        std::string key;
        if (p)
            p->getAttribute("cachedChoiceName", key);
        grid->Add(new StaticText(scrolled_, wxID_ANY, wxString::FromUTF8(p ? p->getName() : std::string())), 1);
        auto* choice = new CachedChoice(scrolled_, window->nextControlId(), key);
        choice->Append(items);
        if (!items.IsEmpty())
            choice->SetSelection(0);
        // The first label stands selected until here; a module value outside the list leaves it
        // so.
        const int v = intOf(k);
        if (v >= 0 && v < static_cast<int>(items.GetCount()))
            choice->SetSelection(v);
        choice->listener = this;
        choice->Bind(wxEVT_CHOICE, &MIDIRemapperGUI::onChoice, this);
        grid->Add(choice, 1, wxEXPAND);
        entryChoices_.push_back(choice);
    }
    for (int k = entryCount; k < entryCount + extraCount; ++k) {
        Parameter* p = module->getParameter(k);
        grid->Add(new StaticText(scrolled_, wxID_ANY, wxString::FromUTF8(p ? p->getName() : std::string())), 1);
        auto* box = new CheckBox(scrolled_, window->nextControlId(), wxEmptyString);
        bool on = false;
        if (p)
            p->getValue(on);
        box->SetValue(on);
        box->listener = this;
        box->Bind(wxEVT_CHECKBOX, &MIDIRemapperGUI::onCheckBox, this);
        grid->Add(box, 1, wxEXPAND | wxALIGN_CENTER);
        extraBoxes_.push_back(box);
    }
    outerGrid->Add(grid, 1, wxEXPAND | wxALL, 5);
    // No horizontal scrolling, and vertical steps of 10 pixels, the unit showEntry divides by.
    scrolled_->SetScrollRate(0, 10);
    scrolled_->SetSizer(outerGrid);
    // A long table scrolls; the window opens at a height that fits a screen.
    const wxSize content = outerGrid->GetMinSize();
    scrolled_->SetMinSize(wxSize(content.x + 25, std::min(content.y, 420)));
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(scrolled_, 1, wxEXPAND | wxTOP, 5);
    SetSizer(box);
    box->SetSizeHints(this);
}

MIDIRemapperGUI::~MIDIRemapperGUI()
{
    // The handler was bound on the bar, which is not a child of this panel, so it is taken off
    // with the same id and target.
    if (TToolBar* bar = window_->actionBar())
        bar->Unbind(wxEVT_MENU, &MIDIRemapperGUI::onReset, this, resetButtonId_);
}

CachedChoice* MIDIRemapperGUI::entryChoice(int entry) const
{
    return entry >= 0 && entry < static_cast<int>(entryChoices_.size()) ? entryChoices_[entry] : nullptr;
}

CheckBox* MIDIRemapperGUI::extraBox(int extra) const
{
    return extra >= 0 && extra < static_cast<int>(extraBoxes_.size()) ? extraBoxes_[extra] : nullptr;
}

void MIDIRemapperGUI::showEntry(int entry)
{
    wxWindow* c = entry < entryCount_ ? static_cast<wxWindow*>(entryChoice(entry)) : extraBox(entry - entryCount_);
    if (c) {
        int ux = 0, uy = 0;
        // A child's position is relative to the scrolled view, so it is converted to a position in
        // the whole table first. The result goes into scroll units less 2, which leaves 20 pixels
        // above the control: 300 becomes unit 28.
        scrolled_->CalcUnscrolledPosition(0, c->GetPosition().y, &ux, &uy);
        scrolled_->Scroll(0, std::max(0, uy / 10 - 2));
    }
}

int MIDIRemapperGUI::intOf(int id) const
{
    int32_t v = 0;
    if (Parameter* p = module_->getParameter(id))
        p->getValue(v);
    return v;
}

Parameter* MIDIRemapperGUI::getParameter(int controlId)
{
    // Ids outside the table and its extras, such as the reset button's, give null.
    return controlId >= firstEntryId_ && controlId <= lastEntryId_ ? module_->getParameter(controlId - firstEntryId_)
                                                                   : nullptr;
}

void MIDIRemapperGUI::onReset(wxCommandEvent&)
{
    for (int k = 0; k < entryCount_; ++k) {
        Parameter* p = module_->getParameter(k);
        // Entries that already map to themselves are skipped, so updates are fired just for real
        // changes.
        if (!p || intOf(k) == k)
            continue;
        module_->setParameter(p, static_cast<int32_t>(k));
        if (k <= 127)
            entryChoices_[k]->SetSelection(k);
        module_->fireParameterUpdate(p, true);
    }
}

void MIDIRemapperGUI::onChoice(wxCommandEvent& e)
{
    Parameter* p = getParameter(e.GetId());
    const int k = e.GetId() - firstEntryId_;
    // Check box ids also pass getParameter, so the upper limit keeps them from indexing the lists.
    // Ids below the first entry already gave null.
    if (!p || k >= entryCount_)
        return;
    module_->setParameter(p, static_cast<int32_t>(entryChoices_[k]->GetSelection()));
    reportParameterEdit(module_, p);
}

void MIDIRemapperGUI::onCheckBox(wxCommandEvent& e)
{
    Parameter* p = getParameter(e.GetId());
    // Extras are counted on after the entries, so a negative result means a list's id.
    const int k = e.GetId() - firstEntryId_ - entryCount_;
    if (!p || k < 0)
        return;
    module_->setParameter(p, extraBoxes_[k]->GetValue());
    reportParameterEdit(module_, p);
}

void MIDIRemapperGUI::parametersChanged(const std::set<int>& ids)
{
    for (int id : ids)
        if (id >= 0 && id < entryCount_ && id <= 127) {
            const int v = intOf(id);
            // A value without a matching label leaves the list as it was.
            if (v >= 0 && v < static_cast<int>(entryChoices_[id]->GetCount()))
                entryChoices_[id]->SetSelection(v);
        }
}

}  // namespace taviro
