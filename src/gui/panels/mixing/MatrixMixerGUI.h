#pragma once
// The matrix mixers' panel: an input-by-output grid of gain knobs. GUI
// thread only; the module is reached through its parameters.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>

#include <map>
#include <set>
#include <vector>

namespace taviro {

class GUIContainer;
class MatrixMixer;
class TKnob;

void registerMatrixMixerPanels();

class MatrixMixerGUI : public wxPanel, public ContainedGUI, public ControlListener {
public:
    MatrixMixerGUI(MatrixMixer* module, GUIContainer* window);
    void parametersChanged(const std::set<int>& ids) override;
    wxWindow* asWindow() override { return this; }
    Parameter* getParameter(int windowId) override;
    TKnob* knob(int parameterId) const;
    size_t knobCount() const { return knobsByParameter_.size(); }

private:
    void onKnob(wxCommandEvent& e);

    MatrixMixer* module_;
    GUIContainer* window_;
    std::map<int, TKnob*> knobsByParameter_;
    std::map<int, int> parameterByKnob_;
};

}  // namespace taviro
