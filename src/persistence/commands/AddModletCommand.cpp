/*
 * Adds one module to a group and takes it out again, holding it as text between an undo and a
 * redo. The first Do works on the live object given to the constructor: it initialises the module,
 * settles its name, adds it to the group and draws its box. Undo captures the module as selection
 * text, removes it and deletes it, and a later Do builds a new object from that text. The group is
 * kept by unique name and looked up on each run, so no pointer to it has to outlive other edits.
 */
#include "persistence/commands/AddModletCommand.h"

#include "core/DSPInfo.h"
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "base/Translate.h"
#include "persistence/PresetSerializer.h"

namespace taviro {

AddModletCommand::AddModletCommand(ModletGroup* group, Modlet* module, EditHost* host, Naming naming)
    : CommandBase(tr("Add modlet"), host),
      groupName_(group ? group->uniqueName() : std::string()),
      moduleName_(module ? module->getUniqueName() : std::string()),
      module_(module),
      naming_(naming)
{
}

AddModletCommand::~AddModletCommand()
{
    // added_ stays true through undo and redo, so a module that has once reached its group is not
    // deleted here, even while module_ still points to it.
    if (!added_)
        delete module_;
}

bool AddModletCommand::Do()
{
    markModified();
    ModletGroup* group = commands::findGroup(groupName_);
    if (!group)
        return false;
    Canvas* c = canvas();
    const double scale = c ? c->getScaleFactor() : 1.0;

    // Holds until the module has been added once; after that every Do goes on to the rebuild from
    // savedText_.
    if (module_ && !added_) {
        // When init worked but addModlet refused, a repeated Do skips this block and does not
        // initialise the module twice.
        if (!initialised_) {
            // Before init: a module that names itself (a function by its
            // formula) keeps that name.
            if (naming_ == Naming::fresh)
                commands::numberInLayout(module_, group);
            commands::redraw(*host_);
            if (c)
                c->setArrowCursor();
            auto* asGroup = dynamic_cast<ModletGroup*>(module_);
            const bool otherSettings =
                asGroup && asGroup->getDSPInfo() && asGroup->getDSPInfo() != group->getDSPInfo();
            initialised_ = module_->init(context(), group->getDSPInfo());
            if (otherSettings)
                asGroup->setDSPInfo(group->getDSPInfo());
            loadDefaultPresets(module_);
            if (c)
                c->setArrowCursor();
            if (!initialised_)
                return false;
        }
        if (auto* g = dynamic_cast<ModletGroup*>(module_))
            g->setParent(group);
        // Types that share a default name (and a factory count per type)
        // would otherwise give two boxes one name.
        commands::keepDisplayNameFree(module_, group);
        if (!group->addModlet(module_))
            return false;
        added_ = true;
        module_->acquire();
        const ConnectorEntry box = commands::boxEntry(module_, 0);
        if (auto* g = dynamic_cast<ModletGroup*>(module_)) {
            // Announces the group's name to the instance again.
            const std::string name = g->getDisplayName();
            g->setDisplayName(g->uniqueName());
            commands::setDisplayNameNow(g, name);
        }
        commands::registerParameters(module_);
        initialised_ = true;
        commands::addBoxes(*host_, module_, box.x, box.y, 100.0, 20.0 * scale);
        commands::redraw(*host_);
        if (host_->isPlaying())
            module_->start();
        return true;
    }

    // No Undo has captured the module, so there is nothing to rebuild from.
    if (savedText_.empty())
        return false;
    XMLSerializer serializer;
    std::vector<Modlet*> windows;
    Modlet* built = nullptr;
    serializer.loadSelection(savedText_, group, context(), &windows, false, &built, false);
    if (!built)
        return false;
    module_ = built;
    // Undo finds the module by this name, so it has to be the name of the object just built.
    moduleName_ = built->uniqueName();
    // The rebuilt module is part of the layout again, as on the first Do.
    commands::registerParameters(module_);
    const ConnectorEntry box = commands::boxEntry(module_, 0);
    commands::reopenWindows(windows);
    if (commands::canvasShows(*host_, group)) {
        commands::addBoxes(*host_, module_, box.x, box.y, 100.0, 20.0 * scale);
        for (const ModletLink& l : commands::linksOf(group, moduleName_))
            c->createCable(l);
    }
    commands::redraw(*host_);
    return true;
}

bool AddModletCommand::Undo()
{
    restoreModified();
    if (!module_)
        return false;
    ModletGroup* group = commands::findGroup(groupName_);
    if (!group)
        return false;
    // The pointer kept from Do may be out of date by now, so the module is found again by name.
    module_ = Modlet::findModlet(moduleName_);
    if (!module_)
        return false;
    // Captured while the module is still in the group with its links. An empty capture leaves the
    // text of an earlier Undo in place.
    const std::string text = commands::captureSingleSelection(module_);
    if (!text.empty())
        savedText_ = text;
    for (const ModletLink& l : commands::linksOf(group, moduleName_))
        commands::dropCable(*host_, l);
    Modlet* removed = group->removeModlet(moduleName_, true, true);
    if (!removed) {
        module_ = nullptr;
        return false;
    }
    removed->release();
    if (Parameter* open = removed->getParameter(ModletParameterId::openUI)) {
        removed->setParameter(open, false);
        removed->fireParameterUpdate(open, true);
    }
    // Boxes, the pool's registration and the parameter links refer to the object, so all of them
    // go before the delete below.
    commands::removeBoxes(*host_, removed);
    if (ParameterPool* pool = ParameterPool::getInstance()) {
        pool->unregisterSource(removed);
        std::vector<ParameterLinkPair> links;
        removed->getParameterLinks(links);
        for (const ParameterLinkPair& l : links)
            pool->unlinkParameters(l.source, l.target);
    }
    commands::redraw(*host_);
    delete removed;
    module_ = nullptr;
    return true;
}

}  // namespace taviro
