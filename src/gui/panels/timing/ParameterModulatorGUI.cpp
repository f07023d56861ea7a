/*
 * Edits the user range of the module's parameter 0 through two boxes managed by BoundBoxes. The
 * constructor hands BoundBoxes hooks that read, format and store a limit. When the range changes
 * elsewhere, parametersChanged compares the parameter with the limits last recorded and refreshes
 * the boxes on a difference.
 */
#include "gui/panels/timing/ParameterModulatorGUI.h"

#include "base/TextUtils.h"
#include "base/Translate.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/BoundBoxes.h"
#include "gui/controls/Controls.h"

#include <wx/sizer.h>

namespace taviro {

ParameterModulatorGUI::ParameterModulatorGUI(Modlet* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module)
{
    applySkinBackground(this);
    const int minimumId = window->nextControlId();
    const int maximumId = window->nextControlId();
    Parameter* p = module_->getParameter(0);
    if (p) {
        shownMin_ = p->getUserMin();
        shownMax_ = p->getUserMax();
    }
    BoundBoxes::Hooks hooks;
    hooks.current = [p](bool min) { return p ? (min ? p->getUserMin() : p->getUserMax()) : 0.0; };
    hooks.shown = [p](bool min) { return p ? doubleToString(min ? p->getUserMin() : p->getUserMax()) : std::string(); };
    // An accepted limit is recorded as shown, so a later parametersChanged carrying the same range
    // finds no difference and leaves the boxes alone. A missing parameter or a refused limit
    // returns false and leaves the record as it was.
    hooks.set = [this, p](bool min, double v) {
        if (!p || !(min ? p->setUserMin(v) : p->setUserMax(v)))
            return false;
        (min ? shownMin_ : shownMax_) = v;
        return true;
    };
    boxes_ = std::make_unique<BoundBoxes>(this, minimumId, maximumId, false, std::move(hooks), window);
    auto* grid = new wxFlexGridSizer(2, 5, 5);
    grid->AddGrowableCol(1, 1);
    const long label = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL;
    grid->Add(new StaticText(this, wxID_ANY, wxString::FromUTF8(tr("Min"))), 1, label | wxTOP | wxLEFT, 5);
    grid->Add(boxes_->minimumBox(), 1, wxEXPAND | wxTOP | wxRIGHT, 5);
    grid->Add(new StaticText(this, wxID_ANY, wxString::FromUTF8(tr("Max"))), 1, label | wxBOTTOM | wxLEFT, 5);
    grid->Add(boxes_->maximumBox(), 1, wxEXPAND | wxBOTTOM | wxRIGHT, 5);
    focusWindow_ = boxes_->minimumBox();
    SetSizer(grid);
    grid->SetSizeHints(this);
}

// Defined here because unique_ptr needs the complete BoundBoxes to delete it, and the header only
// forward-declares that class.
ParameterModulatorGUI::~ParameterModulatorGUI() = default;

TextBox* ParameterModulatorGUI::minimumBox() const { return boxes_->minimumBox(); }
TextBox* ParameterModulatorGUI::maximumBox() const { return boxes_->maximumBox(); }

void ParameterModulatorGUI::parametersChanged(const std::set<int>& ids)
{
    Parameter* p = module_->getParameter(0);
    if (!p || !ids.count(0))
        return;
    // A change of the value alone also arrives here: with 0 to 1 shown, a move from 0.2 to 0.5
    // refreshes nothing, while a new maximum of 2 does.
    if (p->getUserMin() != shownMin_ || p->getUserMax() != shownMax_) {
        shownMin_ = p->getUserMin();
        shownMax_ = p->getUserMax();
        boxes_->refresh();
    }
}

}  // namespace taviro
