#pragma once
// The module monitor: a small floating window with a meter row for every
// audio port and sixteen channel lights for every MIDI port of one module.
// It switches the module's monitoring on while it exists and reads the
// records the module's pull step publishes on each GUI idle tick. It closes
// itself when the module leaves its group or a monitored group remakes its
// ports. GUI thread only.
#include "core/Clock.h"
#include "core/ModletGroup.h"

#include <wx/frame.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

class wxScrolledWindow;

namespace taviro {

class LED2;
class MeterRow;
class Modlet;
class StaticText;
class TButton;

struct MIDIActivityRow {
    std::array<LED2*, 16> lights{};
    StaticText* label = nullptr;
};

class MonitorGUI : public wxFrame, public GuiIdleListener, public ModletGroupListener {
public:
    static constexpr int closeId = 5101;

    // x and y: the wanted position; both -1 centres the window (never with
    // its top above 50) and hands the position back.
    MonitorGUI(wxWindow* parent, Modlet* module, unsigned audioIns, unsigned audioOuts, unsigned midiIns,
               unsigned midiOuts, int* x, int* y);
    ~MonitorGUI() override;

    void onGuiIdle(double elapsedMs) override;
    void groupChanged(const GroupChange& change) override;

    Modlet* module() const { return module_; }
    bool closing() const { return closing_; }
    const std::vector<std::unique_ptr<MeterRow>>& audioRows(bool inputs) const
    {
        return inputs ? audioInRows_ : audioOutRows_;
    }
    const std::vector<MIDIActivityRow>& midiRows(bool inputs) const { return inputs ? midiInRows_ : midiOutRows_; }
    wxSizer* inputsRow() const { return inputsRow_; }
    wxSizer* outputsRow() const { return outputsRow_; }
    TButton* closeButton() const { return close_; }

private:
    void buildRows(bool inputs, unsigned audio, unsigned midi, wxSizer* row);
    void tickAudio(bool inputs, double elapsedMs);
    void tickMIDI(bool inputs, double elapsedMs);
    void onClose(wxCommandEvent& e);
    void shutDown();

    Modlet* module_;
    ModletGroup* parentGroup_ = nullptr;
    std::string parentGroupName_;
    std::string moduleName_;
    bool closing_ = false;
    std::vector<std::unique_ptr<MeterRow>> audioInRows_, audioOutRows_;
    std::vector<MIDIActivityRow> midiInRows_, midiOutRows_;
    wxScrolledWindow* panel_ = nullptr;
    wxSizer* inputsRow_ = nullptr;
    wxSizer* outputsRow_ = nullptr;
    TButton* close_ = nullptr;
};

// Counts the module's audio and MIDI ports and opens its monitor at the
// next free place (each window 25 pixels right of and below the one
// before). Null for a module already monitored or with neither audio nor
// MIDI ports.
MonitorGUI* openModuleMonitor(Modlet* module, wxWindow* parent);

}  // namespace taviro
