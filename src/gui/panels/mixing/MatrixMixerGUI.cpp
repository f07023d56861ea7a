/*
 * Builds a square grid of knobs, one for each input and output pair, and keeps it in step with the
 * module's gain parameters. A turned knob goes through onKnob, which finds its parameter by window
 * id and applies the position as a fraction of 255. Changes from the module arrive in
 * parametersChanged, which finds the knob by parameter id. The constructor fills the two maps that
 * both directions rely on.
 */
#include "gui/panels/mixing/MatrixMixerGUI.h"

#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"
#include "modules/mixing/MatrixMixer.h"

#include <wx/sizer.h>

#include <string>

namespace taviro {

namespace {

// The cast drops the fraction, so a normalized 0.5 gives 127.5 and then 127; a missing parameter
// shows as 0.
int knobPosition(Parameter* p) { return p ? static_cast<int>(p->valueToNormalized() * 255.0) : 0; }

template <class T>
T* found(const std::map<int, T*>& m, int id)
{
    auto it = m.find(id);
    return it == m.end() ? nullptr : it->second;
}

void showStatus(GUIContainer* window, Modlet* module, Parameter* p)
{
    std::string text;
    module->getDisplayText(p, text);
    window->SetStatusText(wxString::FromUTF8(p->getName() + ": " + text), 0);
}

}  // namespace

void registerMatrixMixerPanels()
{
    // Three sizes with two prefixes give six module types, and the factory returns null when the
    // module is no MatrixMixer.
    for (const char* size : {"4", "8", "16"})
        for (const char* prefix : {"com.taviro.MatrixMixer_", "com.taviro.MatrixMixerS_"})
            registerModulePanel(std::string(prefix) + size, [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
                auto* mixer = dynamic_cast<MatrixMixer*>(m);
                return mixer ? new MatrixMixerGUI(mixer, w) : nullptr;
            });
}

// ---------------------------------------------------------------- mixer

MatrixMixerGUI::MatrixMixerGUI(MatrixMixer* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxSize(220, 220), wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module),
      window_(window)
{
    applySkinBackground(this);
    const auto n = module->size();
    auto* outer = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(static_cast<int>(n), 5, 5);
    grid->SetFlexibleDirection(wxBOTH);
    grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    // The sizer has n columns and fills row by row, so the inputs run down and the outputs across.
    for (unsigned i = 0; i < n; ++i)
        for (unsigned o = 0; o < n; ++o) {
            const int id = module->gainId(i, o);
            auto* cell = new wxBoxSizer(wxVERTICAL);
            auto* knob = new TKnob(this, window->nextControlId(), knobPosition(module->getParameter(id)), wxSize(30, 30));
            knob->listener = this;
            knob->Bind(wxEVT_SLIDER, &MatrixMixerGUI::onKnob, this);
            knobsByParameter_[id] = knob;
            parameterByKnob_[knob->GetId()] = id;
            cell->Add(knob, 1, wxEXPAND, 5);
            grid->Add(cell, 1, wxEXPAND, 5);
        }
    outer->Add(grid, 0);
    outer->SetMinSize(grid->GetMinSize());
    SetSizer(outer);
    outer->Fit(this);
    SetClientSize(GetSize());
}

TKnob* MatrixMixerGUI::knob(int id) const { return found(knobsByParameter_, id); }

Parameter* MatrixMixerGUI::getParameter(int windowId)
{
    auto it = parameterByKnob_.find(windowId);
    return it == parameterByKnob_.end() ? nullptr : module_->getParameter(it->second);
}

void MatrixMixerGUI::onKnob(wxCommandEvent& e)
{
    auto it = parameterByKnob_.find(e.GetId());
    if (it == parameterByKnob_.end())
        return;
    applyControlValue(module_, module_->getParameter(it->second), window_,
                      knobsByParameter_[it->second]->GetValue() / 255.0);
}

void MatrixMixerGUI::parametersChanged(const std::set<int>& ids)
{
    // The set is in ascending order, so the status bar shows the highest changed id that has both
    // a knob and a parameter, once per call.
    Parameter* last = nullptr;
    for (int id : ids)
        if (TKnob* k = knob(id))
            if (Parameter* p = module_->getParameter(id)) {
                k->SetValue(knobPosition(p));
                last = p;
            }
    if (last)
        showStatus(window_, module_, last);
}

}  // namespace taviro
