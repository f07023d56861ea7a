/*
 * Turns clicks, typed text and slider moves into parameter edits and locate calls on the transport
 * module, and shows the module's state in return. Buttons, choices and boxes all arrive in
 * onCommand, which recognises them by the offset of their id from firstId_, while the slider has
 * its own path through onSlider and locateFromSlider. In the other direction, parametersChanged
 * follows parameter changes and onIdle polls the position. Two flags keep the directions apart:
 * building_ mutes the slider during construction, and sliderHeld_ stops the polling from moving a
 * slider the user is dragging.
 */
#include "gui/panels/timing/SyncTransportGUI.h"

#include "gui/ParameterValues.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/BundleImage.h"
#include "gui/controls/Controls.h"
#include "modules/timing/SyncTransport.h"

#include <wx/bmpbuttn.h>
#include <wx/image.h>
#include <wx/sizer.h>

#include <cmath>

namespace taviro {

namespace {

// Offsets of the controls' ids after the window's counter.
enum : int {
    // The run from playOffset to endOffset has the same order as the Button enum, because the
    // constructor gives button b the id playOffset + b. tempoOffset has to stay last: its value,
    // 17, is also the number of ids the constructor reserves.
    sliderOffset = 1, labelOffset, loopOffset, playOffset, pauseOffset, stopOffset, homeOffset, rewindOffset,
    ffOffset, endOffset, numeratorOffset, denominatorOffset, inTextOffset, outTextOffset, inPPQOffset,
    outPPQOffset, tempoOffset
};

// Indexed by Button, so the order must match that enum.
const char* const buttonImages[SyncTransportGUI::buttonCount] = {
    "VCRPlay.gif", "VCRPause.gif", "VCRStop.gif", "VCRBegin.gif", "VCRRewind.gif", "VCRFastForward.gif", "VCREnd.gif"};

// An image that cannot be loaded gives a plain 22 by 18 bitmap, so the button still exists and
// keeps a usable size.
wxBitmap buttonImage(const char* name)
{
    wxImage image;
    if (!loadImageFile(bundleImagePath(name), image))
        return wxBitmap(22, 18);
    return wxBitmap(image);
}

wxString text(const std::string& s) { return wxString::FromUTF8(s); }

}  // namespace

SyncTransportGUI::SyncTransportGUI(SyncTransport* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module),
      window_(window)
{
    applySkinBackground(this);
    // The ids are reserved in one block and then computed as firstId_ plus an offset. With
    // firstId_ at 100, Play is 104 and the tempo box 117. Reserving them through the window keeps
    // controls created later from getting the same numbers.
    firstId_ = window->lastControlId();
    for (int i = 0; i < tempoOffset; ++i)
        window->nextControlId();
    const int g = firstId_;

    slider_ = new Slider(this, g + sliderOffset, 0, 1000, false, wxSize(200, -1));
    position_ = new StaticText(this, g + labelOffset, wxString());
    wxFont big = position_->GetFont();
    big.SetPointSize(12);
    position_->SetFont(big);
    loop_ = new CheckBox(this, g + loopOffset, wxString());
    loop_->SetValue(boolOf(module_->getParameter(SyncTransport::loopMode)));
    for (int b = 0; b < buttonCount; ++b)
        buttons_[b] = new wxBitmapButton(this, g + playOffset + b, buttonImage(buttonImages[b]));
    numerator_ = new Choice(this, g + numeratorOffset);
    denominator_ = new Choice(this, g + denominatorOffset);
    // The entries come from the parameter's own choices in their order, so the selected index is
    // the parameter's integer value, and onCommand can commit GetSelection() unchanged. Without
    // the parameter the list stays empty.
    for (auto [choice, id] : {std::pair{numerator_, int(SyncTransport::numerator)},
                              std::pair{denominator_, int(SyncTransport::denominator)}}) {
        Parameter* p = module_->getParameter(id);
        if (p) {
            for (const std::string& c : p->getChoices())
                choice->Append(text(c));
            choice->SetSelection(intOf(p));
            choice->Enable(p->isActive());
        }
        choice->listener = this;
    }
    inText_ = new TextBox(this, g + inTextOffset, wxString(), wxTE_PROCESS_ENTER);
    outText_ = new TextBox(this, g + outTextOffset, wxString(), wxTE_PROCESS_ENTER);
    inPPQ_ = new TextBox(this, g + inPPQOffset, wxString(), wxTE_PROCESS_ENTER);
    outPPQ_ = new TextBox(this, g + outPPQOffset, wxString(), wxTE_PROCESS_ENTER);
    // The 120 is shown when the module has no bpm parameter; it is not written to the module.
    double bpm = 120.0;
    if (Parameter* p = module_->getParameter(SyncTransport::bpm))
        p->getValue(bpm);
    tempo_ = new TextBox(this, g + tempoOffset, text(doubleToString(bpm)), wxTE_PROCESS_ENTER);
    showPoints();

    auto* grid = new wxFlexGridSizer(3, 5, 5);
    auto* points = new wxFlexGridSizer(3, 5, 5);
    points->Add(new StaticText(this, wxID_ANY, "In"), 0, wxALIGN_CENTER_VERTICAL);
    points->Add(inText_, 1, wxEXPAND);
    points->Add(inPPQ_, 1, wxEXPAND);
    points->Add(new StaticText(this, wxID_ANY, "Out"), 0, wxALIGN_CENTER_VERTICAL);
    points->Add(outText_, 1, wxEXPAND);
    points->Add(outPPQ_, 1, wxEXPAND);
    Parameter* loopParameter = module_->getParameter(SyncTransport::loopMode);
    points->Add(new StaticText(this, wxID_ANY, loopParameter ? text(loopParameter->getName()) : wxString()), 0,
                wxALIGN_CENTER_VERTICAL);
    points->Add(loop_, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(points, 0, wxALL, 5);

    auto* middle = new wxBoxSizer(wxVERTICAL);
    middle->Add(position_, 0, wxALIGN_CENTER_HORIZONTAL);
    middle->Add(slider_, 0, wxEXPAND);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    for (wxBitmapButton* b : buttons_)
        row->Add(b, 0, wxRIGHT, 2);
    middle->Add(row, 0, wxTOP, 5);
    grid->Add(middle, 0, wxALL, 5);

    auto* meter = new wxFlexGridSizer(2, 5, 5);
    meter->Add(new StaticText(this, wxID_ANY, "Tempo"), 0, wxALIGN_CENTER_VERTICAL);
    meter->Add(tempo_, 1, wxEXPAND);
    meter->Add(new StaticText(this, wxID_ANY, "Meter"), 0, wxALIGN_CENTER_VERTICAL);
    auto* signature = new wxBoxSizer(wxHORIZONTAL);
    signature->Add(numerator_, 0);
    signature->Add(new StaticText(this, wxID_ANY, "/"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 3);
    signature->Add(denominator_, 0);
    meter->Add(signature, 0);
    grid->Add(meter, 0, wxALL, 5);
    SetSizer(grid);
    grid->SetMinSize(wxSize(550, 80));
    grid->SetSizeHints(this);

    for (wxBitmapButton* b : buttons_)
        b->Bind(wxEVT_BUTTON, &SyncTransportGUI::onCommand, this);
    loop_->Bind(wxEVT_CHECKBOX, &SyncTransportGUI::onCommand, this);
    numerator_->Bind(wxEVT_CHOICE, &SyncTransportGUI::onCommand, this);
    denominator_->Bind(wxEVT_CHOICE, &SyncTransportGUI::onCommand, this);
    // Enter and loss of focus lead to the same handler, so a typed value takes effect even if the
    // user just moves to another control.
    for (TextBox* box : {inText_, outText_, inPPQ_, outPPQ_, tempo_}) {
        box->Bind(wxEVT_TEXT_ENTER, &SyncTransportGUI::onCommand, this);
        box->Bind(EVT_TEXTBOX_FOCUS_LOST, &SyncTransportGUI::onCommand, this);
    }
    for (const wxEventTypeTag<wxScrollEvent>& type : {wxEVT_SCROLL_CHANGED, wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM,
                             wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN, wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN,
                             wxEVT_SCROLL_THUMBTRACK})
        slider_->Bind(type, &SyncTransportGUI::onSlider, this);
    slider_->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) { locateFromSlider(); });
    // Done while building_ is still set, so an event raised by this call could not relocate the
    // transport. After the flag drops, slider events take effect.
    slider_->SetValue(0);
    building_ = false;
    showPlaying(module_->isPlaying());
    refreshTexts();
}

Parameter* SyncTransportGUI::getParameter(int windowId)
{
    if (windowId == numerator_->GetId())
        return module_->getParameter(SyncTransport::numerator);
    if (windowId == denominator_->GetId())
        return module_->getParameter(SyncTransport::denominator);
    return nullptr;
}

// Takes the untranslated text and translates it here. A window without a status bar shows nothing.
void SyncTransportGUI::status(const char* s)
{
    if (window_->GetStatusBar())
        window_->SetStatusText(text(tr(s)), 0);
}

// Play is enabled exactly when Stop and Pause are not, so Pause cannot be clicked while the
// transport is stopped.
void SyncTransportGUI::showPlaying(bool playing)
{
    buttons_[stopButton]->Enable(playing);
    buttons_[pauseButton]->Enable(playing);
    buttons_[playButton]->Enable(!playing);
}

// The value is set before the edit is reported, so whoever handles the report finds the new value
// in the parameter. An id the module does not have is ignored.
void SyncTransportGUI::commit(int id, double value)
{
    Parameter* p = module_->getParameter(id);
    if (!p)
        return;
    p->setValue(value);
    reportParameterEdit(module_, p);
}

void SyncTransportGUI::showPoints()
{
    inText_->ChangeValue(text(module_->inText()));
    outText_->ChangeValue(text(module_->outText()));
    inPPQ_->ChangeValue(text(doubleToString(module_->inPosition())));
    outPPQ_->ChangeValue(text(doubleToString(module_->outPosition())));
}

void SyncTransportGUI::onCommand(wxCommandEvent& e)
{
    const int offset = e.GetId() - firstId_;
    switch (offset) {
    case playOffset:
        commit(SyncTransport::play, 1.0);
        showPlaying(true);
        status("Playing");
        break;
    case pauseOffset:
        // One button serves both directions: paused_ flips first, and its new state decides the
        // value sent and the status text.
        paused_ = !paused_;
        commit(SyncTransport::pause, paused_ ? 1.0 : 0.0);
        status(paused_ ? "Paused" : "Playing");
        break;
    case stopOffset:
        // A pending pause is released first, otherwise paused_ would survive the stop and the next
        // click on Pause would resume instead of pausing. The position then returns to the in
        // point before play goes to 0.
        if (paused_) {
            paused_ = false;
            commit(SyncTransport::pause, 0.0);
        }
        module_->locate(module_->inPosition());
        commit(SyncTransport::play, 0.0);
        showPlaying(false);
        status("Stopped");
        break;
    case homeOffset: commit(SyncTransport::home, 1.0); break;
    case rewindOffset: commit(SyncTransport::rewind, 1.0); break;
    case ffOffset: commit(SyncTransport::fastForward, 1.0); break;
    case endOffset: commit(SyncTransport::end, 1.0); break;
    case loopOffset: commit(SyncTransport::loopMode, loop_->GetValue() ? 1.0 : 0.0); break;
    case numeratorOffset: commit(SyncTransport::numerator, numerator_->GetSelection()); break;
    case denominatorOffset: commit(SyncTransport::denominator, denominator_->GetSelection()); break;
    // Both in boxes go to setIn together, and the last argument tells it whether the musical time
    // or the quarter notes were edited. The returned text and the position left in at then fill
    // both boxes, so the two forms are rewritten as a pair. The out point below works the same
    // way.
    case inTextOffset:
    case inPPQOffset: {
        double at = 0.0;
        const std::string t = module_->setIn(inText_->GetValue().utf8_string(), inPPQ_->GetValue().utf8_string(), at,
                                             offset == inTextOffset);
        inText_->ChangeValue(text(t));
        inPPQ_->ChangeValue(text(doubleToString(at)));
        break;
    }
    case outTextOffset:
    case outPPQOffset: {
        double at = 0.0;
        const std::string t = module_->setOut(outText_->GetValue().utf8_string(), outPPQ_->GetValue().utf8_string(),
                                              at, offset == outTextOffset);
        outText_->ChangeValue(text(t));
        outPPQ_->ChangeValue(text(doubleToString(at)));
        break;
    }
    case tempoOffset: {
        Parameter* p = module_->getParameter(SyncTransport::bpm);
        double v = 0.0;
        // The number must parse, be finite and lie within the user range, both limits included.
        // With a range of 20 to 300, for example, 300 is committed, while 301 is logged and the
        // box goes back to the current tempo.
        const bool parsed = TStringToDouble(tempo_->GetValue().utf8_string(), v) && std::isfinite(v);
        if (p && parsed && v >= p->getUserMin() && v <= p->getUserMax()) {
            commit(SyncTransport::bpm, v);
        } else {
            LOG_E << "SyncTransportGUI::bpm: error " << v;
            double now = 0.0;
            if (p)
                p->getValue(now);
            tempo_->ChangeValue(text(doubleToString(now)));
        }
        break;
    }
    default: break;
    }
}

// A finished move locates at once. The other scroll events bound here, such as thumb tracking,
// mark the slider as held, and followPosition then leaves it alone until locateFromSlider clears
// the mark.
void SyncTransportGUI::onSlider(wxScrollEvent& e)
{
    if (building_)
        return;
    const wxEventType type = e.GetEventType();
    if (type == wxEVT_SCROLL_CHANGED || type == wxEVT_SCROLL_THUMBRELEASE)
        locateFromSlider();
    else
        sliderHeld_ = true;
}

void SyncTransportGUI::locateFromSlider()
{
    if (building_)
        return;
    // Maps 0 to 1000 linearly onto the span between the points: with in at 4 and out at 12, a
    // value of 250 gives 4 + 8 * 250 / 1000 = 6.
    const double in = module_->inPosition(), out = module_->outPosition();
    const int value = slider_->GetValue();
    // The ends exactly on the points.
    const double at = value <= 0 ? in : value >= 1000 ? out : in + (out - in) * value / 1000.0;
    module_->locate(at);
    sliderHeld_ = false;
}

// The point boxes are rewritten only when the module reports changed points, so text being typed
// there is not overwritten on each tick. The label is set only when its text differs, which saves
// needless redrawing.
void SyncTransportGUI::refreshTexts()
{
    if (module_->takeInOutChanged())
        showPoints();
    const std::string now = module_->positionTime().text;
    if (now != shownPosition_) {
        position_->SetLabel(text(now));
        shownPosition_ = now;
    }
}

void SyncTransportGUI::followPosition()
{
    if (sliderHeld_)
        return;
    // The inverse of locateFromSlider: with in at 4, out at 12 and the position at 6, the fraction
    // is 0.25 and the slider goes to 250. Positions outside the points are clamped to the ends.
    const double in = module_->inPosition(), out = module_->outPosition();
    const double fraction = (module_->position() - in) / (out - in);
    // With in equal to out and the position on them, 0 / 0 gives NaN, which must not reach the
    // integer cast. A position beside equal points gives an infinity instead, which the clamp
    // turns into 0 or 1000.
    if (std::isnan(fraction))
        return;
    const int value = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000.0);
    if (slider_->GetValue() != value)
        slider_->showValue(value);
}

