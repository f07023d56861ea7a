#include "gui/panels/control/KeyStrokeGUI.h"

#include "base/Translate.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"
#include "modules/control/KeyStroke.h"

#include <wx/sizer.h>

namespace taviro {

KeyStrokeGUI::KeyStrokeGUI(KeyStroke* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxSize(200, 200), wxTAB_TRAVERSAL | wxNO_BORDER | wxWANTS_CHARS,
              "panel"),
      module_(module)
{
    applySkinBackground(this);
    window->nextControlId();
    auto* text = new StaticText(this, window->nextControlId(),
                                wxString::FromUTF8(tr("This window must have focus for keystrokes to work properly")));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(text, 0, wxALL, 5);
    SetSizer(sizer);
    SetMinSize(wxSize(200, 200));
    // Keys reach the panel only while it holds the focus; the label passes
    // its clicks on so that a click anywhere gives the focus back.
    focusWindow_ = this;
    Bind(wxEVT_KEY_DOWN, &KeyStrokeGUI::onKey, this);
    Bind(wxEVT_KEY_UP, &KeyStrokeGUI::onKey, this);
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
        SetFocus();
        e.Skip();
    });
    text->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
        SetFocus();
        e.Skip();
    });
}

void KeyStrokeGUI::onKey(wxKeyEvent& e)
{
    module_->keyEvent(e.GetKeyCode(), e.GetEventType() == wxEVT_KEY_DOWN);
}

}  // namespace taviro
