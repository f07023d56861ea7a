#include "gui/timeline/WaveViewContained.h"

#include "gui/ParameterValues.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/FileDialogs.h"

#include <wx/sizer.h>

namespace taviro {

namespace {

enum : int { sizeParameter = 0, interpolation = 1, inPoint = 2, outPoint = 3, fileName = 4, command = 5, switch1 = 6,
             switch2 = 7 };

wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

std::string textOf(Parameter* p)
{
    std::string text;
    if (p && !p->getValueText(text))
        text = p->getText();
    return text;
}

void addTo(wxSizer* row, wxWindow* control) { row->Add(control, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2); }

}  // namespace

WaveViewContained::WaveViewContained(GUIContainer* window, AudioDataProvider* data, Modlet* module, Modlet* buffer,
                                     AudioContextProvider* context)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      window_(window),
      module_(module),
      buffer_(buffer)
{
    prepareControlParent(this);
    zoomInId_ = window->nextControlId();
    zoomOutId_ = window->nextControlId();
    if (TToolBar* bar = window->actionBar()) {
        bar->addControl(new TButton(bar, zoomInId_, trw("+")));
        bar->addControl(new TButton(bar, zoomOutId_, trw("-")));
        bar->Bind(wxEVT_MENU, &WaveViewContained::onZoom, this, zoomInId_);
        bar->Bind(wxEVT_MENU, &WaveViewContained::onZoom, this, zoomOutId_);
    }
    auto* column = new wxBoxSizer(wxVERTICAL);
    if (module_ || buffer_) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        if (module_) {
            Parameter* p = module_->getParameter(sizeParameter);
            valueId_ = window->nextControlId();
            addTo(row, new StaticText(this, wxID_ANY, nameOf(p)));
            valueBox_ = new TextBox(this, valueId_, wxString::FromUTF8(textOf(p)), wxTE_PROCESS_ENTER, wxSize(120, 22));
            addTo(row, valueBox_);
            valueBox_->Bind(wxEVT_TEXT_ENTER, &WaveViewContained::onValue, this);
            valueBox_->Bind(EVT_TEXTBOX_FOCUS_LOST, &WaveViewContained::onValue, this);
            focusWindow_ = valueBox_;
        }
        if (buffer_) {
            Parameter* p = buffer_->getParameter(interpolation);
            choiceId_ = window->nextControlId();
            addTo(row, new StaticText(this, wxID_ANY, nameOf(p)));
            choice_ = new Choice(this, choiceId_);
            if (p)
                for (const std::string& c : p->getChoices())
                    choice_->Append(wxString::FromUTF8(c));
            choice_->SetSelection(intOf(p));
            addTo(row, choice_);
            choice_->Bind(wxEVT_CHOICE, &WaveViewContained::onChoice, this);
        }
        column->Add(row, 0, wxEXPAND);
    }
    if (buffer_) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        Parameter* file = buffer_->getParameter(fileName);
        fileId_ = window->nextControlId();
        addTo(row, new StaticText(this, wxID_ANY, nameOf(file)));
        if (file) {
            fileSelector_ = new FileSelectorPanel(this, fileId_, file, false);
            fileSelector_->setFileName(textOf(file));
            addTo(row, fileSelector_);
        }
        Parameter* cmd = buffer_->getParameter(command);
        addTo(row, new StaticText(this, wxID_ANY, nameOf(cmd)));
        commandId_ = window->nextControlId();
        commandButton_ = new TButton(this, commandId_, trw("Send command"));
        commandButton_->Enable(cmd && cmd->isActive());
        addTo(row, commandButton_);
        Bind(wxEVT_MENU, &WaveViewContained::onCommand, this, commandId_);
        checkId1_ = window->nextControlId();
        check1_ = new CheckBox(this, checkId1_, nameOf(buffer_->getParameter(switch1)));
        check1_->SetValue(boolOf(buffer_->getParameter(switch1)));
        addTo(row, check1_);
        checkId2_ = window->nextControlId();
        check2_ = new CheckBox(this, checkId2_, nameOf(buffer_->getParameter(switch2)));
        check2_->SetValue(boolOf(buffer_->getParameter(switch2)));
        addTo(row, check2_);
        Bind(wxEVT_CHECKBOX, &WaveViewContained::onCheck, this, checkId1_);
        Bind(wxEVT_CHECKBOX, &WaveViewContained::onCheck, this, checkId2_);
        column->Add(row, 0, wxEXPAND);
    }
    view_ = new WaveView(this, this, buffer_ != nullptr);
    view_->SetMinSize(wxSize(500, 250));
    view_->waveLayer()->setLiveRegionReports(true);
    column->Add(view_, 1, wxEXPAND);
    SetSizer(column);
    column->SetSizeHints(this);
    if (data)
        view_->waveLayer()->setAudioDataProvider(data);
    if (context)
        view_->waveLayer()->setAudioContextProvider(context);
    showRegion();
}

