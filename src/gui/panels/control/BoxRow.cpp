/*
 * Draws a row of boxes and turns mouse presses into toggles, without storing which boxes are on.
 * Painting asks the look callback about every box; a press maps its x to an index, calls the
 * toggle callback and repaints, which reads the new state back. Both callbacks run from event
 * handlers, so whatever they refer to must live as long as the panel.
 */
#include "gui/panels/control/BoxRow.h"

#include "gui/GuiInterfaces.h"

#include <wx/dcbuffer.h>

namespace taviro {

namespace {

constexpr int boxSide = 19, firstX = 5, top = 5;

}  // namespace

int boxAtPixel(int x, int count)
{
    if (x > 640)
        return -1;
    // The cast cuts toward zero: x 43 gives 38 / 19 = box 2, and x 2 gives -3 / 19, which becomes
    // box 0.
    const int index = static_cast<int>(static_cast<float>(x < 0 ? 0 : x - firstX) / static_cast<float>(boxSide));
    const int i = index < 0 ? 0 : index;
    return i < count ? i : -1;
}

BoxRow::BoxRow(wxWindow* parent, const wxSize& size, int count, std::function<Look(int)> look,
               std::function<void(int)> toggle)
    : wxPanel(parent, wxID_ANY, wxPoint(0, 0), size, 0, "panel"),
      count_(count),
      look_(std::move(look)),
      toggle_(std::move(toggle))
{
    applySkinBackground(this);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(size);
    Bind(wxEVT_PAINT, &BoxRow::onPaint, this);
    Bind(wxEVT_LEFT_DOWN, &BoxRow::onMouse, this);
    Bind(wxEVT_LEFT_UP, &BoxRow::onMouse, this);
    // wxWidgets requires a window that captures the mouse to handle losing it; there is no drag
    // state to reset here.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [](wxMouseCaptureLostEvent&) {});
}

BoxRow::~BoxRow()
{
    if (HasCapture())
        ReleaseMouse();
}

void BoxRow::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    for (int i = 0; i < count_; ++i) {
        const Look l = look_(i);
        const int x = firstX + boxSide * i;
        dc.SetPen(wxPen(l.current ? *wxGREEN : *wxBLACK, 1));
        dc.SetBrush(l.filled ? *wxBLACK_BRUSH : *wxWHITE_BRUSH);
        // One pixel larger than the step, so neighbouring boxes share an edge line.
        dc.DrawRectangle(x, top, boxSide + 1, boxSide + 1);
        if (l.on && !l.filled) {
            dc.DrawLine(x, top, x + boxSide, top + boxSide);
            dc.DrawLine(x, top + boxSide, x + boxSide, top);
        }
    }
}

void BoxRow::onMouse(wxMouseEvent& e)
{
    if (e.GetEventType() == wxEVT_LEFT_UP) {
        if (HasCapture())
            ReleaseMouse();
        return;
    }
    if (!HasCapture())
        CaptureMouse();
    const int i = boxAtPixel(e.GetX(), count_);
    if (i < 0)
        return;
    toggle_(i);
    Refresh(true);
}

}  // namespace taviro
