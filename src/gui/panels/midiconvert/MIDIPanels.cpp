/*
 * Builds, fills and updates the panels for two families of MIDI modules, each registered as a
 * factory under its type ids. A constructor reads the module's parameters into the controls and
 * binds the handlers; after that, edits flow from handler to parameter, and parametersChanged
 * carries changes the other way. The value list panel remembers the bounds it last showed and
 * compares texts before it stores or replaces them, so equal values cause no work. The monitor
 * panel replaces its whole activity text at each update of it. Parameters are found by fixed ids,
 * and a missing one is tolerated.
 */
#include "gui/panels/midiconvert/MIDIPanels.h"

#include "base/TextUtils.h"
#include "base/Translate.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"

#include <wx/sizer.h>

#include <algorithm>

namespace taviro {
namespace {

wxString wx(const std::string& s) { return wxString::FromUTF8(s); }
wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

// Parameter ids of the value list module; control ids are a separate set, drawn from the window.
enum : int { modulationId = 0, valuesParameterId = 1 };
// The monitors' parameter ids. They overlap the numbers above, as each set is used with its own
// module types.
enum : int { freezeId = 0, activityId = 1, clearId = 2 };

// An absent parameter yields an empty label, so the grid keeps its two cells per row.
std::string nameOf(Modlet* module, int id)
{
    Parameter* p = module->getParameter(id);
    return p ? p->getName() : std::string();
}

}  // namespace

void registerMIDIModulePanels()
{
    // Both type ids get the same panel, which looks for the same parameter ids in either module.
    for (const char* type : {"com.taviro.MIDINoteOnToValueList", "com.taviro.MIDINoteOnToValueList1"})
        registerModulePanel(type, [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
            // The panel is created as a child of w, and wxWidgets deletes children with their
            // parent.
            return new MIDINoteOnToValueListGUI(m, w);
        });
    for (const char* type : {"com.taviro.MIDIMonitor", "com.taviro.MIDIMonitor.Passthrough",
                             "com.taviro.MIDIMonitor2", "com.taviro.MIDIMonitor2.Passthrough"})
        registerModulePanel(type, [](Modlet* m, GUIContainer* w) -> ContainedGUI* { return new MIDIMonitorGUI(m, w); });
}

MIDINoteOnToValueListGUI::MIDINoteOnToValueListGUI(Modlet* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel"), module_(module)
{
    minId_ = window->nextControlId();
    maxId_ = window->nextControlId();
    valuesId_ = window->nextControlId();
    applySkinBackground(this);

    auto* grid = new wxFlexGridSizer(2, 5, 5);
    // Counted from 0, column 1 holds the edit controls and row 2 the values box; they take the
    // spare space.
    grid->AddGrowableCol(1);
    grid->AddGrowableRow(2);

    // Without the parameter both bounds show as 0, and onBoundEvent ignores edits.
    Parameter* mod = modulation();
    shownMin_ = mod ? mod->getUserMin() : 0.0;
    shownMax_ = mod ? mod->getUserMax() : 0.0;

    grid->Add(new StaticText(this, wxID_ANY, trw("Min")), 0, wxALIGN_CENTER_VERTICAL);
    minBox_ = new TextBox(this, minId_, wx(doubleToString(shownMin_)), wxTE_PROCESS_ENTER);
    grid->Add(minBox_, 1, wxEXPAND);

    grid->Add(new StaticText(this, wxID_ANY, trw("Max")), 0, wxALIGN_CENTER_VERTICAL);
    maxBox_ = new TextBox(this, maxId_, wx(doubleToString(shownMax_)), wxTE_PROCESS_ENTER);
    grid->Add(maxBox_, 1, wxEXPAND);

    grid->Add(new StaticText(this, wxID_ANY, wx(nameOf(module, valuesParameterId))), 0, wxALIGN_TOP);
    valuesBox_ = new TextBox(this, valuesId_, wxEmptyString,
                             wxTE_MULTILINE | wxTE_PROCESS_ENTER | wxTE_RICH2 | wxTE_AUTO_URL, wxSize(300, 190));
    valuesBox_->SetDefaultStyle(
        wxTextAttr(*wxBLACK, wxNullColour, wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE))));
    if (Parameter* values = module->getParameter(valuesParameterId))
        if (!values->getText().empty())
            valuesBox_->ChangeValue(wx(values->getText()));
    grid->Add(valuesBox_, 1, wxEXPAND);

