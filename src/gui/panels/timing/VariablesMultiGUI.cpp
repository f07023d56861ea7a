/*
 * Draws a module's values as level marks on one shared vertical scale and lets the mouse drag or
 * type them. The canvas paints from its own copies of the values and user ranges, indexed by
 * parameter number, so it must be told when to reread them. Outside changes come in through the
 * panel's parametersChanged, which rereads and repaints. Mouse edits go the other way: setValue
 * updates the copy, then the module, then reports the edit through the panel. Painting and
 * dragging use inverse mappings over the same height_, which each paint refreshes.
 */
#include "gui/panels/timing/VariablesMultiGUI.h"

#include "base/Translate.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/Dialogs.h"

#include <wx/dcbuffer.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cstdio>

namespace taviro {

namespace {

// The limit counts UTF-8 bytes without the terminator: a limit of 126 passes 127 to snprintf, so a
// longer text is cut after 126 bytes.
wxString status(const char* format, const wxString& label, int index, const std::string& text, size_t limit)
{
    char buffer[128];
    std::snprintf(buffer, std::min(sizeof buffer, limit + 1), format, label.utf8_str().data(), index, text.c_str());
    return wxString::FromUTF8(buffer);
}

}  // namespace

// count_ is declared before the vectors and so initialised first; clamping it to 0 keeps a
// negative count from becoming a huge vector size in the casts.
VariablesMultiCanvas::VariablesMultiCanvas(VariablesMultiGUI* panel, Modlet* module, GUIContainer* window, int count)
    : wxScrolledWindow(panel, wxID_ANY, wxPoint(0, 0), wxSize(500, 300), 0, "panel"),
      panel_(panel),
      module_(module),
      window_(window),
      count_(std::max(count, 0)),
      userMins_(static_cast<size_t>(count_)),
      userMaxs_(static_cast<size_t>(count_)),
      values_(static_cast<size_t>(count_)),
      valueLabel_(wxString::FromUTF8(tr("Value")))
{
    applySkinBackground(this);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    EnableScrolling(true, false);
    // One scroll unit is 10 pixels. Eight values take 8 * 20 + 40 = 200 pixels, 40 of them for the
    // scale labels, which gives 20 units.
    SetScrollbars(10, 0, (count_ * 20 + 40) / 10, 0, 0, 0);
    for (int i = 0; i < count_; ++i)
        readValue(i);
    if (updateScale())
        Refresh(true);
    Bind(wxEVT_PAINT, &VariablesMultiCanvas::onPaint, this);
    Bind(wxEVT_LEFT_DOWN, &VariablesMultiCanvas::onMouse, this);
    Bind(wxEVT_LEFT_UP, &VariablesMultiCanvas::onMouse, this);
    Bind(wxEVT_LEFT_DCLICK, &VariablesMultiCanvas::onMouse, this);
    Bind(wxEVT_MOTION, &VariablesMultiCanvas::onMouse, this);
    // wxWidgets expects a window that captures the mouse to handle this event. A drag keeps no
    // state beyond the capture itself, so there is nothing to undo.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [](wxMouseCaptureLostEvent&) {});
}

VariablesMultiCanvas::~VariablesMultiCanvas()
{
    if (HasCapture())
        ReleaseMouse();
}

void VariablesMultiCanvas::readValue(int i)
{
    if (Parameter* p = module_->getParameter(i))
        p->getValue(values_[static_cast<size_t>(i)]);
}

bool VariablesMultiCanvas::updateScale()
{
    // The searches below dereference their result, which an empty vector does not allow.
    if (count_ == 0)
        return false;
    // A missing parameter keeps its earlier bounds, 0 at first, and these still count towards the
    // common scale.
    for (int i = 0; i < count_; ++i)
        if (Parameter* p = module_->getParameter(i)) {
            userMins_[static_cast<size_t>(i)] = p->getUserMin();
            userMaxs_[static_cast<size_t>(i)] = p->getUserMax();
        }
    const double lo = *std::min_element(userMins_.begin(), userMins_.end());
    const double hi = *std::max_element(userMaxs_.begin(), userMaxs_.end());
    if (lo == rangeMin_ && hi == rangeMax_)
        return false;
    rangeMin_ = lo;
    rangeMax_ = hi;
    return true;
}

int VariablesMultiCanvas::indexAt(int x) const
{
    // Each value has a column 20 pixels wide, starting at 40: x = 85 gives 45 * 0.05 = 2.25, so
    // value 2.
    const int i = static_cast<int>((x - 40) * 0.05);
    return i >= 0 && i < count_ ? i : -1;
}

int VariablesMultiCanvas::yOf(double v) const
{
    // A scale collapsed to one point has no extent: its marks sit at the
    // bottom.
    const double span = rangeMax_ - rangeMin_;
    if (!(span > 0.0))
        return height_;
    // y grows downwards: with height 300 and a scale of 0 to 10, the value 7.5 lies at 300 - 225 =
    // 75.
    return height_ - static_cast<int>(height_ * (v - rangeMin_) / span);
}

void VariablesMultiCanvas::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    DoPrepareDC(dc);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    const wxColour ink = inkOn(GetBackgroundColour());
    dc.SetPen(wxPen(ink, 1));
    dc.SetTextForeground(ink);
    dc.SetFont(*wxSMALL_FONT);
    // Must be set before the yOf calls below; dragging also uses this height until the next paint.
    height_ = GetClientSize().y;
    const int g = dc.GetCharHeight();
    const double span = rangeMax_ - rangeMin_;
    dc.DrawText(wxString::Format("%.2f", rangeMax_), 0, 0);
    dc.DrawText(wxString::Format("%.2f -", rangeMin_ + 0.75 * span), 0, static_cast<int>(height_ * 0.25 - g / 2.0));
    dc.DrawText(wxString::Format("%.2f -", rangeMin_ + 0.5 * span), 0, static_cast<int>((height_ - g) * 0.5));
    dc.DrawText(wxString::Format("%.2f -", rangeMin_ + 0.25 * span), 0, static_cast<int>(height_ * 0.75 - g / 2.0));
    dc.DrawText(wxString::Format("%.2f _", rangeMin_), 0, height_ - g);
    for (int i = 0; i < count_; ++i) {
        const int y = yOf(values_[static_cast<size_t>(i)]);
        dc.DrawLine(40 + 20 * i, y, 60 + 20 * i, y);
    }
}

