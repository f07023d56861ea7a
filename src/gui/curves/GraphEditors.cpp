/*
 * Edits modules whose parameters are the points of a table, by drawing on a canvas with the mouse.
 * GraphGUI with BaseGraphCanvas serves lookup tables, GraphGUI2 with BaseGraphCanvas2 the FIR
 * table, and they share the helpers at the top. An edit goes from the mouse, a control or the
 * clipboard into the module's parameter and is then reported through reportParameterEdit. Changes
 * come back through parametersChanged, which refreshes the controls and the canvas's copy of the
 * points. Ids matter throughout: a point's index is its parameter id, and the control ids count up
 * from baseId_.
 */
#include "gui/curves/GraphEditors.h"

#include "core/Modlet.h"
#include "core/Parameter.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "gui/LayoutHold.h"
#include "gui/ModuleWindow.h"
#include "gui/curves/CurveView.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/FileDialogs.h"
#include "media/MediaPool.h"

#include <wx/clipbrd.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>

namespace taviro {
namespace {

// The value labels keep clear of the window's left edge, where GTK would
// cut the first glyph's side bearing.
constexpr int labelInset = 3;

wxString wx(const std::string& s) { return wxString::FromUTF8(s); }
wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

// A table of this many fields at most is read from the clipboard text.
constexpr size_t maxTableTextBytes = 1 << 20;

void setStatus(GUIContainer* window, const std::string& text, size_t limit)
{
    if (window)
        window->SetStatusText(wx(text.substr(0, limit)), 0);
}

std::string displayText(Modlet* module, Parameter* p)
{
    std::string text;
    module->getDisplayText(p, text);
    return text;
}

// Accepts a decimal number only if it runs to the end of the text: "12" gives 12, while "12a", "12
// " and an empty text return false. On failure out keeps its old value, which
// GraphGUIParamsDialog::evaluate relies on to leave fill_ as it was.
bool parseWholeInt(const wxString& text, int& out)
{
    const std::string s = text.utf8_string();
    if (s.empty())
        return false;
    // strtol reports overflow only through errno and does not reset it, so it is cleared first.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    // Where long is wider than int, a number such as 3000000000 parses without error; the limits
    // refuse it before the cast.
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Brings a media-pool choice in line with its parameter's choices, then
// selects the parameter's text.
void syncFileChoice(Choice* choice, Parameter* p)
{
    if (!choice || !p)
        return;
    const std::vector<std::string>& choices = p->getChoices();
    const unsigned count = choice->GetCount();
    if (count < choices.size()) {
        // With fewer entries than choices, only the names not yet listed are appended, so existing
        // entries keep their places.
        for (const std::string& c : choices)
            if (choice->FindString(wx(c), false) == wxNOT_FOUND)
                choice->Append(wx(c));
    } else if (count > choices.size()) {
        // Runs from the last entry down, because deleting one shifts the indexes of those after
        // it.
        for (int i = static_cast<int>(choice->GetCount()) - 1; i >= 0; --i) {
            const std::string entry = choice->GetString(i).utf8_string();
            if (std::find(choices.begin(), choices.end(), entry) == choices.end())
                choice->Delete(i);
        }
    }
    choice->SetSelection(choice->FindString(wx(p->getText()), false));
}

void fillChoice(Choice* choice, Parameter* p)
{
    if (!p)
        return;
    for (const std::string& c : p->getChoices())
        choice->Append(wx(c));
}

// Hands dropped files to a panel's function as a list of paths. The window serves only to hold the
// layout; the function captures the panel, so the target must not be used after the panel is gone.
class TableDropTarget : public wxFileDropTarget {
public:
    TableDropTarget(std::function<void(const std::vector<std::string>&)> drop, wxWindow* window)
        : drop_(std::move(drop)), window_(window)
    {
    }
    // Called inside the drag's loop, not for an event: the change holds
    // the layout itself.
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override
    {
        const gui::LayoutHold hold(window_, true);
        std::vector<std::string> paths;
        for (const wxString& n : names) {
            const wxCharBuffer b = n.fn_str();
            paths.emplace_back(b.data() ? b.data() : "");
        }
        drop_(paths);
        return true;
    }

private:
    std::function<void(const std::vector<std::string>&)> drop_;
    wxWindow* window_;
};

// Loads the paths into the pool; the short name of the first one newly
// loaded that is an audio file, or empty.
std::string firstNewAudioFile(const std::vector<std::string>& paths)
{
    MediaPool* pool = MediaPool::getInstance();
    std::string chosen;
    for (const std::string& path : paths) {
        // load stands first in the condition so that every path is loaded, even after a name has
        // been chosen. Files the pool did not report as newly loaded are passed over.
        if (pool->load(path) != MediaPool::loaded || !chosen.empty())
            continue;
        const std::vector<std::string>& audio = pool->getPaths(MediaKind::audio);
        if (std::find(audio.begin(), audio.end(), path) != audio.end())
            chosen = pool->getShortName(path);
    }
    return chosen;
}

// Selects the first newly loaded audio file in the module's file parameter. A drop with no new
// audio file leaves the parameter alone, though other files may have been loaded.
void applyDroppedFile(Modlet* module, int parameterId, const std::vector<std::string>& paths)
{
    const std::string name = firstNewAudioFile(paths);
    Parameter* p = module->getParameter(parameterId);
    if (name.empty() || !p)
        return;
    module->setParameter(p, name);
    module->fireParameterUpdate(p, true);
}

// The index scale and the curve share the small font.
wxFont smallFont() { return wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Smaller(); }

// Moves the drawn points between two drag samples on a line with a whole
// number of rows per column, as the curve is drawn one row at a time.
template <typename SetRow>
void gapFill(int lastX, int lastY, int x, int row, int index, int margin, int lo, int hi, SetRow setRow)
{
    // -1 marks the start of a stroke: there is no earlier sample to join.
    if (lastX == -1 || lastY == -1)
        return;
    // A move of one column leaves no gap, so only jumps of two or more are filled. The sample just
    // taken is the caller's to set.
    if (lastX - x <= -2) {
        if (lastX - margin + 1 < index) {
            // From x 100, row 50 to x 104, row 70 the slope is 5, so with margin 60 points 41, 42
            // and 43 get rows 55, 60 and 65. The quotient is cut to a whole number: 7 rows over 4
            // columns give 1, and the rest of the rise falls on the last point.
            const int s = static_cast<int>(static_cast<double>(row - lastY) / static_cast<double>(x - lastX));
            for (int j = lastX - margin + 1; j <= index - 1; ++j)
                setRow(j, std::clamp(lastY + (margin + j - lastX) * s, lo, hi));
        }
    } else if (lastX - x >= 2) {
        if (index + 1 < lastX - margin) {
            const int s = static_cast<int>(static_cast<double>(lastY - row) / static_cast<double>(lastX - x));
            for (int j = index + 1; j <= lastX - margin - 1; ++j)
                setRow(j, std::clamp(row + (j - index) * s, lo, hi));
        }
    }
}

}  // namespace

// Ties module type names to panel factories. The number beside a lookup table type is its point
// count, and GraphGUI derives the ids of the interpolation and file parameters from it, so it must
// equal the module's own count.
void registerCurveEditorPanels()
{
    const std::pair<const char*, int> tables[] = {{"com.taviro.LookupTable", 512},
                                                  {"com.taviro.LookupTable1024", 1024},
                                                  {"com.taviro.LookupTable2048", 2048},
                                                  {"com.taviro.LookupTable4096", 4096}};
    for (const auto& [type, n] : tables) {
        const int points = n;
        registerModulePanel(type, [points](Modlet* m, GUIContainer* w) -> ContainedGUI* {
            return new GraphGUI(m, w, points);
        });
    }
    for (const char* type : {"com.taviro.basic.GraphicalEnvelope_4", "com.taviro.GraphicalTriggeredEnvelope",
                             "com.taviro.GraphicalTriggeredEnvelopeSynced"})
        registerModulePanel(type, [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
            // The envelope panel works through the CurveDB interface; a module without it gets no
            // panel from here.
            auto* curve = dynamic_cast<CurveDB*>(m);
            return curve ? new EnvelopeGUI(m, curve, w) : nullptr;
        });
    registerModulePanel("com.taviro.FIRTable",
                        [](Modlet* m, GUIContainer* w) -> ContainedGUI* { return new GraphGUI2(m, w, 4096); });
}

namespace {

// Returns an empty string when the text is good, else the reason. Values are appended as they are
// read, so a failure part-way leaves some behind; parseTableText is the entry point that clears
// them.
std::string checkTableText(const std::string& text, int pointCount, std::vector<double>& values)
{
    if (text.size() > maxTableTextBytes)
        return "the text is too long for a table";
    std::vector<std::string> fields;
    split(text, ";", fields);
    // The copied form ends with a separator.
    if (!fields.empty() && fields.back().find_first_not_of(" \t\r\n") == std::string::npos)
        fields.pop_back();
    if (fields.empty())
        return "the text holds no numbers";
    // Fewer numbers than points are accepted, more are refused. The max keeps a negative count
    // from turning into a huge size_t.
    if (fields.size() > static_cast<size_t>(std::max(pointCount, 0)))
        return formatString("the text holds %zu numbers, the table %d points", fields.size(), pointCount);
    for (size_t i = 0; i < fields.size(); ++i) {
        double v = 0.0;
        // Cleared for each field, since the range check below would otherwise see an error left by
        // an earlier call.
        errno = 0;
        if (!TStringToDouble(fields[i], v))
            return formatString("field %zu is not a number", i + 1);
        // An overflowing number parses to a saturated stand-in.
        if (errno == ERANGE)
            return formatString("field %zu is out of range", i + 1);
        if (!std::isfinite(v))
            return formatString("field %zu is not a finite number", i + 1);
        values.push_back(v);
    }
    return {};
}

// What both canvases share: the skin, room to scroll past the last point,
// and their paint and mouse handlers.
template <typename Canvas>
void setUpCanvas(Canvas* canvas, int pointCount, void (Canvas::*paint)(wxPaintEvent&),
                 void (Canvas::*captureLost)(wxMouseCaptureLostEvent&), void (Canvas::*mouse)(wxMouseEvent&))
{
    applySkinBackground(canvas);
    // One scroll unit is 10 pixels and a point takes one column: 512 points give 592 / 10 = 59
    // units, 590 pixels.
    canvas->SetScrollbars(10, 0, (pointCount + 80) / 10, 0);
    canvas->Bind(wxEVT_PAINT, paint, canvas);
    canvas->Bind(wxEVT_MOUSE_CAPTURE_LOST, captureLost, canvas);
    for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP,
                      wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, wxEVT_MOTION, wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW})
        canvas->Bind(type, mouse, canvas);
}

void clearForPlot(wxDC& dc, const wxColour& background)
{
    const wxColour ink = inkOn(background);
    dc.SetPen(wxPen(ink, 1, wxPENSTYLE_SOLID));
    dc.SetTextForeground(ink);
    dc.SetBackground(wxBrush(background));
    dc.Clear();
    // Set here, ahead of any measuring: the paint methods take character sizes from the DC after
    // this call, and the label positions follow from them.
    dc.SetFont(smallFont());
}

// A drag holds the mouse from the left button's press to its release.
void followLeftButton(wxWindow* canvas, const wxMouseEvent& e, bool& capturing)
{
    // The HasCapture tests keep captures and releases paired; wxWidgets asserts on releasing a
    // mouse that is not held. The flag also tells the mouse handlers a drag that began on the
    // canvas from one that moved in with the button down.
    if (e.LeftDown()) {
        if (!canvas->HasCapture())
            canvas->CaptureMouse();
        capturing = true;
    } else if (e.LeftUp()) {
        if (canvas->HasCapture())
            canvas->ReleaseMouse();
        capturing = false;
    }
}

// Five control ids from the window's last one on, and the skin.
void startTablePanel(wxPanel* panel, GUIContainer* window)
{
    // The caller has already saved lastControlId() as baseId_, so these calls reserve baseId_ + 1
    // to baseId_ + 5 for its controls. A sixth control would need a sixth call, or its id could
    // collide with another control's.
    for (int i = 0; i < 5; ++i)
        window->nextControlId();
    applySkinBackground(panel);
    prepareControlParent(panel);
}

// The controls' row above the canvas, which takes what room there is; the
// panel follows the media pool and takes dropped files on both.
template <typename Panel>
void finishTablePanel(Panel* panel, wxSizer* row, wxWindow* canvas)
{
    auto* sizer = new wxFlexGridSizer(1, 0, 0);
    sizer->Add(row, 0);
    sizer->Add(canvas, 0, wxEXPAND | wxALL, 5);
    sizer->AddGrowableRow(1);
    sizer->AddGrowableCol(0);
    panel->SetSizer(sizer);
    sizer->Fit(panel);

    // Registers the panel for fileAdded and fileRemoved, which use file_, so the choice must
    // already exist; the panel's destructor takes the registration back.
    MediaPool::getInstance()->addUser(MediaKind::audio, panel);
    auto drop = [panel](const std::vector<std::string>& paths) { panel->dropFiles(paths); };
    // A window owns and deletes its drop target, so each of the two gets its own object.
    canvas->SetDropTarget(new TableDropTarget(drop, canvas));
    panel->SetDropTarget(new TableDropTarget(drop, panel));
}

void removeFileChoice(Choice* choice, const std::string& shortName)
{
    const int at = choice->FindString(wx(shortName), false);
    if (at != wxNOT_FOUND)
        choice->Delete(at);
}

}  // namespace

