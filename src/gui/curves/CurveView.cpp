/*
 * Puts a curve editor in its own frame and connects it to the panel that opens it. The view passes
 * mouse and key input to its layers, and collect then turns their requests into one repaint and a
 * change of active layer. Content width, thumb position and scrollOffset_ are tied together in
 * extentChanged and onScroll, one thumb unit being 10 pixels. Frame, view and panel point at each
 * other, and each clears the pointers to itself as it goes, so the order of steps in the three
 * destructors matters.
 */
#include "gui/curves/CurveView.h"

#include "settings/ConfigKeys.h"
#include "settings/ConfigStore.h"
#include "core/Modlet.h"
#include "core/ModletContext.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"

#include <wx/dcclient.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>

#include <cstdio>

namespace taviro {
namespace {

constexpr int scrollBarId = 1020;
constexpr int scrollBarHeight = 16;

}  // namespace

CurveViewFrame::CurveViewFrame(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, "", wxPoint(200, 200), wxSize(640, 272), editorFrameStyle(), "frame")
{
    Bind(wxEVT_KEY_DOWN, &CurveViewFrame::onKeyDown, this);
    Bind(wxEVT_KEY_UP, &CurveViewFrame::onKeyUp, this);
}

CurveViewFrame::~CurveViewFrame()
{
    // The view is a child and is deleted later, in the base class's destructor. Clearing its
    // frame_ now keeps ~CurveView from writing to a frame whose own part is already gone.
    if (view)
        view->frameGone();
    view = nullptr;
}

void CurveViewFrame::onKeyDown(wxKeyEvent& e)
{
    if (view)
        view->keyDown(e.GetKeyCode());
}

void CurveViewFrame::onKeyUp(wxKeyEvent& e)
{
    if (view)
        view->keyUp(e.GetKeyCode());
}

CurveView::CurveView(CurveViewFrame* frame, Modlet* module, CurveDB* curve, EnvelopeGUI* panel)
    : wxWindow(frame, wxID_ANY, wxPoint(0, 0), frame->GetSize(), 0, "panel"), module_(module), curve_(curve),
      panel_(panel), frame_(frame)
{
    SetBackgroundColour(*wxWHITE);
    shownGeneration_ = curve_->curveGeneration();
    graphLayer_ = new TLLayerGraph(this);
    layers_.push_back(graphLayer_);
    scrollBar_ = new wxScrollBar(this, scrollBarId, wxDefaultPosition, wxDefaultSize, wxSB_HORIZONTAL, wxDefaultValidator,
                                 "scrollBar");
    const wxSize client = GetClientSize();
    viewWidth_ = client.x;
    viewHeight_ = client.y - scrollBarHeight;
    frame_->view = this;
    if (ModletContext* c = module_ ? module_->getContext() : nullptr)
        c->addGuiIdleListener(this);
    frame_->CreateStatusBar(1, wxSTB_DEFAULT_STYLE, 0, "status_line");
    frame_->SetFocus();
    Bind(wxEVT_PAINT, &CurveView::onPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CurveView::onLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CurveView::onLeftUp, this);
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) { keyDown(e.GetKeyCode()); });
    Bind(wxEVT_KEY_UP, [this](wxKeyEvent& e) { keyUp(e.GetKeyCode()); });
    Bind(wxEVT_MOTION, &CurveView::onMotion, this);
    Bind(wxEVT_LEFT_DCLICK, &CurveView::onLeftDoubleClick, this);
    Bind(wxEVT_MOUSEWHEEL, &CurveView::onMouseWheel, this);
    Bind(wxEVT_SIZE, &CurveView::onSize, this);
    Bind(wxEVT_LEAVE_WINDOW, &CurveView::onLeave, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &CurveView::onCaptureLost, this);
    for (auto type : {wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN,
                      wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_THUMBRELEASE,
                      wxEVT_SCROLL_CHANGED})
        Bind(type, &CurveView::onScroll, this, scrollBarId);
}

CurveView::~CurveView()
{
    if (HasCapture())
        ReleaseMouse();
    // Pairs with the constructor; a listener left registered would be called after the view is
    // deleted.
    if (ModletContext* c = module_ ? module_->getContext() : nullptr)
        c->removeGuiIdleListener(this);
    // From here on the panel's frame_ is null, so the next "Edit Envelope" builds a new editor.
    if (panel_)
        panel_->editorClosed();
    // Null when the frame's destructor came first and called frameGone.
    if (frame_)
        frame_->view = nullptr;
    delete graphLayer_;
    layers_.clear();
}

uint8_t CurveView::modifierMask(const wxMouseEvent& e)
{
    return static_cast<uint8_t>((e.AltDown() ? 1 : 0) | (e.ShiftDown() ? 2 : 0) | (e.RawControlDown() ? 4 : 0) |
                                (e.MetaDown() ? 8 : 0));
}

