#include "gui/PanelRegistry.h"

#include "core/Modlet.h"
#include "base/Log.h"
#include "gui/GenericPanel.h"
#include "gui/ModuleWindow.h"

#include <map>
#include <utility>

namespace taviro {
namespace {

std::map<std::string, PanelMaker>& panelMakers()
{
    static std::map<std::string, PanelMaker> makers;
    return makers;
}

}  // namespace

void registerModulePanel(const std::string& typeId, PanelMaker maker) { panelMakers()[typeId] = std::move(maker); }

bool hasModulePanel(const std::string& typeId) { return panelMakers().count(typeId) != 0; }

ContainedGUI* createModulePanel(Modlet* module, GUIContainer* window)
{
    auto it = panelMakers().find(module->getTypeId());
    if (it == panelMakers().end())
        return new GUIGeneric(module, window);
    // A column of sliders is no stand-in for a type's own panel: a maker
    // that refuses leaves the window without a panel, and logs why.
    ContainedGUI* own = it->second(module, window);
    if (!own)
        LogLine(LogKind::error) << "no panel for the module " << module->getUniqueName() << " of type "
                                << module->getTypeId();
    return own;
}

}  // namespace taviro
