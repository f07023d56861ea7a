/*
 * Draws per-bin values of spectral modules as curves on a logarithmic frequency axis, and lets
 * some of them be edited with the mouse, tool bar buttons or a dropped curve. The base canvas owns
 * the geometry: it converts between bins, axis positions, rows and values, and the derived
 * canvases supply the points. Points are stored apart from the current plot height, so a resize
 * only needs a repaint. Each panel first fills its canvas from parameters; the display and editor
 * panels then poll live bins on idle ticks. Strokes, drops and button presses write to the module
 * inside a BinBatch.
 */
#include "gui/panels/spectral/SpectralGraphPanels.h"

#include "base/Log.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "core/DSPInfo.h"
#include "core/Parameter.h"
#include "gui/LayoutHold.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/FileDialogs.h"
#include "media/MediaPool.h"
#include "modules/spectral/SpectralGraph.h"
#include "modules/spectral/SpectralUsingGraph.h"

#include <wx/dcclient.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace taviro {
namespace {

wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

enum : int { hoverForm = 0, linearForm, decibelForm, silentForm };

DisplayGraphCanvas::DragHook& dragHook()
{
    static DisplayGraphCanvas::DragHook hook = nullptr;
    return hook;
}

float binValue(SpectralUsingGraph* m, int b) { return m->getBinValue(b); }

double nyquistOf(SpectralUsingGraph* m)
{
    const DSPInfo* d = m->getDSPInfo();
    return d ? d->nyquist : 22050.0;
}

int binsOf(SpectralUsingGraph* m)
{
    const DSPInfo* d = m->getDSPInfo();
    // Without a DSPInfo the count is 0, and the canvases then hold no points and draw no curve.
    return d ? static_cast<int>(d->binCount) : 0;
}

}  // namespace

const wxDataFormat& graphDataFormat()
{
    static const wxDataFormat format("application/x-modlet-spectral-graph");
    return format;
}

std::string graphDragText(const SpectralUsingGraph& module)
{
    // Each value ends with a semicolon, the last one too, because onDropText takes only pieces
    // that a semicolon closes.
    std::string text;
    for (int i = 0; i < module.binCount(); ++i)
        text += doubleToString(module.getBinValue(i), true) + ";";
    return text;
}

void registerSpectralGraphPanels()
{
    for (const char* type : {"com.taviro.SpectralGraph", "com.taviro.SpectralBinDelay", "com.taviro.SpectralBinDelay2"})
        registerModulePanel(type, [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
            auto* g = dynamic_cast<SpectralUsingGraph*>(m);
            return g ? new SpectralGraphGUI(g, w) : nullptr;
        });
    for (const char* type : {"com.taviro.SpectralGraphAnalyzer_1", "com.taviro.SpectralGraphAnalyzer_2",
                             "com.taviro.SpectralGraphAnalyzer_4"})
        registerModulePanel(type, [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
            auto* g = dynamic_cast<SpectralUsingGraph*>(m);
            return g ? new SpectralDisplayGraphGUI(g, w) : nullptr;
        });
    registerModulePanel("com.taviro.SpectralGraphEditor", [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
        auto* g = dynamic_cast<SpectralUsingGraph*>(m);
        return g ? new SpectralEditorGraphGUI(g, w) : nullptr;
    });
}

// ---------------------------------------------------------------- drop target

GraphDropTarget::GraphDropTarget(SpectralUsingGraph* module, wxWindow* window)
    : data_(new wxCustomDataObject(graphDataFormat())), module_(module), window_(window)
{
    // The drop target takes ownership of the data object here; data_ is only a second pointer to
    // it.
    SetDataObject(data_);
}

wxDragResult GraphDropTarget::OnData(wxCoord x, wxCoord y, wxDragResult suggested)
{
    const gui::LayoutHold hold(window_, true);
    // GetData fills data_ from the drop, so it has to run before the size is looked at.
    if (!GetData() || !data_ || data_->GetSize() == 0)
        return wxDragNone;
    const std::string text(static_cast<const char*>(data_->GetData()), data_->GetSize());
    return onDropText(x, y, text) ? suggested : wxDragNone;
}

bool GraphDropTarget::onDropText(wxCoord, wxCoord, const std::string& text)
{
    std::vector<float> values;
    size_t from = 0;
    // "0.5;x;1;" gives 0.5, 0 and 1: an unreadable piece counts as 0, so the later values keep
    // their bins. Text after the last semicolon is ignored.
    for (size_t at = text.find(';'); at != std::string::npos; at = text.find(';', from)) {
        double v = 0.0;
        if (!TStringToDouble(text.substr(from, at - from), v)) {
            LOG_E << "GraphCanvas::OnDropText";
            v = 0.0;
        }
        values.push_back(static_cast<float>(v));
        from = at + 1;
    }
    // The dropped curve reaches the audio thread whole.
    SpectralUsingGraph::BinBatch batch(*module_);
    // Extra values are dropped, and a shorter list leaves the remaining bins as they were. Each
    // value goes to the bin itself and, where the bin has a parameter, to that as well.
    for (size_t j = 0; j < values.size() && static_cast<int>(j) < module_->binCount(); ++j) {
        module_->setBinValue(static_cast<int>(j), values[j]);
        if (Parameter* p = module_->getParameter(static_cast<int>(j)))
            module_->setParameter(p, values[j]);
    }
    return true;
}

// ---------------------------------------------------------------- base canvas

