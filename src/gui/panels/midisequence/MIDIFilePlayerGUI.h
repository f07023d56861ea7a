#pragma once
// The MIDI file player's panel: the file choice with "Add files", the
// file and transport information, a position slider, Speed, Home / Stop /
// Play and the three option boxes. MIDI files dropped on it are loaded
// into the media pool and the first new one becomes the player's file. It
// follows the module by polling its published state at GUI idle. GUI
// thread only.
#include "gui/GuiInterfaces.h"
#include "media/MediaFile.h"

#include <wx/dnd.h>
#include <wx/panel.h>

#include <set>
#include <string>
#include <vector>

class wxBitmapButton;

namespace taviro {

class CheckBox;
class Choice;
class GUIContainer;
class MIDIFilePlayer;
class MIDIFilePlayerGUI;
class Slider;
class StaticText;
class TButton;
class TextBox;

void registerMIDIFilePlayerPanels();

class MIDIFilePlayerDropTarget : public wxFileDropTarget {
public:
    explicit MIDIFilePlayerDropTarget(MIDIFilePlayerGUI* panel) : panel_(panel) {}
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& names) override;

private:
    MIDIFilePlayerGUI* panel_;
};

class MIDIFilePlayerGUI : public wxPanel, public ContainedGUI, public ControlListener, public MediaPoolUser {
public:
    MIDIFilePlayerGUI(MIDIFilePlayer* module, GUIContainer* window);
    ~MIDIFilePlayerGUI() override;

    void parametersChanged(const std::set<int>& ids) override;
    void onIdle(double elapsedMs) override;
    Parameter* getParameter(int controlId) override;
    wxWindow* asWindow() override { return this; }
    void fileAdded(const std::string& path, const std::string& shortName, int kind) override;
    void fileRemoved(const std::string& path, const std::string& shortName, int kind) override;

    // What a drop does with the dropped names: each passes the shared path
    // check and is loaded into the media pool; files that cannot be read
    // are reported in one message and leave the current file as it is.
    void dropFiles(const std::vector<std::string>& names);

    Choice* fileChoice() const { return fileChoice_; }
    StaticText* infoText() const { return info_; }
    Slider* positionSlider() const { return position_; }
    Slider* speedSlider() const { return speedSlider_; }
    TextBox* speedBox() const { return speedBox_; }
    wxBitmapButton* homeButton() const { return home_; }
    wxBitmapButton* stopButton() const { return stop_; }
    wxBitmapButton* playButton() const { return play_; }
    TButton* addButton() const { return add_; }
    CheckBox* loopBox() const { return loopBox_; }

private:
    // The pool's file at that path becomes the player's.
    void chooseFile(const std::string& path);
    void onButton(wxCommandEvent& e);
    void onAdd(wxCommandEvent& e);
    void onBox(wxCommandEvent& e);
    void onSpeedText(wxCommandEvent& e);
    void onFileChoice(wxCommandEvent& e);
    void onPosition(wxScrollEvent& e);
    void onPositionChanged(wxCommandEvent& e);
    void onSpeedSlider(wxCommandEvent& e);
    void updateDisplay(double fraction);
    void showTransport();
    void commit(int parameterId);
    bool boolOf(int parameterId) const;
    void setTip(const char* text);

    MIDIFilePlayer* module_;
    GUIContainer* window_;
    int firstId_ = 0;
    bool dragging_ = false;
    int fileState_ = -1;
    bool hadFile_ = false;
    bool programmatic_ = false;
    double idleTime_ = 0.0;
    bool refreshRequest_ = false;
    wxBitmapButton *home_ = nullptr, *stop_ = nullptr, *play_ = nullptr;
    Slider* position_ = nullptr;
    StaticText* info_ = nullptr;
    CheckBox *loopBox_ = nullptr, *followBox_ = nullptr, *resetBox_ = nullptr;
    Choice* fileChoice_ = nullptr;
    TButton* add_ = nullptr;
    Slider* speedSlider_ = nullptr;
    TextBox* speedBox_ = nullptr;
    std::string shownInfo_;
};

}  // namespace taviro
