#pragma once
// The mixers' panel: one column per strip (pan, mute, solo, the strip's
// name, a vertical volume slider), a master section with the master slider,
// and a level meter per output, in the master section or, for the
// straight-out mixers, in each strip. Strip names are renamed on their
// labels and refreshed on the module's "MIXERGUI_StripNames_Refresh_"
// commands; the meters take the module's output records on every idle
// tick. GUI thread only.
#include "gui/GuiInterfaces.h"
#include "gui/controls/Controls.h"

#include <wx/panel.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace taviro {

class GUIContainer;
class MeterRow;
class Mixer;
class Slider;

class MixerGUI : public wxPanel, public ContainedGUI, public ChangeableStaticTextListener, public ControlListener {
public:
    MixerGUI(Mixer* module, GUIContainer* window);
    ~MixerGUI() override;

    void parametersChanged(const std::set<int>& ids) override;
    bool handleUICommand(const std::string& command, const std::string& argument) override;
    void onIdle(double elapsedMs) override;
    void textChanged(int windowId, const std::string& text) override;
    Parameter* getParameter(int windowId) override;
    wxWindow* asWindow() override { return this; }

    int strips() const { return strips_; }
    Slider* panSlider(int k) const { return pan_[k]; }
    CheckBox* muteBox(int k) const { return mute_[k]; }
    CheckBox* soloBox(int k) const { return solo_[k]; }
    Slider* volumeSlider(int k) const { return volume_[k]; }
    Slider* masterSlider() const { return master_; }
    ChangeableStaticText* stripLabel(int k) const { return names_[k]; }
    int meterCount() const { return static_cast<int>(meters_.size()); }
    MeterRow* meter(int o) const { return meters_[o].get(); }
    bool scrolls() const { return scrolls_; }
    int spacing() const { return spacing_; }

private:
    void onSlider(wxCommandEvent& e);
    void onCheck(wxCommandEvent& e);
    // Position of a parameter's value on its slider (volumes upside down).
    int positionOf(Parameter* p, bool upsideDown) const;

    Mixer* module_;
    GUIContainer* window_;
    int strips_;
    int spacing_;
    bool scrolls_ = false;
    int panIdBase_ = 0, muteIdBase_ = 0, soloIdBase_ = 0, volumeIdBase_ = 0, masterId_ = 0, nameIdBase_ = 0;
    std::vector<Slider*> pan_, volume_;
    std::vector<CheckBox*> mute_, solo_;
    std::vector<ChangeableStaticText*> names_;
    Slider* master_ = nullptr;
    std::vector<std::unique_ptr<MeterRow>> meters_;
    std::map<int, int> parameterOfControl_;   // window id -> parameter id
    std::map<int, wxWindow*> controlOfParameter_;
};

}  // namespace taviro
