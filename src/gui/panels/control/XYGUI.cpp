/*
 * Shows an XY module as a square pad with a draggable "+" and a check box for the vertical origin.
 * XYCanvas holds the marker in pixels and converts with XY's static functions. A press or drag
 * runs through moveTo to the owner's markerMoved, which writes both parameters; parametersChanged
 * works the other way and derives the pixels from the parameters again. The vertical conversion
 * depends on the origin flag in both directions, so a y pixel means nothing without the flag it
 * was computed with.
 */
#include "gui/panels/control/XYGUI.h"

#include "gui/ParameterValues.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"
#include "modules/control/XY.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>

namespace taviro {

XYCanvas::XYCanvas(XYGUI* owner, XY* module, GUIContainer* window)
    : wxPanel(owner, wxID_ANY, wxPoint(0, 0), wxSize(260, 260), 0, "panel"),
      owner_(owner),
      module_(module),
      window_(window)
{
    applySkinBackground(this);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(wxSize(260, 260));
    // Read before followY, which converts with this flag.
    originBottom_ = boolOf(module_->getParameter(XY::originId));
    followX();
    followY();
    Bind(wxEVT_PAINT, &XYCanvas::onPaint, this);
    Bind(wxEVT_LEFT_DOWN, &XYCanvas::onMouse, this);
    Bind(wxEVT_LEFT_UP, &XYCanvas::onMouse, this);
    Bind(wxEVT_MOTION, &XYCanvas::onMouse, this);
    // Once the capture is taken away the button release may never arrive here, so the drag is
    // ended now.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { dragging_ = false; });
}

XYCanvas::~XYCanvas()
{
    // wxWidgets does not allow a window to be destroyed while it holds the mouse capture.
    if (HasCapture())
        ReleaseMouse();
}

void XYCanvas::followX() { x_ = XY::pixelOfX(valueOf(module_->getParameter(XY::xId))); }
void XYCanvas::followY() { y_ = XY::pixelOfY(valueOf(module_->getParameter(XY::yId)), originBottom_); }

// The values are computed back from the whole-pixel position, so they can differ slightly from the
// parameters' exact values.
void XYCanvas::showCoordinates()
{
    if (window_->GetStatusBar())
        window_->SetStatusText(wxString::Format(" X: %.3f Y: %.3f", static_cast<double>(XY::xOfPixel(x_)),
                                                static_cast<double>(XY::yOfPixel(y_, originBottom_))),
                               0);
}

void XYCanvas::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    const wxColour background = GetBackgroundColour();
    dc.SetBackground(wxBrush(background));
    dc.Clear();
    // Black on a dark skin's background hides the marker: it takes the
    // colour farthest from the background, in bold, and the pad's edge is
    // drawn faintly so the marker's room shows.
    const bool dark = background.GetLuminance() < 0.5;
    const wxColour ink = dark ? *wxWHITE : *wxBLACK;
    // ChangeLightness leaves a colour alone at 100: 40 darkens white to a grey and 160 lightens
    // black to one.
    dc.SetPen(wxPen(ink.ChangeLightness(dark ? 40 : 160), 1));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    // The marker's position runs from 0 through padPixels, both included, hence the extra pixel.
    dc.DrawRectangle(0, 0, XY::padPixels + 1, XY::padPixels + 1);
    dc.SetPen(wxPen(ink, 1));
    dc.SetTextForeground(ink);
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold());
    // Measured after the bold font is set, because onMarker uses this size as the area of the
    // drawn "+".
    markerW_ = dc.GetCharWidth();
    markerH_ = dc.GetCharHeight();
    dc.DrawText("+", x_, y_);
    showCoordinates();
}

bool XYCanvas::onMarker(int px, int py) const
{
    // x_ and y_ are the marker's top left corner, and both edges count: at x_ 100 with a width of
    // 8, pixels 100 to 108 hit.
    return x_ <= px && px <= x_ + markerW_ && y_ <= py && py <= y_ + markerH_;
}

void XYCanvas::onMouse(wxMouseEvent& e)
{
    if (e.LeftDown()) {
        if (!HasCapture())
            CaptureMouse();
        dragging_ = true;
        // A press on the marker picks it up without moving it; a press elsewhere brings it there
        // at once, and the drag goes on from that point.
        if (!onMarker(e.GetX(), e.GetY()))
            moveTo(e.GetX(), e.GetY());
        return;
    }
    if (e.LeftUp()) {
        if (HasCapture())
            ReleaseMouse();
        dragging_ = false;
        return;
    }
    // Asks for the capture as well as a held button, so a drag that began in another window does
    // not move the marker.
    if (HasCapture() && e.Dragging()) {
        if (onMarker(e.GetX(), e.GetY()))
            dragging_ = true;
        if (dragging_)
            moveTo(e.GetX(), e.GetY());
    }
}

void XYCanvas::moveTo(int px, int py)
{
    // While captured, the mouse reports positions outside the pad too: a px of -20 is held to 0,
    // and one beyond padPixels to padPixels.
    x_ = std::clamp(px, 0, XY::padPixels);
    y_ = std::clamp(py, 0, XY::padPixels);
    owner_->markerMoved(XY::xOfPixel(x_), XY::yOfPixel(y_, originBottom_));
    showCoordinates();
    Refresh(true);
}

XYGUI::XYGUI(XY* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxSize(300, 300), wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module)
{
    applySkinBackground(this);
    auto* sizer = new wxFlexGridSizer(1, 5, 5);
    sizer->SetFlexibleDirection(wxBOTH);
    canvas_ = new XYCanvas(this, module, window);
    sizer->Add(canvas_);
    Parameter* origin = module_->getParameter(XY::originId);
    const int id = window->nextControlId();
    origin_ = new CheckBox(this, id, origin ? wxString::FromUTF8(origin->getName()) : wxString());
    origin_->SetValue(boolOf(origin));
    origin_->Bind(wxEVT_CHECKBOX, &XYGUI::onOriginChecked, this, id);
    sizer->Add(origin_, 0, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    SetSizer(sizer);
    sizer->SetSizeHints(this);
}

void XYGUI::markerMoved(float x, float y)
{
    // Both parameters are written and reported at every move, even when the drag runs along one
    // axis.
    for (auto [id, v] : {std::pair{int(XY::xId), x}, std::pair{int(XY::yId), y}})
        if (Parameter* p = module_->getParameter(id)) {
            module_->setParameter(p, v);
            reportParameterEdit(module_, p);
        }
}

void XYGUI::onOriginChecked(wxCommandEvent&)
{
    Parameter* p = module_->getParameter(XY::originId);
    if (!p)
        return;
    // The parameter takes the new origin before the canvas is told.
    module_->setParameter(p, origin_->GetValue());
    reportParameterEdit(module_, p);
    canvas_->setOrigin(origin_->GetValue());
}

void XYGUI::parametersChanged(const std::set<int>& ids)
{
    bool moved = false;
    for (int id : ids) {
        if (id == XY::xId) {
            canvas_->followX();
            moved = true;
        } else if (id == XY::yId) {
            canvas_->followY();
            moved = true;
        } else if (id == XY::originId) {
            const bool bottom = boolOf(module_->getParameter(XY::originId));
            canvas_->setOrigin(bottom);
            origin_->SetValue(bottom);
        }
    }
    // Done once after the loop, so x and y changing together cost one repaint, with both pixels
    // already up to date.
    if (moved) {
        canvas_->Refresh(true);
        canvas_->showCoordinates();
    }
}

}  // namespace taviro
