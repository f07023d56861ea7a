#pragma once
// The panels that show a module's parameters as a grid of controls: the
// matrix sequencer's steps (enable box, playing light, value knob, with the
// range fields below) and the matrix mixer's input-by-output gain knobs.
// GUI thread only; the modules are reached through their parameters.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>

#include <map>
#include <set>
#include <vector>

namespace taviro {

class CheckBox;
class GUIContainer;
class LED2;
class MatrixMixer;
class MatrixSequencer;
class TextBox;
class TKnob;

// The matrix sequencers (timing) and matrix mixers (mixing).
void registerGridPanels();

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
