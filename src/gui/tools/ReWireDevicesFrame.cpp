/*
 * Lists the ReWire devices and edits three stored settings of the selected one. Selecting a row
 * loads its settings into the boxes and enables them, deselecting disables them again, and nothing
 * is stored until Apply. selected_ carries the row between these steps, with -1 for none, and the
 * row's item data leads to its entry in devices_. Loading and applying share the same keys and the
 * same range rules.
 */
#include "gui/tools/ReWireDevicesFrame.h"

#include "base/Translate.h"
#include "gui/GuiInterfaces.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "settings/ConfigStore.h"

#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace taviro::gui {
namespace {

wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

// A whole decimal number (the entire text), within a long.
bool wholeNumber(const std::string& text, long& out)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so an old ERANGE
    // would make a good number fail.
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    // Empty text ends where it began and 12x leaves the x over; both fail and leave out unchanged.
    if (end == begin || errno == ERANGE || *end != '\0')
        return false;
    out = v;
    return true;
}

// For a device named Synth the audio key is ReWireDevices.Synth.AudioChannels.
std::string key(const std::string& device, const char* what) { return "ReWireDevices." + device + "." + what; }

// Out of range means all channels: with 16 channels, 0 and 17 both give 16, while 5 stays 5.
long audioOutputs(long v, uint32_t channels) { return v < 1 || v > static_cast<long>(channels) ? channels : v; }
// Out of range means no ports: -1 and 257 give 0, while 256 stays.
long midiPorts(long v) { return v < 0 || v > 256 ? 0 : v; }

}  // namespace

ReWireDevicesFrame::ReWireDevicesFrame(wxWindow* parent, std::vector<EditorModel::ReWireDeviceRow> devices)
    : ToolFrame(parent, trw("ReWire Devices"), "ReWireDevicesConfigGUI", wxSize(300, 400)), devices_(std::move(devices))
{
    SetWindowStyleFlag(GetWindowStyleFlag() & ~wxRESIZE_BORDER);
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    applySkinBackground(panel);
    prepareControlParent(panel);
    const wxColour ink = inkOn(panel->GetBackgroundColour());
    auto* column = new wxFlexGridSizer(1);
    auto* devicesBox = new wxStaticBoxSizer(wxVERTICAL, panel, trw("Devices"));
    devicesBox->GetStaticBox()->SetForegroundColour(ink);
    list_ = new wxListCtrl(devicesBox->GetStaticBox(), 10001, wxDefaultPosition, wxSize(260, 150),
                           wxLC_REPORT | wxLC_SINGLE_SEL, wxDefaultValidator, "listCtrl");
    list_->AppendColumn(trw("Name"), wxLIST_FORMAT_LEFT, 240);
    devicesBox->Add(list_, 1, wxEXPAND | wxALL, 2);
    column->Add(devicesBox, 1, wxEXPAND | wxALL, 4);
    auto* properties = new wxStaticBoxSizer(wxVERTICAL, panel, trw("Properties"));
    properties->GetStaticBox()->SetForegroundColour(ink);
    wxWindow* box = properties->GetStaticBox();
    auto* grid = new wxFlexGridSizer(2, 4, 4);
    audio_ = new TextBox(box, wxID_ANY, "0");
    midi_ = new TextBox(box, wxID_ANY, "0");
    launch_ = new CheckBox(box, wxID_ANY, wxEmptyString);
    grid->Add(new StaticText(box, wxID_ANY, trw("Audio Outputs")), 0, wxALIGN_CENTRE_VERTICAL);
    grid->Add(audio_);
    grid->Add(new StaticText(box, wxID_ANY, trw("MIDI Inputs")), 0, wxALIGN_CENTRE_VERTICAL);
    grid->Add(midi_);
    grid->Add(new StaticText(box, wxID_ANY, trw("Auto Launch/Close Program")), 0, wxALIGN_CENTRE_VERTICAL);
    grid->Add(launch_);
    properties->Add(grid, 0, wxALL, 2);
    apply_ = new TButton(box, 10002, trw("Apply"));
    properties->Add(apply_, 0, wxALIGN_RIGHT | wxALL, 2);
    column->Add(properties, 0, wxEXPAND | wxALL, 4);
    panel->SetSizer(column);
    auto* frame = new wxBoxSizer(wxVERTICAL);
    frame->Add(panel, 1, wxEXPAND);
    SetSizerAndFit(frame);
    for (wxWindow* w : std::initializer_list<wxWindow*>{audio_, midi_, launch_})
        w->Enable(false);
    restoreGeometry();
    // The item data holds the index into devices_, which selectDevice and apply read back to find
    // the device.
    for (size_t i = 0; i < devices_.size(); ++i)
        list_->SetItemData(list_->InsertItem(static_cast<long>(i), wxString::FromUTF8(devices_[i].name)),
                           static_cast<long>(i));
    list_->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) { selectDevice(e.GetIndex()); });
    list_->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { deselect(); });
    apply_->Bind(wxEVT_MENU, [this](wxCommandEvent&) { apply(); });
}

