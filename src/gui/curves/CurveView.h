#pragma once
// The editing window of a breakpoint curve: a frame with a one-field status
// line holding a view that hosts the graph layer, hands it every window
// event, keeps a horizontal scroll bar in step with the layer's width and
// relays the curve interface to the module. The envelope modules' panel
// opens it with "Edit Envelope". GUI thread only.
#include "core/Clock.h"
#include "gui/GenericPanel.h"
#include "gui/GuiInterfaces.h"
#include "gui/timeline/TLLayerGraph.h"

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/scrolbar.h>

#include <string>
#include <vector>

namespace taviro {

class CurveView;
class CheckBox;
class EnvelopeGUI;
class GUIContainer;
class Modlet;

class CurveViewFrame : public wxFrame {
public:
    explicit CurveViewFrame(wxWindow* parent);
    ~CurveViewFrame() override;
    CurveView* view = nullptr;

private:
    void onKeyDown(wxKeyEvent& e);
    void onKeyUp(wxKeyEvent& e);
};

class CurveView : public wxWindow, public TLLayerGraphParent, public GuiIdleListener {
public:
    CurveView(CurveViewFrame* frame, Modlet* module, CurveDB* curve, EnvelopeGUI* panel);
    ~CurveView() override;

    // TLLayerParent
    void extentChanged() override;
    void captureMouse() override;
    void releaseMouse() override;
    void setCursor(const wxCursor& cursor) override { SetCursor(cursor); }
    void showCoordinates(double x, double y) override;
    // CurveDB, forwarded to the module.
    const CurvePointMap& getPoints() override { return curve_->getPoints(); }
    bool hasMultiplePositions() override { return curve_->hasMultiplePositions(); }
    double getPosition() override { return curve_->getPosition(); }
    void getPositions(std::vector<double>& out) override { curve_->getPositions(out); }
    void addPoint(double x, double y) override { curve_->addPoint(x, y); }
    void deletePoint(double x) override { curve_->deletePoint(x); }
    void setSlideMode(bool on) override { curve_->setSlideMode(on); }
    bool isSlideMode() override { return curve_->isSlideMode(); }
    uint32_t curveGeneration() override { return curve_->curveGeneration(); }
    void onGuiIdle(double elapsedMs) override;

    TLLayerGraph* graphLayer() const { return graphLayer_; }
    wxScrollBar* scrollBar() const { return scrollBar_; }
    int scrollOffset() const { return scrollOffset_; }
    int contentWidth() const { return contentWidth_; }
    void keyDown(int key);
    void keyUp(int key);
    // The frame is being destroyed (its children go after it).
    void frameGone() { frame_ = nullptr; }

private:
    void collect(bool anyRedraw);
    static uint8_t modifierMask(const wxMouseEvent& e);
    void onPaint(wxPaintEvent& e);
    void onLeftDown(wxMouseEvent& e);
    void onLeftUp(wxMouseEvent& e);
    void onMotion(wxMouseEvent& e);
    void onLeftDoubleClick(wxMouseEvent& e);
    void onMouseWheel(wxMouseEvent& e);
    void onLeave(wxMouseEvent& e);
    void onCaptureLost(wxMouseCaptureLostEvent& e);
    void onSize(wxSizeEvent& e);
    void onScroll(wxScrollEvent& e);

    Modlet* module_;
    CurveDB* curve_;
    std::vector<TLLayer*> layers_;
    EnvelopeGUI* panel_;
    TLLayerGraph* graphLayer_ = nullptr;
    TLLayer* activeLayer_ = nullptr;
    wxScrollBar* scrollBar_ = nullptr;
    int viewWidth_ = 0, viewHeight_ = 0;
    int scrollOffset_ = 0;
    int contentWidth_ = -1;
    CurveViewFrame* frame_;
    double idleElapsed_ = 0.0;
    uint32_t shownGeneration_ = 0;
    bool paintSuppressed_ = false;
};

// The envelope modules' panel: their parameters as the generic panel shows
// them, "Edit Envelope", which opens (or raises) the curve view, and
// "Slide Mode", which sets the curve's slide mode.
class EnvelopeGUI : public GUIGeneric {
public:
    EnvelopeGUI(Modlet* module, CurveDB* curve, GUIContainer* window);
    ~EnvelopeGUI() override;
    void titleChanged(const std::string& title) override;

    void openEditor();
    CurveViewFrame* editorFrame() const { return frame_; }
    // The view's destructor: the frame is gone.
    void editorClosed() { frame_ = nullptr; }
    int editButtonId() const { return editId_; }
    CheckBox* slideBox() const { return slide_; }

private:
    void onControl(wxCommandEvent& e);

    Modlet* module_;
    CurveDB* curve_;
    GUIContainer* window_;
    CurveViewFrame* frame_ = nullptr;
    CheckBox* slide_ = nullptr;
    int editId_, slideId_;
};

}  // namespace taviro