// All or nothing: with any error values comes back empty, so callers cannot apply half a table.
// For "0.5;abc" the second field fails and the 0.5 already read is dropped.
std::string parseTableText(const std::string& text, int pointCount, std::vector<double>& values)
{
    values.clear();
    std::string why = checkTableText(text, pointCount, values);
    if (!why.empty())
        values.clear();
    return why;
}

std::string tableText(Modlet* module, int pointCount)
{
    std::string out, one;
    for (int i = 0; i < pointCount; ++i) {
        // A point without a parameter is written as 0, so the numbers after it keep their
        // positions.
        double v = 0.0;
        if (Parameter* p = module->getParameter(i))
            p->getValue(v);
        doubleToString(one, false, v);
        out += one;
        out += ';';
    }
    return out;
}

// Lists pairs of point and value for a fill: first the two ends, then the points between, each
// worked out from its distance q to the lower end. Nothing is written to the module here;
// applyFill does that.
std::vector<std::pair<int, double>> graphFillValues(const GraphFill& fill, int pointCount)
{
    std::vector<std::pair<int, double>> out;
    const int lo = std::min(fill.startPoint, fill.endPoint), hi = std::max(fill.startPoint, fill.endPoint);
    const double s = fill.startValue, t = fill.endValue;
    // If both ends are one point, d is 0 but the loop does not run, so nothing divides by it. The
    // point is then listed twice and the end value, applied last, stays.
    const int d = hi - lo;
    out.emplace_back(lo, s);
    out.emplace_back(hi, t);
    for (int q = 1; lo + q < hi; ++q) {
        double v = 0.0;
        switch (fill.function) {
        case 0:
            // From -1 to 1 over points 0 to 4, the inner points get -0.5, 0 and 0.5.
            v = s + q * (t - s) / d;
            break;
        case 1: {
            if (s == t)
                continue;
            // The distance from the start grows as a power, b to the share of the way e, and would
            // reach |t - s| at e = 1. With 512 points from -1 to 1, b is 1024; halfway the power
            // is 32, 32 / 512 is 0.0625 and v is -0.9375.
            const float b = static_cast<float>(pointCount * std::fabs(t - s));
            const float e = static_cast<float>(q) / static_cast<float>(d);
            const double p = std::pow(static_cast<double>(b), static_cast<double>(e)) / pointCount;
            v = t > s ? s + p : s - p;
            break;
        }
        case 2: {
            if (s == t)
                continue;
            // x runs towards 1000, whose logarithm is 3, so a third of the span per decade leads
            // to t at the end. From -1 to 1, a tenth of the way along, x is 100 and v is -1 +
            // 0.6667 * 2, about 0.33.
            const double k = std::fabs(t - s) * 0.3333333333333333;
            const double x = static_cast<double>(q) / d * 1000.0;
            v = t > s ? s + k * std::log10(x) : s - k * std::log10(x);
            break;
        }
        default:
            continue;
        }
        // The logarithm is negative while x is below 1: with d = 4095 the first inner point has an
        // x of about 0.24, and a rise from -1 would begin below -1. The clamp holds it at the edge
        // of the range.
        out.emplace_back(lo + q, std::clamp(v, -1.0, 1.0));
    }
    return out;
}

