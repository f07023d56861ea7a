/*
 * Builds a floating window of meters and channel lights for one module and feeds it on GUI idle
 * ticks. openModuleMonitor counts the ports and creates the window. The constructor lays out the
 * rows, then turns metering on and registers as idle and group listener. From then on onGuiIdle
 * passes the module's records to the rows. Teardown runs either from the Close button or from a
 * group change, and closing_ tells the destructor whether metering and idle listening were already
 * ended.
 */
#include "gui/panels/MonitorGUI.h"

#include "base/Translate.h"
#include "core/Modlet.h"
#include "core/ModletContext.h"
#include "gui/GuiInterfaces.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/panels/MeterRow.h"

#include <wx/scrolwin.h>

#include <atomic>

namespace taviro {

namespace {

constexpr double lightFlashMs = 500.0;

wxString numberedLabel(const char* word, unsigned n) { return wxString::FromUTF8(tr(word)) << " " << n; }

long monitorStyle()
{
    return floatingFrameStyle(wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER |
                              wxCLIP_CHILDREN);
}

}  // namespace

MonitorGUI::MonitorGUI(wxWindow* parent, Modlet* module, unsigned audioIns, unsigned audioOuts, unsigned midiIns,
                       unsigned midiOuts, int* x, int* y)
    : wxFrame(parent, wxID_ANY, wxString::FromUTF8(module->getDisplayName()), wxDefaultPosition, wxDefaultSize,
              monitorStyle(), "frame"),
      module_(module)
{
    // A module drawn as two boxes (a group's input and output) shows its
    // outputs on top, where its input box sits.
    const bool twoBoxes = module->getConnectors().size() == 2;
    panel_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL, "panel");
    applySkinBackground(panel_);
    prepareControlParent(panel_);

    auto* stack = new wxBoxSizer(wxVERTICAL);
    inputsRow_ = new wxBoxSizer(wxHORIZONTAL);
    outputsRow_ = new wxBoxSizer(wxHORIZONTAL);
    buildRows(true, audioIns, midiIns, inputsRow_);
    buildRows(false, audioOuts, midiOuts, outputsRow_);
    stack->Add(twoBoxes ? outputsRow_ : inputsRow_, 0, wxLEFT);
    stack->Add(twoBoxes ? inputsRow_ : outputsRow_, 0, wxLEFT);

    auto* cell = new wxFlexGridSizer(1, 0, 0);
    cell->Add(stack, 1, wxALL, 5);
    auto* grid = new wxFlexGridSizer(1, 0, 0);
    grid->Add(cell, 0, wxEXPAND);
    close_ = new TButton(panel_, closeId, wxString::FromUTF8(tr("Close")));
    grid->Add(close_, 0, wxALIGN_CENTER_HORIZONTAL);

    panel_->EnableScrolling(true, false);
    panel_->SetScrollbars(10, 0, GetSize().x / 10, 0);
    panel_->SetSizer(grid);
    grid->Fit(panel_);
    const wxSize fitted = panel_->GetSize();

    auto* frameSizer = new wxFlexGridSizer(1, 0, 0);
    frameSizer->AddGrowableRow(0);
    frameSizer->AddGrowableCol(0);
    frameSizer->Add(panel_, 0, wxEXPAND);
    // The size the panel takes when fitted to its rows becomes the sizer's minimum. The frame
    // therefore opens large enough to show them, and the minimum client size below keeps it from
    // being shrunk further.
    frameSizer->SetMinSize(fitted);
    SetSizer(frameSizer);
    frameSizer->Fit(this);
    SetMinClientSize(GetClientSize());

    // Only the pair -1, -1 asks for centring. A window centred at y = 30 is moved down to 50, and
    // the final position goes back through x and y for the caller to place the next one.
    if (*x == -1 && *y == -1) {
        Centre(wxBOTH);
        if (GetPosition().y < 50)
            Move(GetPosition().x, 50);
        *x = GetPosition().x;
        *y = GetPosition().y;
    } else {
        Move(*x, *y);
    }

    Bind(wxEVT_MENU, &MonitorGUI::onClose, this, closeId);
    module_->setMetering(true);
    if (ModletContext* c = module_->getContext())
        c->addGuiIdleListener(this);
    // The names are kept beside the pointers because a module or group may be deleted while this
    // window lives. Looking the name up tells whether it still exists without touching the
    // pointer.
    moduleName_ = module_->getUniqueName();
    if (ModletGroup* group = module_->getParentGroup()) {
        parentGroup_ = group;
        parentGroupName_ = group->getUniqueName();
        group->addGroupListener(this);
    }
    // A monitored group is also listened to directly, since its own port changes concern this
    // window as much as its removal from the parent does.
    if (auto* self = dynamic_cast<ModletGroup*>(module_))
        self->addGroupListener(this);
}

// Works from looked-up modules rather than module_ and parentGroup_, which may dangle by now. The
// group registrations are removed here on either way of closing.
MonitorGUI::~MonitorGUI()
{
    Modlet* still = Modlet::findModlet(moduleName_);
    if (!closing_ && still) {
        still->setMetering(false);
        if (ModletContext* c = still->getContext())
            c->removeGuiIdleListener(this);
    }
    if (parentGroup_)
        if (auto* group = dynamic_cast<ModletGroup*>(Modlet::findModlet(parentGroupName_)))
            group->removeGroupListener(this);
    if (auto* group = dynamic_cast<ModletGroup*>(still))
        group->removeGroupListener(this);
}

