#pragma once
// The counter's panel: "Min Value" and "Max Value" as whole numbers, the
// minimum kept strictly below the maximum.
#include "gui/panels/ParameterPairGUI.h"

namespace taviro {

class CounterGUI : public ParameterPairGUI {
public:
    CounterGUI(Modlet* module, GUIContainer* window) : ParameterPairGUI(module, window, true) {}
};

}  // namespace taviro
