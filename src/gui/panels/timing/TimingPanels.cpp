/*
 * Connects the timing modules' type ids to functions that create their panels, and implements the
 * gate/trigger sequencer's panel. That panel draws its steps through a BoxRow, which asks for each
 * step's look and reports clicks through two callbacks, so the step states stay in the module's
 * parameters. Edits are set on the module and then reported; parametersChanged and onIdle bring
 * outside changes and the playing step back to the screen.
 */
#include "gui/panels/timing/TimingPanels.h"

#include "gui/ParameterValues.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"
#include "gui/panels/control/BoxRow.h"
#include "gui/panels/timing/MatrixSequencerGUI.h"
#include "gui/panels/timing/ParameterModulatorGUI.h"
#include "gui/panels/timing/SyncTransportGUI.h"
#include "gui/panels/timing/VariableGUI.h"
#include "gui/panels/timing/VariablesMultiGUI.h"
#include "modules/timing/GateTriggerSequencer.h"
#include "modules/timing/SyncTransport.h"
#include "modules/timing/VariablesMulti.h"

#include <wx/sizer.h>

#include <string>

namespace taviro {

void registerTimingPanels()
{
    for (const char* type : {"com.taviro.ParameterModulator", "com.taviro.ParameterModulator1",
                             "com.taviro.ParameterModulatorTrigger", "com.taviro.ParameterModulator1Trigger"})
        registerModulePanel(type,
                            [](Modlet* m, GUIContainer* w) -> ContainedGUI* { return new ParameterModulatorGUI(m, w); });
    // Where a panel needs a concrete module class, the cast checks it, and a module of another
    // class gets a null result instead of a panel.
    registerModulePanel("com.taviro.SyncTransport", [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
        auto* transport = dynamic_cast<SyncTransport*>(m);
        return transport ? new SyncTransportGUI(transport, w) : nullptr;
    });
    // The spectral variables share the panel: it needs only parameter 0.
    for (const char* type :
         {"com.taviro.Variable", "com.taviro.VariableInt", "com.taviro.FrequencyVariable", "com.taviro.MagnitudeVariable"})
        registerModulePanel(type, [](Modlet* m, GUIContainer* w) -> ContainedGUI* { return new VariableGUI(m, w); });
    registerMatrixSequencerPanels();
    registerModulePanel("com.taviro.GateTriggerSequencer_32", [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
        auto* sequencer = dynamic_cast<GateTriggerSequencer*>(m);
        return sequencer ? new GateTriggerSeqGUI(sequencer, w) : nullptr;
    });
    // Two prefixes times five counts register ten ids, from VariablesMulti_8 to
    // VariablesMulti2_96. The panel's size comes from the module's own count(), not from the
    // number in the id.
    for (const char* prefix : {"com.taviro.VariablesMulti_", "com.taviro.VariablesMulti2_"})
        for (const char* count : {"8", "16", "32", "64", "96"})
            registerModulePanel(std::string(prefix) + count, [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
                auto* variables = dynamic_cast<VariablesMulti*>(m);
                return variables ? new VariablesMultiGUI(variables, w, static_cast<int>(variables->count())) : nullptr;
            });
}

GateTriggerSeqGUI::GateTriggerSeqGUI(GateTriggerSequencer* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxSize(module->steps() * 20, 40), wxTAB_TRAVERSAL | wxNO_BORDER,
              "panel"),
      module_(module),
      stepCount_(module->steps())
{
    applySkinBackground(this);
    prepareControlParent(this);
    auto* outer = new wxFlexGridSizer(1, 5, 5);
    // Each step gets 20 pixels and the row 10 more, so 32 steps make it 650 wide. Step i is
    // parameter i, which ties the box index directly to the parameter id.
    canvas_ = new BoxRow(
        this, wxSize(stepCount_ * 20 + 10, 50), stepCount_,
        [this](int i) {
            BoxRow::Look l;
            l.on = boolOf(module_->getParameter(i));
            // Compares with shownStep_ rather than asking the module, so the outlined box is the
            // step onIdle last recorded.
            l.current = i == shownStep_;
            return l;
        },
        [this](int i) {
            // A click inverts the step's present value, read at that moment. A step without a
            // parameter ignores the click.
            if (Parameter* p = module_->getParameter(i)) {
                module_->setParameter(p, !boolOf(p));
                reportParameterEdit(module_, p);
            }
        });
    outer->Add(canvas_);
    auto* row = new wxFlexGridSizer(4, 5, 5);
    startId_ = window->nextControlId();
    endId_ = window->nextControlId();
    const long flags = wxALIGN_CENTER_VERTICAL | wxALL;
    // Builds a label and a choice for one point. Points count from 1 and selections from 0, so a
    // parameter value of 5 selects index 4, which displays "5"; onChoice adds the 1 back. The
    // lambda captures locals by reference and must not outlive the constructor.
    auto list = [&](int id, int parameter) {
        row->Add(new StaticText(this, wxID_ANY, nameOf(module_->getParameter(parameter))), 1, flags, 5);
        auto* c = new Choice(this, id);
        for (int n = 1; n <= stepCount_; ++n)
            c->Append(wxString::Format("%d", n));
        c->SetSelection(intOf(module_->getParameter(parameter)) - 1);
        c->Bind(wxEVT_CHOICE, &GateTriggerSeqGUI::onChoice, this);
        row->Add(c, 1, flags, 5);
        return c;
    };
    start_ = list(startId_, module_->startPointId());
    end_ = list(endId_, module_->endPointId());
    outer->Add(row, 1, wxEXPAND | wxALL, 5);
    SetSizer(outer);
    outer->SetSizeHints(this);
}

// Serves both choices and tells them apart by id; an event from any other id is dropped.
void GateTriggerSeqGUI::onChoice(wxCommandEvent& e)
{
    const bool start = e.GetId() == startId_;
    if (!start && e.GetId() != endId_)
        return;
    Parameter* p = module_->getParameter(start ? module_->startPointId() : module_->endPointId());
    if (!p)
        return;
    module_->setParameter(p, (start ? start_ : end_)->GetSelection() + 1);
    reportParameterEdit(module_, p);
    canvas_->Refresh(true);
}

void GateTriggerSeqGUI::parametersChanged(const std::set<int>& ids)
{
    // Several changed steps in one set cause a single repaint after the loop. The start and end
    // points only move their choice's selection.
    bool repaint = false;
    for (int id : ids) {
        if (id >= 0 && id < stepCount_)
            repaint = true;
        else if (id == module_->startPointId())
            start_->SetSelection(intOf(module_->getParameter(id)) - 1);
        else if (id == module_->endPointId())
            end_->SetSelection(intOf(module_->getParameter(id)) - 1);
    }
    if (repaint)
        canvas_->Refresh(true);
}

// Repaints only when the playing step has moved, so a stopped sequencer costs nothing but the
// comparison. shownStep_ has to be stored before the refresh, because the row's look callback
// reads it.
void GateTriggerSeqGUI::onIdle(double)
{
    const int step = module_->currentStep();
    if (step == shownStep_)
        return;
    shownStep_ = step;
    canvas_->Refresh(true);
}

}  // namespace taviro
