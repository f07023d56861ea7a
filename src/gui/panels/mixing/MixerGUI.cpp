/*
 * Lays out one column of controls per strip, with an optional master section and output meters,
 * and links the controls to module parameters. The constructor reserves one block of window ids,
 * and the handlers depend on its layout to tell pan sliders from volume sliders and to turn a
 * label's id into a strip index. User edits go from window id to parameter, while
 * parametersChanged goes from parameter id to control. Names and meter levels do not travel as
 * parameters: names are fetched on UI commands and meters are read in onIdle.
 */
#include "gui/panels/mixing/MixerGUI.h"

#include "gui/ParameterValues.h"
#include "base/Translate.h"
#include "core/ModletTypes.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/PeakMeter.h"
#include "gui/panels/MeterRow.h"
#include "modules/mixing/Mixer.h"

#include <wx/scrolwin.h>
#include <wx/sizer.h>

#include <cstdlib>

namespace taviro {

namespace {

wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

}  // namespace

int MixerGUI::positionOf(Parameter* p, bool upsideDown) const
{
    if (!p)
        return 0;
    // On a vertical wx slider position 0 is at the top, so volumes are turned round to put the
    // loudest there: 0.75 becomes 0.25 * 255 = 63.75, cut to 63.
    const double n = p->valueToNormalized();
    return static_cast<int>((upsideDown ? 1.0 - n : n) * 255.0);
}

MixerGUI::MixerGUI(Mixer* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module),
      window_(window),
      strips_(static_cast<int>(module->getStripCount())),
      spacing_(module->getStripCount() <= 16 ? 5 : 2)
{
    applySkinBackground(this);
    const int n = strips_;
    const int c = window->lastControlId();
    // One id per strip for each of the five control kinds and one for the master. They are
    // reserved even for controls this mixer does not show, and must follow lastControlId without
    // gaps. With c = 100 and four strips: pan 101 to 104, mute 105 to 108, solo 109 to 112, volume
    // 113 to 116, master 117 and names 118 to 121.
    for (int i = 0; i < 5 * n + 1; ++i)
        window->nextControlId();
    panIdBase_ = c + 1;
    muteIdBase_ = c + n + 1;
    soloIdBase_ = c + 2 * n + 1;
    volumeIdBase_ = c + 3 * n + 1;
    masterId_ = c + 4 * n + 1;
    nameIdBase_ = c + 4 * n + 2;

    const bool perStrip = module_->hasOutputPerStrip();
    const int b = spacing_;
    scrolls_ = n >= 9;
    wxWindow* area = this;
    wxScrolledWindow* scrolled = nullptr;
    if (scrolls_) {
        scrolled = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL, "scroll");
        applySkinBackground(scrolled);
        scrolled->EnableScrolling(true, false);
        scrolled->SetScrollRate(10, 0);
        area = scrolled;
    }
    // The meters are made before the strips because the strip loop places them. The index in
    // meters_ is the output number, which onIdle relies on.
    const uint32_t outputs = module_->portCounts().sampleOut;
    for (uint32_t o = 0; o < outputs && o < Mixer::maxMeteredOutputs; ++o) {
        // In a strip for the straight-out mixers, else in the master section.
        meters_.push_back(std::make_unique<MeterRow>(perStrip ? area : static_cast<wxWindow*>(this), wxString(), 3));
        meters_.back()->label()->Hide();
        meters_.back()->valueText()->Hide();
    }

