/*
 * Adapts wxWidgets controls for editing parameters and adds a self-drawn knob, a light, renamable
 * text and a link. User input leaves as wx command events carrying the control's id, handled
 * before the sender goes on. A right click runs a menu on the Parameter that the control's
 * listener names for that id, with links read and removed through the host's parameter pool;
 * nothingToShow means there is no new value to display. Setting a value from code sends no event,
 * so an update from outside does not come back as user input. The light repaints only from tick.
 */
#include "gui/controls/Controls.h"

#include "core/Parameter.h"
#include "core/ParameterPool.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "gui/GuiInterfaces.h"
#include "gui/HostServices.h"
#include "gui/LayoutHold.h"
#include "gui/dialogs/Dialogs.h"
#include "gui/skin/Skin.h"

#include "gui/GtkCompat.h"
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/fontenum.h>
#include <wx/region.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/toplevel.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <thread>

extern char** environ;

namespace taviro {

wxDEFINE_EVENT(EVT_TEXTBOX_FOCUS_LOST, wxCommandEvent);

namespace {

wxFont smallFont() { return wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Smaller(); }

// Each font or colour given to a GTK 3 widget is a style sheet of its own;
// a control that already inherited the right one from its parent is left
// alone, so panels with thousands of controls stay quick to build.
void useSmallFont(wxWindow* w)
{
    const wxFont small = smallFont();
    if (w->GetFont() != small)
        w->SetFont(small);
}

// Texts on a dark skin background are drawn light, so they stay readable.
void readableOn(wxWindow* text)
{
    for (wxWindow* w = text->GetParent(); w; w = w->GetParent()) {
        // Windows that merely inherit their background are passed over; the nearest one with a
        // colour of its own decides. When none has one up to the top-level window, the text keeps
        // its colour.
        if (!w->UseBgCol()) {
            if (w->IsTopLevel())
                return;
            continue;
        }
        const wxColour light(230, 232, 236);
        if (w->GetBackgroundColour().GetLuminance() < 0.5 && text->GetForegroundColour() != light)
            text->SetForegroundColour(light);
        return;
    }
}

// A control counts as enabled only if each window from it up to its top-level window is.
bool enabledUpToTop(wxWindow* w)
{
    for (; w; w = w->GetParent()) {
        if (!w->IsEnabled())
            return false;
        if (w->IsTopLevel())
            break;
    }
    return true;
}

void removeLinks(Parameter* p, bool asTarget)
{
    ParameterPool* pool = hostParameterPool();
    if (!pool || !p)
        return;
    // The links are gathered into a list of their own first, so unlinking does not disturb the
    // loop. With links A to p and p to B, asTarget removes the first and leaves the second.
    std::vector<ParameterLinkPair> links;
    pool->getLinks(p, links);
    for (const ParameterLinkPair& l : links)
        if ((asTarget ? l.target : l.source) == p)
            pool->unlinkParameters(l.source, l.target);
}

// The menu of one right click; the chosen entry is run at once.
double popParameterMenu(wxWindow* control, ControlListener* listener, wxContextMenuEvent& e, bool withSetValue)
{
    if (!listener || !enabledUpToTop(control))
        return nothingToShow;
    const int id = control->GetId();
    wxMenu menu;
    using namespace ParameterMenuId;
    if (withSetValue)
        menu.Append(sliderSetValue, wxString::FromUTF8(tr("Set value")));
    menu.Append(reset, wxString::FromUTF8(tr("Reset to default value")));
    // Sliders and choices use separate ids for the same three link entries; runParameterMenuEntry
    // must get the same withSetValue to read them back.
    const int to = withSetValue ? sliderRemoveTo : choiceRemoveTo;
    const int from = withSetValue ? sliderRemoveFrom : choiceRemoveFrom;
    const int manage = withSetValue ? sliderManage : choiceManage;
    menu.Append(to, wxString::FromUTF8(tr("Remove all parameter links (to)")));
    menu.Append(from, wxString::FromUTF8(tr("Remove all parameter links (from)")));
    menu.Append(manage, wxString::FromUTF8(tr("Manage parameter links")));
    std::vector<ParameterLinkPair> links;
    if (Parameter* p = listener->getParameter(id))
        if (ParameterPool* pool = hostParameterPool())
            pool->getLinks(p, links);
    // No parameter, no pool or no links all leave the list empty, and the link entries are then
    // shown greyed out.
    if (links.empty())
        for (int i : {to, from, manage})
            menu.Enable(i, false);
    // A menu asked for from the keyboard has no pointer position; it opens at the control's top
    // left corner.
    wxPoint at = e.GetPosition();
    at = at == wxDefaultPosition ? wxPoint(0, 0) : control->ScreenToClient(at);
    int chosen = wxID_NONE;
    {
        const gui::LetLayoutGo whileOpen;
        // The choice comes back as the return value, not as a menu event, and is wxID_NONE when
        // the menu is dismissed.
        chosen = control->GetPopupMenuSelectionFromUser(menu, at);
    }
    if (chosen == wxID_NONE)
        return nothingToShow;
    return runParameterMenuEntry(listener, id, chosen, withSetValue);
}

}  // namespace

wxColour inkOn(const wxColour& background)
{
    return background.GetLuminance() < 0.5 ? wxColour(230, 232, 236) : *wxBLACK;
}

// Called before the controls are created, this lets them inherit font and text colour, so
// useSmallFont and readableOn find nothing left to set on each of them.
void prepareControlParent(wxWindow* parent)
{
    parent->SetFont(smallFont());
    if (parent->UseBgCol() && parent->GetBackgroundColour().GetLuminance() < 0.5)
        parent->SetForegroundColour(wxColour(230, 232, 236));
}

double runParameterMenuEntry(ControlListener* listener, int windowId, int entry, bool withSetValue)
{
    using namespace ParameterMenuId;
    if (!listener)
        return nothingToShow;
    const int last = withSetValue ? sliderRemoveFrom : choiceRemoveFrom;
    // What passes this range and matches no case below is taken as the manage entry, so a new id
    // between reset and last needs a case of its own.
    if (entry < reset || entry > last)
        return nothingToShow;
    Parameter* p = listener->getParameter(windowId);
    if (entry == reset)
        return resetParameterToDefault(listener, windowId);
    if (withSetValue && entry == sliderSetValue)
        return changeParameterValue(listener, windowId);
    const bool removeTo = entry == (withSetValue ? sliderRemoveTo : choiceRemoveTo);
    const bool removeFrom = entry == (withSetValue ? sliderRemoveFrom : choiceRemoveFrom);
    // "To" removes the links that end at the parameter, "from" those that start at it; removeTo is
    // handed on as asTarget.
    if (removeTo || removeFrom)
        removeLinks(p, removeTo);
    else
        manageParameterLinks(p);
    return nothingToShow;
}

namespace {

// The sign of a wheel event's turn in whole notches; 0 for the horizontal
// wheel or less than a notch.
int wheelSign(const wxMouseEvent& e)
{
    // A zero delta is caught here because the next step divides by it.
    if (e.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL || e.GetWheelDelta() == 0)
        return 0;
    // The division cuts toward zero: a rotation of 60 with a delta of 120 gives 0, and -240 gives
    // -2, reported as -1.
    const int notches = e.GetWheelRotation() / e.GetWheelDelta();
    return notches > 0 ? 1 : notches < 0 ? -1 : 0;
}

void sendCommand(wxWindow* control, wxEventType type, int value)
{
    wxCommandEvent changed(type, control->GetId());
    changed.SetEventObject(control);
    changed.SetInt(value);
    control->ProcessWindowEvent(changed);
}

// Best sizes of cached choices by key, for the whole process (GUI thread).
std::map<std::string, wxSize>& cachedChoiceBestSizes()
{
    static std::map<std::string, wxSize> sizes;
    return sizes;
}

}  // namespace

// A notch counts 5, or 1 with Shift for fine steps; turning down with Shift gives -1. Several
// notches in one event count as one.
int wheelStep(const wxMouseEvent& e) { return wheelSign(e) * (e.ShiftDown() ? 1 : 5); }

Choice::Choice(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size)
    : wxChoice(parent, id, pos, size, 0, nullptr, 0, wxDefaultValidator, "choice")
{
    useSmallFont(this);
    Bind(wxEVT_CONTEXT_MENU, &Choice::onContextMenu, this);
    Bind(wxEVT_MOUSEWHEEL, &Choice::onMouseWheel, this);
}

// The event is not skipped, so the toolkit does not move the selection a second time.
void Choice::onMouseWheel(wxMouseEvent& e)
{
    if (e.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL)
        return;
    const int count = static_cast<int>(GetCount());
    const int t = GetSelection();
    const int sign = wheelSign(e);
    // Turning up goes to the entry before. With nothing selected (-1) a turn either way lands on
    // entry 0, and at either end w is cut back to t, so no event is sent.
    int w = sign > 0 ? t - 1 : sign < 0 ? t + 1 : t;
    if (w < 0)
        w = 0;
    else if (w >= count)
        w = count - 1;
    if (count == 0 || w == t)
        return;
    SetSelection(w);
    // SetSelection sends no event of its own; this one makes the wheel look like a choice made by
    // hand.
    sendCommand(this, wxEVT_CHOICE, w);
    Refresh();
}

// The first size measured under a key is kept until the program ends, so choices that share a key
// must hold the same entries and be filled before they are first measured. While the base
// constructors run this override is not in force, so the still empty control is not cached.
wxSize CachedChoice::DoGetBestSize() const
{
    auto& sizes = cachedChoiceBestSizes();
    auto it = sizes.find(cacheKey_);
    if (it != sizes.end())
        return it->second;
    const wxSize measured = Choice::DoGetBestSize();
    sizes.emplace(cacheKey_, measured);
    return measured;
}

void Choice::onContextMenu(wxContextMenuEvent& e) { popParameterMenu(this, listener, e, false); }

CachedChoice::CachedChoice(wxWindow* parent, int id, const std::string& cacheKey, const wxPoint& pos,
                           const wxSize& size)
    : Choice(parent, id, pos, size), cacheKey_(cacheKey)
{
}

namespace {

// The toolkit hides an empty label, and inside a scrolled panel every
// scroll then moves a hidden widget, which GTK refuses with a critical: a
// box without a text gets one that draws nothing instead.
const wxString& noText()
{
    // A zero width space: not empty for the toolkit, yet nothing to see.
    static const wxString text(wchar_t(0x200B));
    return text;
}

}  // namespace

CheckBox::CheckBox(wxWindow* parent, int id, const wxString& label)
    : wxCheckBox(parent, id, label.empty() ? noText() : label, wxDefaultPosition, wxDefaultSize, 0,
                 wxDefaultValidator, "check")
{
    useSmallFont(this);
    readableOn(this);
    Bind(wxEVT_CONTEXT_MENU, &CheckBox::onContextMenu, this);
}

wxString CheckBox::GetLabel() const
{
    const wxString label = wxCheckBox::GetLabel();
    return label == noText() ? wxString() : label;
}

void CheckBox::SetLabel(const wxString& label) { wxCheckBox::SetLabel(label.empty() ? noText() : label); }

void CheckBox::onContextMenu(wxContextMenuEvent& e) { popParameterMenu(this, listener, e, false); }

Slider::Slider(wxWindow* parent, int id, int position, int maximum, bool vertical, const wxSize& size)
    : wxSlider(parent, id, position, 0, maximum, wxDefaultPosition, size,
               vertical ? wxSL_VERTICAL : wxSL_HORIZONTAL, wxDefaultValidator, "slider")
{
    useSmallFont(this);
    Bind(wxEVT_CONTEXT_MENU, &Slider::onContextMenu, this);
    Bind(wxEVT_MOUSEWHEEL, &Slider::onMouseWheel, this);
}

void Slider::onMouseWheel(wxMouseEvent& e)
{
    if (e.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL)
        return;
    int step = wheelStep(e);
    // An upright slider has its smallest value at the top unless it is inverted, so the sign flips
    // to make the thumb follow the wheel: at 100, one notch up gives 95.
    if (isVertical() && !HasFlag(wxSL_INVERSE))
        step = -step;
    const int v = std::clamp(GetValue() + step, GetMin(), GetMax());
    // SetValue sends no event, so the command is sent by hand. It also goes out when the value is
    // already at the end of the range.
    SetValue(v);
    sendCommand(this, wxEVT_SLIDER, v);
    Refresh();
}

void Slider::showValue(int position)
{
    SetValue(position);
    // A change of the frame's layout in the same handler (the status line
    // written after the value) left GTK drawing the thumb at its old place
    // until the pointer passed over it: placed again once the handler is
    // done.
    CallAfter([this] {
        if (auto* scale = static_cast<GtkWidget*>(GetHandle()); scale && GTK_IS_RANGE(scale)) {
            gtk::queueAllocate(scale);
            gtk_widget_queue_draw(scale);
        }
    });
}

void Slider::onContextMenu(wxContextMenuEvent& e)
{
    const double x = popParameterMenu(this, listener, e, true);
    if (x == nothingToShow)
        return;
    // The menu's value counts as a fraction of 255, reversed when upright because the top is
    // position 0: 0.25 gives 63 lying and 191 upright.
    showValue(static_cast<int>(isVertical() ? (1.0 - x) * 255.0 : x * 255.0));
}

TKnob::TKnob(wxWindow* parent, int id, int position, const wxSize& size)
    : wxControl(parent, id, wxDefaultPosition, size, wxBORDER_NONE, wxDefaultValidator, "slider"),
      size_(size),
      position_(std::clamp(position, minimum, maximum))
{
    SetMinSize(size);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &TKnob::onPaint, this);
    Bind(wxEVT_LEFT_DOWN, &TKnob::onMouse, this);
    Bind(wxEVT_LEFT_UP, &TKnob::onMouse, this);
    Bind(wxEVT_MOTION, &TKnob::onMouse, this);
    Bind(wxEVT_MOUSEWHEEL, &TKnob::onMouse, this);
    // wxWidgets insists on a handler for a lost capture. Nothing needs undoing, since a drag keeps
    // no state beyond the last pointer position.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [](wxMouseCaptureLostEvent&) {});
    Bind(wxEVT_CONTEXT_MENU, &TKnob::onContextMenu, this);
}

