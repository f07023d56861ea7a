#pragma once
// Which panel a module window shows: the panels module types registered,
// and the generic panel for every other type. GUI thread only.
#include <functional>
#include <string>

namespace taviro {

class ContainedGUI;
class GUIContainer;
class Modlet;

// A module's own panel, made for the window it is shown in.
using PanelMaker = std::function<ContainedGUI*(Modlet* module, GUIContainer* window)>;
void registerModulePanel(const std::string& typeId, PanelMaker maker);
bool hasModulePanel(const std::string& typeId);
// The type's own panel; the generic panel for a type without one. A maker
// that refuses leaves the window without a panel.
ContainedGUI* createModulePanel(Modlet* module, GUIContainer* window);

}  // namespace taviro