// ---------------------------------------------------------------- canvas

BaseGraphCanvas::BaseGraphCanvas(wxWindow* parent, Modlet* module, GUIContainer* window, GraphGUI* panel,
                                 int pointCount)
    : wxScrolledWindow(parent, wxID_ANY, wxPoint(0, 0), wxSize(572, 320), wxHSCROLL, "panel"),
      module_(module), window_(window), panel_(panel), pointCount_(std::max(pointCount, 0)),
      pointRows_(new float[std::max(pointCount, 1)]()), pointLabel_(trw("Point"))
{
    setUpCanvas(this, pointCount_, &BaseGraphCanvas::onPaint, &BaseGraphCanvas::onCaptureLost,
                &BaseGraphCanvas::onMouse);
    updateAllRows();
}

BaseGraphCanvas::~BaseGraphCanvas()
{
    // wxWidgets requires a window to give up the mouse before it is destroyed, for example when it
    // closes mid-drag.
    if (HasCapture())
        ReleaseMouse();
}

void BaseGraphCanvas::updateRow(int i)
{
    if (i < 0 || i >= pointCount_)
        return;
    if (Parameter* p = module_->getParameter(i))
        pointRows_[i] = rowOf(p->valueToNormalized());
}

void BaseGraphCanvas::updateAllRows()
{
    for (int i = 0; i < pointCount_; ++i)
        updateRow(i);
}

