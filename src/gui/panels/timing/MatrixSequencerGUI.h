#pragma once
// The matrix sequencers' panel: per step an enable box, a light for the
// playing step and a value knob, with the range fields below. GUI thread
// only; the module is reached through its parameters.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>

#include <map>
#include <set>
#include <vector>

namespace taviro {

class CheckBox;
class GUIContainer;
class LED2;
class MatrixSequencer;
class TextBox;
class TKnob;

void registerMatrixSequencerPanels();

class MatrixSequencerGUI : public wxPanel, public ContainedGUI, public ControlListener {
public:
    MatrixSequencerGUI(MatrixSequencer* module, GUIContainer* window);
    void parametersChanged(const std::set<int>& ids) override;
    void onIdle(double elapsedMs) override;
    wxWindow* asWindow() override { return this; }
    Parameter* getParameter(int windowId) override;

    TKnob* knob(int parameterId) const;
    CheckBox* checkBox(int parameterId) const;
    LED2* light(int parameterId) const;
    TextBox* minField() const { return minField_; }
    TextBox* maxField() const { return maxField_; }

private:
    void onControl(wxCommandEvent& e);

    MatrixSequencer* module_;
    GUIContainer* window_;
    int minFieldId_ = 0, maxFieldId_ = 0;
    TextBox* minField_ = nullptr;
    TextBox* maxField_ = nullptr;
    std::map<int, TKnob*> knobsByParameter_;
    std::map<int, CheckBox*> checkBoxesByParameter_;
    std::map<int, LED2*> lightsByParameter_;
    std::map<int, int> parameterByKnob_, parameterByCheckBox_;
    std::vector<LED2*> lights_;
};

}  // namespace taviro