BaseSpectralCanvas::BaseSpectralCanvas(wxWindow* parent, SpectralUsingGraph* module)
    : wxScrolledWindow(parent, wxID_ANY, wxPoint(0, 0), wxSize(400, 310), 0, "panel"), module_(module)
{
    // The derived canvases size their point arrays from binCount in their own initializers, so it
    // must be set in this constructor.
    binCount = binsOf(module);
    plotWidth = binCount;
    applySkinBackground(this);
    EnableScrolling(true, false);
    SetScrollbars(10, 0, (binCount + 80) / 10, 0, 0, 0);
    maxValue_ = module->getMaxValue();
    rangeHigh_ = module->getRangeHigh();
    Bind(wxEVT_PAINT, &BaseSpectralCanvas::onPaint, this);
    Bind(wxEVT_SIZE, &BaseSpectralCanvas::onSize, this);
}

int BaseSpectralCanvas::axisToBin(int p) const
{
    // Below 64 bins there is no usable scale, and every position maps to bin 0.
    if (p < 2 || binCount < 64)
        return 0;
    // The axis gives every 64 positions the same number of octaves, from twice the bin width at
    // position 64 up to the Nyquist frequency at position b. With 1024 bins f is 9 / 15 = 0.6
    // octaves, so position 512 falls in bin 36 and position 1023 in bin 1017. Low bins therefore
    // cover several positions, while near the top one step passes several bins that no position
    // shows.
    const double n = nyquistOf(module_), b = binCount;
    const double e0 = std::log2(n / b) + 1.0;
    const double f = (std::log2(n) - e0) / (b / 64.0 - 1.0);
    const double frequency = std::pow(2.0, e0 + (p / 64.0 - 1.0) * f);
    // Small bin counts reach past the last bin: held to it.
    return std::clamp(static_cast<int>(frequency * b / n), 0, binCount - 1);
}

// Turns a normalized value into a row and then divides the current plot height out of it, so that
// rowOf can put the point back at any later height. Row 20 is the top of the plot in both modes.
// On the decibel scale the plot spans 100 dB: 0.05 gives x = 0.26, which is row 82 at a height of
// 240.
float BaseSpectralCanvas::storedPoint(float v) const
{
    const int h = plotHeight;
    int y = 0;
    if (displayMode == Linear) {
        y = static_cast<int>(static_cast<float>(h) * (1.0f - v) + 20.0f);
    } else {
        double x = -0.2 * std::log10(static_cast<double>(v));
        // Zero makes x infinite, which is held to the bottom of the plot.
        if (x > 1.0)
            x = 1.0;
        // Written as a negation so that the NaN from a negative value is caught too, which a plain
        // x < 0 would let through to the integer cast.
        if (!(x >= 0.0))
            x = 0.0;
        y = static_cast<int>(h * x + 20.0);
    }
    return static_cast<float>(static_cast<int>((y - 20) / (plotHeight * referenceFactor)) + 20);
}

int BaseSpectralCanvas::rowOf(float p) const
{
    // The inverse of the last step of storedPoint for the present height; both cut to whole
    // numbers, so a round trip can lose a row.
    return static_cast<int>(plotHeight * referenceFactor * (static_cast<int>(p) - 20)) + 20;
}

int BaseSpectralCanvas::columnOf(int i) const
{
    return static_cast<int>(static_cast<long long>(i) * plotWidth / std::max(1, binCount)) + leftMargin;
}

wxPoint BaseSpectralCanvas::screenPoint(int position, int row) const
{
    int x = 0, y = 0;
    CalcScrolledPosition(columnOf(position), row, &x, &y);
    return ClientToScreen(wxPoint(x, y));
}

wxPoint BaseSpectralCanvas::unscrolled(const wxMouseEvent& e) const
{
    int x = 0, y = 0;
    CalcUnscrolledPosition(e.GetX(), e.GetY(), &x, &y);
    return wxPoint(x, y);
}

int BaseSpectralCanvas::positionOfColumn(int x) const
{
    // The inverse of columnOf. It does not limit the result: columns left of the margin or beyond
    // the plot can give positions outside 0 to binCount - 1, which the callers refuse.
    return static_cast<int>(static_cast<double>(x - leftMargin) * binCount / std::max(1, plotWidth));
}

double BaseSpectralCanvas::valueForRow(int y) const
{
    // On the linear scale the rows run from maxValue_ at row 20 down to 0. On the decibel scale
    // they run from 1 to 0.00001, so at a height of 240 row 68 gives 10 to the power of -5 * 48 /
    // 240, or 0.1.
    if (displayMode == Linear)
        return maxValue_ * (inverseHeight * (20.0f - static_cast<float>(y)) + 1.0f);
    return std::pow(10.0, -5.0 * (y - 20) / plotHeight);
}

void BaseSpectralCanvas::showReadout(const char* text)
{
    if (statusWindow)
        statusWindow->SetStatusText(wxString::FromUTF8(text), 0);
}

void BaseSpectralCanvas::readout(int b, double value, int form)
{
    const float* frequencies = module_->binFrequencies();
    const double f = frequencies && b >= 0 && b < module_->binCount() ? frequencies[b] : 0.0;
    char text[64];
    if (form == linearForm)
        std::snprintf(text, sizeof text, "(%d) %fHz: %f", b, f, value);
    else if (form == decibelForm)
        std::snprintf(text, sizeof text, "(%d) %fHz: %fdB", b, f, value);
    else
        std::snprintf(text, sizeof text, "(%d) %fHz: -oodB", b, f);
    showReadout(text);
}

