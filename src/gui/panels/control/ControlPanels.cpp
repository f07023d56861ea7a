/*
 * Registers the control modules' panel factories and implements two of the panels, MapGUI and
 * LFSRGUI. MapGUI places its buttons on the window's action bar instead of on itself and answers
 * their events from there. LFSRGUI treats the module's parameters as the only record of the
 * register's settings: its boxes and choices write to them, and parametersChanged brings the
 * controls back in line with them. Factories that need a particular module class test for it and
 * return null on a mismatch.
 */
#include "gui/panels/control/ControlPanels.h"

#include "gui/ParameterValues.h"
#include "base/Translate.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/FileDialogs.h"
#include "gui/panels/control/BoxRow.h"
#include "gui/panels/control/CommentGUI.h"
#include "gui/panels/control/CounterGUI.h"
#include "gui/panels/control/KeyStrokeGUI.h"
#include "gui/panels/control/XYGUI.h"
#include "modules/control/KeyStroke.h"
#include "modules/control/MapBase.h"
#include "modules/control/XY.h"

#include <wx/filedlg.h>
#include <wx/sizer.h>

namespace taviro {

namespace {

// Parameters 0 to 31 are the taps, so a box's index is also its parameter id; the length follows
// directly after the last tap, which is why its id equals tapCount.
enum : int { tapCount = 32, lengthParameter = 32, directionParameter = 33 };

wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

}  // namespace

void registerControlPanels()
{
    registerModulePanel("com.taviro.Comment",
                        [](Modlet* m, GUIContainer* w) -> ContainedGUI* { return new CommentGUI(m, w); });
    for (const char* type : {"com.taviro.SampleMap", "com.taviro.MIDIMap"})
        registerModulePanel(type, [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
            auto* map = dynamic_cast<BaseMap*>(m);
            return map ? new MapGUI(w, map) : nullptr;
        });
    registerModulePanel("com.taviro.Counter",
                        [](Modlet* m, GUIContainer* w) -> ContainedGUI* { return new CounterGUI(m, w); });
    registerModulePanel("com.taviro.KeyStroke", [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
        auto* keys = dynamic_cast<KeyStroke*>(m);
        return keys ? new KeyStrokeGUI(keys, w) : nullptr;
    });
    registerModulePanel("com.taviro.XY", [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
        auto* pad = dynamic_cast<XY*>(m);
        return pad ? new XYGUI(pad, w) : nullptr;
    });
    registerModulePanel("com.taviro.LFSR", [](Modlet* m, GUIContainer* w) -> ContainedGUI* { return new LFSRGUI(m, w); });
}

// ---------------------------------------------------------------- maps

MapGUI::MapGUI(GUIContainer* window, BaseMap* map)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      window_(window),
      map_(map)
{
    // Both ids are taken before the bar is looked up, so they are set even when the window has
    // none.
    loadId_ = window->nextControlId();
    saveId_ = window->nextControlId();
    applySkinBackground(this);
    if (TToolBar* bar = window->actionBar()) {
        bar->addControl(new TButton(bar, loadId_, trw("Load Map")));
        bar->Bind(wxEVT_MENU, &MapGUI::onCommand, this, loadId_);
        bar->addControl(new TButton(bar, saveId_, trw("Save Map")));
        bar->Bind(wxEVT_MENU, &MapGUI::onCommand, this, saveId_);
    }
}

MapGUI::~MapGUI()
{
    // The bindings sit on the bar, which is not this panel's child, so they are taken off here.
    // Each Unbind has to repeat the event type, method, object and id of its Bind to match it. The
    // bar is reached through window_, so the container must still be alive at this point.
    if (TToolBar* bar = window_->actionBar()) {
        bar->Unbind(wxEVT_MENU, &MapGUI::onCommand, this, loadId_);
        bar->Unbind(wxEVT_MENU, &MapGUI::onCommand, this, saveId_);
    }
}

void MapGUI::onCommand(wxCommandEvent& e)
{
    const bool load = e.GetId() == loadId_;
    if (!load && e.GetId() != saveId_)
        return;
    FileDialogRequest request;
    request.parent = this;
    request.message = tr("Select a file");
    // Only saving asks before overwriting; the | binds tighter than the ?:, so loading gets
    // wxFD_OPEN alone.
    request.style = load ? wxFD_OPEN : wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    const FileDialogAnswer answer = runFileDialog(request);
    // A cancelled dialog leaves the map and the disk untouched.
    if (!answer.ok || answer.paths.empty())
        return;
    if (load)
        map_->loadMap(answer.paths[0]);
    else
        map_->saveMap(answer.paths[0]);
}

// ---------------------------------------------------------------- shift register

LFSRGUI::LFSRGUI(Modlet* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxSize(640, 40), wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module)
{
    applySkinBackground(this);
    prepareControlParent(this);
    auto* outer = new wxFlexGridSizer(1, 5, 5);
    // The 32 boxes of 19 pixels start at x 5 and end at 613, inside the canvas and left of x 640,
    // past which boxAtPixel finds nothing.
    canvas_ = new BoxRow(
        this, wxSize(650, 50), tapCount,
        [this](int i) {
            BoxRow::Look l;
            l.on = boolOf(module_->getParameter(i));
            // Taps at or past the length are filled: with length 8, boxes 8 to 31 are black and
            // show no X, though their parameters keep their values.
            l.filled = i >= intOf(module_->getParameter(lengthParameter));
            return l;
        },
        [this](int i) {
            if (Parameter* p = module_->getParameter(i)) {
                // Flips the stored value; BoxRow repaints itself after this callback returns, so
                // no refresh is needed here.
                module_->setParameter(p, !boolOf(p));
                reportParameterEdit(module_, p);
            }
        });
    outer->Add(canvas_);
    auto* row = new wxFlexGridSizer(2, 5, 5);
    const long flags = wxALIGN_CENTER_VERTICAL | wxALL;
    row->Add(new StaticText(this, wxID_ANY, nameOf(module_->getParameter(lengthParameter))), 1, flags, 5);
    lengthId_ = window->nextControlId();
    length_ = new Choice(this, lengthId_);
    for (int n = 1; n <= tapCount; ++n)
        length_->Append(wxString::Format("%d", n));
    // Entry 0 stands for length 1, so a length of 8 selects entry 7; onChoice adds the 1 back.
    length_->SetSelection(intOf(module_->getParameter(lengthParameter)) - 1);
    row->Add(length_, 1, flags, 5);
    row->Add(new StaticText(this, wxID_ANY, nameOf(module_->getParameter(directionParameter))), 1, flags, 5);
    directionId_ = window->nextControlId();
    direction_ = new Choice(this, directionId_);
    direction_->Append(trw("Right"));
    direction_->Append(trw("Left"));
    // The direction is stored as the entry's index, 0 for Right and 1 for Left, so the order of
    // the two Append calls above must not change.
    direction_->SetSelection(intOf(module_->getParameter(directionParameter)));
    row->Add(direction_, 1, flags, 5);
    length_->Bind(wxEVT_CHOICE, &LFSRGUI::onChoice, this);
    direction_->Bind(wxEVT_CHOICE, &LFSRGUI::onChoice, this);
    outer->Add(row, 1, wxEXPAND | wxALL, 5);
    SetSizer(outer);
    outer->SetSizeHints(this);
}

void LFSRGUI::onChoice(wxCommandEvent& e)
{
    // Both choices share this handler and are told apart by id; the wrong offset would otherwise
    // be applied to the value.
    const bool length = e.GetId() == lengthId_;
    if (!length && e.GetId() != directionId_)
        return;
    Parameter* p = module_->getParameter(length ? lengthParameter : directionParameter);
    if (!p)
        return;
    module_->setParameter(p, length ? length_->GetSelection() + 1 : direction_->GetSelection());
    reportParameterEdit(module_, p);
    // A new length changes which boxes are filled, and the canvas does not watch the parameters
    // itself.
    canvas_->Refresh(true);
}

void LFSRGUI::parametersChanged(const std::set<int>& ids)
{
    // Changes are gathered so that many taps changing together cost one repaint, which reads all
    // of them afresh. A direction change needs none, since the boxes do not show it.
    bool repaint = false;
    for (int id : ids) {
        if (id == directionParameter) {
            direction_->SetSelection(intOf(module_->getParameter(id)));
        } else if (id == lengthParameter) {
            length_->SetSelection(intOf(module_->getParameter(id)) - 1);
            repaint = true;
        } else if (id >= 0 && id < tapCount) {
            repaint = true;
        }
    }
    if (repaint)
        canvas_->Refresh(true);
}

}  // namespace taviro