    for (TextBox* box : {minBox_, maxBox_}) {
        box->Bind(wxEVT_TEXT_ENTER, &MIDINoteOnToValueListGUI::onBoundEvent, this);
        box->Bind(EVT_TEXTBOX_FOCUS_LOST, &MIDINoteOnToValueListGUI::onBoundEvent, this);
    }
    valuesBox_->Bind(wxEVT_TEXT_ENTER, &MIDINoteOnToValueListGUI::onValuesEvent, this);
    // wxEVT_TEXT commits each change of the text at once. Enter needs its own event because
    // wxTE_PROCESS_ENTER keeps the control from handling the key itself.
    valuesBox_->Bind(wxEVT_TEXT, &MIDINoteOnToValueListGUI::onValuesEvent, this);
    valuesBox_->Bind(EVT_TEXTBOX_FOCUS_LOST, &MIDINoteOnToValueListGUI::onValuesEvent, this);

    SetSizer(grid);
    grid->SetSizeHints(this);
    focusWindow_ = valuesBox_;
}

Parameter* MIDINoteOnToValueListGUI::modulation() const { return module_->getParameter(modulationId); }

// The sender's id picks the bound. The limits are strict: with a range of 0 to 10, a minimum of 10
// fails v < 10 and the box returns to 0, while 9.5 is passed on to setUserMin. A refusal by
// setUserMin or setUserMax itself ends the same way.
void MIDINoteOnToValueListGUI::onBoundEvent(wxCommandEvent& e)
{
    Parameter* mod = modulation();
    if (!mod)
        return;
    const bool isMin = e.GetId() == minId_;
    TextBox* box = isMin ? minBox_ : maxBox_;
    double v = 0.0;
    const bool number = TStringToDouble(box->GetValue().utf8_string(), v);
    // A bound that would cross the other one is refused and the box shows the bound in force.
    if (isMin && number && v < mod->getUserMax() && mod->setUserMin(v)) {
        // Recording the bound as read back lets parametersChanged see it as already shown, so what
        // the user typed is not reformatted.
        shownMin_ = mod->getUserMin();
        return;
    }
    if (!isMin && number && v > mod->getUserMin() && mod->setUserMax(v)) {
        shownMax_ = mod->getUserMax();
        return;
    }
    const double current = isMin ? mod->getUserMin() : mod->getUserMax();
    box->ChangeValue(wx(doubleToString(current)));
}

void MIDINoteOnToValueListGUI::onValuesEvent(wxCommandEvent& e)
{
    // With wxTE_PROCESS_ENTER the key gives an event and no line break, so the break is inserted
    // here. This must come before the commit, which reads the box.
    if (e.GetEventType() == wxEVT_TEXT_ENTER)
        valuesBox_->WriteText("\n");
    commitValues();
}

void MIDINoteOnToValueListGUI::commitValues()
{
    Parameter* values = module_->getParameter(valuesParameterId);
    if (!values)
        return;
    const std::string text = valuesBox_->GetValue().utf8_string();
    // Typing, Enter and loss of focus can each arrive with a text that is already stored; the
    // comparison keeps them from raising another update.
    if (text == values->getText())
        return;
    module_->setParameter(values, text);
    module_->fireParameterUpdate(values, true);
}

