#pragma once
// The variable panel of "Variable", "Variable (Int)" and the spectral
// frequency and magnitude variables: a "Min" and a "Max" box for the user
// range of parameter 0 (the shared bound check: a finite number, the
// minimum strictly below the maximum), a slider over that range and a
// value box that takes values inside it. The panel keeps no copy of the
// value; every display is read from the parameter. GUI thread only.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>

#include <memory>
#include <set>

namespace taviro {

class BoundBoxes;
class GUIContainer;
class Modlet;
class Slider;
class TextBox;

class VariableGUI : public wxPanel, public ContainedGUI, public ControlListener {
public:
    VariableGUI(Modlet* module, GUIContainer* window);
    ~VariableGUI() override;
    void parametersChanged(const std::set<int>& ids) override;
    // Only the slider offers the parameter menu.
    Parameter* getParameter(int windowId) override;
    wxWindow* asWindow() override { return this; }

    TextBox* minimumBox() const;
    TextBox* maximumBox() const;
    Slider* slider() const { return slider_; }
    TextBox* valueBox() const { return valueBox_; }

private:
    void onSlider(wxCommandEvent& e);
    void onValue(wxCommandEvent& e);
    void showValue();

    Modlet* module_;
    Parameter* parameter_;
    GUIContainer* window_;
    std::unique_ptr<BoundBoxes> boxes_;
    Slider* slider_ = nullptr;
    TextBox* valueBox_ = nullptr;
};

}  // namespace taviro