TKnob::~TKnob()
{
    // A window must not be destroyed while it still holds the mouse capture.
    if (HasCapture())
        ReleaseMouse();
}

void TKnob::SetValue(int position)
{
    position_ = std::clamp(position, minimum, maximum);
    Refresh();
}

bool TKnob::Enable(bool enable)
{
    const bool changedState = wxControl::Enable(enable);
    // Ends a drag under way, so a disabled knob does not hold the mouse.
    if (!enable && HasCapture())
        ReleaseMouse();
    Refresh();
    return changedState;
}

// The dial starts at 120 degrees (lower left) and runs 300 degrees clockwise to 60 (lower right).
// Halfway gives 270, the top; nine tenths gives 390, brought back to 30.
double TKnob::valueAngle(int position)
{
    const float d = static_cast<float>(std::clamp(position, minimum, maximum) - minimum) / (maximum - minimum);
    double a = 120.0 + 300.0 * d;
    if (a > 360.0)
        a -= 360.0;
    return a;
}

bool TKnob::showsBand(int position)
{
    // Below 1.5 percent of the range the sector spans less than 4.5 degrees, and just its outline
    // is drawn.
    return static_cast<float>(std::clamp(position, minimum, maximum) - minimum) / (maximum - minimum) >= 0.015f;
}

