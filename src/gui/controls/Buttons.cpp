/*
 * Draws push buttons from bitmaps prepared in advance and turns mouse input into menu events. A
 * constructor takes the scale and the font, sizes the control, makes three bitmaps and fills them
 * through drawStateImage; onPaint then picks one by state_ and mouseDown_. A press captures the
 * mouse and a release counts only while that capture is held, so setToggled(false), Enable(false)
 * or a lost capture calls off a click under way. Click handlers run synchronously and may destroy
 * the button, so a weak reference is checked before members are touched again.
 */
#include "gui/controls/Buttons.h"

#include "gui/LayoutHold.h"
#include "gui/skin/Skin.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <algorithm>

namespace taviro {

namespace {

double forcedScale = 0.0;
PopupMenuHook popupHook;

const wxColour labelColour(50, 50, 50);
// Halfway to the released face: read as unavailable, not as lit.
const wxColour disabledLabelColour(140, 140, 140);

wxFont buttonFont(double scale)
{
    // The label is drawn into a bitmap of display pixels, so the point size grows with the scale:
    // 9 at 1.0, 13 at 1.5 (13.5 cut), 18 at 2.0.
    return wxFont(wxFontInfo(static_cast<int>(scale * 9)).FaceName("Lucida Grande"));
}

long modifiersOf(const wxMouseEvent& e)
{
    // Alt and Meta share one bit, and the bits add up: Alt with Shift gives 1 | 4 = 5.
    long m = 0;
    if (e.AltDown() || e.MetaDown())
        m |= ClickModifier::option;
    if (e.ControlDown())
        m |= ClickModifier::command;
    if (e.ShiftDown())
        m |= ClickModifier::shift;
    return m;
}

// Copies a w x h block of pixels, clipped to both images.
void copyBlock(wxImage& to, int tx, int ty, const wxImage& from, int fx, int fy, int w, int h)
{
    for (int y = 0; y < h; ++y) {
        const int sy = fy + y, dy = ty + y;
        if (sy < 0 || sy >= from.GetHeight() || dy < 0 || dy >= to.GetHeight())
            continue;
        for (int x = 0; x < w; ++x) {
            const int sx = fx + x, dx = tx + x;
            if (sx < 0 || sx >= from.GetWidth() || dx < 0 || dx >= to.GetWidth())
                continue;
            to.SetRGB(dx, dy, from.GetRed(sx, sy), from.GetGreen(sx, sy), from.GetBlue(sx, sy));
        }
    }
}

}  // namespace

double contentScaleFactorOf(wxWindow* w)
{
    if (forcedScale > 0.0)
        return forcedScale;
    // The walk starts at w itself, so a top-level window answers for itself. A measured factor
    // below 1.0 is raised to 1.0; a forced one is returned as it is.
    for (; w; w = w->GetParent())
        if (w->IsTopLevel())
            return std::max(1.0, w->GetContentScaleFactor());
    return 1.0;
}

void setButtonScaleFactorForTests(double scale) { forcedScale = scale; }

void setPopupMenuHookForTests(PopupMenuHook hook) { popupHook = std::move(hook); }

void pieceButtonFrame(wxImage& target, const wxImage& frame)
{
    if (!frame.IsOk() || !target.IsOk())
        return;
    const int iw = frame.GetWidth(), ih = frame.GetHeight();
    const int w = target.GetWidth(), h = target.GetHeight();
    copyBlock(target, 0, 0, frame, 0, 0, 5, 5);
    copyBlock(target, w - 5, 0, frame, iw - 5, 0, 5, 5);
    copyBlock(target, 0, h - 5, frame, 0, ih - 5, 5, 5);
    copyBlock(target, w - 5, h - 5, frame, iw - 5, ih - 5, 5, 5);
    // The last tile is cut so that it does not run over the right corner: a target 20 wide gets
    // tiles at 5, 9 and 13, of 4, 4 and 2 pixels.
    for (int x = 5; x < w - 5; x += 4) {
        const int tile = std::min(4, w - 5 - x);
        copyBlock(target, x, 0, frame, 3, 0, tile, 5);
        copyBlock(target, x, h - 5, frame, 3, ih - 5, tile, 5);
    }
    // The sides are cut in the same way: a height of 22 gives tiles at 5 and 12, of 7 and 5 rows.
    for (int y = 5; y < h - 5; y += 7) {
        const int tile = std::min(7, h - 5 - y);
        copyBlock(target, 0, y, frame, 0, 6, 5, tile);
        copyBlock(target, w - 5, y, frame, iw - 5, 6, 5, tile);
    }
}

TButton::TButton(wxWindow* parent, int id, const wxString& label, bool sticky)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel")
{
    // The order matters: construct sets the font and the scale that measuring needs, the size
    // fixes the bitmaps, and the bitmaps must exist before they are drawn.
    construct(label, sticky);
    wxClientDC dc(this);
    dc.SetFont(font_);
    const wxSize text = dc.GetTextExtent(GetLabel());
    sizeFromText(text.x, text.y);
    makeImages();
    drawStateImage(pressed);
    drawStateImage(released);
    drawStateImage(disabled);
    SetInitialSize(GetSize());
}

TButton::TButton(wxWindow* parent, int id, const wxString& label, bool sticky, const wxSize& exactSize, bool arrow)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel")
{
    construct(label, sticky);
    showArrow_ = arrow;
    if (exactSize.x > 0 && exactSize.y > 0) {
        SetSize(exactSize);
        // The size is read back because the toolkit may grant another than the one asked for, and
        // the bitmaps have to match the real one.
        const wxSize got = GetSize();
        width_ = got.x;
        height_ = got.y;
        pixelWidth_ = width_ * scaleFactor_;
        pixelHeight_ = height_ * scaleFactor_;
    } else {
        wxClientDC dc(this);
        dc.SetFont(font_);
        const wxSize text = dc.GetTextExtent(GetLabel());
        sizeFromText(text.x, text.y);
    }
    makeImages();
    drawStateImage(pressed);
    drawStateImage(released);
    drawStateImage(disabled);
    SetInitialSize(GetSize());
}

void TButton::construct(const wxString& label, bool sticky)
{
    SetLabel(label);
    sticky_ = sticky;
    // Painting covers the whole control; no erase in between avoids flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // Taken once; the font, the pixel sizes and the bitmaps all follow from this one value.
    scaleFactor_ = contentScaleFactorOf(this);
    font_ = buttonFont(scaleFactor_);
    // Bound through the virtual slots so a subclass changes the behaviour
    // by overriding them.
    Bind(wxEVT_PAINT, [this](wxPaintEvent& e) { onPaint(e); });
    auto mouse = [this](wxMouseEvent& e) { onMouse(e); };
    Bind(wxEVT_LEFT_DOWN, mouse);
    Bind(wxEVT_LEFT_UP, mouse);
    Bind(wxEVT_RIGHT_DOWN, mouse);
    Bind(wxEVT_RIGHT_UP, mouse);
    // The second press of a quick pair arrives as a double click instead of a left-down; unbound,
    // that press would be lost.
    Bind(wxEVT_LEFT_DCLICK, mouse);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &TButton::onCaptureLost, this);
}

