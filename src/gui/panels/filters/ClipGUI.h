#pragma once
// The clip's panel: "Lower Bound" and "Higher Bound", the lower kept
// strictly below the higher. Registered by type id; GUI thread only.
#include "gui/panels/ParameterPairGUI.h"

namespace taviro {

void registerFilterPanels();

class ClipGUI : public ParameterPairGUI {
public:
    ClipGUI(Modlet* module, GUIContainer* window) : ParameterPairGUI(module, window, false) {}
};

}  // namespace taviro
