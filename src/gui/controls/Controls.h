#pragma once
// The system's controls: thin classes over the toolkit's controls with the
// small stock font and a fixed window name by kind. The four that can stand
// for a parameter (Choice, CheckBox, Slider, TKnob) ask their
// ControlListener for it with their own window id and offer the parameter
// menu on a right click. GUI thread only.
#include "gui/controls/Buttons.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/control.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

namespace taviro {

class ControlListener;

// Sent by a TextBox that loses the keyboard focus: its window id and text.
wxDECLARE_EVENT(EVT_TEXTBOX_FOCUS_LOST, wxCommandEvent);

// Window ids of the parameter menu entries.
namespace ParameterMenuId {
enum : int { reset = 4000, choiceManage = 4001, choiceRemoveTo = 4002, choiceRemoveFrom = 4003,
             sliderSetValue = 4001, sliderManage = 4002, sliderRemoveTo = 4003, sliderRemoveFrom = 4004 };
}

// The parameter menu of a control; withSetValue for sliders and knobs.
// Returns the normalised value to show after the chosen entry, or
// nothingToShow.
double runParameterMenuEntry(ControlListener* listener, int windowId, int entry, bool withSetValue);

// The wheel moves the selection one item (up: the previous one) and sends
// the choice event of the control's id at once.
class Choice : public wxChoice {
public:
    Choice(wxWindow* parent, int id, const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    ControlListener* listener = nullptr;
    void onMouseWheel(wxMouseEvent& e);

private:
    void onContextMenu(wxContextMenuEvent& e);
};

// A choice whose best size is measured once per cache key for the whole
// process: the first list asked under a key fixes the size of every later
// one, so only lists with the same items share a key.
class CachedChoice : public Choice {
public:
    CachedChoice(wxWindow* parent, int id, const std::string& cacheKey, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize);
    const std::string& cacheKey() const { return cacheKey_; }

protected:
    wxSize DoGetBestSize() const override;

private:
    std::string cacheKey_;
};

class CheckBox : public wxCheckBox {
public:
    CheckBox(wxWindow* parent, int id, const wxString& label);
    // An empty text reads and writes as empty (it is kept as a character
    // that draws nothing, see the constructor).
    wxString GetLabel() const override;
    void SetLabel(const wxString& label) override;
    ControlListener* listener = nullptr;

private:
    void onContextMenu(wxContextMenuEvent& e);
};

// Positions 0..255 stand for the parameter's normalised value; a vertical
// slider shows the maximum at the top.
// The wheel steps of sliders and knobs: 5 positions, 1 with Shift; 0 for
// a horizontal wheel or a turn smaller than one notch, else the sign of
// the turn times the step.
int wheelStep(const wxMouseEvent& e);

// The wheel moves a slider 5 positions (1 with Shift), up raising it
// (lowering a vertical one's position, whose maximum is at the top), and
// sends the slider event of its id even when the value stayed.
class Slider : public wxSlider {
public:
    Slider(wxWindow* parent, int id, int position, int maximum, bool vertical, const wxSize& size = wxDefaultSize);
    // Sets the position from code and has the thumb drawn there.
    void showValue(int position);
    ControlListener* listener = nullptr;
    bool isVertical() const { return HasFlag(wxSL_VERTICAL); }
    void onMouseWheel(wxMouseEvent& e);

private:
    void onContextMenu(wxContextMenuEvent& e);
};

// A round knob drawn by us over 300 degrees, positions 0..255. Each drag
// motion event moves it one step (5, 1 with Shift): up or more than two
// pixels right raises it, down or more than two pixels left lowers it; the
// wheel steps the same. Sends the slider event of its id on a change. A
// disabled knob ignores the mouse and lets go of a held capture.
class TKnob : public wxControl {
public:
    static constexpr int minimum = 0, maximum = 255;
    TKnob(wxWindow* parent, int id, int position, const wxSize& size);
    ~TKnob() override;
    ControlListener* listener = nullptr;
    int GetValue() const { return position_; }
    void SetValue(int position);
    bool Enable(bool enable = true) override;
    void onMouse(wxMouseEvent& e);

