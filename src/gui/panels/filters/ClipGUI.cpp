/*
 * Ties the clip's type id to a factory that makes its panel.
 */
#include "gui/panels/filters/ClipGUI.h"

#include "gui/ModuleWindow.h"

namespace taviro {

void registerFilterPanels()
{
    registerModulePanel("com.taviro.Clip", [](Modlet* m, GUIContainer* w) -> ContainedGUI* { return new ClipGUI(m, w); });
}

}  // namespace taviro