void BaseSpectralCanvas::hoverReadout(const wxPoint& p, float (*read)(SpectralUsingGraph*, int))
{
    const int position = positionOfColumn(p.x);
    if (p.y < 20 || p.y > plotHeight + 20 || position < 0 || position >= binCount)
        return;
    const int b = axisToBin(position);
    const float v = read(module_, b);
    // On the decibel scale 0.00001 is the -100 dB floor; testing for it first also keeps zero away
    // from the logarithm.
    if (displayMode == Linear)
        readout(b, v, linearForm);
    else if (v >= 0.00001f)
        readout(b, 20.0 * std::log10(v), decibelForm);
    else
        readout(b, 0.0, silentForm);
}

void BaseSpectralCanvas::onPaint(wxPaintEvent& e)
{
    wxPaintDC dc(this);
    DoPrepareDC(dc);
    dc.SetPen(*wxBLACK_PEN);
    dc.Clear();
    dc.SetFont(*wxSMALL_FONT);
    const int h = dc.GetCharHeight(), w = dc.GetCharWidth();
    // The margin is known only once a font has been measured. columnOf and the mouse conversions
    // use this value, and onSize works with the one left by an earlier paint.
    leftMargin = 7 * w;
    const int H = plotHeight;
    auto label = [&](const wxString& text, double r) {
        dc.DrawText(text, 0, static_cast<int>(static_cast<float>(r) + 20.0f - static_cast<float>(h) / 2.0f));
    };
    if (displayMode == Linear) {
        label("0.0 -", H);
        for (int k = 1; k <= 4; ++k)
            label(wxString::Format("%.2f -", 0.25 * k * rangeHigh_), (1.0 - 0.25 * k) * H);
    } else {
        label("  -oo -", H);
        for (int k = 9; k >= 1; --k)
            label(wxString::Format("  -%d0 -", k), 0.1 * k * H);
        label("     0 -", 0);
    }
    dc.DrawText("|", static_cast<int>(leftMargin - 0.1 * w), H + 50 - 2 * h);
    dc.DrawText("0", static_cast<int>(leftMargin - 0.25 * w), H + 50 - h);
    if (binCount >= 64) {
        const int n = binCount / 64;
        const double nyquist = nyquistOf(module_);
        // The same scale as in axisToBin, labelled at every 64th position. With 1024 bins and
        // 22050 Hz there are 16 labels, from 43.07 up to 22050.00, each 0.6 octaves above the one
        // before.
        const double a0 = std::log2(nyquist / binCount) + 1.0;
        const double step = n > 1 ? (std::log2(nyquist) - a0) / (n - 1) : 0.0;
        for (int i = 1; i <= n; ++i) {
            char text[16];
            std::snprintf(text, sizeof text, "%.2f", std::pow(2.0, a0 + (i - 1) * step));
            const float tick = static_cast<float>(leftMargin - 0.1 * w + static_cast<double>(plotWidth) * i / n);
            dc.DrawText("|", static_cast<int>(tick), H + 50 - 2 * h);
            const double x = leftMargin + static_cast<double>(plotWidth) * i / n - std::strlen(text) * w * 0.5;
            dc.DrawText(text, static_cast<int>(x), H + 50 - h);
        }
    }
    drawGraph(dc);
    e.Skip();
}

void BaseSpectralCanvas::drawCurve(wxDC& dc, const float* p)
{
    if (binCount <= 0)
        return;
    dc.DrawPoint(leftMargin, rowOf(p[0]));
    // i is a position on the axis and p is indexed by bin, so the lookup goes through axisToBin at
    // draw time.
    for (int i = 1; i < binCount; ++i)
        dc.DrawLine(columnOf(i - 1), rowOf(p[axisToBin(i - 1)]), columnOf(i), rowOf(p[axisToBin(i)]));
}

void BaseSpectralCanvas::onSize(wxSizeEvent& e)
{
    // The plot keeps at least one column per bin, and 70 pixels of height are left for the 20
    // above the plot and the 50 that the axis texts below it use. A height of 310 gives the
    // minimum of 240.
    plotWidth = std::max(e.GetSize().x - 2 * leftMargin, binCount);
    plotHeight = std::max(e.GetSize().y - 70, 240);
    inverseHeight = 1.0f / static_cast<float>(plotHeight);
    Refresh(true);
}

