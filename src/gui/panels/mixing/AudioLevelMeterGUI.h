#pragma once
// The level meter's panel: a meter column per input channel (peak meter,
// clip light, held peak in decibels, loudest sample of the last block),
// read from the module's channel records on the window's idle tick. GUI
// thread only.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>

#include <memory>
#include <vector>

namespace taviro {

class AudioLevelMeter;
class GUIContainer;
class MeterRow;
class Modlet;

// The panels of the mixing family: the level meter's and the wave viewers'.
void registerMixingPanels();

class AudioLevelMeterGUI : public wxPanel, public ContainedGUI {
public:
    AudioLevelMeterGUI(AudioLevelMeter* module, wxWindow* parent);
    ~AudioLevelMeterGUI() override;

    void onIdle(double elapsedMs) override;
    wxWindow* asWindow() override { return this; }

    const std::vector<std::unique_ptr<MeterRow>>& rows() const { return rows_; }

private:
    AudioLevelMeter* module_;
    std::vector<std::unique_ptr<MeterRow>> rows_;
};

}  // namespace taviro