void TKnob::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    const float side = static_cast<float>(std::min(size_.x, size_.y));
    // The shorter side sets the radii and the centre, so in an oblong control the dial sits at the
    // left or top end.
    const double c = 0.5f * side, outer = 0.45f * side, inner = 0.3f * side;
    constexpr double toRadians = 3.141592653589793 / 180.0;
    // Window coordinates run down, so the angles turn clockwise on screen.
    auto at = [&](double radius, double degrees) {
        return wxPoint(static_cast<int>(std::lround(c + radius * std::cos(degrees * toRadians))),
                       static_cast<int>(std::lround(c + radius * std::sin(degrees * toRadians))));
    };
    // A ring sector from angle `from` on to `to`, sweeping with the angle.
    auto sector = [&](double from, double to, std::vector<wxPoint>& points) {
        // A sector may cross 0 degrees: from 270 to 60 the difference is -210, which becomes a
        // sweep of 150.
        double sweep = to - from;
        if (sweep < 0.0)
            sweep += 360.0;
        // About one point per 5 degrees and arc: a sweep of 150 takes 30 steps and so 31 points on
        // each arc.
        const int steps = std::max(1, static_cast<int>(sweep / 5.0));
        for (int k = 0; k <= steps; ++k)
            points.push_back(at(outer, from + sweep * k / steps));
        // The inner arc is walked backwards, so the outline closes into a ring piece without
        // crossing itself.
        for (int k = steps; k >= 0; --k)
            points.push_back(at(inner, from + sweep * k / steps));
    };
    const double a = valueAngle(position_);
    const double end = position_ >= maximum ? 420.0 : a;  // the whole dial at the maximum
    const Skin* skin = Skin::getInstance();
    const wxColour top = skin ? skin->getColour(17) : wxColour(110, 120, 140);
    const wxColour bottom = skin ? skin->getColour(18) : wxColour(60, 66, 80);
    const wxColour ink = inkOn(GetParent()->GetBackgroundColour());
    std::vector<wxPoint> band;
    // At the minimum both angles are 120 and the band shrinks to a single radial line, while the
    // rest below covers the whole dial.
    sector(120.0, end, band);
    if (showsBand(position_)) {
        // The band's gradient runs left to right along the dial's bottom.
        wxBitmap fill(size_.x, size_.y);
        {
            // The memory DC ends with this block and lets go of the bitmap, which has to happen
            // before it is drawn below.
            wxMemoryDC m(fill);
            m.GradientFillLinear(wxRect(static_cast<int>(c - outer), 0, static_cast<int>(2 * outer) + 1, size_.y), top,
                                 bottom, wxEAST);
        }
        wxRegion region(band.size(), band.data());
        // The gradient is a plain rectangle; clipping to the band's polygon gives it its shape.
        // The clip is lifted again before the outlines are drawn.
        dc.SetDeviceClippingRegion(region);
        dc.DrawBitmap(fill, 0, 0);
        dc.DestroyClippingRegion();
    }
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(ink, 1));
    dc.DrawPolygon(band.size(), band.data());
    if (position_ < maximum) {
        std::vector<wxPoint> rest;
        sector(end, 60.0, rest);
        dc.DrawPolygon(rest.size(), rest.data());
    }
}