void BaseSpectralCanvas::drawWithMouse(wxMouseEvent& e, float* points)
{
    // A stroke runs from button down to button up with the mouse captured. The press itself draws
    // nothing; each drag event writes the bin under the pointer and fills in bins passed since the
    // last event. points is indexed by bin and must hold binCount entries.
    if (e.LeftDown()) {
        if (!HasCapture())
            CaptureMouse();
        return;
    }
    if (e.LeftUp()) {
        if (HasCapture())
            ReleaseMouse();
        // -1 marks that no earlier point exists, so the next stroke is not joined to this one.
        lastX_ = lastY_ = -1;
        return;
    }
    if (!e.Dragging() || !HasCapture())
        return;
    const wxPoint at = unscrolled(e);
    const int position = positionOfColumn(at.x);
    // Sideways the pointer is refused outside the plot, but vertically it is held to the edge, so
    // dragging past the top or bottom still draws full scale or the floor.
    if (position < 0 || position >= binCount)
        return;
    const int b = axisToBin(position);
    const int yc = std::clamp(at.y, 20, plotHeight + 20);
    const float u = rangeHigh_ * (1.0f - inverseHeight * static_cast<float>(yc - 20));
    // In decibel mode the row offset itself is the level: 48 of 240 rows down reads -20 dB, which
    // agrees with the 0.1 that valueForRow stores.
    if (displayMode == Linear)
        readout(b, u, linearForm);
    else if (u >= 0.0001f)
        readout(b, static_cast<double>(yc - 20) / plotHeight * -100.0, decibelForm);
    else
        readout(b, 0.0, silentForm);
    auto pointOfRow = [this](int y) {
        return static_cast<float>(static_cast<int>((y - 20) / (plotHeight * referenceFactor)) + 20);
    };
    points[b] = pointOfRow(yc);
    // The stretch one move draws goes to the audio thread as one change.
    SpectralUsingGraph::BinBatch batch(*module_);
    if (lastX_ >= 0 && lastY_ >= 0) {
        // On the logarithmic axis a small pointer move can pass many bins. Without filling them in
        // they would keep their old values and leave gaps in the module's curve.
        const int lastBin = axisToBin(positionOfColumn(lastX_));
        const int d = lastX_ - at.x;
        if (d < -1 && lastBin + 1 < b) {
            // step is a whole number of rows: from row 60 to 120 over 20 columns it is 3, so the
            // second bin after lastBin gets row 66. The clamp keeps the filled rows inside the
            // plot.
            const int step = (yc - lastY_) / -d;
            for (int k = lastBin + 1; k < b; ++k) {
                const int yk = std::clamp(lastY_ + step * (k - lastBin), 20, plotHeight + 20);
                points[k] = pointOfRow(yk);
                module_->setBinValue(k, static_cast<float>(valueForRow(yk)));
            }
        } else if (d >= -1 && d <= 1) {
            // The plot has at least one column per bin, so a move of one column changes the
            // position by at most one. The bins passed here belong to no axis position: the module
            // gets their values, but drawCurve never reads their points.
            if (b > lastBin + 1)
                for (int k = lastBin + 1; k < b; ++k)
                    module_->setBinValue(k, static_cast<float>(valueForRow(yc)));
            else if (b < lastBin - 1)
                for (int k = b + 1; k < lastBin; ++k)
                    module_->setBinValue(k, static_cast<float>(valueForRow(yc)));
        } else if (d >= 2 && b + 1 < lastBin) {
            const int step = (lastY_ - yc) / d;
            for (int k = b + 1; k < lastBin; ++k) {
                const int yk = std::clamp(yc + step * (k - b), 20, plotHeight + 20);
                points[k] = pointOfRow(yk);
                module_->setBinValue(k, static_cast<float>(valueForRow(yk)));
            }
        }
    }
    module_->setBinValue(b, static_cast<float>(valueForRow(yc)));
    lastX_ = at.x;
    lastY_ = yc;
    Refresh(true);
}

// ---------------------------------------------------------------- kinds

GraphCanvas::GraphCanvas(wxWindow* parent, SpectralUsingGraph* module)
    : BaseSpectralCanvas(parent, module), points(static_cast<size_t>(std::max(0, binCount)), 0.0f)
{
    bindDrawing(&GraphCanvas::onMouse);
}

GraphCanvas::~GraphCanvas()
{
    // A window must not be destroyed while it still holds the mouse capture, which can happen when
    // the panel closes in the middle of a stroke.
    if (HasCapture())
        ReleaseMouse();
}

void GraphCanvas::onMouse(wxMouseEvent& e)
{
    if (e.Moving() && !e.ButtonIsDown(wxMOUSE_BTN_ANY)) {
        hoverReadout(unscrolled(e), &binValue);
        return;
    }
    drawWithMouse(e, points.data());
}

DisplayGraphCanvas::DisplayGraphCanvas(SpectralDisplayGraphGUI* panel, SpectralUsingGraph* module)
    : BaseSpectralCanvas(panel, module), panel_(panel), graphCount_(std::max(1, module->graphCount()))
{
    // The graphs lie one after another, binCount points each, which is the order setValue counts
    // in.
    points_.assign(static_cast<size_t>(graphCount_) * static_cast<size_t>(std::max(0, binCount)), 0.0f);
    for (int g = 0; g < graphCount_; ++g)
        pens_.push_back(g == 0 ? *wxWHITE_PEN : g == 1 ? *wxBLACK_PEN : g == 2 ? *wxGREY_PEN : *wxRED_PEN);
    for (auto type : {wxEVT_LEFT_DOWN, wxEVT_MOTION})
        Bind(type, &DisplayGraphCanvas::onMouse, this);
}

void DisplayGraphCanvas::setDragHookForTests(DragHook hook) { dragHook() = hook; }

void DisplayGraphCanvas::setPen(int channel, int colour)
{
    if (channel < 0 || channel >= graphCount_)
        return;
    // The numbers follow the order of the colour menu: White, Black, Grey and Red. The constructor
    // gives the first four graphs these same pens.
    pens_[static_cast<size_t>(channel)] = colour == 0   ? *wxWHITE_PEN
                                          : colour == 1 ? *wxBLACK_PEN
                                          : colour == 2 ? *wxGREY_PEN
                                                        : *wxRED_PEN;
}