// Extents come from the scaled font, the result is in logical pixels. At 1.0 a 40 x 15 text gives
// 52 x 25; at 2.0 an 80 x 30 text gives 80 / 2 + 12 = 52 by 30.
void TButton::sizeFromText(int textWidth, int textHeight)
{
    wxSize size;
    // The 5-pixel frame on each side, and one pixel more for the pressed
    // label's shift, which would otherwise run under the frame.
    if (scaleFactor_ == 1.0)
        size = wxSize(textWidth + 12, textHeight + 10);
    else
        size = wxSize(static_cast<int>(textWidth / scaleFactor_ + 12.0), textHeight);
    SetSize(size);
    const wxSize got = GetSize();
    width_ = got.x;
    height_ = got.y;
    pixelWidth_ = width_ * scaleFactor_;
    pixelHeight_ = height_ * scaleFactor_;
}

void TButton::makeImages()
{
    // A bitmap needs at least one pixel each way, even when the control has no size yet.
    const int w = std::max(1, static_cast<int>(pixelWidth_)), h = std::max(1, static_cast<int>(pixelHeight_));
    upImage_ = wxBitmap(w, h, 32);
    downImage_ = wxBitmap(w, h, 32);
    disabledImage_ = wxBitmap(w, h, 32);
}

void TButton::drawStateImage(int state)
{
    const bool down = state == pressed;
    Skin* skin = Skin::getInstance();
    const wxColour face = skin ? skin->getColour(down ? 20 : 19) : *wxWHITE;
    wxBitmap& target = down ? downImage_ : state == disabled ? disabledImage_ : upImage_;
    const int w = target.GetWidth(), h = target.GetHeight();

    // The face and the frame are pixel copies; only the label goes through
    // a drawing context.
    wxImage image(w, h);
    image.SetRGB(wxRect(0, 0, w, h), face.Red(), face.Green(), face.Blue());
    if (skin)
        pieceButtonFrame(image, down ? skin->downImage : skin->upImage);
    // The bitmap is replaced before the DC selects it, so the label is drawn into the one that
    // onPaint shows.
    target = wxBitmap(image);

    wxMemoryDC dc(target);
    dc.SetFont(font_);
    dc.SetTextForeground(state == disabled ? disabledLabelColour : labelColour);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // Turns logical positions into bitmap pixels: at 1.5 the pressed label's (6, 5) becomes (9,
    // 7).
    auto at = [this](int x, int y) {
        if (scaleFactor_ == 1.0)
            return wxPoint(x, y);
        return wxPoint(static_cast<int>(x * scaleFactor_), static_cast<int>(y * scaleFactor_));
    };
    dc.DrawText(GetLabel(), at(down ? 6 : 5, 5));
    if (showArrow_)
        dc.DrawText("v", at(width_ - 10, 7));
    // A bitmap must be let go by its DC before it is drawn or selected elsewhere.
    dc.SelectObject(wxNullBitmap);
}