void TKnob::changed() { sendCommand(this, wxEVT_SLIDER, position_); }

void TKnob::onMouse(wxMouseEvent& e)
{
    if (!IsThisEnabled()) {
        Refresh();
        return;
    }
    const int step = e.ShiftDown() ? 1 : 5;
    if (e.GetEventType() == wxEVT_LEFT_DOWN) {
        lastX_ = e.GetX();
        lastY_ = e.GetY();
        // The drag goes on while the pointer is outside the knob, and the release still arrives
        // here.
        if (!HasCapture())
            CaptureMouse();
        SetFocus();
    } else if (e.GetEventType() == wxEVT_LEFT_UP) {
        if (HasCapture())
            ReleaseMouse();
    } else if (e.GetEventType() == wxEVT_MOTION && e.ButtonIsDown(wxMOUSE_BTN_ANY)) {
        const int x = e.GetX(), y = e.GetY();
        const int old = position_;
        int v = old;
        // Each motion event moves one step, however far the pointer went. Up or right raises, down
        // or left lowers, and up or down is tested before left or right within each direction.
        // From (50, 50) and position 100, moving to (50, 47) or (53, 50) gives 105 if the range
        // allows it, and (52, 50) changes nothing.
        if (y < lastY_ || x > lastX_ + 2)
            v = old + step;
        else if (y > lastY_ || x < lastX_ - 2)
            v = old - step;
        position_ = std::clamp(v, minimum, maximum);
        // Stored on each motion, so sideways drift of one or two pixels per event does not add up
        // to a step.
        lastX_ = x;
        lastY_ = y;
        // Pushing on at either end of the range sends no further events.
        if (position_ != old) {
            Refresh();
            changed();
        }
    } else if (e.GetEventType() == wxEVT_MOUSEWHEEL) {
        const int old = position_;
        position_ = std::clamp(old + wheelStep(e), minimum, maximum);
        if (position_ != old) {
            changed();
            Refresh();
        }
        // Returns without Skip, so the wheel does not also scroll the panel around the knob.
        return;
    }
    e.Skip();
}

