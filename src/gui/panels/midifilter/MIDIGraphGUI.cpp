/*
 * Draws and edits a curve of 128 values for three MIDI value remappers, one module parameter per
 * point. A drag on the canvas becomes one value per column, with skipped columns interpolated, and
 * the points are written to the module and reported through the panel. The settings dialog fills a
 * MIDIGraphFill, which midiGraphFillValues turns into point and value pairs for applyFill. Module
 * changes come back through parametersChanged. The canvas keeps pixel rows, not values, so a new
 * height means reading the parameters again.
 */
#include "gui/panels/midifilter/MIDIGraphGUI.h"

#include "base/Translate.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace taviro {

namespace {

constexpr int okId = 5100, cancelId = 5101;

wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

int clampValue(double v) { return std::clamp(static_cast<int>(v), 0, 127); }

}  // namespace

void registerMIDIFilterPanels()
{
    for (const char* type : {"com.taviro.MIDICCValueRemapper", "com.taviro.MIDINoteVelocityRemapper",
                             "com.taviro.MIDINoteOffVelocityRemapper"})
        registerModulePanel(type, [](Modlet* m, GUIContainer* w) -> ContainedGUI* { return new MIDIGraphGUI(m, w); });
}

std::string midiGraphStatus(const wxString& label, int index, const std::string& text)
{
    char buffer[31];
    std::snprintf(buffer, sizeof buffer, "%s %d: %s", label.utf8_str().data(), index, text.c_str());
    return buffer;
}

std::vector<std::pair<int, int>> midiGraphFillValues(const MIDIGraphFill& f)
{
    std::vector<std::pair<int, int>> out;
    // The points are put in order but the values are not swapped with them: start point 100 with
    // value 10 and end point 20 with value 90 give (20, 10) and (100, 90).
    const int lo = std::clamp(std::min(f.startPoint, f.endPoint), 0, 127);
    const int hi = std::clamp(std::max(f.startPoint, f.endPoint), 0, 127);
    const int s = std::clamp(f.startValue, 0, 127), t = std::clamp(f.endValue, 0, 127);
    // applyFill relies on the ends being the first two pairs. When both points are equal, the end
    // value comes second and wins.
    out.emplace_back(lo, s);
    out.emplace_back(hi, t);
    const int span = hi - lo;
    // Nothing lies between the ends, and a span of 0 must not reach the divisions below.
    if (span < 2)
        return out;
    const float slope = static_cast<float>(t - s) / static_cast<float>(span);
    for (int i = lo + 1; i < hi; ++i) {
        const int d = i - lo;
        const float share = static_cast<float>(d) / static_cast<float>(span);
        double v = 0.0;
        switch (f.function) {
        // Points 0 to 4 with values 0 to 10 have a slope of 2.5, so the three points between get
        // 2, 5 and 7.
        case 0: v = static_cast<float>(s) + static_cast<float>(d) * slope; break;
        case 1:
            // With equal end values the points between are left out and keep their current values;
            // the linear case sets them to s.
            if (s == t)
                continue;
            // The exponent grows from 0 to 1 along the ramp. Halfway from 0 to 100 this gives
            // 100^0.5 = 10; halfway from 100 down to 0 it gives 90. The base is kept positive
            // because a negative one has no real fractional power.
            v = t > s ? s + std::pow(static_cast<double>(t - s), static_cast<double>(share))
                      : s - std::pow(static_cast<double>(s - t), static_cast<double>(share));
            break;
        case 2: {
            if (s == t)
                continue;
            // log10(1000 * share) reaches 3 at the end point, so a third of it is the part of the
            // distance covered: 2/3 at share 0.1. The span is at most 127, so share is at least
            // 1/127 and the logarithm stays positive.
            const double lg = std::log10(static_cast<double>(1000.0f * share));
            const float term = static_cast<float>(std::abs(t - s) * (1.0 / 3.0) * lg);
            v = t > s ? static_cast<float>(s) + term : static_cast<float>(s) - term;
            break;
        }
        default: continue;
        }
        out.emplace_back(i, clampValue(v));
    }
    return out;
}

// ---------------------------------------------------------------- canvas