// Turns a pixel row into a value: row 20 is valueMax_ and row 20 + plot is valueMin_. With a plot
// of 240 and a range of -1 to 1, row 140 gives 0. The lower bound of 1 avoids a division by zero
// in a low window.
float BaseGraphCanvas::valueOfRow(int row) const
{
    const int plot = std::max(plotHeight_, 1);
    return valueMin_ + (valueMax_ - valueMin_) * (1.0f - static_cast<float>(row - 20) / static_cast<float>(plot));
}

// i must be in range; nothing here checks it, as onMouse tests its index first and gapFill stays
// between two tested ones. The row is kept as drawn, while the module gets the value computed from
// it.
void BaseGraphCanvas::setPointFromRow(int i, int row)
{
    pointRows_[i] = static_cast<float>(row);
    if (Parameter* p = module_->getParameter(i)) {
        module_->setParameter(p, valueOfRow(row));
        panel_->reportParameterEdit(module_, p);
    }
}

void BaseGraphCanvas::onPaint(wxPaintEvent& e)
{
    wxPaintDC dc(this);
    // Shifts the DC's origin by the scroll position, so everything below is in unscrolled
    // coordinates, the same ones onMouse computes.
    DoPrepareDC(dc);
    clearForPlot(dc, GetBackgroundColour());
    clientHeight_ = GetClientSize().y;
    // 20 pixels above the plot and 60 below stay free: a client height of 320 leaves rows 20 to
    // 260. pointRows_ holds pixel rows, not values, so a new height makes them stale.
    if (clientHeight_ - 80 != plotHeight_) {
        plotHeight_ = clientHeight_ - 80;
        updateAllRows();
    }
    const double cw = dc.GetCharWidth(), ch = dc.GetCharHeight();
    // Room for the value labels. onMouse subtracts the same margin to find the point under the
    // pointer, so drawing and hit test must share it.
    leftMargin_ = static_cast<int>(7 * cw);
    const double r = valueMax_ - valueMin_;
    const double ph = plotHeight_;
    const std::pair<double, double> labels[] = {{labelMin_, ph + 20 - ch / 2},
                                                {labelMin_ + 0.25 * r, 0.75 * ph + 20 - ch / 2},
                                                {labelMin_ + 0.5 * r, 0.5 * ph + 20 - ch / 2},
                                                {labelMin_ + 0.75 * r, 0.25 * ph + 20 - ch / 2},
                                                {labelMax_, 20 - ch / 2}};
    for (const auto& [value, y] : labels)
        dc.DrawText(wx(formatString("%f -", value)), labelInset, static_cast<int>(y));
    const int tickY = static_cast<int>(ph + 50 - 2 * ch), numberY = static_cast<int>(ph + 50 - ch);
    dc.DrawText("|", static_cast<int>(leftMargin_ - 0.1 * cw), tickY);
    dc.DrawText("0", static_cast<int>(leftMargin_ - 0.25 * cw), numberY);
    if (pointCount_ >= 64) {
        // At least 1 because of the test above, so step is finite. For 512 points k is 8 and the
        // marks stand at 64, 128 and so on up to 512.
        const int k = pointCount_ / 64;
        const float step = 1.0f / static_cast<float>(k);
        for (int j = 1; j <= k; ++j) {
            const double at = static_cast<double>(pointCount_) * j * step;
            const std::string number = formatString("%d", static_cast<int>(at));
            dc.DrawText("|", static_cast<int>(leftMargin_ + at - 0.1 * cw), tickY);
            dc.DrawText(wx(number), static_cast<int>(leftMargin_ + at - 0.5 * number.size() * cw), numberY);
        }
    }
    const int zero = static_cast<int>(0.5 * ph + 20);
    dc.DrawLine(leftMargin_, zero, leftMargin_ + pointCount_, zero);
    // The lines join pairs, so a table of one point would show nothing without this dot.
    if (pointCount_ > 0)
        dc.DrawPoint(leftMargin_, static_cast<int>(pointRows_[0]));
    for (int i = 1; i < pointCount_; ++i)
        dc.DrawLine(leftMargin_ + i - 1, static_cast<int>(pointRows_[i - 1]), leftMargin_ + i,
                    static_cast<int>(pointRows_[i]));
    e.Skip();
}

void BaseGraphCanvas::onCaptureLost(wxMouseCaptureLostEvent&) { capturing_ = false; }

// Hovering shows a point's value; a left drag draws. A press alone changes nothing: the first
// motion after it writes the first point, and the release ends the stroke.
void BaseGraphCanvas::onMouse(wxMouseEvent& e)
{
    // Adds the scroll offset, so index is right wherever the canvas is scrolled to; one pixel
    // column is one point.
    const wxPoint at = CalcUnscrolledPosition(e.GetPosition());
    const int x = at.x, y = at.y;
    const int index = x - leftMargin_;
    // Returns before followLeftButton, so this click takes no capture ahead of the modal dialog.
    if (e.LeftDClick()) {
        openSettings();
        return;
    }
    followLeftButton(this, e, capturing_);
    const bool held = e.ButtonIsDown(wxMOUSE_BTN_ANY);
    if (e.Moving() || (e.Dragging() && !capturing_)) {
        if (!held && y >= 20 && index >= 0 && index < pointCount_ && y <= plotHeight_ + 20)
            if (Parameter* p = module_->getParameter(index))
                setStatus(window_,
                          formatString("%s %d: %s", pointLabel_.utf8_string().c_str(), index,
                                       displayText(module_, p).c_str()),
                          62);
    } else if (e.Dragging() && capturing_ && held) {
        // A sample outside the table is dropped and lastDragX_ keeps the last good one. When the
        // pointer comes back, gapFill bridges from there.
        if (index < 0 || index >= pointCount_)
            return;
        // A window lower than the margins leaves no plot: everything on row 20.
        const int lo = 20, hi = std::max(plotHeight_, 0) + 20;
        const int row = std::clamp(y, lo, hi);
        const double shown =
            labelMin_ + (labelMax_ - labelMin_) * (1.0 - static_cast<double>(row - 20) / std::max(plotHeight_, 1));
        setStatus(window_, formatString("%s %d : %f", pointLabel_.utf8_string().c_str(), index, shown), 62);
        pointRows_[index] = static_cast<float>(row);
        gapFill(lastDragX_, lastDragY_, x, row, index, leftMargin_, lo, hi,
                [this](int j, int r) { setPointFromRow(j, r); });
        setPointFromRow(index, row);
        lastDragX_ = x;
        lastDragY_ = row;
        Refresh(true);
    } else if (e.LeftUp()) {
        // Without this the next stroke would be joined to the end of this one.
        lastDragX_ = -1;
        lastDragY_ = -1;
    }
}