    auto* columns = new wxFlexGridSizer(1, n + (module_->showsMaster() && !scrolls_ ? 1 : 0), 0, 0);
    const long centred = wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL;
    // Fills both directions at once, so that an edit finds its parameter and a parameter change
    // finds its control.
    auto remember = [this](wxWindow* control, int parameterId) {
        parameterOfControl_[control->GetId()] = parameterId;
        controlOfParameter_[parameterId] = control;
    };
    for (int k = 0; k < n; ++k) {
        auto* column = perStrip ? new wxFlexGridSizer(3, 2, b, b) : new wxFlexGridSizer(1, b, b);
        Parameter* pan = module_->getParameter(Mixer::panId(k));
        Parameter* volume = module_->getParameter(Mixer::volumeId(k));
        int row = 0, volumeRow = 0;
        if (module_->showsPan()) {
            column->Add(new StaticText(area, wxID_ANY, trw("Pan")), 0, centred);
            // Wider than 30 pixels: a GTK scale draws nothing narrower.
            auto* s = new Slider(area, panIdBase_ + k, positionOf(pan, false), 255, false, wxSize(56, -1));
            s->listener = this;
            s->Bind(wxEVT_SLIDER, &MixerGUI::onSlider, this);
            column->Add(s, 1, wxEXPAND);
            pan_.push_back(s);
            remember(s, Mixer::panId(k));
            row += 2;
        } else {
            // An empty entry keeps the index equal to the strip number, so panSlider(k) is null
            // where no pan is shown.
            pan_.push_back(nullptr);
        }
        auto* mute = new CheckBox(area, muteIdBase_ + k, trw("Mute"));
        mute->SetValue(boolOf(module_->getParameter(Mixer::muteId(k))));
        mute->listener = this;
        mute->Bind(wxEVT_CHECKBOX, &MixerGUI::onCheck, this);
        column->Add(mute, 0, centred);
        mute_.push_back(mute);
        remember(mute, Mixer::muteId(k));
        ++row;
        if (module_->showsSolo()) {
            auto* solo = new CheckBox(area, soloIdBase_ + k, trw("Solo"));
            solo->SetValue(boolOf(module_->getParameter(Mixer::soloId(k))));
            solo->listener = this;
            solo->Bind(wxEVT_CHECKBOX, &MixerGUI::onCheck, this);
            column->Add(solo, 0, centred);
            solo_.push_back(solo);
            remember(solo, Mixer::soloId(k));
            ++row;
        } else {
            solo_.push_back(nullptr);
        }
        std::string name;
        module_->getStripName(k, name);
        auto* label = new ChangeableStaticText(area, nameIdBase_ + k, wxString::FromUTF8(name), this);
        column->Add(label, 0, centred);
        names_.push_back(label);
        // Only this direction is entered for the label: asking for its parameter gives the volume,
        // while a volume change still reaches the slider.
        parameterOfControl_[label->GetId()] = Mixer::volumeId(k);
        ++row;
        auto* v = new Slider(area, volumeIdBase_ + k, positionOf(volume, true), 255, true, wxSize(-1, 120));
        v->listener = this;
        v->Bind(wxEVT_SLIDER, &MixerGUI::onSlider, this);
        volumeRow = row;
        column->Add(v, 1, wxEXPAND);
        volume_.push_back(v);
        remember(v, Mixer::volumeId(k));
        if (perStrip && static_cast<size_t>(k) < meters_.size())
            column->Add(meters_[static_cast<size_t>(k)]->column(), 0, wxEXPAND);
        // In one column the count of items added is also the row: pan text, pan slider, mute, solo
        // and label take rows 0 to 4, so the volume slider in row 5 gets the spare height.
        if (!perStrip && module_->showsPan() && module_->showsSolo())
            column->AddGrowableRow(static_cast<size_t>(volumeRow), 1);
        columns->Add(column, 1, wxEXPAND | wxALL, b);
    }
    wxBoxSizer* section = nullptr;
    if (module_->showsMaster()) {
        // Beside the strips, outside the scrolling area, so it stays in view.
        section = new wxBoxSizer(wxVERTICAL);
        section->Add(new StaticText(this, wxID_ANY, trw("Master Section")), 0);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        master_ = new Slider(this, masterId_, positionOf(module_->getParameter(module_->masterId()), true), 255, true,
                             wxSize(-1, 120));
        master_->listener = this;
        master_->Bind(wxEVT_SLIDER, &MixerGUI::onSlider, this);
        remember(master_, module_->masterId());
        row->Add(master_, 1, wxEXPAND);
        // The gap before each meter shrinks from 20 to 15, 10, 5 and then 0 pixels.
        if (!perStrip)
            for (size_t o = 0; o < meters_.size(); ++o)
                row->Add(meters_[o]->column(), 0, wxEXPAND | wxLEFT, std::max(0, 20 - 5 * static_cast<int>(o)));
        section->Add(row, 1, wxEXPAND);
    }
    if (!scrolls_) {
        if (section)
            columns->Add(section, 1, wxEXPAND | wxALL, b);
        SetSizer(columns);
        columns->SetSizeHints(this);
        return;
    }
    scrolled->SetSizer(columns);
    // The virtual size follows the columns, but the window's own minimum width stops at 700
    // pixels, so a content width of 1200 scrolls instead of forcing the panel wider.
    columns->FitInside(scrolled);
    const wxSize content = columns->GetMinSize();
    scrolled->SetMinSize(wxSize(std::min(content.x, 700), content.y + 25));
    auto* outer = new wxBoxSizer(wxHORIZONTAL);
    outer->Add(scrolled, 1, wxEXPAND);
    if (section)
        outer->Add(section, 0, wxEXPAND | wxALL, b);
    SetSizer(outer);
    outer->SetSizeHints(this);
}