MIDIGraphCanvas::MIDIGraphCanvas(MIDIGraphGUI* panel, Modlet* module, GUIContainer* window)
    : wxPanel(panel, wxID_ANY, wxPoint(0, 0), wxSize(188, 208), 0, "panel"),
      panel_(panel),
      module_(module),
      window_(window),
      pointLabel_(trw("Point"))
{
    applySkinBackground(this);
    // wxAutoBufferedPaintDC in onPaint requires this style; the handler then clears the background
    // itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(wxSize(188, 208));
    for (int i = 0; i < pointCount; ++i)
        updatePoint(i);
    Bind(wxEVT_PAINT, &MIDIGraphCanvas::onPaint, this);
    Bind(wxEVT_SIZE, &MIDIGraphCanvas::onSize, this);
    Bind(wxEVT_LEFT_DOWN, &MIDIGraphCanvas::onMouse, this);
    Bind(wxEVT_LEFT_UP, &MIDIGraphCanvas::onMouse, this);
    Bind(wxEVT_LEFT_DCLICK, &MIDIGraphCanvas::onMouse, this);
    Bind(wxEVT_MOTION, &MIDIGraphCanvas::onMouse, this);
    // wxWidgets expects a window that captures the mouse to handle losing it. Forgetting the last
    // point keeps the next drag from being joined to this one.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { lastIndex_ = lastValue_ = -1; });
}

MIDIGraphCanvas::~MIDIGraphCanvas()
{
    if (HasCapture())
        ReleaseMouse();
}

void MIDIGraphCanvas::updatePoint(int i)
{
    // Row 20 is the highest value and graphHeight_ + 20 the lowest: with a height of 128, a
    // normalized 0.5 lies at row 84.
    Parameter* p = module_->getParameter(i);
    if (p && i >= 0 && i < pointCount)
        points_[static_cast<size_t>(i)] = static_cast<float>(graphHeight_ * (1.0 - p->valueToNormalized()) + 20.0);
}

double MIDIGraphCanvas::columnWidth() const
{
    // Fractions of a pixel, so the line spans the whole plot and a plot
    // narrower than the point count still has a width per point.
    return graphWidth_ > 0 ? static_cast<double>(graphWidth_) / pointCount : 0.0;
}

int MIDIGraphCanvas::indexAt(int x) const
{
    const double column = columnWidth();
    if (column <= 0.0)
        return -1;
    // The range is tested before the cast, which would turn -0.5 into point 0. At a width of 158,
    // 10 pixels past the margin is 8.1, so point 8.
    const double at = (x - leftMargin_) / column;
    if (at < 0.0 || at >= pointCount)
        return -1;
    return static_cast<int>(at);
}

void MIDIGraphCanvas::showStatus(const std::string& text) { window_->SetStatusText(wxString::FromUTF8(text), 0); }

void MIDIGraphCanvas::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Smaller());
    const wxColour ink = inkOn(GetBackgroundColour());
    dc.SetPen(wxPen(ink, 1));
    dc.SetTextForeground(ink);
    const int h = dc.GetCharHeight(), w = dc.GetCharWidth();
    // The margin depends on the character width of the font set above. onSize may have used the
    // old margin, so the width is worked out again by the same formula.
    if (leftMargin_ != 7 * w) {
        leftMargin_ = 7 * w;
        graphWidth_ = GetClientSize().x - 30 - leftMargin_;
    }
    dc.DrawText("0 -", 0, static_cast<int>(graphHeight_ + 20 - h / 2.0));
    dc.DrawText("127 -", 0, static_cast<int>(20 - h / 2.0));
    dc.DrawText("|", static_cast<int>(leftMargin_ - 0.1 * w), graphBottom_ + 30 - 2 * h);
    dc.DrawText("0", static_cast<int>(leftMargin_ - 0.25 * w), graphBottom_ + 30 - h);
    dc.DrawText("|", static_cast<int>(graphWidth_ + leftMargin_ - 0.1 * w), graphBottom_ + 30 - 2 * h);
    dc.DrawText("127", static_cast<int>(graphWidth_ + leftMargin_ - 1.5 * w), graphBottom_ + 30 - h);
    const double column = columnWidth();
    auto x = [&](int i) { return static_cast<int>(i * column + leftMargin_); };
    dc.DrawPoint(leftMargin_, static_cast<int>(points_[0]));
    for (int i = 0; i + 1 < pointCount; ++i)
        dc.DrawLine(x(i), static_cast<int>(points_[static_cast<size_t>(i)]), x(i + 1),
                    static_cast<int>(points_[static_cast<size_t>(i) + 1]));
}

