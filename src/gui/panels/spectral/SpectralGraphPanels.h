#pragma once
// The graph-driven spectral modules' panels: a canvas of one value per
// bin over a logarithmic frequency axis, on a decibel or linear scale,
// with a readout of the bin under the mouse. On the graph and equalizer
// panels the user draws bin values with the mouse; a frozen analyzer's
// canvas drags its spectrum (channel 0, as text) onto another graph
// panel, whose drop target writes it into the module's bins. GUI thread
// only; the module is reached through its graph interface.
#include "gui/GuiInterfaces.h"
#include "media/MediaFile.h"

#include <wx/dataobj.h>
#include <wx/dnd.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>

#include <set>
#include <string>
#include <vector>

namespace taviro {

class Choice;
class GUIContainer;
class TPullUpButton;
class SpectralDisplayGraphGUI;
class SpectralUsingGraph;
class TButton;

void registerSpectralGraphPanels();

// The data format only our drag source and drop target share.
const wxDataFormat& graphDataFormat();
// The text a drag carries: each value by doubleToString with a point, then ";".
std::string graphDragText(const SpectralUsingGraph& module);

class GraphDropTarget : public wxDropTarget {
public:
    // `window`: the graph's, whose layout a drop holds (it comes inside the
    // drag's loop, for no event).
    GraphDropTarget(SpectralUsingGraph* module, wxWindow* window);
    wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult suggested) override;
    virtual bool onDropText(wxCoord x, wxCoord y, const std::string& text);

private:
    wxCustomDataObject* data_;
    SpectralUsingGraph* module_;
    wxWindow* window_;
};

class BaseSpectralCanvas : public wxScrolledWindow {
public:
    enum DisplayMode : int { Linear = 0, Decibel = 1 };
    static constexpr double referenceFactor = 1.0 / 240.0;

    BaseSpectralCanvas(wxWindow* parent, SpectralUsingGraph* module);

    int axisToBin(int position) const;
    // The stored point of a value at the reference height.
    float storedPoint(float value) const;
    int rowOf(float point) const;
    int columnOf(int position) const;
    // The screen point over an axis position at a plot row (unscrolled).
    wxPoint screenPoint(int position, int row) const;

    DisplayMode displayMode = Linear;
    GUIContainer* statusWindow = nullptr;
    float inverseHeight = 0.0f;
    int plotHeight = 240;
    int plotWidth = 0;
    int leftMargin = 30;
    int binCount = 0;

protected:
    virtual void drawGraph(wxDC& dc) = 0;
    void drawCurve(wxDC& dc, const float* points);
    void onPaint(wxPaintEvent& e);
    void onSize(wxSizeEvent& e);
    wxPoint unscrolled(const wxMouseEvent& e) const;
    int positionOfColumn(int x) const;
    double valueForRow(int y) const;
    void hoverReadout(const wxPoint& p, float (*read)(SpectralUsingGraph*, int));
    void showReadout(const char* text);
    void readout(int bin, double value, int form);
    // Drawing with the left button on curve points (graph and editor canvases).
    void drawWithMouse(wxMouseEvent& e, float* points);
    // The same two canvases hand the left button and motion to their
    // handler; a lost capture ends the stroke.
    template <typename Canvas>
    void bindDrawing(void (Canvas::*mouse)(wxMouseEvent&))
    {
        for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_MOTION})
            Bind(type, mouse, static_cast<Canvas*>(this));
        Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { lastX_ = lastY_ = -1; });
    }

    SpectralUsingGraph* module_;
    float rangeHigh_ = 1.0f;
    float maxValue_ = 1.0f;
    int lastX_ = -1, lastY_ = -1;
};

class GraphCanvas : public BaseSpectralCanvas {
public:
    GraphCanvas(wxWindow* parent, SpectralUsingGraph* module);
    ~GraphCanvas() override;
    std::vector<float> points;
    GraphDropTarget* dropTarget = nullptr;

protected:
    void drawGraph(wxDC& dc) override { drawCurve(dc, points.data()); }

private:
    void onMouse(wxMouseEvent& e);
};