// Defined here, where MeterRow is a complete type, since the unique_ptr elements need that to
// delete it.
MixerGUI::~MixerGUI() = default;

Parameter* MixerGUI::getParameter(int windowId)
{
    auto it = parameterOfControl_.find(windowId);
    return it == parameterOfControl_.end() ? nullptr : module_->getParameter(it->second);
}

void MixerGUI::onSlider(wxCommandEvent& e)
{
    const int id = e.GetId();
    auto it = parameterOfControl_.find(id);
    auto* slider = dynamic_cast<Slider*>(FindWindow(id));
    if (it == parameterOfControl_.end() || !slider)
        return;
    // The pan ids lie directly below the mute ids. The other sliders are volumes and the master,
    // whose position is inverted: 63 / 255 = 0.247 gives 0.753.
    const bool pan = id >= panIdBase_ && id < muteIdBase_;
    const double x = slider->GetValue() * 0.00392156862745098;
    applyControlValue(module_, module_->getParameter(it->second), window_, pan ? x : 1.0 - x);
}

void MixerGUI::onCheck(wxCommandEvent& e)
{
    auto it = parameterOfControl_.find(e.GetId());
    auto* box = dynamic_cast<CheckBox*>(FindWindow(e.GetId()));
    Parameter* p = it == parameterOfControl_.end() ? nullptr : module_->getParameter(it->second);
    if (!p || !box)
        return;
    p->setValue(box->GetValue());
    reportParameterEdit(module_, p);
}

void MixerGUI::parametersChanged(const std::set<int>& ids)
{
    // Only sliders set the status text, so a change of mute or solo alone leaves it as it was.
    Parameter* lastSlider = nullptr;
    for (int id : ids) {
        auto it = controlOfParameter_.find(id);
        if (it == controlOfParameter_.end())
            continue;
        Parameter* p = module_->getParameter(id);
        if (auto* s = dynamic_cast<Slider*>(it->second)) {
            const bool pan = s->GetId() >= panIdBase_ && s->GetId() < muteIdBase_;
            s->showValue(positionOf(p, !pan));
            lastSlider = p;
        } else if (auto* box = dynamic_cast<CheckBox*>(it->second)) {
            box->SetValue(boolOf(p));
        }
    }
    if (lastSlider && window_->GetStatusBar()) {
        std::string text;
        module_->getDisplayText(lastSlider, text);
        window_->SetStatusText(wxString::FromUTF8(lastSlider->getName() + ": " + text), 0);
    }
}

bool MixerGUI::handleUICommand(const std::string& command, const std::string&)
{
    static const std::string prefix = "MIXERGUI_", all = "StripNames_Refresh_All", one = "StripNames_Refresh_";
    if (command.size() <= prefix.size() || command.rfind(prefix, 0) != 0)
        return false;
    const std::string rest = command.substr(prefix.size());
    auto refresh = [this](int k) {
        std::string name;
        module_->getStripName(k, name);
        names_[static_cast<size_t>(k)]->setText(wxString::FromUTF8(name));
    };
    // This must be tested before the single form, whose prefix it also starts with: "All" would
    // there be read as a number and refused.
    if (rest.rfind(all, 0) == 0) {
        for (int k = 0; k < strips_; ++k)
            refresh(k);
        return true;
    }
    if (rest.rfind(one, 0) == 0) {
        const std::string number = rest.substr(one.size());
        char* end = nullptr;
        const long k = std::strtol(number.c_str(), &end, 10);
        // The whole rest must be a number below the strip count, so "3" refreshes the fourth
        // strip, while "", "3x" and "-1" are refused. A number too large for long comes back as
        // LONG_MAX and fails the range check as well.
        if (number.empty() || *end || k < 0 || k >= strips_)
            return false;
        refresh(static_cast<int>(k));
        return true;
    }
    return false;
}

void MixerGUI::textChanged(int windowId, const std::string& text)
{
    // The name ids run in strip order, so the difference is the strip index.
    module_->setStripName(windowId - nameIdBase_, text);
}

void MixerGUI::onIdle(double elapsedMs)
{
    for (size_t o = 0; o < meters_.size(); ++o) {
        PortMeter* record = module_->outputMeter(static_cast<uint32_t>(o));
        const PortMeterReading r = record ? takePortMeter(*record) : PortMeterReading{};
        // Without a new reading the meter is still told how much time has passed.
        if (!r.updated) {
            meters_[o]->update(nullptr, elapsedMs);
            continue;
        }
        MeterReading reading;
        reading.maxLevel = r.maximum;
        reading.hold = r.heldPeak;
        reading.clipped = r.clipped;
        meters_[o]->update(&reading, elapsedMs);
    }
}

}  // namespace taviro
