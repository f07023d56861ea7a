/*
 * Shows the monitor's text in three read-only panes and lets the user switch monitoring on or off.
 * The window registers itself with the host's OSCMonitor, which then drives it through the
 * OSCMonitorView methods; the check box sends the user's choice the other way.
 */
#include "gui/tools/OSCMonitorFrame.h"

#include "base/Translate.h"
#include "gui/GuiInterfaces.h"
#include "gui/HostServices.h"
#include "gui/controls/Controls.h"

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

namespace taviro::gui {

// Requires hostOSCMonitor() to be non-null, as it is used unchecked here. Registration comes last,
// when the panes and the check box exist for the monitor to write to.
OSCMonitorFrame::OSCMonitorFrame(wxWindow* parent)
    : ToolFrame(parent, wxString::FromUTF8(tr("OSC Monitor")), "OSCMonitorGUI", wxSize(430, 620))
{
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    applySkinBackground(panel);
    prepareControlParent(panel);
    auto* column = new wxBoxSizer(wxVERTICAL);
    const struct {
        OSCMonitorPane pane;
        const char* title;
    } boxes[] = {{OSCMonitorPane::incoming, "Incoming messages"},
                 {OSCMonitorPane::outgoing, "Outgoing messages"},
                 {OSCMonitorPane::nonProcessed, "Non-processed messages"}};
    for (const auto& b : boxes) {
        auto* box = new wxStaticBoxSizer(wxVERTICAL, panel, wxString::FromUTF8(tr(b.title)));
        box->GetStaticBox()->SetForegroundColour(inkOn(panel->GetBackgroundColour()));
        auto* text = new TextBox(box->GetStaticBox(), wxID_ANY, wxEmptyString,
                                 wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH, wxSize(300, 160));
        // The enum value is the index, so the three pane values must stay within 0 to 2, the
        // bounds of panes_.
        panes_[static_cast<int>(b.pane)] = text;
        box->Add(text, 1, wxEXPAND | wxALL, 2);
        column->Add(box, 1, wxEXPAND | wxALL, 4);
    }
    enable_ = new CheckBox(panel, idEnable, wxString::FromUTF8(tr("Enable Monitoring")));
    enable_->SetValue(hostOSCMonitor()->isEnabled());
    column->Add(enable_, 0, wxALL, 6);
    panel->SetSizer(column);
    auto* frame = new wxBoxSizer(wxVERTICAL);
    frame->Add(panel, 1, wxEXPAND);
    SetSizer(frame);
    restoreGeometry();
    enable_->Bind(wxEVT_CHECKBOX,
                  [this](wxCommandEvent& e) { hostOSCMonitor()->setEnabled(e.IsChecked(), this); });
    hostOSCMonitor()->addWindow(this);
}

OSCMonitorFrame::~OSCMonitorFrame()
{
    // Unregisters before the panes go, so the monitor can't append to a destroyed one; the monitor
    // itself may already be gone.
    if (OSCMonitor* m = hostOSCMonitor())
        m->removeWindow(this);
    DestroyChildren();
}

// The parameter is called p because one named pane would hide the pane() accessor.
void OSCMonitorFrame::clearPane(OSCMonitorPane p) { pane(p)->Clear(); }

void OSCMonitorFrame::appendToPane(OSCMonitorPane p, const std::string& text)
{
    pane(p)->AppendText(wxString::FromUTF8(text));
}

// Updates the box alone and does not call setEnabled.
void OSCMonitorFrame::setMonitoringShown(bool on) { enable_->SetValue(on); }

}  // namespace taviro::gui