void MIDIGraphCanvas::onSize(wxSizeEvent& e)
{
    const wxSize s = e.GetSize();
    // The plot leaves 20 pixels above and 60 below: a size of 188 x 208 with a margin of 0 gives
    // bottom 148, height 128 and width 158.
    graphBottom_ = s.y - 60;
    graphWidth_ = s.x - leftMargin_ - 30;
    // At least 1, because the inverse on the next line divides by it.
    graphHeight_ = std::max(s.y - 80, 1);
    inverseHeight_ = 1.0 / graphHeight_;
    for (int i = 0; i < pointCount; ++i)
        updatePoint(i);
    Refresh(true);
    e.Skip();
}

void MIDIGraphCanvas::setPoint(int i, int value)
{
    // The row is set at once, so the curve does not wait for parametersChanged. The index must be
    // 0 to 127, as it addresses points_; the caller repaints.
    Parameter* p = module_->getParameter(i);
    if (!p)
        return;
    points_[static_cast<size_t>(i)] = rowOfValue(static_cast<float>(value));
    module_->setParameter(p, static_cast<int>(value));
    panel_->reportParameterEdit(module_, p);
}

void MIDIGraphCanvas::onMouse(wxMouseEvent& e)
{
    const wxEventType type = e.GetEventType();
    if (type == wxEVT_LEFT_DCLICK) {
        openSettings();
        return;
    }
    // The press itself sets no value; it takes the capture so that moves outside the window still
    // reach this drag.
    if (type == wxEVT_LEFT_DOWN && !HasCapture())
        CaptureMouse();
    if (type == wxEVT_LEFT_UP) {
        if (HasCapture())
            ReleaseMouse();
        lastIndex_ = lastValue_ = -1;
        return;
    }
    if (type != wxEVT_MOTION)
        return;
    const int x = e.GetX(), y = e.GetY();
    const int index = indexAt(x);
    if (!e.ButtonIsDown(wxMOUSE_BTN_ANY)) {
        if (index >= 0 && y > 19 && y <= graphBottom_)
            if (Parameter* p = module_->getParameter(index)) {
                std::string text;
                module_->getDisplayText(p, text);
                showStatus(midiGraphStatus(pointLabel_, index, text));
            }
        return;
    }
    // A drag that began elsewhere has no capture and edits nothing. Beyond the left or right side
    // the last point is kept, so a drag that returns joins up with it.
    if (!HasCapture() || index < 0)
        return;
    const int g = std::clamp(y, 20, graphBottom_);
    // With a height of 128, y = 84 gives 1 - 64 / 128 = 0.5, and 127 * 0.5 is cut to 63.
    const double share = 1.0 - (g - 20) * inverseHeight_;
    const int t = std::clamp(static_cast<int>(127.0 * share), 0, 127);
    showStatus(midiGraphStatus(pointLabel_, index, std::to_string(static_cast<int>(127.0 * share))));
    if (lastIndex_ != -1 && lastValue_ != -1) {
        // A fast move skips columns, which are filled from the last point on. From point 10 at
        // value 0 to point 14 at value 10 the integer step is 2, so points 11 to 13 get 2, 4 and
        // 6, and 14 gets 10 below.
        if (index > lastIndex_ + 1) {
            const int step = (t - lastValue_) / (index - lastIndex_);
            for (int i = lastIndex_ + 1; i < index; ++i)
                setPoint(i, std::clamp(lastValue_ + (i - lastIndex_) * step, 0, 127));
        } else if (index < lastIndex_ - 1) {
            const int step = (lastValue_ - t) / (lastIndex_ - index);
            for (int i = index + 1; i < lastIndex_; ++i)
                setPoint(i, std::clamp(t + (i - index) * step, 0, 127));
        }
    }
    setPoint(index, t);
    lastIndex_ = index;
    lastValue_ = t;
    Refresh(true);
}

void MIDIGraphCanvas::applyFill(const MIDIGraphFill& fill)
{
    const auto values = midiGraphFillValues(fill);
    for (size_t k = 0; k < values.size(); ++k) {
        const auto [i, v] = values[k];
        Parameter* p = module_->getParameter(i);
        if (!p)
            continue;
        module_->setParameter(p, v);
        panel_->reportParameterEdit(module_, p);
        // The ends move now; the points between follow the window's update.
        if (k < 2)
            points_[static_cast<size_t>(i)] = rowOfValue(static_cast<float>(v));
    }
    Refresh(true);
}