class DisplayGraphCanvas : public BaseSpectralCanvas {
public:
    DisplayGraphCanvas(SpectralDisplayGraphGUI* panel, SpectralUsingGraph* module);
    void setValue(int flatIndex, float value);
    const float* curve(int channel) const { return points_.data() + static_cast<size_t>(channel) * binCount; }
    // Runs the drag out (blocking until the drop); hookable for tests.
    // Channel g's pen: 0 white, 1 black, 2 grey, 3 red.
    void setPen(int channel, int colour);
    const wxPen& pen(int channel) const { return pens_[static_cast<size_t>(channel)]; }
    using DragHook = void (*)(wxDataObject& data);
    static void setDragHookForTests(DragHook hook);

protected:
    void drawGraph(wxDC& dc) override;

private:
    void onMouse(wxMouseEvent& e);
    SpectralDisplayGraphGUI* panel_;
    int graphCount_ = 1;
    std::vector<float> points_;
    std::vector<wxPen> pens_;
};

class EditorGraphCanvas : public BaseSpectralCanvas {
public:
    EditorGraphCanvas(wxWindow* parent, SpectralUsingGraph* module);
    ~EditorGraphCanvas() override;
    void setValue(int index, float value);
    const float* curve(int c) const { return points_.data() + static_cast<size_t>(c) * binCount; }
    GraphDropTarget* dropTarget = nullptr;

protected:
    void drawGraph(wxDC& dc) override;

private:
    void onMouse(wxMouseEvent& e);
    std::vector<float> points_;
};

class SpectralGraphGUI : public wxPanel, public ContainedGUI, public ControlListener, public MediaPoolUser {
public:
    SpectralGraphGUI(SpectralUsingGraph* module, GUIContainer* window);
    ~SpectralGraphGUI() override;
    void parametersChanged(const std::set<int>& ids) override;
    Parameter* getParameter(int controlId) override;
    wxWindow* asWindow() override { return this; }
    void fileAdded(const std::string& path, const std::string& shortName, int kind) override;
    void fileRemoved(const std::string& path, const std::string& shortName, int kind) override;

    GraphCanvas* canvas() const { return canvas_; }
    TButton* button(int which) const { return buttons_[which]; }  // 0 min, 1 max, 2 inverse
    Choice* fileChoice() const { return fileChoice_; }
    int firstId() const { return firstId_; }

private:
    void onToolbarButton(wxCommandEvent& e);
    void onFileControl(wxCommandEvent& e);

    SpectralUsingGraph* module_;
    GUIContainer* window_;
    GraphCanvas* canvas_ = nullptr;
    int firstId_ = 0;
    int binCount_ = 0;
    TButton* buttons_[3] = {};
    Choice* fileChoice_ = nullptr;
};

class SpectralDisplayGraphGUI : public wxPanel, public ContainedGUI {
public:
    SpectralDisplayGraphGUI(SpectralUsingGraph* module, GUIContainer* window);
    ~SpectralDisplayGraphGUI() override;
    void parametersChanged(const std::set<int>& ids) override;
    void onIdle(double elapsedMs) override;
    wxWindow* asWindow() override { return this; }

    DisplayGraphCanvas* canvas() const { return canvas_; }
    TButton* freezeButton() const { return freeze_; }
    wxMenu* colourMenu(int channel) const;
    bool isFrozen() const { return frozen_; }
    int freezeId() const { return freezeId_; }

private:
    void onFreeze(wxCommandEvent& e);
    void onColourMenu(wxCommandEvent& e);
    void refresh(double elapsedMs);
    std::vector<TButton*> colourButtons_;

    SpectralUsingGraph* module_;
    GUIContainer* window_;
    DisplayGraphCanvas* canvas_ = nullptr;
    TButton* freeze_ = nullptr;
    int freezeId_ = 0;
    int binCount_ = 0;
    double elapsed_ = 0.0;
    bool frozen_ = false;
    bool pendingToggle_ = false;
};

class SpectralEditorGraphGUI : public wxPanel, public ContainedGUI {
public:
    SpectralEditorGraphGUI(SpectralUsingGraph* module, GUIContainer* window);
    ~SpectralEditorGraphGUI() override;
    void parametersChanged(const std::set<int>& ids) override;
    void onIdle(double elapsedMs) override;
    wxWindow* asWindow() override { return this; }
    EditorGraphCanvas* canvas() const { return canvas_; }
    TButton* button(int which) const { return buttons_[which]; }

private:
    void onToolbarButton(wxCommandEvent& e);

    SpectralUsingGraph* module_;
    GUIContainer* window_;
    EditorGraphCanvas* canvas_ = nullptr;
    int firstId_ = 0;
    int binCount_ = 0;
    double elapsed_ = 0.0;
    TButton* buttons_[3] = {};
};

}  // namespace taviro