void TKnob::onContextMenu(wxContextMenuEvent& e) { popParameterMenu(this, listener, e, true); }

TextBox::TextBox(wxWindow* parent, int id, const wxString& text, long style, const wxSize& size)
    : wxTextCtrl(parent, id, text, wxDefaultPosition, size, style, wxDefaultValidator, "text")
{
    useSmallFont(this);
    Bind(wxEVT_KILL_FOCUS, &TextBox::onKillFocus, this);
}

void TextBox::onKillFocus(wxFocusEvent& e)
{
    // A box losing the focus because its window goes commits nothing, nor
    // does one nobody typed into since its text was set: its text is the
    // value it shows, and committing it would mark the layout as changed.
    wxWindow* top = wxGetTopLevelParent(this);
    if (IsBeingDeleted() || (top && top->IsBeingDeleted()) || !IsModified()) {
        e.Skip();
        return;
    }
    // The modified flag is cleared before the event goes out: should the handler open a dialog and
    // the box lose the focus again, the same text is not committed twice.
    DiscardEdits();
    wxCommandEvent lost(EVT_TEXTBOX_FOCUS_LOST, GetId());
    lost.SetEventObject(this);
    lost.SetString(GetValue());
    ProcessWindowEvent(lost);
    // The native text control needs the focus event too, so it is passed on in each case.
    e.Skip();
}