void BaseGraphCanvas::openSettings()
{
    GraphGUIParamsDialog dialog(this, pointCount_);
    if (dialog.ShowModal() == wxID_OK)
        applyFill(dialog.result());
}

void BaseGraphCanvas::applyFill(const GraphFill& fill)
{
    for (const auto& [i, v] : graphFillValues(fill, pointCount_)) {
        if (i < 0 || i >= pointCount_)
            continue;
        if (Parameter* p = module_->getParameter(i)) {
            module_->setParameter(p, v);
            panel_->reportParameterEdit(module_, p);
        }
        // The row is read back after the set, so the plot shows what the parameter now holds, not
        // the value asked for.
        updateRow(i);
    }
    Refresh(true);
}

// ---------------------------------------------------------------- dialog

GraphGUIParamsDialog::GraphGUIParamsDialog(wxWindow* parent, int pointCount)
    : ModalDialog(parent, tr("Graph Settings")), pointCount_(pointCount)
{
    auto* inner = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    applySkinBackground(inner);
    auto* grid = new wxFlexGridSizer(4, 0, 0);
    auto label = [&](const char* text) { grid->Add(new StaticText(inner, wxID_ANY, trw(text)), 1); };
    startPoint_ = new TextBox(inner, wxID_ANY, "0");
    startValue_ = new TextBox(inner, wxID_ANY, "-1.0");
    endPoint_ = new TextBox(inner, wxID_ANY, wx(formatString("%d", pointCount - 1)));
    endValue_ = new TextBox(inner, wxID_ANY, "1.0");
    function_ = new Choice(inner, wxID_ANY);
    // The position in this list is the function number that graphFillValues switches on: 0, 1, 2.
    // A new entry needs its case there.
    function_->Append("linear");
    function_->Append("exponential");
    function_->Append("log10");
    function_->SetSelection(0);
    label("Start Point ");
    grid->Add(startPoint_, 0);
    label("Value ");
    grid->Add(startValue_, 0);
    label("End Point ");
    grid->Add(endPoint_, 0);
    label("Value ");
    grid->Add(endValue_, 0);
    label("Function ");
    grid->Add(function_, 0);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new TButton(inner, wxID_CANCEL, trw("Cancel")), 0, wxEXPAND | wxALIGN_CENTER | wxALL, 5);
    buttons->Add(new TButton(inner, wxID_OK, trw("OK")), 0, wxEXPAND | wxALIGN_CENTER | wxALL, 5);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(grid);
    column->Add(buttons);
    inner->SetSizer(column);
    column->Fit(inner);
    SetClientSize(inner->GetSize());
    centreBelowMenuBar();
    Bind(wxEVT_MENU, &GraphGUIParamsDialog::onOK, this, wxID_OK);
    Bind(wxEVT_MENU, &GraphGUIParamsDialog::onCancel, this, wxID_CANCEL);
}

// Reads the fields into fill_ and returns the dialog's result code. A field that does not parse
// keeps what fill_ held. Points outside 0 to pointCount_ - 1, or values outside -1 to 1, give
// wxID_CANCEL, so openSettings applies nothing.
int GraphGUIParamsDialog::evaluate()
{
    parseWholeInt(startPoint_->GetValue(), fill_.startPoint);
    parseWholeInt(endPoint_->GetValue(), fill_.endPoint);
    double v = 0.0;
    if (TStringToDouble(startValue_->GetValue().utf8_string(), v))
        fill_.startValue = v;
    if (TStringToDouble(endValue_->GetValue().utf8_string(), v))
        fill_.endValue = v;
    fill_.function = std::max(function_->GetSelection(), 0);
    const auto inside = [this](int i) { return i >= 0 && i <= pointCount_ - 1; };
    // Both comparisons are false for NaN, so it is refused too.
    const auto level = [](double x) { return x >= -1.0 && x <= 1.0; };
    if (!inside(fill_.startPoint) || !inside(fill_.endPoint) || !level(fill_.startValue) || !level(fill_.endValue))
        return wxID_CANCEL;
    return wxID_OK;
}

void GraphGUIParamsDialog::onOK(wxCommandEvent&) { EndModal(evaluate()); }

void GraphGUIParamsDialog::onCancel(wxCommandEvent&) { EndModal(wxID_CANCEL); }

// ---------------------------------------------------------------- lookup table panel

