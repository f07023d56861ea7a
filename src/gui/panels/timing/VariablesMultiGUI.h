#pragma once
// The multi-variable panel: every value of the module as a level mark on
// one vertical scale spanning all the values' user ranges, in a
// horizontally scrolling area. Dragging a mark sets its value (kept inside
// its own user range); a double click types it. GUI thread only; the
// module is reached through its parameters.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>
#include <wx/scrolwin.h>

#include <set>
#include <vector>

namespace taviro {

class GUIContainer;
class Modlet;
class VariablesMultiGUI;

class VariablesMultiCanvas : public wxScrolledWindow {
public:
    VariablesMultiCanvas(VariablesMultiGUI* panel, Modlet* module, GUIContainer* window, int count);
    ~VariablesMultiCanvas() override;

    // Rereads the user ranges; true when the common scale changed.
    bool updateScale();
    void readValue(int i);
    double rangeMin() const { return rangeMin_; }
    double rangeMax() const { return rangeMax_; }
    double value(int i) const { return values_[static_cast<size_t>(i)]; }
    int drawingHeight() const { return height_; }
    // The value under unscrolled x, or -1.
    int indexAt(int x) const;
    // The y of a value on the scale (the bottom when the scale is a point).
    int yOf(double v) const;

private:
    void onPaint(wxPaintEvent& e);
    void onMouse(wxMouseEvent& e);
    void setValue(int i, double v);

    VariablesMultiGUI* panel_;
    Modlet* module_;
    GUIContainer* window_;
    int count_;
    std::vector<double> userMins_, userMaxs_, values_;
    int height_ = 300;
    double rangeMin_ = 0.0, rangeMax_ = 0.0;
    wxString valueLabel_;
};

class VariablesMultiGUI : public wxPanel, public ContainedGUI, public ControlListener {
public:
    VariablesMultiGUI(Modlet* module, GUIContainer* window, int count);
    void parametersChanged(const std::set<int>& ids) override;
    wxWindow* asWindow() override { return this; }
    Parameter* getParameter(int) override { return nullptr; }
    VariablesMultiCanvas* canvas() const { return canvas_; }

private:
    Modlet* module_;
    GUIContainer* window_;
    int count_;
    VariablesMultiCanvas* canvas_ = nullptr;
};

}  // namespace taviro