ChangeableStaticText::ChangeableStaticText(wxWindow* parent, int id, const wxString& text,
                                           ChangeableStaticTextListener* listener)
    : StaticText(parent, id, text), listener_(listener)
{
    Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent&) { rename(); });
}

void ChangeableStaticText::rename()
{
    RenameDialog dialog(this, GetLabel().utf8_string());
    // Closed in any way but OK, the dialog leaves the label alone and the listener is not called.
    if (dialog.ShowModal() != dialogOK)
        return;
    const std::string text = dialog.getValue();
    // The label changes first, so a listener that reads it back finds the new text.
    SetLabel(wxString::FromUTF8(text));
    if (listener_)
        listener_->textChanged(GetId(), text);
}

StaticText::StaticText(wxWindow* parent, int id, const wxString& text, long style)
    : wxStaticText(parent, id, text, wxDefaultPosition, wxDefaultSize, style, "staticText")
{
    useSmallFont(this);
    readableOn(this);
}

LED2::LED2(wxWindow* parent, int id, const wxColour& colour, const wxSize& size)
    : wxControl(parent, id, wxDefaultPosition, size, wxBORDER_NONE, wxDefaultValidator, "led"), colour_(colour)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &LED2::onPaint, this);
}

void LED2::setLit(bool on)
{
    // Ends a flash under way as well, since tick counts down only in the flashing mode. The change
    // shows at the next tick.
    mode_ = on ? lit : unlit;
    needsRepaint_ = true;
}

void LED2::flash(double ms)
{
    mode_ = flashing;
    // A new flash replaces the time left of the one before; the two are not added.
    remainingMs_ = ms;
    needsRepaint_ = true;
}

void LED2::tick(double elapsedMs)
{
    if (mode_ == flashing) {
        // flash(100) with a tick each 40 ms leaves 60, 20 and then -20, so the light goes out on
        // the third tick.
        remainingMs_ -= elapsedMs;
        if (remainingMs_ <= 0.0) {
            mode_ = unlit;
            needsRepaint_ = true;
        }
    }
    // However many changes came since the last tick, they cost one repaint.
    if (needsRepaint_) {
        needsRepaint_ = false;
        Refresh();
    }
}