void MIDIGraphCanvas::openSettings()
{
    MIDIGraphParamsDialog dialog(this);
    if (dialog.ShowModal() == okId)
        applyFill(dialog.result());
}

// ---------------------------------------------------------------- panel

MIDIGraphGUI::MIDIGraphGUI(Modlet* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module),
      window_(window)
{
    applySkinBackground(this);
    auto* grid = new wxFlexGridSizer(1, 5, 5);
    grid->AddGrowableRow(0);
    grid->AddGrowableCol(0);
    canvas_ = new MIDIGraphCanvas(this, module, window);
    grid->Add(canvas_, 1, wxEXPAND | wxALL, 5);
    SetSizer(grid);
    grid->SetSizeHints(this);
}

void MIDIGraphGUI::parametersChanged(const std::set<int>& ids)
{
    int last = -1;
    // The set is in ascending order, so the status text shows the highest point that changed.
    for (int id : ids) {
        if (id < 0 || id >= MIDIGraphCanvas::pointCount || !module_->getParameter(id))
            continue;
        canvas_->updatePoint(id);
        last = id;
    }
    if (last < 0)
        return;
    canvas_->Refresh(true);
    std::string text;
    module_->getDisplayText(module_->getParameter(last), text);
    window_->SetStatusText(wxString::FromUTF8(midiGraphStatus(trw("Point"), last, text)), 0);
}

// ---------------------------------------------------------------- dialog

MIDIGraphParamsDialog::MIDIGraphParamsDialog(wxWindow* parent)
    : ModalDialog(parent, tr("Graph Settings"), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
{
    auto* inner = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    applySkinBackground(inner);
    prepareControlParent(inner);
    auto* grid = new wxFlexGridSizer(4, 0, 0);
    const char* labels[] = {"Start Point ", "Value ", "End Point ", "Value ", "Function "};
    const int initial[] = {0, 0, 127, 127};
    for (int k = 0; k < 5; ++k) {
        grid->Add(new StaticText(inner, wxID_ANY, trw(labels[k])), 0, wxALIGN_CENTER_VERTICAL);
        Choice* c = nullptr;
        if (k < 4) {
            c = new CachedChoice(inner, wxID_ANY, "0127");
            for (int v = 0; v < 128; ++v)
                c->Append(wxString::Format("%3d", v));
            c->SetSelection(initial[k]);
        } else {
            c = new Choice(inner, wxID_ANY);
            // The order must match the case numbers in midiGraphFillValues, because the selected
            // index becomes the function.
            for (const char* f : {"linear", "exponential", "log10"})
                c->Append(f);
            c->SetSelection(0);
        }
        choices_[static_cast<size_t>(k)] = c;
        grid->Add(c, 0);
    }
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // (wxWidgets refuses alignment flags together with wxEXPAND.)
    buttons->Add(new TButton(inner, cancelId, trw("Cancel")), 0, wxEXPAND | wxALL, 5);
    buttons->Add(new TButton(inner, okId, trw("OK")), 0, wxEXPAND | wxALL, 5);
    auto* column = new wxFlexGridSizer(1, 0, 0);
    column->AddGrowableRow(0);
    column->AddGrowableCol(0);
    column->Add(grid);
    column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL);
    inner->SetSizer(column);
    column->Fit(inner);
    SetClientSize(inner->GetSize());
    centreBelowMenuBar();
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        // A list without a selection returns -1, which becomes 0. The fill is complete before
        // EndModal lets openSettings read it; Cancel does not touch it.
        fill_.startPoint = std::max(choices_[0]->GetSelection(), 0);
        fill_.startValue = std::max(choices_[1]->GetSelection(), 0);
        fill_.endPoint = std::max(choices_[2]->GetSelection(), 0);
        fill_.endValue = std::max(choices_[3]->GetSelection(), 0);
        fill_.function = std::max(choices_[4]->GetSelection(), 0);
        EndModal(okId);
    }, okId);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { EndModal(cancelId); }, cancelId);
}

}  // namespace taviro
