#pragma once
// The host device's panel: the latency and tail time it reports to the
// host and whether they are in samples or milliseconds, edited through the
// device's parameters only. GUI thread only.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>

class wxCommandEvent;

namespace taviro {

class CheckBox;
class GUIContainer;
class TextBox;

// The panels of the host devices.
void registerDevicePanels();

class PluginDeviceGUI : public wxPanel, public ContainedGUI {
public:
    enum : int { latencyParameter = 64000, tailParameter = 64001, unitParameter = 64002 };

    PluginDeviceGUI(Modlet* device, GUIContainer* window);

    void parametersChanged(const std::set<int>& ids) override;
    wxWindow* asWindow() override { return this; }

    TextBox* latencyBox() const { return latencyBox_; }
    TextBox* tailBox() const { return tailBox_; }
    CheckBox* unitBox() const { return unitBox_; }

private:
    void onControl(wxCommandEvent& e);
    void commitText(TextBox* box, int parameterId);

    Modlet* device_;
    int latencyId_ = 0, tailId_ = 0, unitId_ = 0;
    TextBox* latencyBox_ = nullptr;
    TextBox* tailBox_ = nullptr;
    CheckBox* unitBox_ = nullptr;
};

}  // namespace taviro