void MIDINoteOnToValueListGUI::parametersChanged(const std::set<int>& ids)
{
    if (ids.count(valuesParameterId))
        if (Parameter* values = module_->getParameter(valuesParameterId)) {
            const wxString text = wx(values->getText());
            // Rewriting an equal text would disturb the selection while the user types, so an
            // update that matches the box is dropped.
            if (text != valuesBox_->GetValue()) {
                // The caret is clamped to the new text: from 40, with a new text of 25 characters,
                // it goes to 25. ChangeValue raises no wxEVT_TEXT, so the text is not committed
                // again.
                const long caret = valuesBox_->GetInsertionPoint();
                valuesBox_->ChangeValue(text);
                valuesBox_->SetInsertionPoint(std::min(caret, valuesBox_->GetLastPosition()));
            }
        }
    if (ids.count(modulationId))
        if (Parameter* mod = modulation()) {
            // An exact comparison of doubles works here because shownMin_ is a copy of an earlier
            // getUserMin, not a number parsed from the box.
            if (mod->getUserMin() != shownMin_) {
                shownMin_ = mod->getUserMin();
                minBox_->ChangeValue(wx(doubleToString(shownMin_)));
            }
            if (mod->getUserMax() != shownMax_) {
                shownMax_ = mod->getUserMax();
                maxBox_->ChangeValue(wx(doubleToString(shownMax_)));
            }
        }
}

MIDIMonitorGUI::MIDIMonitorGUI(Modlet* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel"), module_(module)
{
    applySkinBackground(this);
    auto* grid = new wxFlexGridSizer(2, 5, 5);
    grid->AddGrowableCol(1);
    // Row 1, the activity text, takes the spare height.
    grid->AddGrowableRow(1);

    grid->Add(new StaticText(this, wxID_ANY, wx(nameOf(module, freezeId))), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    freeze_ = new CheckBox(this, window->nextControlId(), wxEmptyString);
    if (Parameter* p = module->getParameter(freezeId)) {
        bool on = false;
        p->getValue(on);
        freeze_->SetValue(on);
    }
    freeze_->Bind(wxEVT_CHECKBOX, &MIDIMonitorGUI::onFreeze, this);
    grid->Add(freeze_, 0, wxALIGN_CENTER_VERTICAL);

    grid->Add(new StaticText(this, wxID_ANY, wx(nameOf(module, activityId))), 0, wxALIGN_TOP | wxLEFT, 5);
    activity_ = new TextBox(this, window->nextControlId(), wxEmptyString, wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2,
                            wxSize(420, 300));
    activity_->SetFont(wxFont(wxFontInfo(12).Family(wxFONTFAMILY_TELETYPE)));
    if (Parameter* p = module->getParameter(activityId)) {
        activity_->ChangeValue(wx(p->getText()));
        activity_->ShowPosition(activity_->GetLastPosition());
    }
    grid->Add(activity_, 1, wxEXPAND);

    grid->Add(new StaticText(this, wxID_ANY, wx(nameOf(module, clearId))), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    clear_ = new TButton(this, window->nextControlId(), trw("Send command"));
    // The button's click is handled as wxEVT_MENU, not as wxEVT_BUTTON.
    clear_->Bind(wxEVT_MENU, &MIDIMonitorGUI::onClear, this);
    grid->Add(clear_, 0, wxBOTTOM, 5);

    SetSizer(grid);
    grid->SetSizeHints(this);
}

void MIDIMonitorGUI::onFreeze(wxCommandEvent&)
{
    if (Parameter* p = module_->getParameter(freezeId)) {
        module_->setParameter(p, freeze_->GetValue());
        reportParameterEdit(module_, p);
    }
}

// The click stores true as a trigger; the button has no state of its own to read.
void MIDIMonitorGUI::onClear(wxCommandEvent&)
{
    if (Parameter* p = module_->getParameter(clearId)) {
        module_->setParameter(p, true);
        reportParameterEdit(module_, p);
    }
}

// There is no case for clearId, as the button has no state to show.
void MIDIMonitorGUI::parametersChanged(const std::set<int>& ids)
{
    if (ids.count(activityId))
        if (Parameter* p = module_->getParameter(activityId)) {
            activity_->ChangeValue(wx(p->getText()));
            // ChangeValue replaced the whole text, so the view has to be scrolled to the end
            // again.
            activity_->ShowPosition(activity_->GetLastPosition());
        }
    if (ids.count(freezeId))
        if (Parameter* p = module_->getParameter(freezeId)) {
            bool on = false;
            p->getValue(on);
            freeze_->SetValue(on);
        }
}

}  // namespace taviro