// Does no range check: callers bring the value inside the user range first, and the index must be
// below count_.
void VariablesMultiCanvas::setValue(int i, double v)
{
    Parameter* p = module_->getParameter(i);
    if (!p)
        return;
    values_[static_cast<size_t>(i)] = v;
    module_->setParameter(p, v);
    panel_->reportParameterEdit(module_, p);
}

void VariablesMultiCanvas::onMouse(wxMouseEvent& e)
{
    const wxEventType type = e.GetEventType();
    if (type == wxEVT_LEFT_DOWN && !HasCapture())
        CaptureMouse();
    else if (type == wxEVT_LEFT_UP && HasCapture())
        ReleaseMouse();
    const wxPoint at = CalcUnscrolledPosition(e.GetPosition());
    const int i = indexAt(at.x);
    // Hovering without a button only reports: it shows the module's own display text, whereas a
    // drag shows the plain number.
    if (type == wxEVT_MOTION && !e.ButtonIsDown(wxMOUSE_BTN_ANY)) {
        if (i >= 0)
            if (Parameter* p = module_->getParameter(i)) {
                std::string text;
                module_->getDisplayText(p, text);
                window_->SetStatusText(status("%s %d : %s", valueLabel_, i, text, 126), 0);
            }
        return;
    }
    if (type == wxEVT_MOTION && HasCapture()) {
        if (i < 0)
            return;
        const int y = std::clamp(at.y, 0, height_);
        // The inverse of yOf: y = 75 of 300 on a scale of 0 to 10 gives 10 * 225 / 300 = 7.5. A
        // height of 0 would divide by zero, hence the fallback.
        double v = height_ > 0 ? rangeMin_ + (rangeMax_ - rangeMin_) * (height_ - y) / height_ : rangeMin_;
        // The common scale may be wider than this value's range. With ranges 0 to 1 and 0 to 10,
        // dragging the first mark to the top computes 10 and sets 1.
        v = std::clamp(v, userMins_[static_cast<size_t>(i)], userMaxs_[static_cast<size_t>(i)]);
        setValue(i, v);
        char text[64];
        std::snprintf(text, sizeof text, "%f", v);
        window_->SetStatusText(status("%s %d : %s", valueLabel_, i, text, 126), 0);
        Refresh(true);
        return;
    }
    if (type == wxEVT_LEFT_DCLICK && i >= 0) {
        Parameter* p = module_->getParameter(i);
        if (!p)
            return;
        const double current = values_[static_cast<size_t>(i)];
        SelectedDoubleEntryDialog dialog(p->getName(), tr("Change value"), current);
        if (dialog.ShowModal() != dialogOK)
            return;
        const double v = dialog.getDoubleValue();
        // A typed value outside the range is dropped, not clamped, and an unchanged one causes no
        // edit report.
        if (v != current && v >= p->getUserMin() && v <= p->getUserMax()) {
            setValue(i, v);
            Refresh(true);
        }
    }
}

VariablesMultiGUI::VariablesMultiGUI(Modlet* module, GUIContainer* window, int count)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxSize(count * 20 + 40, 400), wxTAB_TRAVERSAL | wxNO_BORDER,
              "panel"),
      module_(module),
      window_(window),
      count_(count)
{
    applySkinBackground(this);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    canvas_ = new VariablesMultiCanvas(this, module, window, count);
    row->Add(canvas_, 1, wxEXPAND | wxLEFT, 5);
    SetSizer(row);
    row->Fit(this);
    SetMinSize(GetSize());
}

void VariablesMultiGUI::parametersChanged(const std::set<int>& ids)
{
    int last = -1;
    for (int id : ids)
        if (id >= 0 && id < count_) {
            canvas_->readValue(id);
            // The set iterates in ascending order, so the status line ends up showing the highest
            // changed number.
            last = id;
        }
    if (last < 0)
        return;
    canvas_->updateScale();
    canvas_->Refresh(true);
    std::string text;
    module_->getDisplayText(module_->getParameter(last), text);
    window_->SetStatusText(status("%s%d : %s", wxString::FromUTF8(tr("Value ")), last, text, 30), 0);
}

}  // namespace taviro
