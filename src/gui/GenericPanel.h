#pragma once
// The panel every module without one of its own shows: one label and one
// control (a slider row has a value box too) for each parameter whose GUI
// kind asks for a control, in a scrolled grid of "Num Columns" columns.
// Controls report to the panel, which sets the parameter through the
// module; the module window hands the panel the ids of changed parameters,
// and the panel rereads them. GUI thread only.
#include "gui/GuiInterfaces.h"
#include "gui/timeline/WaveView.h"
#include "media/MediaFile.h"

#include <wx/dnd.h>
#include <wx/panel.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class wxScrolledWindow;
class wxTextCtrl;
class wxFlexGridSizer;

namespace taviro {

class LED2;
class Slider;
class TextBox;

// Grid cells a row of the kind takes (0: not shown).
int cellsPerParameter(int guiKind);

class GUIGeneric : public wxPanel, public ContainedGUI, public MediaPoolUser, public ControlListener,
                   public WaveViewParent {
public:
    GUIGeneric(Modlet* module, PanelWindow* window);
    ~GUIGeneric() override;

    void parametersChanged(const std::set<int>& ids) override;
    void onIdle(double elapsedMs) override;
    bool handleUICommand(const std::string& command, const std::string& argument) override;
    wxWindow* asWindow() override { return this; }
    Parameter* getParameter(int windowId) override;

    // MediaPoolUser: the choices of that kind's media-pool parameters gain
    // or lose the file's short name; the parameters stay as they are.
    void fileAdded(const std::string& path, const std::string& shortName, int kind) override;
    void fileRemoved(const std::string& path, const std::string& shortName, int kind) override;
    // Files dropped on the panel: each distinct path is loaded into the
    // media pool, and every media-pool choice of a kind is set to the first
    // file of that kind (in path order) that this drop loaded.
    void dropFiles(const std::vector<std::string>& paths);
    // Parameter ids of the choices listing the pool's files of a kind.
    const std::vector<int>& mediaPoolIds(int kind) const;

    struct Bound {
        int windowId = 0;
        int kind = 0;
        wxWindow* control = nullptr;
    };
    // By parameter id: the main control of each shown parameter.
    const std::map<int, Bound>& controlsByParameter() const { return byParameter_; }
    // By window id: (parameter id, kind) of each bound control.
    const std::map<int, std::pair<int, int>>& controlsById() const { return byId_; }
    TextBox* sliderTextBox(int sliderId) const;
    int cellsPerRow() const { return cellsPerRow_; }

    // WaveViewParent: the panel shows no region.
    void waveViewRegionChanged(WaveView*, int, int) override {}
    void waveViewClosed(WaveView* view) override;
    // The wave view windows opened by command buttons, by (parameter id,
    // command type); each lives until its view is destroyed.
    const std::map<std::pair<int, std::string>, WaveViewFrame*>& waveViews() const { return waveViews_; }
    int columns() const { return columns_; }

private:
    void addRow(Parameter* p, int id);
    void onControlEvent(wxCommandEvent& e);
    void commitTextBox(wxCommandEvent& e, Parameter* p, int kind);
    void commitSliderBox(wxCommandEvent& e, TextBox* box);
    std::string valueText(Parameter* p) const;
    std::string sliderBoxText(Parameter* p) const;
    void writeStatus(Parameter* p);
    // Keeps a value box wide enough for a long number.
    void holdNumber(wxTextCtrl* box);
    void pad();
    void openWaveView(Parameter* p, int id);
    wxFrame* statusFrame() const;

    Modlet* module_;
    PanelWindow* window_;
    wxScrolledWindow* scrollArea_ = nullptr;
    wxFlexGridSizer* grid_ = nullptr;
    int cellsPerRow_ = 0;
    int columns_ = 1;
    std::map<int, std::pair<int, int>> byId_;
    std::map<int, Bound> byParameter_;
    std::map<int, TextBox*> sliderTextBoxes_;
    std::map<int, Slider*> textBoxSliders_;
    std::vector<LED2*> leds_;
    std::map<std::pair<int, std::string>, WaveViewFrame*> waveViews_;
    std::vector<int> mediaPoolIds_[3];
    bool hasDropTarget_ = false;
    bool closing_ = false;
};

}  // namespace taviro
