#pragma once
// The ReWire devices window: per device, the audio outputs, MIDI ports and
// auto launch that device modules made from then on take. GUI thread.
#include "app/EditorWindows.h"
#include "gui/tools/ToolFrame.h"

#include <vector>

class wxListCtrl;

namespace taviro {
class CheckBox;
class TButton;
class TextBox;
}  // namespace taviro

namespace taviro::gui {

class ReWireDevicesFrame : public ToolFrame {
public:
    ReWireDevicesFrame(wxWindow* parent, std::vector<EditorModel::ReWireDeviceRow> devices);
    ~ReWireDevicesFrame() override;

    void selectDevice(long row);
    void deselect();
    void apply();

    wxListCtrl* list() const { return list_; }
    TextBox* audioBox() const { return audio_; }
    TextBox* midiBox() const { return midi_; }
    CheckBox* launchBox() const { return launch_; }
    TButton* applyButton() const { return apply_; }

private:
    std::vector<EditorModel::ReWireDeviceRow> devices_;
    wxListCtrl* list_ = nullptr;
    TButton* apply_ = nullptr;
    TextBox *audio_ = nullptr, *midi_ = nullptr;
    CheckBox* launch_ = nullptr;
    long selected_ = -1;
};

}  // namespace taviro::gui
