#include "persistence/commands/CanvasEdits.h"

#include "base/Translate.h"
#include "core/ModletGroup.h"
#include "core/Parameter.h"
#include "persistence/commands/CommandProcessor.h"
#include "persistence/commands/EditHost.h"
#include "persistence/commands/GroupCommands.h"
#include "persistence/commands/LinkCommands.h"
#include "persistence/commands/SelectionCommands.h"

namespace taviro {

void CommandCanvasEdits::link(ModletGroup* group, const std::vector<ModletLink>& links)
{
    if (host_ && group && !links.empty())
        host_->getCommandProcessor().Submit(new LinkModletsBundleCommand(group, links, host_));
}

void CommandCanvasEdits::unlink(ModletGroup* group, const std::vector<ModletLink>& links)
{
    if (host_ && group && !links.empty())
        host_->getCommandProcessor().Submit(new UnlinkModletsBundleCommand(group, links, host_));
}

void CommandCanvasEdits::deleteSelection(ModletGroup* group, const std::vector<CanvasObject*>& selection)
{
    if (host_ && group && !selection.empty())
        host_->getCommandProcessor().Submit(
            new CutSelectionCommand(group, selection, host_, CutSelectionCommand::remove, tr("Delete Selection")));
}

void CommandCanvasEdits::changeGroup(ModletGroup* from, ModletGroup* to)
{
    if (host_ && from && to && from != to)
        host_->getCommandProcessor().Submit(new ChangeGroupCommand(from, to, host_));
}

void CommandCanvasEdits::groupSelection(ModletGroup* group, const std::vector<CanvasObject*>& selection, float x,
                                        float y)
{
    if (host_ && group && !selection.empty())
        host_->getCommandProcessor().Submit(GroupSelectionCommand::fromSelection(host_, group, selection, x, y));
}

void CommandCanvasEdits::editGroup(ModletGroup* group)
{
    if (!host_ || !group)
        return;
    // A read-only group keeps its properties.
    bool readOnly = false;
    if (Parameter* p = group->getParameter(ModletParameterId::readOnly); p && p->getValue(readOnly) && readOnly)
        return;
    host_->getCommandProcessor().Submit(new EditGroupCommand(group, host_));
}

void CommandCanvasEdits::setProcessingMode(const std::vector<Modlet*>& modules, int mode)
{
    if (mode < 0 || mode > 2)
        return;
    for (Modlet* m : modules)
        if (m && m->hasFlags(ModletFlags::processingMode))
            m->setProcessingMode(static_cast<ProcessingMode>(mode), true);
}

void CommandCanvasEdits::rename(const std::vector<Modlet*>& modules, const std::string& name)
{
    for (Modlet* m : modules)
        if (m)
            m->setDisplayName(name);
    if (host_ && !modules.empty())
        host_->setModified(1);
}

}  // namespace taviro
