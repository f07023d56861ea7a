#pragma once
// The XY pad's panel: a 250 by 250 pixel pad whose "+" marker a click
// moves to the pointer and a drag carries along (clamped to the pad),
// setting "X" and "Y"; a check box for "Origin at bottom left". The
// coordinates go to the window's status line. GUI thread only.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>

#include <set>

namespace taviro {

class CheckBox;
class GUIContainer;
class XY;
class XYGUI;

class XYCanvas : public wxPanel {
public:
    XYCanvas(XYGUI* owner, XY* module, GUIContainer* window);
    ~XYCanvas() override;
    int markerX() const { return x_; }
    int markerY() const { return y_; }
    void setOrigin(bool bottom) { originBottom_ = bottom; }
    bool originBottom() const { return originBottom_; }
    // Places the marker from the parameters.
    void followX();
    void followY();
    void showCoordinates();

private:
    void onPaint(wxPaintEvent& e);
    void onMouse(wxMouseEvent& e);
    bool onMarker(int px, int py) const;
    void moveTo(int px, int py);

    XYGUI* owner_;
    XY* module_;
    GUIContainer* window_;
    int x_ = 0, y_ = 0;
    bool originBottom_ = false;
    bool dragging_ = false;
    int markerW_ = 8, markerH_ = 14;
};

class XYGUI : public wxPanel, public ContainedGUI {
public:
    XYGUI(XY* module, GUIContainer* window);
    void parametersChanged(const std::set<int>& ids) override;
    wxWindow* asWindow() override { return this; }
    XYCanvas* canvas() const { return canvas_; }
    CheckBox* originBox() const { return origin_; }
    // The canvas tells of a moved marker.
    void markerMoved(float x, float y);

private:
    void onOriginChecked(wxCommandEvent& e);

    XY* module_;
    XYCanvas* canvas_ = nullptr;
    CheckBox* origin_ = nullptr;
};

}  // namespace taviro