void TButton::setLabel(const std::string& label)
{
    // The control is not measured again: the images are redrawn at the size they already have.
    SetLabel(wxString(label.c_str(), wxConvLibc));
    drawStateImage(pressed);
    drawStateImage(released);
    drawStateImage(disabled);
    Refresh(false);
}

void TButton::setToggled(bool on)
{
    latched_ = on;
    state_ = on ? pressed : released;
    // Without the capture, the mouse release still to come is ignored in onMouse, so a button let
    // go from code sends no click.
    if (!on && HasCapture())
        ReleaseMouse();
    Refresh(false);
    Update();
}

bool TButton::Enable(bool enable)
{
    const bool changed = wxPanel::Enable(enable);
    enabled_ = enable;
    if (enable) {
        // The latch outlives a spell of being disabled, so a button that was on comes back
        // pressed.
        state_ = latched_ ? pressed : released;
    } else {
        state_ = disabled;
        if (HasCapture())
            ReleaseMouse();
    }
    Refresh(true);
    return changed;
}

void TButton::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    // A sticky button keeps its state_ during the press; mouseDown_ is what shows it pushed in
    // until the release settles the latch. Disabled is tested first and wins over both.
    const wxBitmap& image = state_ == disabled                ? disabledImage_
                            : state_ == pressed || mouseDown_ ? downImage_
                                                              : upImage_;
    if (!image.IsOk())
        return;
    if (scaleFactor_ == 1.0) {
        dc.DrawBitmap(image, 0, 0, false);
        return;
    }
    // The image has the display's pixels; drawn into the logical rectangle
    // it shows at full resolution.
    if (wxGraphicsContext* gc = wxGraphicsContext::Create(dc)) {
        gc->DrawBitmap(image, 0, 0, width_, height_);
        delete gc;
    }
}

// The event is handled before ProcessWindowEvent returns, and a handler may close the window that
// holds the button. After false the caller must return without touching a member.
bool TButton::sendClick(int value, const wxMouseEvent& from)
{
    wxWeakRef<TButton> self(this);
    wxCommandEvent click(wxEVT_MENU, GetId());
    click.SetEventObject(this);
    click.SetInt(value);
    click.SetExtraLong(modifiersOf(from));
    ProcessWindowEvent(click);
    return self.get() != nullptr;
}

void TButton::settleAfterRelease()
{
    // A plain button ends released. A sticky one flips: not latched becomes pressed and latched,
    // latched becomes released.
    if (!sticky_ || latched_) {
        state_ = released;
        latched_ = false;
    } else {
        state_ = pressed;
        latched_ = true;
    }
}

void TButton::onMouse(wxMouseEvent& e)
{
    if (!enabled_) {
        Refresh(false);
        return;
    }
    if (e.LeftUp()) {
        mouseDown_ = false;
        // A release whose press went elsewhere is none of ours.
        if (!HasCapture())
            return;
        ReleaseMouse();
        if (insideControl(e.GetPosition())) {
            // The state settles before the click goes out, so the handler reads the new
            // isToggled() and a setToggled of its own is not overwritten afterwards.
            settleAfterRelease();
            if (!sendClick(0, e))
                return;
            // A handler may disable the button and then toggle it, which changes state_ again; the
            // disabled look is put back here.
            if (!enabled_)
                state_ = disabled;
        } else if (!sticky_) {
            // Let go outside the button: a plain one springs back without a click, a sticky one
            // keeps the latch it had before the press.
            state_ = released;
            latched_ = false;
        }
    } else if (e.LeftDown() || e.LeftDClick()) {
        mouseDown_ = true;
        if (!sticky_) {
            state_ = pressed;
            latched_ = true;
        }
        // With the capture the release arrives here even when the pointer has left the button.
        if (!HasCapture())
            CaptureMouse();
        if (notifyOnPress && !sendClick(1, e))
            return;
    }
    // Right clicks end here: a button has no context menu.
    Refresh(false);
}