GraphGUI::GraphGUI(Modlet* module, GUIContainer* window, int pointCount)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module), window_(window), pointCount_(pointCount), baseId_(window->lastControlId())
{
    startTablePanel(this, window_);
    if (wxPanel* bar = window_->actionBar()) {
        fromClipboard_ = new TButton(bar, baseId_ + 5, trw("From Clipboard"));
        toClipboard_ = new TButton(bar, baseId_ + 4, trw("To Clipboard"));
        for (TButton* b : {fromClipboard_, toClipboard_}) {
            bar->GetSizer()->Add(b, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
            // The buttons are children of the bar, not of this panel, so their events would not
            // travel up to it; each is bound directly.
            b->Bind(wxEVT_MENU, &GraphGUI::onControl, this);
        }
        bar->Layout();
    }
    // After the points come the other parameters: for 512 points the ids are 0 to 511, then 512
    // for interpolation and 513 for the file.
    Parameter* interpolation = module_->getParameter(pointCount_);
    Parameter* file = module_->getParameter(pointCount_ + 1);
    auto* row = new wxFlexGridSizer(5, 0, 0);
    row->Add(new StaticText(this, wxID_ANY, wx(interpolation ? interpolation->getName() : "")), 1,
             wxALIGN_RIGHT | wxLEFT, 5);
    interpolation_ = new Choice(this, baseId_ + 1);
    row->Add(interpolation_, 1, wxEXPAND | wxLEFT, 5);
    row->Add(new StaticText(this, wxID_ANY, wx(file ? file->getName() : "")), 1, wxALIGN_RIGHT | wxLEFT, 5);
    file_ = new Choice(this, baseId_ + 2);
    row->Add(file_, 1, wxEXPAND | wxLEFT, 5);
    auto* select = new TButton(this, baseId_ + 3, trw("Select file(s)"));
    row->Add(select, 0, wxLEFT, 5);
    interpolation_->listener = this;
    file_->listener = this;
    Bind(wxEVT_CHOICE, &GraphGUI::onControl, this);
    select->Bind(wxEVT_MENU, &GraphGUI::onControl, this);
    fillChoice(interpolation_, interpolation);
    if (interpolation) {
        int32_t v = 0;
        interpolation->getValue(v);
        interpolation_->SetSelection(v);
    }
    fillChoice(file_, file);
    if (file)
        file_->SetSelection(file_->FindString(wx(file->getText()), false));

    canvas_ = new BaseGraphCanvas(this, module_, window_, this, pointCount_);
    finishTablePanel(this, row, canvas_);
}

GraphGUI::~GraphGUI()
{
    // Ends the registration made in finishTablePanel, which would otherwise still name a deleted
    // panel.
    MediaPool::getInstance()->removeUser(MediaKind::audio, this);
    // The buttons live in the window's tool bar, which outlives the panel.
    for (TButton* b : {fromClipboard_, toClipboard_})
        if (b)
            b->Unbind(wxEVT_MENU, &GraphGUI::onControl, this);
}

void GraphGUI::fileAdded(const std::string&, const std::string& shortName, int) { file_->Append(wx(shortName)); }

void GraphGUI::fileRemoved(const std::string&, const std::string& shortName, int)
{
    removeFileChoice(file_, shortName);
}

// Maps a control's id to the parameter it edits; the buttons have none and give null.
Parameter* GraphGUI::getParameter(int windowId)
{
    if (windowId == baseId_ + 2)
        return module_->getParameter(pointCount_ + 1);
    if (windowId == baseId_ + 1)
        return module_->getParameter(pointCount_);
    return nullptr;
}

void GraphGUI::showPointStatus(int id)
{
    if (Parameter* p = module_->getParameter(id))
        setStatus(window_,
                  formatString("%s %d: %s", tr("Point").c_str(), id, displayText(module_, p).c_str()), 62);
}

// Brings canvas and controls in line with the module for the given ids. std::set iterates in
// ascending order, so lastPoint ends as the highest changed point, and however many points changed
// there is one repaint and one status text.
void GraphGUI::parametersChanged(const std::set<int>& ids)
{
    int lastPoint = -1;
    for (int id : ids) {
        if (id >= 0 && id < pointCount_) {
            canvas_->updateRow(id);
            lastPoint = id;
        } else if (id == pointCount_) {
            int32_t v = 0;
            if (Parameter* p = module_->getParameter(id)) {
                p->getValue(v);
                interpolation_->SetSelection(v);
            }
        } else if (id == pointCount_ + 1) {
            syncFileChoice(file_, module_->getParameter(id));
        }
    }
    if (lastPoint >= 0) {
        canvas_->Refresh(true);
        showPointStatus(lastPoint);
    }
}

void GraphGUI::onControl(wxCommandEvent& e)
{
    const int id = e.GetId();
    if (id == baseId_ + 1 && e.GetEventType() == wxEVT_CHOICE) {
        if (Parameter* p = module_->getParameter(pointCount_)) {
            module_->setParameter(p, static_cast<int>(interpolation_->GetSelection()));
            reportParameterEdit(module_, p);
        }
    } else if (id == baseId_ + 2 && e.GetEventType() == wxEVT_CHOICE) {
        if (Parameter* p = module_->getParameter(pointCount_ + 1)) {
            module_->setParameter(p, file_->GetStringSelection().utf8_string());
            reportParameterEdit(module_, p);
        }
    } else if (id == baseId_ + 3) {
        chooseMediaFiles(this, MediaKind::audio);
    } else if (id == baseId_ + 4) {
        copyToClipboard();
    } else if (id == baseId_ + 5) {
        pasteFromClipboard();
    } else {
        e.Skip();
    }
}

void GraphGUI::copyToClipboard()
{
    const std::string text = tableText(module_, pointCount_);
    if (wxTheClipboard->Open()) {
        // The clipboard owns the data object from here on, so it is not deleted.
        wxTheClipboard->SetData(new wxTextDataObject(wx(text)));
        wxTheClipboard->Close();
    }
}

void GraphGUI::pasteFromClipboard()
{
    std::string text;
    bool hadText = false;
    if (wxTheClipboard->Open()) {
        if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) {
            wxTextDataObject data;
            if (wxTheClipboard->GetData(data)) {
                text = data.GetText().utf8_string();
                hadText = true;
            }
        }
        wxTheClipboard->Clear();
        wxTheClipboard->Close();
    }
    if (!hadText)
        return;
    std::vector<double> values;
    // The whole text is checked before the first setParameter, so a bad field leaves the table as
    // it was.
    const std::string why = parseTableText(text, pointCount_, values);
    if (!why.empty()) {
        LOG_E << "Lookup table: clipboard text not used: " << why;
        setStatus(window_, tr("Clipboard not used: ") + why, 200);
        return;
    }
    for (size_t i = 0; i < values.size(); ++i)
        if (Parameter* p = module_->getParameter(static_cast<int>(i))) {
            module_->setParameter(p, values[i]);
            reportParameterEdit(module_, p);
        }
}

void GraphGUI::dropFiles(const std::vector<std::string>& paths) { applyDroppedFile(module_, pointCount_ + 1, paths); }

// ---------------------------------------------------------------- FIR canvas

