#pragma once
// The curve panel of the MIDI value remappers (CC values, note-on and
// note-off velocities): 128 parameters, one output value 0..127 per input
// value, drawn as a line the mouse redraws. A double click opens the
// "Graph Settings" ramp dialog. GUI thread only; the module is reached
// through its parameters.
#include "gui/GuiInterfaces.h"
#include "gui/dialogs/Dialogs.h"

#include <wx/panel.h>

#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace taviro {

class CachedChoice;
class Choice;
class GUIContainer;
class MIDIGraphGUI;
class Modlet;

void registerMIDIFilterPanels();

// The ramp of the settings dialog: the two end points first (lo gets the
// start value, then hi the end value), then every point between in
// increasing order. function 0 linear, 1 exponential, 2 log10.
struct MIDIGraphFill {
    int startPoint = 0, startValue = 0, endPoint = 127, endValue = 127, function = 0;
};
std::vector<std::pair<int, int>> midiGraphFillValues(const MIDIGraphFill& fill);

class MIDIGraphCanvas : public wxPanel {
public:
    static constexpr int pointCount = 128;
    MIDIGraphCanvas(MIDIGraphGUI* panel, Modlet* module, GUIContainer* window);
    ~MIDIGraphCanvas() override;

    float pointRow(int i) const { return points_[static_cast<size_t>(i)]; }
    int leftMargin() const { return leftMargin_; }
    int graphWidth() const { return graphWidth_; }
    int graphHeight() const { return graphHeight_; }
    int graphBottom() const { return graphBottom_; }
    // The point under window x, or -1 (also when the plot has no width).
    int indexAt(int x) const;
    double columnWidth() const;
    void updatePoint(int i);
    void applyFill(const MIDIGraphFill& fill);
    void openSettings();

private:
    void onPaint(wxPaintEvent& e);
    void onSize(wxSizeEvent& e);
    void onMouse(wxMouseEvent& e);
    void setPoint(int i, int value);
    float rowOfValue(float v) const { return static_cast<float>(graphHeight_ * (1.0 - v / 127.0) + 20.0); }
    void showStatus(const std::string& text);

    MIDIGraphGUI* panel_;
    Modlet* module_;
    GUIContainer* window_;
    std::array<float, pointCount> points_{};
    int lastIndex_ = -1, lastValue_ = -1;
    int leftMargin_ = 0;
    int graphHeight_ = 128, graphBottom_ = 148, graphWidth_ = 158;
    double inverseHeight_ = 1.0 / 128.0;
    wxString pointLabel_;
};

class MIDIGraphGUI : public wxPanel, public ContainedGUI {
public:
    MIDIGraphGUI(Modlet* module, GUIContainer* window);

    void parametersChanged(const std::set<int>& ids) override;
    wxWindow* asWindow() override { return this; }
    MIDIGraphCanvas* canvas() const { return canvas_; }

private:
    Modlet* module_;
    GUIContainer* window_;
    MIDIGraphCanvas* canvas_ = nullptr;
};

class MIDIGraphParamsDialog : public ModalDialog {
public:
    explicit MIDIGraphParamsDialog(wxWindow* parent);
    const MIDIGraphFill& result() const { return fill_; }
    Choice* choice(int k) const { return choices_[static_cast<size_t>(k)]; }

private:
    std::array<Choice*, 5> choices_{};
    MIDIGraphFill fill_;
};

// The status texts of the panel: "label index: text", cut after 30
// characters.
std::string midiGraphStatus(const wxString& label, int index, const std::string& text);

}  // namespace taviro