void TButton::onCaptureLost(wxMouseCaptureLostEvent&)
{
    // No release will follow a lost capture, so the press is undone here and no click is sent.
    mouseDown_ = false;
    if (!sticky_) {
        state_ = released;
        latched_ = false;
    }
    Refresh(false);
}

TToggleButton::TToggleButton(wxWindow* parent, int id, const wxString& offLabel, const wxString& onLabel)
    : TButton(parent, id, offLabel, true), offLabel_(offLabel), onLabel_(onLabel)
{
    // The base constructor measured the off-label alone; size and bitmaps are made again with both
    // labels in view.
    wxClientDC dc(this);
    dc.SetFont(font_);
    const wxSize off = dc.GetTextExtent(offLabel), on = dc.GetTextExtent(onLabel);
    sizeFromText(std::max(off.x, on.x), std::min(off.y, on.y));
    SetInitialSize(GetSize());
    const wxSize got = GetSize();
    width_ = got.x;
    height_ = got.y;
    pixelWidth_ = width_ * scaleFactor_;
    pixelHeight_ = height_ * scaleFactor_;
    makeImages();
    // drawStateImage draws whatever GetLabel returns, so the label is swapped for the pressed
    // image and then put back. The off-label stays as the control's label.
    SetLabel(onLabel);
    drawStateImage(pressed);
    SetLabel(offLabel);
    drawStateImage(released);
    drawStateImage(disabled);
}

TPullUpButton::TPullUpButton(wxWindow* parent, int id, const wxSize& size, const wxString& label)
    : TButton(parent, id, label, false, size, true)
{
}

// The default size is -1 x -1, which sends the base constructor down its branch that measures the
// label.
TPullUpButton::TPullUpButton(wxWindow* parent, const wxString& label, wxMenu* menu)
    : TButton(parent, wxID_ANY, label, false, wxDefaultSize, false), menu_(menu)
{
}

TPullUpButton::~TPullUpButton() { delete menu_; }

void TPullUpButton::setMenu(wxMenu* menu)
{
    // Handing over the menu already held must not delete it.
    if (menu == menu_)
        return;
    delete menu_;
    menu_ = menu;
}

void TPullUpButton::onMouse(wxMouseEvent& e)
{
    // Presses take the ordinary path; just the release differs, since it opens the menu in place
    // of sending a click.
    if (!enabled_ || !e.LeftUp()) {
        TButton::onMouse(e);
        return;
    }
    mouseDown_ = false;
    if (!HasCapture())
        return;
    ReleaseMouse();
    // The pop-up runs until it closes, and the handler of the chosen item may destroy the button
    // in that time.
    wxWeakRef<TButton> self(this);
    if (insideControl(e.GetPosition()) && menu_) {
        const wxPoint under(0, height_);
        const gui::LetLayoutGo whileOpen;
        if (popupHook)
            popupHook(this, menu_, under);
        else
            PopupMenu(menu_, under);
        if (!self)
            return;
    }
    // Settled after the menu has closed, so the button stays pressed in while the menu is open.
    settleAfterRelease();
    if (!enabled_)
        state_ = disabled;
    Refresh(false);
}

TToolBar::TToolBar(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size)
    : wxPanel(parent, id, pos, size, long{wxBORDER_NONE} | long{wxHORIZONTAL}, "TToolBar"), least_(size)
{
    // A fixed minimum would hold the bar at that size and clip a control
    // that needs more (a choice is taller than a button on GTK): the size
    // counts in the best size instead.
    SetMinSize(wxDefaultSize);
    SetSizer(new wxBoxSizer(wxHORIZONTAL));
    if (Skin* skin = Skin::getInstance())
        SetBackgroundColour(skin->getColour(21));
    Bind(wxEVT_LEFT_DOWN, &TToolBar::onLeftDown, this);
}

wxWindow* TToolBar::addControl(wxWindow* control)
{
    GetSizer()->Add(control, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
    // The cached best size must be dropped before the bar is fitted, or it would still be that of
    // the controls added earlier.
    InvalidateBestSize();
    SetClientSize(GetSizer()->ComputeFittingClientSize(this));
    return control;
}

wxSize TToolBar::DoGetBestSize() const
{
    wxSize best = wxPanel::DoGetBestSize();
    // Takes the larger value for each axis: a least size of 200 x 24 and controls needing 150 x 30
    // give 200 x 30. A default size of -1 changes nothing.
    best.IncTo(least_);
    return best;
}

void TToolBar::onLeftDown(wxMouseEvent&)
{
    if (wxWindow* parent = GetParent())
        parent->SetFocus();
}

}  // namespace taviro
