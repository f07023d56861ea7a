#pragma once
// The panels of the timing family: the gate/trigger sequencer's row of
// steps (the playing one outlined in green) with its start and end
// points, and the multi-variable panel (VariablesMultiGUI.h). Registered by type id; GUI thread only, the module reached
// through its parameters and its published current step.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>

#include <set>

namespace taviro {

class BoxRow;
class Choice;
class GateTriggerSequencer;
class GUIContainer;

void registerTimingPanels();

class GateTriggerSeqGUI : public wxPanel, public ContainedGUI {
public:
    GateTriggerSeqGUI(GateTriggerSequencer* module, GUIContainer* window);
    void parametersChanged(const std::set<int>& ids) override;
    void onIdle(double elapsedMs) override;
    wxWindow* asWindow() override { return this; }

    BoxRow* canvas() const { return canvas_; }
    Choice* startChoice() const { return start_; }
    Choice* endChoice() const { return end_; }
    int shownStep() const { return shownStep_; }

private:
    void onChoice(wxCommandEvent& e);

    GateTriggerSequencer* module_;
    BoxRow* canvas_ = nullptr;
    int startId_ = 0, endId_ = 0;
    int stepCount_;
    int shownStep_ = 0;
    Choice* start_ = nullptr;
    Choice* end_ = nullptr;
};

}  // namespace taviro