void DisplayGraphCanvas::setValue(int index, float v)
{
    // index counts through all graphs: with 1024 bins, 1500 is bin 476 of the second graph. An
    // index past the last graph is still too large after the loop and is ignored.
    int c = 0;
    while (index >= binCount && c < graphCount_ - 1) {
        index -= binCount;
        ++c;
    }
    if (index >= 0 && index < binCount)
        points_[static_cast<size_t>(c) * binCount + index] = storedPoint(v);
}

void DisplayGraphCanvas::drawGraph(wxDC& dc)
{
    for (int g = 0; g < graphCount_; ++g) {
        dc.SetPen(pens_[static_cast<size_t>(g)]);
        drawCurve(dc, curve(g));
    }
}

void DisplayGraphCanvas::onMouse(wxMouseEvent& e)
{
    if (e.LeftDown()) {
        // Only a frozen graph can be dragged; the text is built from the module's bins at this
        // moment.
        if (!panel_->isFrozen())
            return;
        const std::string text = graphDragText(*module_);
        wxCustomDataObject data(graphDataFormat());
        data.SetData(text.size(), text.data());
        if (dragHook()) {
            dragHook()(data);
            return;
        }
        // The source refers to data without owning it, which works because DoDragDrop returns only
        // when the drag has ended.
        wxDropSource source(data, this);
        const gui::LetLayoutGo whileDragging;
        source.DoDragDrop(wxDrag_AllowMove);
        return;
    }
    if (e.Moving() && !e.ButtonIsDown(wxMOUSE_BTN_ANY))
        hoverReadout(unscrolled(e), &binValue);
}

EditorGraphCanvas::EditorGraphCanvas(wxWindow* parent, SpectralUsingGraph* module)
    : BaseSpectralCanvas(parent, module), points_(3 * static_cast<size_t>(std::max(0, binCount)), 0.0f)
{
    bindDrawing(&EditorGraphCanvas::onMouse);
}

EditorGraphCanvas::~EditorGraphCanvas()
{
    if (HasCapture())
        ReleaseMouse();
}

void EditorGraphCanvas::setValue(int index, float v)
{
    // There are three curves of binCount points: the editable one, the live one read from the
    // module's second set of bins, and their product. Only the first two can be set; with no bins
    // the range is empty, so the remainder below never divides by zero.
    if (index < 0 || index >= 2 * binCount)
        return;
    const int b = index % binCount;
    points_[static_cast<size_t>(index)] = storedPoint(v);
    auto magnitude = [this](float point) {
        return std::pow(10.0, -5.0 * static_cast<int>((static_cast<int>(point) - 20) * plotHeight * referenceFactor) /
                                  plotHeight);
    };
    // Multiplying magnitudes adds levels: -20 dB on the first curve and -20 dB on the second put
    // the product at -40 dB.
    const double product = magnitude(points_[static_cast<size_t>(b)]) * magnitude(points_[static_cast<size_t>(binCount + b)]);
    points_[static_cast<size_t>(2 * binCount + b)] = storedPoint(static_cast<float>(product));
}

void EditorGraphCanvas::drawGraph(wxDC& dc)
{
    dc.SetPen(*wxBLACK_PEN);
    drawCurve(dc, curve(0));
    dc.SetPen(*wxWHITE_PEN);
    drawCurve(dc, curve(1));
    dc.SetPen(*wxGREY_PEN);
    drawCurve(dc, curve(2));
}

void EditorGraphCanvas::onMouse(wxMouseEvent& e)
{
    drawWithMouse(e, points_.data());
    // Curve 0 changed under the pointer: the product follows.
    if (e.Dragging())
        for (int b = 0; b < binCount; ++b)
            setValue(b, module_->getBinValue(b));
}

// ---------------------------------------------------------------- panels

namespace {

// The three tool bar buttons of the drawable graphs, each sent to click.
template <typename Panel>
void addGraphButtons(GUIContainer* window, int firstId, TButton* (&buttons)[3], Panel* panel,
                     void (Panel::*click)(wxCommandEvent&))
{
    // The button order is the code toolbarValue takes: 0 for the minimum, 1 for the maximum, 2 for
    // the inverse. The panels get it back as the window id minus their first id.
    TToolBar* bar = window->actionBar();
    if (!bar)
        return;
    const char* labels[3] = {"All to min", "All to max", "Inverse"};
    for (int i = 0; i < 3; ++i) {
        buttons[i] = new TButton(bar, firstId + i, trw(labels[i]));
        bar->addControl(buttons[i]);
    }
    bar->Layout();
    for (int i = 0; i < 3; ++i)
        bar->Bind(wxEVT_MENU, click, panel, firstId + i);
}

BaseSpectralCanvas::DisplayMode displayModeOf(const SpectralUsingGraph* module)
{
    // The range end alone selects the scale: exactly 1 means decibels, anything else linear.
    return module->getRangeHigh() == 1.0f ? BaseSpectralCanvas::Decibel : BaseSpectralCanvas::Linear;
}

// The canvas fills the panel and reports to the window's status bar.
template <typename Canvas>
void fillWithCanvas(wxPanel* panel, Canvas* canvas, GUIContainer* window)
{
    canvas->statusWindow = window;
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(canvas, 1, wxEXPAND | wxLEFT, 5);
    panel->SetSizer(sizer);
    sizer->Fit(panel);
    sizer->SetSizeHints(panel);
}

template <typename Canvas>
void showChangedValues(SpectralUsingGraph* module, Canvas* canvas, const std::set<int>& ids)
{
    bool any = false;
    for (int id : ids)
        if (Parameter* p = module->getParameter(id)) {
            canvas->setValue(id, static_cast<float>(p->valueToNormalized()));
            any = true;
        }
    if (any)
        canvas->Refresh(true);
}

// What the three tool bar buttons do to bin b; the new value.
float toolbarValue(SpectralUsingGraph* m, int which, int b, bool decibel)
{
    if (which == 0)
        return 0.0f;
    if (which == 1)
        return m->getMaxValue();
    const float v = m->getBinValue(b);
    if (!decibel) {
        const float mx = m->getMaxValue();
        // Mirrors v within 0 to mx: with a maximum of 2, 0.5 becomes 1.5. A value above the
        // maximum gives 0.
        return mx * std::max(0.0f, 1.0f - v / mx);
    }
    // Mirrors the level about -50 dB: 0.1 is -20 dB and becomes 10 to the power of -4, or -80 dB.
    const double l = std::log10(static_cast<double>(v));
    // Anything below -100 dB becomes 1; the second test catches zero and negative values, whose
    // logarithm is no usable number.
    return -20.0 * l - 100.0 > 0.0 || !(v > 0.0f) ? 1.0f : static_cast<float>(std::pow(10.0, -5.0 - l));
}

}  // namespace

