#pragma once
// The panel of the modules that show their own waveform (the wave viewer,
// the basic audio buffer 2): a wave view with zoom buttons on the window's
// tool bar, a row for the module's "Size in ms" and, for the buffer, rows
// for its interpolation, file, save command and two switches. A region
// dragged in the buffer's view becomes its In Point and Out Point. GUI
// thread only; the module is reached through its parameters.
#include "gui/GuiInterfaces.h"
#include "gui/timeline/WaveView.h"

#include <wx/panel.h>

#include <set>

namespace taviro {

class AudioContextProvider;
class AudioDataProvider;
class CheckBox;
class Choice;
class FileSelectorPanel;
class GUIContainer;
class Modlet;
class TButton;
class TextBox;

class WaveViewContained : public wxPanel, public ContainedGUI, public WaveViewParent {
public:
    // module: its parameter 0 is edited; buffer: also its parameters 1 to
    // 7 (In Point 2, Out Point 3). Either may be null, as may the providers.
    WaveViewContained(GUIContainer* window, AudioDataProvider* data, Modlet* module, Modlet* buffer,
                      AudioContextProvider* context);
    ~WaveViewContained() override;

    void parametersChanged(const std::set<int>& ids) override;
    wxWindow* asWindow() override { return this; }

    void waveViewRegionChanged(WaveView* view, int firstFrame, int lastFrame) override;
    void waveViewClosed(WaveView*) override {}

    WaveView* view() const { return view_; }
    TextBox* valueBox() const { return valueBox_; }
    Choice* choice() const { return choice_; }
    FileSelectorPanel* fileSelector() const { return fileSelector_; }
    TButton* commandButton() const { return commandButton_; }
    CheckBox* checkBox(int k) const { return k == 0 ? check1_ : check2_; }
    int zoomInId() const { return zoomInId_; }
    int zoomOutId() const { return zoomOutId_; }

private:
    void onZoom(wxCommandEvent& e);
    void onValue(wxCommandEvent& e);
    void onChoice(wxCommandEvent& e);
    void onCommand(wxCommandEvent& e);
    void onCheck(wxCommandEvent& e);
    void commit(Parameter* p);
    void showRegion();

    GUIContainer* window_;
    Modlet* module_;
    Modlet* buffer_;
    int zoomInId_ = 0, zoomOutId_ = 0, valueId_ = 0, choiceId_ = 0, fileId_ = 0, commandId_ = 0, checkId1_ = 0,
        checkId2_ = 0;
    WaveView* view_ = nullptr;
    TextBox* valueBox_ = nullptr;
    Choice* choice_ = nullptr;
    FileSelectorPanel* fileSelector_ = nullptr;
    TButton* commandButton_ = nullptr;
    CheckBox* check1_ = nullptr;
    CheckBox* check2_ = nullptr;
};

}  // namespace taviro
