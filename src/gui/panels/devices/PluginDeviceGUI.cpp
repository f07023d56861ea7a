/*
 * Shows three parameters of a device as two text boxes and a check box, and writes the user's
 * edits back to them. The constructor fills the controls from the parameters, then binds them to
 * onControl, which tells them apart by the ids drawn from the window. Edits go out through
 * setParameter and reportParameterEdit; changes made elsewhere come in through parametersChanged.
 * Parameters are looked up anew at each use, and a missing one is tolerated.
 */
#include "gui/panels/devices/PluginDeviceGUI.h"

#include "base/TextUtils.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"

#include <wx/sizer.h>

namespace taviro {
namespace {

// The strings are taken as UTF-8 and not in the encoding of the current locale.
wxString wx(const std::string& s) { return wxString::FromUTF8(s); }

// A missing parameter gives an empty text.
wxString valueText(Parameter* p)
{
    std::string text;
    if (p)
        p->getValue(text);
    return wx(text);
}

}  // namespace

void registerDevicePanels()
{
    // The device with latency and tail inputs has no window.
    registerModulePanel("SlaveDuplex_0",
                        [](Modlet* m, GUIContainer* w) -> ContainedGUI* { return new PluginDeviceGUI(m, w); });
}

PluginDeviceGUI::PluginDeviceGUI(Modlet* device, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      device_(device)
{
    // The ids must be set before the controls are created with them and bound on them; onControl
    // compares against these members.
    latencyId_ = window->nextControlId();
    tailId_ = window->nextControlId();
    unitId_ = window->nextControlId();
    applySkinBackground(this);

    auto* box = new wxBoxSizer(wxHORIZONTAL);
    auto* grid = new wxFlexGridSizer(2, 5, 5);
    grid->SetFlexibleDirection(wxBOTH);
    // A missing parameter still adds an empty label, so each control stays in the second column of
    // the grid.
    auto label = [&](int id) {
        Parameter* p = device->getParameter(id);
        grid->Add(new StaticText(this, wxID_ANY, wx(p ? p->getName() : std::string())), 1,
                  wxALIGN_RIGHT | wxTOP | wxLEFT, 5);
    };
    auto text = [&](int id) { return valueText(device->getParameter(id)); };
    label(latencyParameter);
    latencyBox_ = new TextBox(this, latencyId_, text(latencyParameter), wxTE_PROCESS_ENTER);
    grid->Add(latencyBox_, 1, wxEXPAND | wxTOP | wxRIGHT, 5);
    label(tailParameter);
    tailBox_ = new TextBox(this, tailId_, text(tailParameter), wxTE_PROCESS_ENTER);
    grid->Add(tailBox_, 1, wxEXPAND | wxTOP | wxRIGHT, 5);
    label(unitParameter);
    unitBox_ = new CheckBox(this, unitId_, wxEmptyString);
    bool inSamples = false;
    if (Parameter* p = device->getParameter(unitParameter))
        p->getValue(inSamples);
    unitBox_->SetValue(inSamples);
    grid->Add(unitBox_, 1, wxEXPAND | wxTOP | wxRIGHT, 5);
    box->Add(grid, 1, wxEXPAND | wxLEFT, 5);

    // Leaving a box commits it just as Enter does.
    for (TextBox* b : {latencyBox_, tailBox_}) {
        b->Bind(wxEVT_TEXT_ENTER, &PluginDeviceGUI::onControl, this, b->GetId());
        b->Bind(EVT_TEXTBOX_FOCUS_LOST, &PluginDeviceGUI::onControl, this, b->GetId());
    }
    unitBox_->Bind(wxEVT_CHECKBOX, &PluginDeviceGUI::onControl, this, unitId_);

    SetSizer(box);
    box->SetSizeHints(this);
}

// Text that parses is stored as a float and left in the box as typed, so "12.50" is not
// reformatted here.
void PluginDeviceGUI::commitText(TextBox* box, int parameterId)
{
    Parameter* p = device_->getParameter(parameterId);
    if (!p)
        return;
    double v = 0.0;
    if (TStringToDouble(box->GetValue().utf8_string(), v)) {
        device_->setParameter(p, static_cast<float>(v));
        reportParameterEdit(device_, p);
        return;
    }
    // Not a number: the value in force comes back and nothing changes.
    double current = 0.0;
    p->getValue(current);
    box->ChangeValue(wx(doubleToString(current, false)));
}

void PluginDeviceGUI::onControl(wxCommandEvent& e)
{
    if (e.GetId() == latencyId_) {
        commitText(latencyBox_, latencyParameter);
    } else if (e.GetId() == tailId_) {
        commitText(tailBox_, tailParameter);
    } else if (e.GetId() == unitId_) {
        if (Parameter* p = device_->getParameter(unitParameter)) {
            device_->setParameter(p, unitBox_->GetValue());
            reportParameterEdit(device_, p);
        }
    }
}

// Only the controls are written here, and ChangeValue raises no text event, so an update does not
// come back as an edit. Ids other than the three are ignored.
void PluginDeviceGUI::parametersChanged(const std::set<int>& ids)
{
    for (int id : ids) {
        Parameter* p = device_->getParameter(id);
        if (!p)
            continue;
        if (id == latencyParameter) {
            latencyBox_->ChangeValue(valueText(p));
        } else if (id == tailParameter) {
            tailBox_->ChangeValue(valueText(p));
        } else if (id == unitParameter) {
            bool inSamples = false;
            p->getValue(inSamples);
            unitBox_->SetValue(inSamples);
        }
    }
}

}  // namespace taviro
