/*
 * Builds a grid of cells, each with a check box, a knob and a light, above two text fields for the
 * range ends, and keeps them in step with a module's parameters. The constructor gives every
 * control a window id and records which parameter it stands for, and the later lookups depend on
 * those maps. User events arrive at onControl, which goes from window id to parameter and writes
 * the module. Changes from the module arrive at parametersChanged, which goes from parameter id to
 * control. Idle calls drive only the lights.
 */
#include "gui/panels/timing/MatrixSequencerGUI.h"

#include "base/TextUtils.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"
#include "modules/timing/MatrixSequencer.h"

#include <wx/sizer.h>

#include <string>

namespace taviro {

namespace {

// Prefers the text from getValueText and falls back to getText when that call returns false. A
// null parameter gives an empty string, so callers need no check of their own.
std::string valueText(Parameter* p)
{
    std::string text;
    if (p && !p->getValueText(text))
        text = p->getText();
    return text;
}

// Scales the normalized value to the knob's 0 to 255 steps and cuts off the fraction: 0.5 gives
// 127.5, so 127, which onControl would read back as 127 / 255, about 0.498. A null parameter puts
// the knob at 0.
int knobPosition(Parameter* p) { return p ? static_cast<int>(p->valueToNormalized() * 255.0) : 0; }

// Uses find because operator[] would insert a null entry for an unknown id and cannot be called on
// a const map.
template <class T>
T* found(const std::map<int, T*>& m, int id)
{
    auto it = m.find(id);
    return it == m.end() ? nullptr : it->second;
}

// The parameter must not be null, since its name is read without a check.
void showStatus(GUIContainer* window, Modlet* module, Parameter* p)
{
    std::string text;
    module->getDisplayText(p, text);
    window->SetStatusText(wxString::FromUTF8(p->getName() + ": " + text), 0);
}

}  // namespace

void registerMatrixSequencerPanels()
{
    for (const char* type : {"com.taviro.MatrixSequencer_4", "com.taviro.MatrixSequencer_8",
                             "com.taviro.MIDIMatrixSequencer_4", "com.taviro.MIDIMatrixSequencer_8"})
        registerModulePanel(type, [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
            // A module of another class fails the cast and gets a null panel instead of a wrongly
            // typed one.
            auto* sequencer = dynamic_cast<MatrixSequencer*>(m);
            return sequencer ? new MatrixSequencerGUI(sequencer, w) : nullptr;
        });
}

// ---------------------------------------------------------------- sequencer

MatrixSequencerGUI::MatrixSequencerGUI(MatrixSequencer* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition,
              wxSize(static_cast<int>(module->columns()) * 35, static_cast<int>(module->rows()) * 47 + 100),
              wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module),
      window_(window)
{
    applySkinBackground(this);
    prepareControlParent(this);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    // The sizer fills row by row, so the loops below must keep rows outside and columns inside.
    // With 4 columns, the fifth cell added is row 1, column 0.
    auto* grid = new wxFlexGridSizer(static_cast<int>(module->columns()), 5, 5);
    grid->SetFlexibleDirection(wxBOTH);
    grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    for (unsigned r = 0; r < module->rows(); ++r)
        for (unsigned c = 0; c < module->columns(); ++c) {
            // A cell owns three consecutive parameter ids: base for the check box, base + 1 for
            // the knob and base + 2 for the light. With base 20, the knob is 21 and the light 22.
            const int base = module->cellId(r, c);
            auto* cell = new wxBoxSizer(wxVERTICAL);
            auto* top = new wxBoxSizer(wxHORIZONTAL);
            auto* box = new CheckBox(this, window->nextControlId(), wxEmptyString);
            box->listener = this;
            // Stays off if the parameter is missing.
            bool on = false;
            if (Parameter* p = module->getParameter(base))
                p->getValue(on);
            box->SetValue(on);
            box->Bind(wxEVT_CHECKBOX, &MatrixSequencerGUI::onControl, this);
            top->Add(box, 1, wxALIGN_CENTER | wxALL, 5);
            parameterByCheckBox_[box->GetId()] = base;
            checkBoxesByParameter_[base] = box;
            auto* light = new LED2(this, window->nextControlId(), *wxRED, wxSize(12, 12));
            // Proportion 0: a stretched light would draw as an ellipse.
            top->Add(light, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
            // The parent window owns the controls; this list and the maps only point to them.
            lights_.push_back(light);
            lightsByParameter_[base + 2] = light;
            cell->Add(top, 0);
            auto* knob = new TKnob(this, window->nextControlId(), knobPosition(module->getParameter(base + 1)),
                                   wxSize(30, 30));
            knob->listener = this;
            knob->Bind(wxEVT_SLIDER, &MatrixSequencerGUI::onControl, this);
            parameterByKnob_[knob->GetId()] = base + 1;
            knobsByParameter_[base + 1] = knob;
            cell->Add(knob, 1);
            grid->Add(cell, 1, wxEXPAND, 5);
        }
    outer->Add(grid, 0);
    for (int id : {static_cast<int>(MatrixSequencer::minId), static_cast<int>(MatrixSequencer::maxId)}) {
        Parameter* p = module->getParameter(id);
        outer->Add(new StaticText(this, wxID_ANY, p ? wxString::FromUTF8(p->getName()) : wxString()), 1, wxLEFT, 5);
        const int fieldId = window->nextControlId();
        auto* field = new TextBox(this, fieldId, wxString::FromUTF8(valueText(p)), wxTE_PROCESS_ENTER);
        // Enter and loss of focus both commit the text through the same handler, so an edit also
        // counts when the user just clicks elsewhere.
        field->Bind(wxEVT_TEXT_ENTER, &MatrixSequencerGUI::onControl, this);
        field->Bind(EVT_TEXTBOX_FOCUS_LOST, &MatrixSequencerGUI::onControl, this);
        outer->Add(field, 1, wxLEFT, 5);
        (id == MatrixSequencer::minId ? minFieldId_ : maxFieldId_) = fieldId;
        (id == MatrixSequencer::minId ? minField_ : maxField_) = field;
    }
    SetSizer(outer);
    // Replaces the size estimated in the initializer list with the one the sizers need.
    outer->Fit(this);
    SetClientSize(GetSize());
}

TKnob* MatrixSequencerGUI::knob(int id) const { return found(knobsByParameter_, id); }
CheckBox* MatrixSequencerGUI::checkBox(int id) const { return found(checkBoxesByParameter_, id); }
LED2* MatrixSequencerGUI::light(int id) const { return found(lightsByParameter_, id); }

// Translates a window id, not a parameter id; an id that belongs to no control here gives null.
Parameter* MatrixSequencerGUI::getParameter(int windowId)
{
    if (windowId == minFieldId_)
        return module_->getParameter(MatrixSequencer::minId);
    if (windowId == maxFieldId_)
        return module_->getParameter(MatrixSequencer::maxId);
    if (auto it = parameterByKnob_.find(windowId); it != parameterByKnob_.end())
        return module_->getParameter(it->second);
    if (auto it = parameterByCheckBox_.find(windowId); it != parameterByCheckBox_.end())
        return module_->getParameter(it->second);
    return nullptr;
}

void MatrixSequencerGUI::onControl(wxCommandEvent& e)
{
    const int id = e.GetId();
    if (id == minFieldId_ || id == maxFieldId_) {
        TextBox* field = id == minFieldId_ ? minField_ : maxField_;
        Parameter* p = module_->getParameter(id == minFieldId_ ? MatrixSequencer::minId : MatrixSequencer::maxId);
        if (!p)
            return;
        double v = 0.0;
        // Text must parse and lie within the user range, ends included. Otherwise the module is
        // left alone and the field goes back to the current value.
        if (TStringToDouble(field->GetValue().utf8_string(), v) && v >= p->getUserMin() && v <= p->getUserMax()) {
            p->setValue(v);
            module_->fireParameterUpdate(p, true);
        } else {
            field->SetValue(wxString::FromUTF8(valueText(p)));
        }
        return;
    }
    if (auto it = parameterByKnob_.find(id); it != parameterByKnob_.end()) {
        // Undoes the scaling of knobPosition, so step 255 becomes exactly 1.0.
        applyControlValue(module_, module_->getParameter(it->second), window_,
                          knobsByParameter_[it->second]->GetValue() / 255.0);
        return;
    }
    if (auto it = parameterByCheckBox_.find(id); it != parameterByCheckBox_.end()) {
        if (Parameter* p = module_->getParameter(it->second)) {
            p->setValue(checkBoxesByParameter_[it->second]->GetValue());
            reportParameterEdit(module_, p);
        }
    }
}

void MatrixSequencerGUI::parametersChanged(const std::set<int>& ids)
{
    // Remembers the last parameter shown by a field, knob or check box, so a batch of changes
    // writes the status line once. The set is sorted, so the highest such id wins.
    Parameter* last = nullptr;
    for (int id : ids) {
        Parameter* p = module_->getParameter(id);
        if (!p)
            continue;
        if (id == MatrixSequencer::maxId) {
            maxField_->SetValue(wxString::FromUTF8(valueText(p)));
            last = p;
        } else if (id == MatrixSequencer::minId) {
            minField_->SetValue(wxString::FromUTF8(valueText(p)));
            last = p;
        } else if (TKnob* k = knob(id)) {
            k->SetValue(knobPosition(p));
            last = p;
        } else if (CheckBox* b = checkBox(id)) {
            bool on = false;
            p->getValue(on);
            b->SetValue(on);
            last = p;
        } else if (LED2* l = light(id)) {
            // Lights leave the remembered parameter alone, so a change of lights only does not
            // overwrite the status text.
            bool on = false;
            p->getValue(on);
            l->setLit(on);
        }
    }
    if (last)
        showStatus(window_, module_, last);
}

// Passes the elapsed milliseconds to every light, whether or not its parameter changed.
void MatrixSequencerGUI::onIdle(double elapsedMs)
{
    for (LED2* l : lights_)
        l->tick(elapsedMs);
}

}  // namespace taviro
