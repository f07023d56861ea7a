/*
 * Builds a two-row grid of labelled boxes and ties them to parameters 0 and 1 of the module
 * through three callbacks. BoundBoxes reads a bound as a number or as text through the first two
 * and hands over a new bound through the third, which writes the module and then reports the edit.
 * Changes made elsewhere come in through parametersChanged, which has the boxes refresh
 * themselves.
 */
#include "gui/panels/ParameterPairGUI.h"

#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/BoundBoxes.h"
#include "gui/controls/Controls.h"

#include <wx/sizer.h>

namespace taviro {

namespace {

// Whole bounds as "%d", others as the parameter's value text.
std::string textOf(Modlet* module, int id, bool integer)
{
    std::string text;
    Parameter* p = module->getParameter(id);
    if (!p)
        return text;
    if (integer) {
        int32_t v = 0;
        p->getValue(v);
        return std::to_string(v);
    }
    p->getValueText(text);
    return text;
}

double valueOf(Modlet* module, int id)
{
    double v = 0.0;
    if (Parameter* p = module->getParameter(id))
        p->getValue(v);
    return v;
}

}  // namespace

ParameterPairGUI::ParameterPairGUI(Modlet* module, GUIContainer* window, bool integer)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module)
{
    applySkinBackground(this);
    const int lowerId = window->nextControlId();
    const int higherId = window->nextControlId();
    BoundBoxes::Hooks hooks;
    hooks.current = [this](bool lower) { return valueOf(module_, lower ? 0 : 1); };
    hooks.shown = [this, integer](bool lower) { return textOf(module_, lower ? 0 : 1, integer); };
    // The result tells BoundBoxes whether the module took the value. A refused value is not
    // reported as an edit.
    hooks.set = [this, integer](bool lower, double v) {
        Parameter* p = module_->getParameter(lower ? 0 : 1);
        if (!p)
            return false;
        const bool ok = integer ? module_->setParameter(p, v)
                                : module_->setParameter(p, static_cast<float>(v));
        if (ok)
            reportParameterEdit(module_, p);
        return ok;
    };
    boxes_ = std::make_unique<BoundBoxes>(this, lowerId, higherId, integer, std::move(hooks), window);
    auto* grid = new wxFlexGridSizer(2, 5, 5);
    grid->AddGrowableCol(1, 1);
    // The grid's gap of 5 parts the rows, so just the second row adds a bottom border.
    for (int id : {0, 1}) {
        Parameter* p = module_->getParameter(id);
        grid->Add(new StaticText(this, wxID_ANY, p ? wxString::FromUTF8(p->getName()) : wxString()), 0,
                  wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxTOP | wxLEFT | (id == 1 ? wxBOTTOM : 0), 5);
        grid->Add(id == 0 ? static_cast<wxWindow*>(boxes_->minimumBox()) : boxes_->maximumBox(), 1,
                  wxEXPAND | wxTOP | wxRIGHT | (id == 1 ? wxBOTTOM : 0), 5);
    }
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(grid, 1, wxEXPAND | wxLEFT, 5);
    focusWindow_ = boxes_->minimumBox();
    SetSizer(row);
    row->SetSizeHints(this);
}

// Defaulted here because BoundBoxes is a complete type in this file; the header only declares it,
// and unique_ptr needs the full type to delete it.
ParameterPairGUI::~ParameterPairGUI() = default;

TextBox* ParameterPairGUI::lowerBox() const { return boxes_->minimumBox(); }
TextBox* ParameterPairGUI::higherBox() const { return boxes_->maximumBox(); }

void ParameterPairGUI::parametersChanged(const std::set<int>& ids)
{
    // Both ids in one set still cause a single refresh.
    if (ids.count(0) || ids.count(1))
        boxes_->refresh();
}

}  // namespace taviro
