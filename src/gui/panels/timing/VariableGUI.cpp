/*
 * Edits parameter 0 of a module in two ways, by a slider and by a typed value, with its user range
 * in two further boxes. The slider works on the normalized value in 255 steps, the value box on
 * the real one, and each handler updates the other control after setting the parameter. Changes
 * from outside, and a new range, go through showValue, which rewrites both. Without a parameter
 * the panel still opens, but its controls change nothing.
 */
#include "gui/panels/timing/VariableGUI.h"

#include "base/TextUtils.h"
#include "base/Translate.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/BoundBoxes.h"
#include "gui/controls/Controls.h"

#include <wx/sizer.h>

#include <cerrno>
#include <cmath>

namespace taviro {

namespace {

// The cast cuts off the fraction: a normalized 0.5 gives 127.5 and so position 127, and only a
// full 1.0 reaches 255.
int positionOf(Parameter* p) { return p ? static_cast<int>(p->valueToNormalized() * 255.0) : 0; }

std::string textOf(Modlet*, Parameter* p)
{
    std::string text;
    if (p)
        p->getValueText(text);
    return text;
}

}  // namespace

// The parameter is looked up once, and both parameter_ and the hooks keep the pointer, so it must
// stay valid as long as the panel is used.
VariableGUI::VariableGUI(Modlet* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module),
      parameter_(module->getParameter(0)),
      window_(window)
{
    applySkinBackground(this);
    const int minimumId = window->nextControlId();
    const int maximumId = window->nextControlId();
    const int sliderId = window->nextControlId();
    const int valueId = window->nextControlId();
    Parameter* p = parameter_;
    BoundBoxes::Hooks hooks;
    hooks.current = [p](bool min) { return p ? (min ? p->getUserMin() : p->getUserMax()) : 0.0; };
    hooks.shown = [p](bool min) { return p ? doubleToString(min ? p->getUserMin() : p->getUserMax()) : std::string(); };
    // A refused limit returns false before anything on the panel is touched. After an accepted
    // one, slider and value text are redrawn first: even an unchanged value has a new slider
    // position, since that is relative to the range.
    hooks.set = [this, p](bool min, double v) {
        if (!p || !(min ? p->setUserMin(v) : p->setUserMax(v)))
            return false;
        // A new range may move the value.
        showValue();
        module_->fireParameterUpdate(p, true);
        return true;
    };
    boxes_ = std::make_unique<BoundBoxes>(this, minimumId, maximumId, false, std::move(hooks), window);

    const long label = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxLEFT;
    auto* outer = new wxBoxSizer(wxVERTICAL);
    auto* range = new wxFlexGridSizer(4, 5, 5);
    range->AddGrowableCol(1, 1);
    range->AddGrowableCol(3, 1);
    range->Add(new StaticText(this, wxID_ANY, wxString::FromUTF8(tr("Min"))), 1, label, 5);
    range->Add(boxes_->minimumBox(), 1, wxEXPAND);
    range->Add(new StaticText(this, wxID_ANY, wxString::FromUTF8(tr("Max"))), 1, label, 5);
    range->Add(boxes_->maximumBox(), 1, wxEXPAND);
    outer->Add(range, 0, wxEXPAND | wxALL, 5);

    auto* value = new wxFlexGridSizer(3, 5, 5);
    value->AddGrowableCol(1, 1);
    value->Add(new StaticText(this, wxID_ANY, p ? wxString::FromUTF8(p->getName()) : wxString()), 1, label, 5);
    slider_ = new Slider(this, sliderId, positionOf(p), 255, false, wxSize(160, -1));
    slider_->listener = this;
    value->Add(slider_, 1, wxEXPAND);
    valueBox_ = new TextBox(this, valueId, wxString::FromUTF8(textOf(module_, p)), wxTE_PROCESS_ENTER);
    value->Add(valueBox_, 1, wxEXPAND);
    outer->Add(value, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    slider_->Bind(wxEVT_SLIDER, &VariableGUI::onSlider, this);
    valueBox_->Bind(wxEVT_TEXT_ENTER, &VariableGUI::onValue, this);
    valueBox_->Bind(EVT_TEXTBOX_FOCUS_LOST, &VariableGUI::onValue, this);
    focusWindow_ = valueBox_;
    SetSizer(outer);
    outer->SetSizeHints(this);
}

// Placed here, where BoundBoxes is a complete type that unique_ptr can delete.
VariableGUI::~VariableGUI() = default;

TextBox* VariableGUI::minimumBox() const { return boxes_->minimumBox(); }
TextBox* VariableGUI::maximumBox() const { return boxes_->maximumBox(); }

// Ties the slider's id alone to the parameter; the text boxes get null.
Parameter* VariableGUI::getParameter(int windowId) { return windowId == slider_->GetId() ? parameter_ : nullptr; }

void VariableGUI::showValue()
{
    slider_->showValue(positionOf(parameter_));
    valueBox_->ChangeValue(wxString::FromUTF8(textOf(module_, parameter_)));
}

void VariableGUI::onSlider(wxCommandEvent&)
{
    if (!parameter_)
        return;
    double v = 0.0;
    // Position 51 becomes 51 / 255 = 0.2, which the parameter converts to a value in its own
    // units.
    parameter_->normalizedToValue(slider_->GetValue() * (1.0 / 255.0), v);
    parameter_->setValue(v);
    // The box shows the text read back from the parameter, not the number computed here.
    valueBox_->ChangeValue(wxString::FromUTF8(textOf(module_, parameter_)));
    reportParameterEdit(module_, parameter_);
}

void VariableGUI::onValue(wxCommandEvent&)
{
    if (!parameter_)
        return;
    double v = 0.0;
    // Cleared first, so an ERANGE left over from an earlier call cannot reject a good number.
    errno = 0;
    const bool parsed = TStringToDouble(valueBox_->GetValue().utf8_string(), v) && errno != ERANGE && std::isfinite(v);
    // Both limits are allowed. With a range of 0 to 1, typing 2 restores the old text and reports
    // it as outside the range; input that gives no finite number is restored too, with the other
    // message.
    if (!parsed || v < parameter_->getUserMin() || v > parameter_->getUserMax()) {
        valueBox_->ChangeValue(wxString::FromUTF8(textOf(module_, parameter_)));
        if (window_->GetStatusBar())
            window_->SetStatusText(wxString::FromUTF8(parsed ? tr("Outside the range: the value is kept")
                                                             : tr("Not a finite number: the value is kept")),
                                   0);
        return;
    }
    // Single precision, as the value box always stored it.
    parameter_->setValue(static_cast<float>(v));
    slider_->showValue(positionOf(parameter_));
    reportParameterEdit(module_, parameter_);
}

void VariableGUI::parametersChanged(const std::set<int>& ids)
{
    if (!ids.count(0))
        return;
    // The range boxes are refreshed along with the value, because this call does not tell which of
    // the two changed.
    showValue();
    boxes_->refresh();
}

}  // namespace taviro