void ReWireDevicesFrame::selectDevice(long row)
{
    if (row < 0 || row >= static_cast<long>(devices_.size()))
        return;
    selected_ = row;
    for (wxWindow* w : std::initializer_list<wxWindow*>{audio_, midi_, launch_, apply_})
        w->Enable(true);
    const EditorModel::ReWireDeviceRow& d = devices_[static_cast<size_t>(list_->GetItemData(row))];
    // Starting values for settings with nothing stored: all channels of the device, 2 MIDI ports,
    // auto launch on.
    int audio = static_cast<int>(d.channelCount), midi = 2, launch = 1;
    readConfigInt(key(d.name, "AudioChannels"), audio);
    readConfigInt(key(d.name, "MIDIChannels"), midi);
    readConfigInt(key(d.name, "AutoLaunch"), launch);
    // Stored values pass the same limits as typed ones, so a count saved above the device's
    // present channel count shows as that channel count.
    audio_->SetValue(std::to_string(audioOutputs(audio, d.channelCount)));
    midi_->SetValue(std::to_string(midiPorts(midi)));
    launch_->SetValue(launch != 0);
}

void ReWireDevicesFrame::deselect()
{
    for (wxWindow* w : std::initializer_list<wxWindow*>{audio_, midi_, launch_, apply_})
        w->Enable(false);
    audio_->SetValue("0");
    midi_->SetValue("0");
    // With -1 here apply returns at once, so the zeros just put in the boxes are not stored.
    selected_ = -1;
}

void ReWireDevicesFrame::apply()
{
    if (selected_ < 0)
        return;
    const EditorModel::ReWireDeviceRow& d = devices_[static_cast<size_t>(list_->GetItemData(selected_))];
    long audio = 0, midi = 0;
    // Text that is no whole number falls back to the stored setting, so a slip in one box does not
    // lose the old value.
    if (!wholeNumber(audio_->GetValue().utf8_string(), audio)) {
        int stored = static_cast<int>(d.channelCount);
        readConfigInt(key(d.name, "AudioChannels"), stored);
        audio = stored;
    }
    if (!wholeNumber(midi_->GetValue().utf8_string(), midi)) {
        int stored = 2;
        readConfigInt(key(d.name, "MIDIChannels"), stored);
        midi = stored;
    }
    // A typed 0 or -3 ends as the full channel count, and so does 12 on a device with 8 channels.
    audio = audioOutputs(audio <= 0 ? 0 : audio, d.channelCount);
    midi = midiPorts(midi);
    writeConfigInt(key(d.name, "AudioChannels"), static_cast<int>(audio));
    writeConfigInt(key(d.name, "MIDIChannels"), static_cast<int>(midi));
    // The boxes show what was stored, which can differ from what was typed.
    audio_->SetValue(std::to_string(audio));
    midi_->SetValue(std::to_string(midi));
    writeConfigInt(key(d.name, "AutoLaunch"), launch_->GetValue() ? 1 : 0);
}

// The handlers bound in the constructor use the member pointers, so the children go while this
// class's part still exists. The ToolFrame destructor, which saves the geometry, runs after this
// one.
ReWireDevicesFrame::~ReWireDevicesFrame()
{
    // The controls' last events must find this window whole.
    DestroyChildren();
}

}  // namespace taviro::gui