WaveViewContained::~WaveViewContained()
{
    if (view_)
        view_->detachParent();
    if (TToolBar* bar = window_->actionBar()) {
        bar->Unbind(wxEVT_MENU, &WaveViewContained::onZoom, this, zoomInId_);
        bar->Unbind(wxEVT_MENU, &WaveViewContained::onZoom, this, zoomOutId_);
    }
}

void WaveViewContained::commit(Parameter* p) { reportParameterEdit(buffer_, p); }

void WaveViewContained::onZoom(wxCommandEvent& e) { view_->keyDown(e.GetId() == zoomInId_ ? '+' : '-'); }

void WaveViewContained::onValue(wxCommandEvent&)
{
    Parameter* p = module_ ? module_->getParameter(sizeParameter) : nullptr;
    if (!p || !valueBox_)
        return;
    double v = 0.0;
    if (TStringToDouble(valueBox_->GetValue().utf8_string(), v) && v >= p->getUserMin() && v <= p->getUserMax()) {
        module_->setParameter(p, v);
        module_->fireParameterUpdate(p, true);
        return;
    }
    valueBox_->ChangeValue(wxString::FromUTF8(textOf(p)));
}

void WaveViewContained::onChoice(wxCommandEvent&)
{
    if (Parameter* p = buffer_->getParameter(interpolation)) {
        buffer_->setParameter(p, choice_->GetSelection());
        commit(p);
    }
}

void WaveViewContained::onCommand(wxCommandEvent&)
{
    if (Parameter* p = buffer_->getParameter(command)) {
        buffer_->setParameter(p, true);
        commit(p);
    }
}

void WaveViewContained::onCheck(wxCommandEvent& e)
{
    const bool first = e.GetId() == checkId1_;
    if (Parameter* p = buffer_->getParameter(first ? switch1 : switch2)) {
        buffer_->setParameter(p, (first ? check1_ : check2_)->GetValue());
        commit(p);
    }
}

void WaveViewContained::waveViewRegionChanged(WaveView*, int firstFrame, int lastFrame)
{
    if (!buffer_)
        return;
    Parameter* in = buffer_->getParameter(inPoint);
    Parameter* out = buffer_->getParameter(outPoint);
    if (!in || !out)
        return;
    const int oldIn = intOf(in), oldOut = intOf(out);
    buffer_->setParameter(in, firstFrame);
    buffer_->setParameter(out, lastFrame);
    const bool inMoved = intOf(in) != oldIn, outMoved = intOf(out) != oldOut;
    if (inMoved || !outMoved)
        commit(in);
    if (outMoved || !inMoved)
        commit(out);
}

void WaveViewContained::showRegion()
{
    TLLayerWave* layer = view_->waveLayer();
    if (!buffer_ || !layer->hasData())
        return;
    const PeaksModel* m = layer->peaksModel(0);
    const double length = m ? static_cast<double>(m->remainder) + static_cast<double>(m->blockCount) * m->blockLength : 0.0;
    if (length <= 0.0)
        return;
    layer->setRegion(intOf(buffer_->getParameter(inPoint)) / length, intOf(buffer_->getParameter(outPoint)) / length);
    view_->refresh();
}

void WaveViewContained::parametersChanged(const std::set<int>& ids)
{
    if (!buffer_) {
        if (ids.count(sizeParameter) && valueBox_)
            valueBox_->ChangeValue(wxString::FromUTF8(textOf(module_->getParameter(sizeParameter))));
        return;
    }
    for (int id : ids) {
        Parameter* p = buffer_->getParameter(id);
        if (!p)
            continue;
        switch (id) {
        case sizeParameter:
            if (valueBox_)
                valueBox_->ChangeValue(wxString::FromUTF8(textOf(p)));
            break;
        case interpolation: choice_->SetSelection(intOf(p)); break;
        case fileName:
            if (fileSelector_)
                fileSelector_->setFileName(textOf(p));
            break;
        case command: commandButton_->Enable(p->isActive()); break;
        case switch1: check1_->SetValue(boolOf(p)); break;
        case switch2: check2_->SetValue(boolOf(p)); break;
        case inPoint:
        case outPoint: showRegion(); break;
        default: break;
        }
    }
}

}  // namespace taviro