SpectralGraphGUI::SpectralGraphGUI(SpectralUsingGraph* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxSize(500, 400), wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module),
      window_(window)
{
    // Five ids in a row: three for the tool bar buttons, then firstId_ + 3 for the file choice and
    // firstId_ + 4 for the select button.
    firstId_ = window->nextControlId();
    for (int i = 1; i < 5; ++i)
        window->nextControlId();
    binCount_ = binsOf(module);
    applySkinBackground(this);
    addGraphButtons(window, firstId_, buttons_, this, &SpectralGraphGUI::onToolbarButton);
    auto* main = new wxFlexGridSizer(1, 5, 5);
    auto* fileRow = new wxFlexGridSizer(3, 5, 5);
    if (Parameter* file = module->getParameter(SpectralGraph::fileId)) {
        fileRow->Add(new StaticText(this, wxID_ANY, wxString::FromUTF8(file->getName())), 1, wxALIGN_RIGHT | wxLEFT, 5);
        fileChoice_ = new Choice(this, firstId_ + 3);
        fileChoice_->listener = this;
        for (const std::string& c : file->getChoices())
            fileChoice_->Append(wxString::FromUTF8(c));
        const int at = fileChoice_->FindString(wxString::FromUTF8(file->getText()), false);
        if (at != wxNOT_FOUND)
            fileChoice_->SetSelection(at);
        fileChoice_->Bind(wxEVT_CHOICE, &SpectralGraphGUI::onFileControl, this);
        fileRow->Add(fileChoice_, 1, wxEXPAND | wxLEFT, 5);
        auto* select = new TButton(this, firstId_ + 4, trw("Select file(s)"));
        select->Bind(wxEVT_MENU, &SpectralGraphGUI::onFileControl, this);
        fileRow->Add(select, 0, wxLEFT, 5);
    }
    main->Add(fileRow, 0, wxLEFT | wxTOP, 5);
    canvas_ = new GraphCanvas(this, module);
    // The mode must be set before the points are computed, because storedPoint depends on it.
    canvas_->displayMode = displayModeOf(module);
    for (int b = 0; b < canvas_->binCount && b < SpectralUsingGraph::parametersPerGraph; ++b)
        if (Parameter* p = module->getParameter(b))
            canvas_->points[static_cast<size_t>(b)] = canvas_->storedPoint(static_cast<float>(p->valueToNormalized()));
    // SetDropTarget hands the target to this window, which deletes it; the canvas gets a plain
    // pointer.
    auto* drop = new GraphDropTarget(module, this);
    SetDropTarget(drop);
    canvas_->dropTarget = drop;
    canvas_->inverseHeight = 1.0f / 240.0f;
    canvas_->statusWindow = window;
    main->AddGrowableRow(1);
    main->AddGrowableCol(0);
    main->Add(canvas_, 1, wxEXPAND | wxALL, 5);
    SetSizer(main);
    main->Fit(this);
    if (fileChoice_)
        if (MediaPool* pool = MediaPool::getInstance())
            pool->addUser(MediaKind::pvoc, this);
}

SpectralGraphGUI::~SpectralGraphGUI()
{
    if (fileChoice_)
        if (MediaPool* pool = MediaPool::getInstance())
            pool->removeUser(MediaKind::pvoc, this);
    // The tool bar belongs to the window, not to this panel. Unbind finds a handler only by the
    // same event, method, object and id that Bind was given.
    if (TToolBar* bar = window_->actionBar())
        for (int i = 0; i < 3; ++i)
            bar->Unbind(wxEVT_MENU, &SpectralGraphGUI::onToolbarButton, this, firstId_ + i);
}

Parameter* SpectralGraphGUI::getParameter(int controlId)
{
    return controlId == firstId_ + 3 ? module_->getParameter(SpectralGraph::fileId) : nullptr;
}

void SpectralGraphGUI::onToolbarButton(wxCommandEvent& e)
{
    const int which = e.GetId() - firstId_;
    if (which < 0 || which > 2)
        return;
    const bool decibel = canvas_->displayMode == BaseSpectralCanvas::Decibel;
    SpectralUsingGraph::BinBatch batch(*module_);
    for (int b = 0; b < binCount_ && b < SpectralUsingGraph::parametersPerGraph; ++b) {
        Parameter* p = module_->getParameter(b);
        if (!p)
            continue;
        const float v = toolbarValue(module_, which, b, decibel);
        if (which == 0 || (which == 2 && decibel))
            module_->setParameter(p, static_cast<double>(v));
        else
            module_->setParameter(p, v);
        module_->fireParameterUpdate(p, true);
    }
}