BaseGraphCanvas2::BaseGraphCanvas2(wxWindow* parent, Modlet* module, GUIContainer* window, GraphGUI2* panel,
                                   int pointCount)
    : wxScrolledWindow(parent, wxID_ANY, wxPoint(0, 0), wxSize(580, 400), wxHSCROLL, "panel"),
      module_(module), window_(window), panel_(panel), pointCount_(std::max(pointCount, 0)),
      pointValues_(new double[std::max(pointCount, 1)]()), pointLabel_(trw("Point"))
{
    setUpCanvas(this, pointCount_, &BaseGraphCanvas2::onPaint, &BaseGraphCanvas2::onCaptureLost,
                &BaseGraphCanvas2::onMouse);
    // This canvas keeps normalized values and works out rows while painting, so unlike pointRows_
    // they need no update when the height changes.
    for (int i = 0; i < pointCount_; ++i)
        updateValue(i);
}

BaseGraphCanvas2::~BaseGraphCanvas2()
{
    if (HasCapture())
        ReleaseMouse();
}

void BaseGraphCanvas2::updateValue(int i)
{
    if (i < 0 || i >= pointCount_)
        return;
    if (Parameter* p = module_->getParameter(i))
        pointValues_[i] = p->valueToNormalized();
}

void BaseGraphCanvas2::onPaint(wxPaintEvent& e)
{
    wxPaintDC dc(this);
    DoPrepareDC(dc);
    clearForPlot(dc, GetBackgroundColour());
    clientHeight_ = GetClientSize().y;
    const double h = clientHeight_, ch = dc.GetCharHeight();
    dc.DrawText("-1.0 _", labelInset, static_cast<int>(h - ch));
    dc.DrawText("-0.5 -", labelInset, static_cast<int>(0.75 * h - 0.5 * ch));
    dc.DrawText("0.0 -", labelInset, static_cast<int>(0.5 * (h - ch)));
    dc.DrawText("0.5 -", labelInset, static_cast<int>(0.25 * h - 0.5 * ch));
    dc.DrawText("1.0", labelInset, 0);
    // 1 is the top and 0 the bottom: at a height of 400, 0.25 is drawn on row 300.
    auto rowOf = [this](int i) { return clientHeight_ - static_cast<int>(pointValues_[i] * clientHeight_); };
    if (pointCount_ > 0)
        dc.DrawPoint(leftMargin, rowOf(0));
    for (int i = 0; i + 1 < pointCount_; ++i)
        dc.DrawLine(leftMargin + i, rowOf(i), leftMargin + 1 + i, rowOf(i + 1));
    e.Skip();
}

void BaseGraphCanvas2::onCaptureLost(wxMouseCaptureLostEvent&) { capturing_ = false; }

// normalized runs from 0 to 1 over the parameter's range, and the parameter itself converts it to
// the value the module gets. As in setPointFromRow, i must already be in range.
void BaseGraphCanvas2::setPoint(int i, double normalized)
{
    pointValues_[i] = normalized;
    if (Parameter* p = module_->getParameter(i)) {
        double v = 0.0;
        p->normalizedToValue(normalized, v);
        module_->setParameter(p, v);
        panel_->reportParameterEdit(module_, p);
    }
}

// Works like the other canvas's handler, but over the full client height and with no settings
// dialog: a double click is ignored.
void BaseGraphCanvas2::onMouse(wxMouseEvent& e)
{
    const wxPoint at = CalcUnscrolledPosition(e.GetPosition());
    const int x = at.x, y = at.y;
    const int index = x - leftMargin;
    if (e.LeftDClick())
        return;
    followLeftButton(this, e, capturing_);
    const bool held = e.ButtonIsDown(wxMOUSE_BTN_ANY);
    // A height of 0 would make every row's value a division by zero.
    const int h = std::max(clientHeight_, 1);
    if (e.Moving() || (e.Dragging() && !capturing_)) {
        if (!held && index >= 0 && index < pointCount_)
            if (Parameter* p = module_->getParameter(index)) {
                std::string text;
                module_->getDisplayText(p, text);
                setStatus(window_,
                          formatString("%s %d: %s", pointLabel_.utf8_string().c_str(), index, text.c_str()), 30);
            }
    } else if (e.Dragging() && capturing_ && held) {
        if (index < 0 || index >= pointCount_)
            return;
        const int row = std::clamp(y, 0, h);
        // Reverses the scale used in onPaint: row 100 of 400 gives 0.75.
        const double n = static_cast<double>(h - row) / h;
        setStatus(window_, formatString("%s %d : %f", pointLabel_.utf8_string().c_str(), index, n), 30);
        setPoint(index, n);
        gapFill(lastDragX_, lastDragY_, x, row, index, leftMargin, 0, h,
                [this, h](int j, int r) { setPoint(j, static_cast<double>(h - r) / h); });
        lastDragX_ = x;
        lastDragY_ = y;
        Refresh(true);
    } else if (e.LeftUp()) {
        lastDragX_ = -1;
        lastDragY_ = -1;
    }
}

// ---------------------------------------------------------------- FIR panel