void SyncTransportGUI::onIdle(double elapsedMs)
{
    // Time adds up until it passes 50 ms, so with ticks of 20 ms every third one refreshes. It
    // keeps adding up while the window is hidden, so the panel is brought up to date on the first
    // tick after it is shown again.
    idleMs_ += elapsedMs;
    if (idleMs_ <= 50.0 || !window_->IsShown())
        return;
    idleMs_ = 0.0;
    refreshTexts();
    followPosition();
}

// Updates the controls directly and never through commit, so a change coming from the module is
// not reported back as a user edit.
void SyncTransportGUI::parametersChanged(const std::set<int>& ids)
{
    for (int id : ids) {
        Parameter* p = module_->getParameter(id);
        switch (id) {
        case SyncTransport::play:
            showPlaying(boolOf(p));
            status(boolOf(p) ? "Playing" : "Stopped");
            break;
        case SyncTransport::pause:
            paused_ = !paused_;
            status(paused_ ? "Paused" : "Playing");
            break;
        case SyncTransport::bpm: {
            double v = 0.0;
            if (p)
                p->getValue(v);
            tempo_->ChangeValue(text(doubleToString(v)));
            break;
        }
        case SyncTransport::numerator: numerator_->SetSelection(intOf(p)); break;
        case SyncTransport::denominator: denominator_->SetSelection(intOf(p)); break;
        case SyncTransport::loopMode: loop_->SetValue(boolOf(p)); break;
        // Either point rewrites all four boxes, since showPoints reads both points from the
        // module.
        case SyncTransport::inPPQ:
        case SyncTransport::outPPQ: showPoints(); break;
        default: break;
        }
    }
}

}  // namespace taviro
