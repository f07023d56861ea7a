#pragma once
// The absolute parameter modulator's panel: the user range of "Modulation"
// in a "Min" and a "Max" box, the minimum kept strictly below the maximum.
// It sets the range only; linked parameters see it at the next
// propagation of "Modulation". GUI thread only.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>

#include <memory>
#include <set>

namespace taviro {

class BoundBoxes;
class GUIContainer;
class Modlet;
class TextBox;

class ParameterModulatorGUI : public wxPanel, public ContainedGUI {
public:
    ParameterModulatorGUI(Modlet* module, GUIContainer* window);
    ~ParameterModulatorGUI() override;
    void parametersChanged(const std::set<int>& ids) override;
    wxWindow* asWindow() override { return this; }
    TextBox* minimumBox() const;
    TextBox* maximumBox() const;

private:
    Modlet* module_;
    std::unique_ptr<BoundBoxes> boxes_;
    double shownMin_ = 0.0, shownMax_ = 0.0;
};

}  // namespace taviro