void LED2::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    const wxSize s = GetClientSize();
    // The width alone sets the diameter: 11 x 15 gives cx 5 and cy 7, a circle of 8 pixels at (1,
    // 3). Below a width of 4 nothing is drawn.
    const int cx = s.x / 2, cy = s.y / 2;
    // Red when lit, black when not, whatever colour the light was made with.
    const wxColour ink = isLit() ? *wxRED : *wxBLACK;
    dc.SetPen(wxPen(ink, 1, wxPENSTYLE_SOLID));
    dc.SetBrush(wxBrush(ink, wxBRUSHSTYLE_SOLID));
    // One pixel inside the left and right edges, centred vertically.
    if (cx > 1)
        dc.DrawEllipse(1, cy - cx + 1, 2 * cx - 2, 2 * cx - 2);
}

bool isOpenableURL(const std::string& url)
{
    auto startsWith = [&](const char* scheme) {
        const size_t n = std::char_traits<char>::length(scheme);
        if (url.size() <= n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
                return false;
        return true;
    };
    // The length is given because the set itself begins with a zero byte. Such a byte inside the
    // address would cut the argument short when it is handed to the program.
    if (url.find_first_of(std::string("\0\n\r", 3)) != std::string::npos)
        return false;
    return startsWith("http://") || startsWith("https://") || startsWith("mailto:");
}

bool openLink(const std::string& url)
{
    if (!isOpenableURL(url)) {
        LOG_E << "not opened (only http, https and mailto addresses are): " << url;
        return false;
    }
    // The argument list wants writable strings, hence the local copies. No shell is involved, so
    // the address arrives as a single argument whatever characters it holds.
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // Reports a failure to start; a result of true does not tell whether xdg-open found anything
    // to show the address with.
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
        LOG_E << "xdg-open could not be started for " << url;
        return false;
    }
    // xdg-open hands the address on and exits; reap it without waiting.
    std::thread([pid] { int status = 0; waitpid(pid, &status, 0); }).detach();
    return true;
}

HyperLink::HyperLink(wxWindow* parent, int id, const wxString& label, const std::string& url)
    : wxStaticText(parent, id, label, wxDefaultPosition, wxDefaultSize, 0, "wxHyperLink"),
      url_(url),
      normalColour_("BLUE"),
      visitedColour_("PURPLE")
{
    SetForegroundColour(normalColour_);
    wxFont f = GetFont();
    // The face the link was drawn in elsewhere, where this system has it; a
    // face the system lacks would leave no font at all.
    if (wxFontEnumerator::IsValidFacename("Lucida Grande"))
        f.SetFaceName("Lucida Grande");
    // A link without an address is plain text: no underline, no hand cursor, and a click does
    // nothing.
    f.SetUnderlined(!url_.empty());
    SetFont(f);
    backgroundColour_ = GetBackgroundColour();
    Bind(wxEVT_ENTER_WINDOW, &HyperLink::onEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &HyperLink::onLeave, this);
    Bind(wxEVT_LEFT_DOWN, &HyperLink::onActivate, this);
    Bind(wxEVT_LEFT_DCLICK, &HyperLink::onActivate, this);
}

void HyperLink::onEnter(wxMouseEvent& e)
{
    e.Skip();
    if (url_.empty())
        return;
    SetCursor(wxCursor(wxCURSOR_HAND));
    Refresh(true);
}

void HyperLink::onLeave(wxMouseEvent& e)
{
    e.Skip();
    if (url_.empty())
        return;
    // The null cursor gives the window back its default one.
    SetCursor(wxNullCursor);
    Refresh(true);
}

void HyperLink::onActivate(wxMouseEvent& e)
{
    e.Skip();
    if (url_.empty())
        return;
    // Once opened the link stays in the visited colour.
    visited_ = true;
    // The colour changes before the address is opened and whether or not that succeeds.
    SetForegroundColour(visitedColour_);
    SetBackgroundColour(backgroundColour_);
    Refresh(true);
    openLink(url_);
}

}  // namespace taviro