GraphGUI2::GraphGUI2(Modlet* module, GUIContainer* window, int pointCount)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module), window_(window), pointCount_(pointCount), baseId_(window->lastControlId())
{
    startTablePanel(this, window_);
    Parameter* file = module_->getParameter(fileId);
    Parameter* length = module_->getParameter(lengthId);
    Parameter* fade = module_->getParameter(fadeOutId);
    auto name = [](Parameter* p) { return wx(p ? p->getName() : ""); };
    auto* row = new wxFlexGridSizer(6, 0, 0);
    row->Add(new StaticText(this, wxID_ANY, name(file)), 1, wxALIGN_RIGHT | wxLEFT, 5);
    file_ = new Choice(this, baseId_ + 1);
    row->Add(file_, 1, wxEXPAND | wxLEFT, 5);
    auto* select = new TButton(this, baseId_ + 2, trw("Select file(s)"));
    row->Add(select, 0, wxLEFT, 5);
    row->Add(new StaticText(this, wxID_ANY, name(length)), 1, wxALIGN_RIGHT | wxLEFT, 5);
    // The slider has 256 positions, 0 to 255, and the normalized length is cut down to one of
    // them: 0.5 becomes 127.
    slider_ = new Slider(this, baseId_ + 3, length ? static_cast<int>(length->valueToNormalized() * 255.0) : 0, 255,
                         false);
    row->Add(slider_, 1, wxEXPAND);
    text_ = new TextBox(this, baseId_ + 4, "", wxTE_PROCESS_ENTER);
    row->Add(text_, 1, wxEXPAND);
    row->Add(new StaticText(this, wxID_ANY, name(fade)), 1, wxALIGN_RIGHT | wxLEFT, 5);
    fadeOut_ = new CheckBox(this, baseId_ + 5, "");
    row->Add(fadeOut_, 1, wxALIGN_CENTER);
    fillChoice(file_, file);
    if (file)
        file_->SetSelection(file_->FindString(wx(file->getText()), false));
    showLength();
    if (fade) {
        bool on = false;
        fade->getValue(on);
        fadeOut_->SetValue(on);
    }
    file_->listener = this;
    slider_->listener = this;
    fadeOut_->listener = this;
    Bind(wxEVT_CHOICE, &GraphGUI2::onControl, this);
    Bind(wxEVT_SLIDER, &GraphGUI2::onControl, this);
    Bind(wxEVT_CHECKBOX, &GraphGUI2::onControl, this);
    Bind(wxEVT_TEXT_ENTER, &GraphGUI2::onControl, this);
    Bind(EVT_TEXTBOX_FOCUS_LOST, &GraphGUI2::onControl, this);
    select->Bind(wxEVT_MENU, &GraphGUI2::onControl, this);

    canvas_ = new BaseGraphCanvas2(this, module_, window_, this, pointCount_);
    finishTablePanel(this, row, canvas_);
}

GraphGUI2::~GraphGUI2() { MediaPool::getInstance()->removeUser(MediaKind::audio, this); }

void GraphGUI2::fileAdded(const std::string&, const std::string& shortName, int) { file_->Append(wx(shortName)); }

void GraphGUI2::fileRemoved(const std::string&, const std::string& shortName, int)
{
    removeFileChoice(file_, shortName);
}

Parameter* GraphGUI2::getParameter(int windowId)
{
    if (windowId == baseId_ + 1)
        return module_->getParameter(fileId);
    if (windowId == baseId_ + 3 || windowId == baseId_ + 4)
        return module_->getParameter(lengthId);
    return nullptr;
}

void GraphGUI2::showLength()
{
    Parameter* length = module_->getParameter(lengthId);
    if (!length)
        return;
    std::string text;
    length->getValueText(text);
    // ChangeValue, unlike SetValue, sends no text event, so showing a value cannot come back as an
    // edit.
    text_->ChangeValue(wx(text));
    slider_->SetValue(static_cast<int>(length->valueToNormalized() * 255.0));
}

void GraphGUI2::parametersChanged(const std::set<int>& ids)
{
    int lastPoint = -1;
    for (int id : ids) {
        if (id >= 0 && id < pointCount_) {
            canvas_->updateValue(id);
            lastPoint = id;
        } else if (id == fadeOutId) {
            bool on = false;
            if (Parameter* p = module_->getParameter(id)) {
                p->getValue(on);
                fadeOut_->SetValue(on);
            }
        } else if (id == lengthId) {
            showLength();
        } else if (id == fileId) {
            syncFileChoice(file_, module_->getParameter(id));
        }
    }
    if (lastPoint >= 0) {
        canvas_->Refresh(true);
        if (Parameter* p = module_->getParameter(lastPoint))
            setStatus(window_,
                      formatString("%s %d: %s", tr("Point").c_str(), lastPoint, displayText(module_, p).c_str()), 30);
    }
}

// Takes the typed text if it is a whole number within the parameter's user range; otherwise it
// puts the current length back in the field. Both Return and leaving the field end here.
void GraphGUI2::commitLengthText()
{
    Parameter* length = module_->getParameter(lengthId);
    if (!length)
        return;
    int v = 0;
    if (parseWholeInt(text_->GetValue(), v) && v >= length->getUserMin() && v <= length->getUserMax()) {
        module_->setParameter(length, v);
        slider_->SetValue(static_cast<int>(length->valueToNormalized() * 255.0));
        reportParameterEdit(module_, length);
    } else {
        std::string text;
        length->getValueText(text);
        text_->ChangeValue(wx(text));
    }
}

void GraphGUI2::onControl(wxCommandEvent& e)
{
    const int id = e.GetId();
    const wxEventType type = e.GetEventType();
    if (id == baseId_ + 1 && type == wxEVT_CHOICE) {
        if (Parameter* p = module_->getParameter(fileId)) {
            module_->setParameter(p, file_->GetStringSelection().utf8_string());
            reportParameterEdit(module_, p);
        }
    } else if (id == baseId_ + 2 && type == wxEVT_MENU) {
        chooseMediaFiles(this, MediaKind::audio);
    } else if (id == baseId_ + 3 && type == wxEVT_SLIDER) {
        if (Parameter* p = module_->getParameter(lengthId)) {
            // The factor is 1 / 255 and undoes the scaling in showLength: position 51 gives 0.2.
            applyControlValue(module_, p, window_, slider_->GetValue() * 0.00392156862745098);
            // The text comes from the parameter after the change, so it shows the length the
            // parameter holds, not the slider's share.
            std::string text;
            p->getValueText(text);
            text_->ChangeValue(wx(text));
        }
    } else if (id == baseId_ + 4 && (type == wxEVT_TEXT_ENTER || type == EVT_TEXTBOX_FOCUS_LOST)) {
        commitLengthText();
    } else if (id == baseId_ + 5 && type == wxEVT_CHECKBOX) {
        if (Parameter* p = module_->getParameter(fadeOutId)) {
            module_->setParameter(p, fadeOut_->GetValue());
            reportParameterEdit(module_, p);
        }
    } else {
        e.Skip();
    }
}

void GraphGUI2::dropFiles(const std::vector<std::string>& paths) { applyDroppedFile(module_, fileId, paths); }

}  // namespace taviro