// The common tail: a redraw when a layer asks, activation to the last that asks.
void CurveView::collect(bool anyRedraw)
{
    for (TLLayer* layer : layers_) {
        if (!anyRedraw)
            anyRedraw = layer->needsRedraw();
        if (layer->takeFocusRequest())
            activeLayer_ = layer;
    }
    if (anyRedraw)
        Refresh(false);
}

void CurveView::keyDown(int key)
{
    for (TLLayer* layer : layers_)
        layer->keyDown(key);
    collect(false);
}

void CurveView::keyUp(int key)
{
    for (TLLayer* layer : layers_)
        layer->keyUp(key);
    collect(false);
}

void CurveView::onLeftDown(wxMouseEvent& e)
{
    for (TLLayer* layer : layers_) {
        // The modifiers go in before mouseDown, so the layer has this press's keys while handling
        // it. onLeftUp does the reverse: mouseUp comes before the new mask.
        layer->setModifiers(modifierMask(e));
        layer->mouseDown(e.GetX(), e.GetY());
        layer->setMouseState(0x02);
    }
    collect(false);
    if (frame_)
        frame_->SetFocus();
}

void CurveView::onLeftUp(wxMouseEvent& e)
{
    for (TLLayer* layer : layers_) {
        layer->mouseUp(e.GetX(), e.GetY());
        layer->setModifiers(modifierMask(e));
        layer->setMouseState(0x01);
    }
    collect(false);
    if (frame_)
        frame_->SetFocus();
}

void CurveView::onMotion(wxMouseEvent& e)
{
    const bool any = e.ButtonIsDown(wxMOUSE_BTN_ANY);
    // A plain move gives 0x20, a left drag 0x32 and a drag with another button alone 0x30.
    const uint32_t state = (any ? 0x30u : 0x20u) | (e.LeftIsDown() ? 0x02u : 0u);
    for (TLLayer* layer : layers_) {
        layer->mouseMovedTo(e.GetX(), e.GetY());
        layer->setMouseState(state);
    }
    collect(false);
}

void CurveView::onLeftDoubleClick(wxMouseEvent& e)
{
    for (TLLayer* layer : layers_)
        layer->mouseDoubleClick(e.GetX(), e.GetY());
    collect(false);
}

void CurveView::onMouseWheel(wxMouseEvent& e)
{
    if (e.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL)
        return;
    const int delta = e.GetWheelDelta();
    // With a delta of 120, a rotation of 240 gives 2 and one of 60 gives 0. Only the sign is used
    // below, so each layer gets at most one call per event; a delta of 0 does nothing.
    const int steps = delta != 0 ? e.GetWheelRotation() / delta : 0;
    for (TLLayer* layer : layers_) {
        if (steps > 0)
            layer->mouseWheelUp(e.GetX(), e.GetY());
        else if (steps < 0)
            layer->mouseWheelDown(e.GetX(), e.GetY());
    }
    collect(false);
}

void CurveView::onLeave(wxMouseEvent& e)
{
    // Leaving during a captured drag ends it as a release at the leaving position would.
    if (HasCapture())
        onLeftUp(e);
}

void CurveView::onCaptureLost(wxMouseCaptureLostEvent&)
{
    // No release event will come for this drag, so the layers are told here that the button is up.
    for (TLLayer* layer : layers_)
        layer->mouseUp(0, 0);
}

void CurveView::onSize(wxSizeEvent&)
{
    const wxSize s = GetClientSize();
    scrollBar_->SetSize(0, s.y - scrollBarHeight, std::max(s.x - 15, 1), scrollBarHeight);
    viewWidth_ = s.x;
    viewHeight_ = s.y - scrollBarHeight;
    for (TLLayer* layer : layers_)
        layer->sizeChanged(s.x, s.y);
}

void CurveView::onScroll(wxScrollEvent&)
{
    scrollOffset_ = scrollBar_->GetThumbPosition() * 10;
    Refresh(false);
}

void CurveView::onPaint(wxPaintEvent&)
{
    // The DC is made even when painting is suppressed, because wxWidgets requires a paint handler
    // to create one; without it the area can stay invalid and be painted again and again.
    wxPaintDC dc(this);
    if (paintSuppressed_)
        return;
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    dc.SetPen(wxPen(inkOn(GetBackgroundColour())));
    dc.SetTextForeground(inkOn(GetBackgroundColour()));
    for (TLLayer* layer : layers_)
        layer->draw(dc, wxRect(0, 0, viewWidth_, viewHeight_), scrollOffset_);
}

