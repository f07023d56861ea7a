#pragma once
// A panel of two labelled boxes for a pair of bound parameters (ids 0 and
// 1, the lower first): the counter's and the clip's panels. A typed bound
// goes through the shared bound check (see BoundBoxes) and, when taken, to
// the parameter and the module's parameter update. GUI thread only.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>

#include <memory>
#include <set>

namespace taviro {

class BoundBoxes;
class GUIContainer;
class Modlet;
class TextBox;

class ParameterPairGUI : public wxPanel, public ContainedGUI {
public:
    ~ParameterPairGUI() override;
    void parametersChanged(const std::set<int>& ids) override;
    wxWindow* asWindow() override { return this; }
    TextBox* lowerBox() const;
    TextBox* higherBox() const;

protected:
    // integer: the bounds are whole numbers.
    ParameterPairGUI(Modlet* module, GUIContainer* window, bool integer);

private:
    Modlet* module_;
    std::unique_ptr<BoundBoxes> boxes_;
};

}  // namespace taviro
