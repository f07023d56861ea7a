#pragma once
// The disk streaming player's panel: the file's name, elapsed and total
// time, a position slider, go-to-start / stop / play / open buttons and the
// loop switch; audio files can be dropped on it. It drives the module only
// through its parameters and its open/seek/position operations, and takes
// the module's requests (re-enable the transport, reset the display) on the
// idle tick. GUI thread only.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>

#include <cstdint>
#include <string>

class wxBitmapButton;
class wxCommandEvent;
class wxScrollEvent;

namespace taviro {

class AudioFileStreamer;
class CheckBox;
class GUIContainer;
class Slider;
class StaticText;

// The file players' panels, one per channel count.
void registerAudioFileStreamerPanels();

class AudioFileStreamerGUI : public wxPanel, public ContainedGUI, public ControlListener {
public:
    AudioFileStreamerGUI(AudioFileStreamer* module, GUIContainer* window);
    ~AudioFileStreamerGUI() override;

    void onIdle(double elapsedMs) override;
    void parametersChanged(const std::set<int>& ids) override;
    Parameter* getParameter(int windowId) override;
    wxWindow* asWindow() override { return this; }

    // What a drop of these paths does (the first one is taken).
    void dropFiles(const wxArrayString& paths);
    // hours:minutes:seconds, each at least two digits.
    static std::string formatTime(uint64_t seconds);

    StaticText* fileLabel() const { return fileLabel_; }
    StaticText* timeText() const { return timeText_; }
    Slider* slider() const { return slider_; }
    wxBitmapButton* beginButton() const { return buttonBegin_; }
    wxBitmapButton* stopButton() const { return buttonStop_; }
    wxBitmapButton* playButton() const { return buttonPlay_; }
    wxBitmapButton* openButton() const { return buttonOpen_; }
    CheckBox* loopCheckBox() const { return loopCheckBox_; }
    bool seeking() const { return seeking_; }

private:
    void onSlider(wxScrollEvent& e);
    void onCommand(wxCommandEvent& e);
    void updateTimeDisplay(uint64_t position);
    void showFileName(const std::string& path);
    void setTransport(bool enabled);
    void setStatus(const char* text);
    void commit(int id, bool value);
    void commit(int id, const std::string& text);
    // Frame n x 0.001 x slider value of the open file, or -1 without one.
    int64_t sliderFrame() const;

    AudioFileStreamer* module_;
    GUIContainer* window_;
    bool seeking_ = false;
    bool settingSlider_ = false;
    bool refreshPending_ = false;
    int pendingTransportState_ = -1;
    double idleTime_ = 0.0;
    wxBitmapButton* buttonBegin_ = nullptr;
    wxBitmapButton* buttonStop_ = nullptr;
    wxBitmapButton* buttonPlay_ = nullptr;
    wxBitmapButton* buttonOpen_ = nullptr;
    Slider* slider_ = nullptr;
    StaticText* timeText_ = nullptr;
    StaticText* fileLabel_ = nullptr;
    CheckBox* loopCheckBox_ = nullptr;
    int beginId_ = 0, stopId_ = 0, playId_ = 0, openId_ = 0, loopId_ = 0;
};

}  // namespace taviro
