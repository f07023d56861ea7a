#pragma once
// The looper's panel: every parameter but the shortcut and the loop
// points, "Add files", files dropped on it go to the media pool, and "Edit
// loop points" opens a wave view of the file in which the two markers set
// the loop and the playback position runs over the waveform. GUI thread
// only.
#include "gui/GuiInterfaces.h"
#include "gui/timeline/WaveView.h"
#include "media/MediaFile.h"

#include <wx/panel.h>

#include <set>
#include <string>

namespace taviro {

class AudioFileLooper2;
class Choice;
class GUIContainer;
class Slider;
class TButton;
class TextBox;

void registerAudioFilePanels();

class AudioFileLooper2GUI : public wxPanel,
                            public ContainedGUI,
                            public MediaPoolUser,
                            public ControlListener,
                            public WaveViewParent {
public:
    enum : int { controlCount = 20 };

    AudioFileLooper2GUI(AudioFileLooper2* module, GUIContainer* window);
    ~AudioFileLooper2GUI() override;

    void parametersChanged(const std::set<int>& ids) override;
    void titleChanged(const std::string& title) override;
    Parameter* getParameter(int windowId) override;
    void fileAdded(const std::string& path, const std::string& shortName, int kind) override;
    void fileRemoved(const std::string& path, const std::string& shortName, int kind) override;
    void waveViewRegionChanged(WaveView* view, int firstFrame, int lastFrame) override;
    void waveViewClosed(WaveView* view) override;
    wxWindow* asWindow() override { return this; }

    // The control of window id k0 + index.
    wxWindow* control(int index) const { return controls_[index]; }
    WaveViewFrame* waveFrame() const { return frame_; }
    void openLoopEditor();
    // The wave view reports new loop points (frames).
    void setLoopPoints(int in, int out);

private:
    void onChoice(wxCommandEvent& e);
    void onButton(wxCommandEvent& e);
    void onSlider(wxCommandEvent& e);
    void onText(wxCommandEvent& e);
    int indexOf(int windowId) const { return windowId - firstId_; }
    void showBox(int parameterId);
    void showLoopMarkers();
    void retitle();
    void followFile();

    AudioFileLooper2* module_;
    GUIContainer* window_;
    int firstId_ = 0;
    wxWindow* controls_[controlCount] = {};
    WaveViewFrame* frame_ = nullptr;
};

}  // namespace taviro