void CurveView::onGuiIdle(double elapsedMs)
{
    // Ticks of 20 ms add up to 20, 40 and 60, so the work below runs on the third and the sum
    // restarts at 0.
    idleElapsed_ += elapsedMs;
    if (idleElapsed_ <= 50.0)
        return;
    idleElapsed_ = 0.0;
    bool redraw = false;
    // A preset or layout load replaced the curve under the open editor.
    if (const uint32_t g = curve_->curveGeneration(); g != shownGeneration_ && graphLayer_) {
        shownGeneration_ = g;
        graphLayer_->reload();
        redraw = true;
    }
    for (TLLayer* layer : layers_) {
        layer->onIdle();
        if (!redraw)
            redraw = layer->needsRedraw();
    }
    if (redraw)
        Refresh(false);
}

// Takes the widest layer as the content width and, when that changed, sets thumb, scroll bar range
// and scrollOffset_ together. Painting uses scrollOffset_, so a thumb moved without it would leave
// the picture out of step.
void CurveView::extentChanged()
{
    int width = 0;
    for (TLLayer* layer : layers_) {
        int w = 0, h = 0;
        layer->getExtent(&w, &h);
        width = std::max(width, w);
    }
    if (width == contentWidth_)
        return;
    const int t = scrollBar_->GetThumbPosition();
    int p = t;
    // Keeps the thumb at the same share of the content: thumb 20 in 1000 pixels moves to 40 when
    // the width grows to 2000. contentWidth_ starts at -1, so the first call leaves the thumb
    // alone.
    if (contentWidth_ > 0)
        p = static_cast<int>(width * 0.1f * (static_cast<float>(t) / (contentWidth_ * 0.1f)));
    contentWidth_ = width;
    if (activeLayer_) {
        int ax = 0, ay = 0;
        activeLayer_->getFocusPosition(&ax, &ay);
        // An active layer overrides that and puts its focus mid-view: a focus at 2000 in a
        // 640-pixel view gives 200 - 32 = 168, offset 1680, so it shows at 320.
        p = static_cast<int>(ax * 0.1f) - static_cast<int>(viewWidth_ * 0.05f);
    }
    if (width <= viewWidth_ || p < 0)
        p = 0;
    scrollOffset_ = p * 10;
    scrollBar_->SetScrollbar(p, viewWidth_ / 10, width / 10 + 2, 10, true);
}

void CurveView::captureMouse()
{
    if (!HasCapture())
        CaptureMouse();
}

void CurveView::releaseMouse()
{
    if (HasCapture())
        ReleaseMouse();
}

void CurveView::showCoordinates(double x, double y)
{
    char text[32];
    std::snprintf(text, sizeof text, "x: %f y: %f", x, y);
    // Paints that arrive while the status text is being set return without drawing the layers.
    paintSuppressed_ = true;
    if (frame_)
        frame_->SetStatusText(text, 0);
    paintSuppressed_ = false;
}

EnvelopeGUI::EnvelopeGUI(Modlet* module, CurveDB* curve, GUIContainer* window)
    : GUIGeneric(module, window), module_(module), curve_(curve), window_(window), editId_(window->nextControlId()),
      slideId_(window->nextControlId())
{
    prepareControlParent(this);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* edit = new TButton(this, editId_, wxString::FromUTF8(tr("Edit Envelope")));
    slide_ = new CheckBox(this, slideId_, wxString::FromUTF8(tr("Slide Mode")));
    slide_->SetValue(curve_->isSlideMode());
    row->Add(edit, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    row->Add(slide_, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    edit->Bind(wxEVT_MENU, &EnvelopeGUI::onControl, this);
    Bind(wxEVT_CHECKBOX, &EnvelopeGUI::onControl, this);
    GetSizer()->Insert(0, row, 0, wxEXPAND);
    GetSizer()->Fit(this);
}

EnvelopeGUI::~EnvelopeGUI()
{
    // The editor lives beside the module window; it goes with the panel.
    // The view goes now (it tells this panel); its frame when idle.
    if (CurveViewFrame* frame = frame_) {
        // Destroying the view deletes it at once and calls editorClosed, which nulls frame_; the
        // local copy is what still reaches the frame.
        if (frame->view)
            frame->view->Destroy();
        frame->Destroy();
        frame_ = nullptr;
    }
}

void EnvelopeGUI::titleChanged(const std::string& title)
{
    if (frame_)
        frame_->SetTitle(wxString::FromUTF8(title));
}

void EnvelopeGUI::openEditor()
{
    if (!frame_) {
        frame_ = new CurveViewFrame(window_->GetParent());
        // The frame owns the view as its child window, and the view enters itself in frame_->view.
        new CurveView(frame_, module_, curve_, this);
        frame_->SetTitle(wxString::FromUTF8(module_->getDisplayName()));
        frame_->Show();
    }
    frame_->Raise();
}

void EnvelopeGUI::onControl(wxCommandEvent& e)
{
    if (e.GetId() == editId_)
        openEditor();
    else if (e.GetId() == slideId_)
        curve_->setSlideMode(slide_->GetValue());
    else
        e.Skip();
}

}  // namespace taviro