    // The angle (degrees, from the positive x axis towards +y) the value
    // band ends at: 120 at the minimum, round through the top to 60.
    static double valueAngle(int position);
    // Whether the value band is filled at that position (not at the very
    // bottom of the range).
    static bool showsBand(int position);

private:
    void onPaint(wxPaintEvent& e);
    void onContextMenu(wxContextMenuEvent& e);
    wxSize DoGetBestSize() const override { return size_; }
    void changed();
    wxSize size_;
    int position_ = 0;
    int lastX_ = 0, lastY_ = 0;
};

class TextBox : public wxTextCtrl {
public:
    TextBox(wxWindow* parent, int id, const wxString& text, long style = 0, const wxSize& size = wxDefaultSize);

private:
    void onKillFocus(wxFocusEvent& e);
};

class StaticText : public wxStaticText {
public:
    // style: the toolkit's static text style flags.
    StaticText(wxWindow* parent, int id, const wxString& text, long style = 0);
};

// Told of the new name when the user renames a ChangeableStaticText.
class ChangeableStaticTextListener {
public:
    virtual ~ChangeableStaticTextListener() = default;
    virtual void textChanged(int windowId, const std::string& text) = 0;
};

// A static text whose label changes at run time without resizing its row;
// a double click renames it through the rename dialog and tells the
// listener (which may be null) of the confirmed name.
class ChangeableStaticText : public StaticText {
public:
    ChangeableStaticText(wxWindow* parent, int id, const wxString& text,
                         ChangeableStaticTextListener* listener = nullptr);
    void setText(const wxString& text) { SetLabel(text); }
    void rename();

private:
    ChangeableStaticTextListener* listener_;
};

// A round light, red when lit and black when unlit, or lit for a time.
class LED2 : public wxControl {
public:
    enum Mode : int { lit = 0, unlit = 1, flashing = 4 };
    LED2(wxWindow* parent, int id, const wxColour& colour, const wxSize& size);
    void setLit(bool on);
    // Lit for ms milliseconds, then dark on the tick after that.
    void flash(double ms);
    // Advances the flash timer; repaints when marked.
    void tick(double elapsedMs);
    bool isLit() const { return mode_ == lit || mode_ == flashing; }
    int mode() const { return mode_; }

private:
    void onPaint(wxPaintEvent& e);
    wxSize DoGetBestSize() const override { return wxSize(12, 12); }
    wxColour colour_;
    int mode_ = unlit;
    double remainingMs_ = 0.0;
    bool needsRepaint_ = false;
};

// The small font and, on a dark skin background, a light text colour, set
// once on a window whose controls inherit them.
void prepareControlParent(wxWindow* parent);
// What lines and texts are drawn in on a background: light on a dark skin
// colour, black on a light one, so they stay readable.
wxColour inkOn(const wxColour& background);

// Opens a web or mail address with the desktop's handler. Only http,
// https and mailto addresses are opened, through xdg-open with an argument
// vector (never a shell); false for anything else.
bool openLink(const std::string& url);
bool isOpenableURL(const std::string& url);

// A text that opens its address when pressed (and once more for a double
// click), drawn blue until then and purple from then on. A link without an
// address ignores the pointer.
class HyperLink : public wxStaticText {
public:
    HyperLink(wxWindow* parent, int id, const wxString& label, const std::string& url);
    const std::string& url() const { return url_; }
    bool visited() const { return visited_; }

private:
    void onEnter(wxMouseEvent& e);
    void onLeave(wxMouseEvent& e);
    void onActivate(wxMouseEvent& e);
    std::string url_;
    bool visited_ = false;
    wxColour normalColour_, visitedColour_, backgroundColour_;
};

}  // namespace taviro