void SpectralGraphGUI::onFileControl(wxCommandEvent& e)
{
    if (e.GetId() == firstId_ + 4) {
        chooseMediaFiles(this, MediaKind::pvoc);
        return;
    }
    if (Parameter* p = module_->getParameter(SpectralGraph::fileId)) {
        p->setValue(fileChoice_->GetStringSelection().utf8_string());
        reportParameterEdit(module_, p);
    }
}

void SpectralGraphGUI::fileAdded(const std::string&, const std::string& shortName, int kind)
{
    if (fileChoice_ && kind == MediaKind::pvoc)
        fileChoice_->Append(wxString::FromUTF8(shortName));
}

void SpectralGraphGUI::fileRemoved(const std::string&, const std::string& shortName, int kind)
{
    if (!fileChoice_ || kind != MediaKind::pvoc)
        return;
    const int at = fileChoice_->FindString(wxString::FromUTF8(shortName), true);
    if (at != wxNOT_FOUND)
        fileChoice_->Delete(static_cast<unsigned>(at));
}

void SpectralGraphGUI::parametersChanged(const std::set<int>& ids)
{
    int last = -1;
    for (int id : ids) {
        Parameter* p = module_->getParameter(id);
        if (!p)
            continue;
        if (id == SpectralGraph::fileId) {
            if (fileChoice_) {
                int32_t index = 0;
                p->getValue(index);
                fileChoice_->SetSelection(index >= 0 && index < static_cast<int>(fileChoice_->GetCount()) ? index : 0);
            }
            // A file change does not count as the last bin, so alone it neither repaints nor
            // changes the status text.
            continue;
        }
        if (id >= 0 && id < canvas_->binCount)
            canvas_->points[static_cast<size_t>(id)] = canvas_->storedPoint(static_cast<float>(p->valueToNormalized()));
        last = id;
    }
    if (last >= 0 && last < module_->binCount()) {
        const float* f = module_->binFrequencies();
        char text[64];
        std::snprintf(text, sizeof text, "(%d) %fHz: %f", last, f ? f[last] : 0.0f, module_->getBinValue(last));
        window_->SetStatusText(wxString::FromUTF8(text), 0);
        canvas_->Refresh(true);
    }
}

SpectralDisplayGraphGUI::SpectralDisplayGraphGUI(SpectralUsingGraph* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxSize(500, 400), wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module),
      window_(window)
{
    freezeId_ = window->nextControlId();
    binCount_ = binsOf(module);
    applySkinBackground(this);
    if (TToolBar* bar = window->actionBar()) {
        const char* colours[4] = {"White", "Black", "Grey", "Red"};
        // A menu id packs channel and colour as 256 + 16 * g + k, so channel 2 with colour 3 is
        // 291. Four bits hold the channel, which is why there are at most 16 menus.
        for (int g = 0; g < module->graphCount() && g < 16; ++g) {
            auto* menu = new wxMenu;
            for (int k = 0; k < 4; ++k) {
                menu->AppendCheckItem(256 + 16 * g + k, colours[k]);
                bar->Bind(wxEVT_MENU, &SpectralDisplayGraphGUI::onColourMenu, this, 256 + 16 * g + k);
            }
            if (g < 4)
                menu->Check(256 + 16 * g + g, true);
            char label[31];
            std::snprintf(label, sizeof label, "Chan %d colour", g);
            auto* button = new TPullUpButton(bar, wxString::FromUTF8(label), menu);
            button->SetId((256 + 16 * g) & 0xFF0);
            bar->addControl(button);
            colourButtons_.push_back(button);
        }
        bar->Layout();
    }
    // Only a single graph can be frozen, and therefore dragged.
    if (module->graphCount() == 1)
        if (TToolBar* bar = window->actionBar()) {
            freeze_ = new TButton(bar, freezeId_, trw("Freeze"), true);
            bar->addControl(freeze_);
            bar->Bind(wxEVT_MENU, &SpectralDisplayGraphGUI::onFreeze, this, freezeId_);
            bar->Layout();
        }
    canvas_ = new DisplayGraphCanvas(this, module);
    canvas_->displayMode = displayModeOf(module);
    for (int c = 0; c < module->graphCount(); ++c)
        for (int b = 0; b < binCount_ && b < SpectralUsingGraph::parametersPerGraph; ++b)
            if (Parameter* p = module->getParameter(SpectralUsingGraph::parameterIdOf(c, b)))
                canvas_->setValue(c * binCount_ + b, static_cast<float>(p->valueToNormalized()));
    fillWithCanvas(this, canvas_, window);
}

SpectralDisplayGraphGUI::~SpectralDisplayGraphGUI()
{
    if (TToolBar* bar = window_->actionBar())
        for (size_t g = 0; g < colourButtons_.size(); ++g)
            for (int k = 0; k < 4; ++k)
                bar->Unbind(wxEVT_MENU, &SpectralDisplayGraphGUI::onColourMenu, this,
                            256 + 16 * static_cast<int>(g) + k);
    if (freeze_)
        if (TToolBar* bar = window_->actionBar())
            bar->Unbind(wxEVT_MENU, &SpectralDisplayGraphGUI::onFreeze, this, freezeId_);
}

