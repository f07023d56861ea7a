#pragma once
// The key stroke module's panel: while it has the keyboard focus, key
// presses and releases go to the module's bounded key state, which the
// audio thread empties once per block. A click on the panel takes the
// focus back. GUI thread only.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>

namespace taviro {

class GUIContainer;
class KeyStroke;

class KeyStrokeGUI : public wxPanel, public ContainedGUI {
public:
    KeyStrokeGUI(KeyStroke* module, GUIContainer* window);
    wxWindow* asWindow() override { return this; }
    bool AcceptsFocus() const override { return true; }

private:
    void onKey(wxKeyEvent& e);

    KeyStroke* module_;
};

}  // namespace taviro
