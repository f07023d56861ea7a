#pragma once
// The sync transport's panel: Play, Pause, Stop, Home, Rewind, FF and End
// as image buttons, the position as bar.beat.tick with a slider between
// the in and out points, the in and out points as musical time and in
// quarter notes, Loop Mode, tempo and meter. It sets parameters, asks the
// module to move (locate, setIn, setOut) and reads its published position
// on the window's idle tick. GUI thread only.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>

#include <set>
#include <string>

class wxBitmapButton;
class wxScrollEvent;

namespace taviro {

class CheckBox;
class Choice;
class GUIContainer;
class Slider;
class StaticText;
class SyncTransport;
class TextBox;

class SyncTransportGUI : public wxPanel, public ContainedGUI, public ControlListener {
public:
    enum Button : int { playButton, pauseButton, stopButton, homeButton, rewindButton, ffButton, endButton, buttonCount };

    SyncTransportGUI(SyncTransport* module, GUIContainer* window);
    void parametersChanged(const std::set<int>& ids) override;
    void onIdle(double elapsedMs) override;
    // Only the meter choices offer the parameter menu.
    Parameter* getParameter(int windowId) override;
    wxWindow* asWindow() override { return this; }

    wxBitmapButton* button(Button b) const { return buttons_[b]; }
    Slider* slider() const { return slider_; }
    StaticText* positionLabel() const { return position_; }
    CheckBox* loopBox() const { return loop_; }
    Choice* numeratorChoice() const { return numerator_; }
    Choice* denominatorChoice() const { return denominator_; }
    TextBox* inBox() const { return inText_; }
    TextBox* outBox() const { return outText_; }
    TextBox* inQuarterBox() const { return inPPQ_; }
    TextBox* outQuarterBox() const { return outPPQ_; }
    TextBox* tempoBox() const { return tempo_; }
    bool paused() const { return paused_; }
    // The bar, beat and tick shown, and the slider's place, now.
    void refreshTexts();
    void followPosition();

private:
    void onCommand(wxCommandEvent& e);
    void onSlider(wxScrollEvent& e);
    void locateFromSlider();
    void commit(int id, double value);
    void status(const char* text);
    void showPlaying(bool playing);
    void showPoints();

    SyncTransport* module_;
    GUIContainer* window_;
    int firstId_ = 0;
    wxBitmapButton* buttons_[buttonCount] = {};
    Slider* slider_ = nullptr;
    StaticText* position_ = nullptr;
    CheckBox* loop_ = nullptr;
    Choice* numerator_ = nullptr;
    Choice* denominator_ = nullptr;
    TextBox* inText_ = nullptr;
    TextBox* outText_ = nullptr;
    TextBox* inPPQ_ = nullptr;
    TextBox* outPPQ_ = nullptr;
    TextBox* tempo_ = nullptr;
    std::string shownPosition_;
    double idleMs_ = 0.0;
    bool paused_ = false;
    bool sliderHeld_ = false;
    bool building_ = true;
};

}  // namespace taviro