wxMenu* SpectralDisplayGraphGUI::colourMenu(int channel) const
{
    if (channel < 0 || channel >= static_cast<int>(colourButtons_.size()))
        return nullptr;
    return static_cast<TPullUpButton*>(colourButtons_[static_cast<size_t>(channel)])->menu();
}

void SpectralDisplayGraphGUI::onColourMenu(wxCommandEvent& e)
{
    // Undoes the packing: 291 is 0x123, which gives k = 3 and g = 2.
    const int k = e.GetId() & 15, g = (e.GetId() >> 4) & 15;
    wxMenu* menu = colourMenu(g);
    if (!menu || k >= static_cast<int>(menu->GetMenuItemCount()))
        return;
    // Check items do not exclude one another, so the other ticks are cleared here.
    for (int i = 0; i < 4; ++i)
        menu->Check(256 + 16 * g + i, i == k);
    // Shows from the next paint on.
    canvas_->setPen(g, k);
}

void SpectralDisplayGraphGUI::parametersChanged(const std::set<int>& ids) { showChangedValues(module_, canvas_, ids); }

void SpectralDisplayGraphGUI::refresh(double elapsedMs)
{
    if (!IsEnabled() || frozen_)
        return;
    // Ticks are added up until more than 75 ms have passed, however short each one is.
    elapsed_ += elapsedMs;
    if (elapsed_ <= 75.0)
        return;
    elapsed_ = 0.0;
    for (int c = 0; c < module_->graphCount(); ++c)
        for (int b = 0; b < binCount_; ++b)
            canvas_->setValue(c * binCount_ + b, module_->getBinValue(c * binCount_ + b));
    canvas_->Refresh(true);
    // A postponed freeze takes effect after the copy, so the values held on screen are the ones
    // just read. In that pass the graphs are not reset.
    if (pendingToggle_) {
        module_->setHold(!frozen_);
        frozen_ = !frozen_;
        pendingToggle_ = false;
    } else {
        module_->resetGraphs();
    }
}

void SpectralDisplayGraphGUI::onIdle(double elapsedMs) { refresh(elapsedMs); }

void SpectralDisplayGraphGUI::onFreeze(wxCommandEvent&)
{
    // While the module reports itself cleared, the switch is left to the next refresh that copies
    // bins.
    if (module_->isCleared()) {
        pendingToggle_ = true;
        return;
    }
    module_->setHold(!frozen_);
    // 76 exceeds the 75 ms limit, so refresh copies at once. It has to run before frozen_ changes,
    // because it returns early on a frozen panel; on release the old value is still set and it
    // does nothing.
    refresh(76.0);
    frozen_ = !frozen_;
}

SpectralEditorGraphGUI::SpectralEditorGraphGUI(SpectralUsingGraph* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxSize(500, 400), wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module),
      window_(window)
{
    firstId_ = window->nextControlId();
    window->nextControlId();
    window->nextControlId();
    binCount_ = binsOf(module);
    applySkinBackground(this);
    addGraphButtons(window, firstId_, buttons_, this, &SpectralEditorGraphGUI::onToolbarButton);
    canvas_ = new EditorGraphCanvas(this, module);
    canvas_->displayMode = displayModeOf(module);
    // The editable curve comes from the parameters; the live one is filled by onIdle.
    for (int b = 0; b < binCount_ && b < SpectralUsingGraph::parametersPerGraph; ++b)
        if (Parameter* p = module->getParameter(b))
            canvas_->setValue(b, static_cast<float>(p->valueToNormalized()));
    auto* drop = new GraphDropTarget(module, this);
    SetDropTarget(drop);
    canvas_->dropTarget = drop;
    fillWithCanvas(this, canvas_, window);
}

SpectralEditorGraphGUI::~SpectralEditorGraphGUI()
{
    if (TToolBar* bar = window_->actionBar())
        for (int i = 0; i < 3; ++i)
            bar->Unbind(wxEVT_MENU, &SpectralEditorGraphGUI::onToolbarButton, this, firstId_ + i);
}

void SpectralEditorGraphGUI::onToolbarButton(wxCommandEvent& e)
{
    const int which = e.GetId() - firstId_;
    if (which < 0 || which > 2)
        return;
    SpectralUsingGraph::BinBatch batch(*module_);
    for (int b = 0; b < binCount_ && b < SpectralUsingGraph::parametersPerGraph; ++b) {
        Parameter* p = module_->getParameter(b);
        if (!p)
            continue;
        const float v = toolbarValue(module_, which, b, true);
        module_->setParameter(p, static_cast<double>(v));
        module_->fireParameterUpdate(p, true);
        // Setting the point here also brings the product up to date for that bin.
        canvas_->setValue(b, v);
    }
}

void SpectralEditorGraphGUI::parametersChanged(const std::set<int>& ids) { showChangedValues(module_, canvas_, ids); }

void SpectralEditorGraphGUI::onIdle(double elapsedMs)
{
    if (!IsShown())
        return;
    elapsed_ += elapsedMs;
    if (elapsed_ <= 75.0)
        return;
    elapsed_ = 0.0;
    // Only the second set of bins is polled. Each setValue also renews the product of its bin.
    for (int b = 0; b < binCount_; ++b)
        canvas_->setValue(binCount_ + b, module_->getBinValue(binCount_ + b));
    canvas_->Refresh(true);
    module_->resetGraphs();
}

}  // namespace taviro