// Rows are appended in port order, so the index of a row is also the index of its record in the
// tick methods.
void MonitorGUI::buildRows(bool inputs, unsigned audio, unsigned midi, wxSizer* row)
{
    auto& audioRows = inputs ? audioInRows_ : audioOutRows_;
    for (unsigned i = 0; i < audio; ++i) {
        audioRows.push_back(std::make_unique<MeterRow>(panel_, numberedLabel("Chn", i + 1), 3));
        row->Add(audioRows.back()->column(), 1, wxLEFT | wxALIGN_BOTTOM, 8);
    }
    auto& midiRows = inputs ? midiInRows_ : midiOutRows_;
    for (unsigned i = 0; i < midi; ++i) {
        MIDIActivityRow r;
        auto* column = new wxBoxSizer(wxVERTICAL);
        r.label = new StaticText(panel_, wxID_ANY, numberedLabel("MIDI", i + 1));
        column->Add(r.label, 0, wxEXPAND);
        for (LED2*& light : r.lights) {
            light = new LED2(panel_, wxID_ANY, *wxRED, wxSize(12, 12));
            column->Add(light, 0, wxLEFT);
        }
        midiRows.push_back(r);
        row->Add(column, 1, wxLEFT | wxALIGN_BOTTOM, 8);
    }
}

void MonitorGUI::tickAudio(bool inputs, double elapsedMs)
{
    auto& rows = inputs ? audioInRows_ : audioOutRows_;
    const uint32_t records = module_->sampleMeterCount(inputs);
    PortMeter* meters = inputs ? module_->sampleInputMeters() : module_->sampleOutputMeters();
    for (uint32_t i = 0; i < rows.size() && i < records; ++i) {
        const PortMeterReading taken = takePortMeter(meters[i]);
        // Without a new record the row still gets the elapsed time, so that its level can fall. A
        // clip mark in the record is left alone until a tick that shows it.
        if (!taken.updated) {
            rows[i]->update(nullptr, elapsedMs);
            continue;
        }
        if (taken.clipped)
            clearPortMeterClip(meters[i]);
        MeterReading r;
        r.maxLevel = taken.maximum;
        r.clipped = taken.clipped;
        r.hold = taken.heldPeak;
        r.peakSample = std::atomic_ref<float>(meters[i].peakSample).load(std::memory_order_relaxed);
        rows[i]->update(&r, elapsedMs);
    }
}

void MonitorGUI::tickMIDI(bool inputs, double elapsedMs)
{
    auto& rows = inputs ? midiInRows_ : midiOutRows_;
    const uint32_t records = module_->midiActivityCount(inputs);
    MIDIChannelActivity* activity = inputs ? module_->midiInputActivity() : module_->midiOutputActivity();
    // Runs over all rows, even those without a record, because lights already flashing need the
    // time to go out. The array used is read only after takeMIDIChannelsUsed has returned true;
    // until then it is uninitialised.
    for (uint32_t i = 0; i < rows.size(); ++i) {
        bool used[16];
        if (i < records && takeMIDIChannelsUsed(activity[i], used))
            for (int c = 0; c < 16; ++c)
                if (used[c])
                    rows[i].lights[c]->flash(lightFlashMs);
        for (LED2* light : rows[i].lights)
            light->tick(elapsedMs);
    }
}

void MonitorGUI::onGuiIdle(double elapsedMs)
{
    // A module deleted without leaving its group first is never read.
    if (closing_ || Modlet::findModlet(moduleName_) != module_)
        return;
    tickAudio(true, elapsedMs);
    tickMIDI(true, elapsedMs);
    tickAudio(false, elapsedMs);
    tickMIDI(false, elapsedMs);
}

// Handles events from both the parent group and the module itself when that is a group. Metering
// and idle listening end here, while the module can still be reached.
void MonitorGUI::groupChanged(const GroupChange& change)
{
    if (closing_ || change.module != module_)
        return;
    if (change.kind != GroupChange::moduleRemoved && change.kind != GroupChange::portsAboutToChange)
        return;
    module_->setMetering(false);
    if (ModletContext* c = module_->getContext())
        c->removeGuiIdleListener(this);
    // Set before shutDown because Destroy may delete the frame later. Until then ticks and further
    // group changes are ignored, and the destructor won't switch metering off under a monitor
    // opened on the same module meanwhile.
    closing_ = true;
    shutDown();
}

void MonitorGUI::onClose(wxCommandEvent&) { shutDown(); }

void MonitorGUI::shutDown()
{
    Hide();
    Destroy();
}

MonitorGUI* openModuleMonitor(Modlet* module, wxWindow* parent)
{
    static int nextX = -1, nextY = -1;
    if (!module || module->isMetering())
        return nullptr;
    unsigned counts[2][2] = {};  // [direction][0 audio, 1 MIDI]
    for (int direction = 0; direction < 2; ++direction)
        for (const ChannelInfo& port : module->getChannels(direction)) {
            // Ports of other kinds are not counted, so a module that has only those gets no
            // monitor.
            if (port.kind == ChannelKind::sample)
                ++counts[direction][0];
            else if (port.kind == ChannelKind::midi)
                ++counts[direction][1];
        }
    if (counts[0][0] + counts[0][1] + counts[1][0] + counts[1][1] == 0)
        return nullptr;
    int x = nextX, y = nextY;
    // Both audio counts come before both MIDI counts. Two audio inputs, one MIDI input and two
    // audio outputs give counts {2, 1} and {2, 0}, passed as 2, 2, 1, 0.
    auto* window = new MonitorGUI(parent, module, counts[0][0], counts[1][0], counts[0][1], counts[1][1], &x, &y);
    window->Show();
    window->Raise();
    window->SetFocus();
    // x and y now hold the real position, also after centring: a window at 400, 50 puts the next
    // at 425, 75.
    nextX = x + 25;
    nextY = y + 25;
    return window;
}

}  // namespace taviro
