#include "persistence/commands/ReplaceModletCommand.h"

#include "core/DSPInfo.h"
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "core/UnknownModlet.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "factory/Factory.h"
#include "persistence/LayoutServices.h"
#include "persistence/PresetSerializer.h"

#include <algorithm>

namespace taviro {
namespace {

void removeDetached(EditHost& host, Modlet* module)
{
    std::vector<Modlet*>& detached = host.getDetachedModules();
    detached.erase(std::remove(detached.begin(), detached.end(), module), detached.end());
}

bool isMissingMIDIInput(Modlet* m)
{
    auto* placeholder = dynamic_cast<UnknownModlet*>(m);
    return placeholder && placeholder->getSavedType().find("MidiInput_") != std::string::npos;
}

// Registers with the pool; a group announces its display name again first.
void registerReplacement(Modlet* m)
{
    if (auto* g = dynamic_cast<ModletGroup*>(m)) {
        const std::string name = g->getName();
        g->setDisplayName(g->uniqueName());
        commands::setDisplayNameNow(g, name);
    }
    commands::registerParameters(m);
}

// Takes the cables out of the group, and off the canvas where it shows the
// group.
void unlinkAll(EditHost& host, ModletGroup* group, const std::vector<ModletLink>& links, bool shown)
{
    for (const ModletLink& l : links) {
        group->unlinkModlets(l, true);
        if (shown)
            commands::dropCable(host, l);
    }
}

}  // namespace

ReplaceModletCommand::ReplaceModletCommand(ModletGroup* group, Modlet* module, const std::string& typeId,
                                           EditHost* host)
    : CommandBase(tr("Replace Modlet"), host),
      moduleName_(module ? module->getUniqueName() : std::string()),
      oldType_(module ? module->getTypeId() : std::string()),
      newType_(typeId),
      groupName_(group ? group->uniqueName() : std::string())
{
}

ReplaceModletCommand::~ReplaceModletCommand() = default;

ReplaceModletCommand* ReplaceModletCommand::pasting(ModletGroup* group, Modlet* module,
                                                    const std::string& selectionText, EditHost* host)
{
    auto* command = new ReplaceModletCommand(group, module, std::string(), host);
    command->selectionText_ = selectionText;
    command->paste_ = true;
    return command;
}

std::vector<std::unique_ptr<ReplaceModletCommand>>& ReplaceModletCommand::rootList()
{
    return rootList_ ? *rootList_ : children_;
}

void ReplaceModletCommand::remapLinks(const std::string& replaced, const std::vector<ChannelInfo>& oldPorts,
                                      const std::vector<ChannelInfo>& newPorts, const std::vector<ModletLink>& saved,
                                      std::vector<ModletLink>& out, int direction)
{
    std::vector<int> table(oldPorts.size(), -1);
    for (size_t i = 0; i < oldPorts.size(); ++i)
        for (size_t j = 0; j < newPorts.size(); ++j)
            if (newPorts[j].kind == oldPorts[i].kind && newPorts[j].kindIndex == oldPorts[i].kindIndex) {
                table[i] = static_cast<int>(j);
                break;
            }
    auto at = [&](uint32_t channel) { return channel < table.size() ? table[channel] : -1; };
    for (const ModletLink& l : saved) {
        ModletLink copy = l;
        if (direction == 0) {
            if (l.producerId == replaced)
                continue;
            const int channel = at(l.listenerChannel);
            if (channel < 0)
                continue;
            copy.listenerChannel = static_cast<uint32_t>(channel);
        } else {
            if (l.producerId != replaced)
                continue;
            const int channel = at(l.producerChannel);
            if (channel < 0)
                continue;
            copy.producerChannel = static_cast<uint32_t>(channel);
        }
        out.push_back(copy);
    }
}

void ReplaceModletCommand::putBack(ModletGroup* group, Modlet* module, const std::vector<ModletLink>& links)
{
    if (auto* g = dynamic_cast<ModletGroup*>(module))
        g->setParent(group);
    removeDetached(*host_, module);
    group->addModlet(module);
    module->acquire();
    commands::registerParameters(module);
    const bool shown = commands::canvasShows(*host_, group);
    for (const ModletLink& l : links)
        if (group->linkModlets(l, true) && shown)
            canvas()->createCable(l);
}

bool ReplaceModletCommand::reinitGroup(ModletGroup* group)
{
    if (!expanded_) {
        LOG_I << "Attempt to re-init newly created group";
        std::vector<std::string> names;
        group->getModletNames(names);
        for (const std::string& n : names) {
            Modlet* child = group->getModlet(n);
            if (!child)
                continue;
            auto command = std::make_unique<ReplaceModletCommand>(group, child, child->getTypeId(), host_);
            command->rootList_ = &rootList();
            rootList().push_back(std::move(command));
        }
        expanded_ = true;
    }
    commands::redraw(*host_);
    // The root runs every command of its list once, also those that nested
    // groups append while it runs.
    if (!rootList_)
        for (size_t i = 0; i < children_.size(); ++i)
            children_[i]->Do();
    return true;
}

std::vector<ModletLink> ReplaceModletCommand::takeOut(ModletGroup* group, Modlet* module, bool shown)
{
    // What undo needs to put the module back as it is now.
    std::vector<ModletLink> saved = commands::linksOf(group, moduleName_);
    {
        std::vector<SelectionItem> items{SelectionItem{module, false, {}}};
        for (const ModletLink& l : saved)
            items.push_back(SelectionItem{nullptr, true, l});
        savedText_ = commands::captureSelection(items);
    }
    moduleName_ = module->uniqueName();
    unlinkAll(*host_, group, saved, shown);
    group->removeModlet(moduleName_, true, true);
    std::vector<Modlet*>& detached = host_->getDetachedModules();
    if (std::find(detached.begin(), detached.end(), module) == detached.end())
        detached.push_back(module);
    return saved;
}

bool ReplaceModletCommand::Do()
{
    // Text that holds nothing to build never enters the history; the user
    // is told why nothing changed, as a paste tells.
    if (paste_ && selectionText_.empty())
        return commands::refuse(*host_, "ReplaceModlet", "Not replaced: the clipboard is empty");
    if (paste_ && !XMLSerializer::selectionHoldsModule(selectionText_))
        return commands::refuse(*host_, "ReplaceModlet", "Not replaced: the text holds no modules");
    markModified();
    ModletGroup* group = commands::findGroup(groupName_);
    Modlet* module = Modlet::findModlet(moduleName_);
    if (!group || !module)
        return false;
    if (paste_)
        return pasteInPlace(group, module);
    Factory* factory = Factory::getInstance();
    if (!factory)
        return false;
    if (auto* g = dynamic_cast<ModletGroup*>(module))
        if (!factory->hasType(newType_))
            return reinitGroup(g);

    const bool shown = commands::canvasShows(*host_, group);
    const std::vector<ModletLink> saved = takeOut(group, module, shown);
    DeviceAccess* devices = layoutServices::devices();
    std::vector<Modlet*> destinations, sources;
    int direction = -1;
    if (devices && devices->isMIDIDevice(module)) {
        direction = devices->midiDeviceDirection(module);
        if (direction == 0)
            destinations = devices->feedbackDestinations(module);
        else
            sources = devices->feedbackSources(module);
    }
    module->release();

    // A redo makes the module under the name the first Do gave it.
    const std::string wanted = newModuleName_ == "doesntexist" ? std::string() : newModuleName_;
    Modlet* created = nullptr;
    try {
        created = factory->newInstance(context(), newType_, wanted);
    } catch (const InstantiationException& e) {
        layoutServices::showUserMessage(tr("Cannot create modlet") + "\n" + e.what(), 0);
        LOG_E << "ReplaceModlet.do: cannot create modlet " << newType_ << " " << e.what();
        if (host_->hasMainWindow())
            host_->setStatusText(tr("Cannot create modlet"));
    }
    Canvas* c = canvas();
    if (created) {
        if (c)
            c->setArrowCursor();
        const bool ok = created->init(context(), group->getDSPInfo());
        if (auto* g = dynamic_cast<ModletGroup*>(created))
            if (g->getDSPInfo() && g->getDSPInfo() != group->getDSPInfo())
                g->setDSPInfo(group->getDSPInfo());
        if (ok)
            loadDefaultPresets(created);
        if (c)
            c->setArrowCursor();
        if (!ok) {
            LOG_E << "ReplaceModlet.do: " << newType_ << " did not initialise; " << moduleName_ << " stays";
            delete created;
            created = nullptr;
        }
    }
    if (!created) {
        putBack(group, module, saved);
        return false;
    }

    module->hideGUI();
    commands::removeBoxes(*host_, module);
    std::vector<ParameterLinkPair> pairs;
    module->getParameterLinks(pairs);
    bool moveLinks = false, moveTypes = false;
    int oldOffset = 0;
    std::string types;
    ModuleKinds* kinds = layoutServices::moduleKinds();
    if (kinds && kinds->controllerIdOffset(module, oldOffset)) {
        module->saveCustomData();
        moveLinks = true;
    } else if (isMissingMIDIInput(module)) {
        oldOffset = 0;
        moveLinks = true;
    }
    if (moveLinks && module->hasCustomData("CCTypes")) {
        types = module->getCustomData("CCTypes");
        moveTypes = true;
    }
    newModuleName_ = created->uniqueName();

    if (auto* g = dynamic_cast<ModletGroup*>(created))
        g->setParent(group);
    group->addModlet(created);
    created->acquire();
    const ConnectorEntry old = commands::boxEntry(module, 0);
    ConnectorEntry place;
    place.x = old.x;
    place.y = old.y;
    created->setConnector(place, 0);
    registerReplacement(created);
    if (shown)
        commands::addBoxes(*host_, created, 0.0f, 0.0f, 100.0, 20.0 * (c ? c->getScaleFactor() : 1.0));

    int newOffset = 0;
    if (kinds && kinds->controllerIdOffset(created, newOffset)) {
        if (moveLinks)
            if (ParameterPool* pool = ParameterPool::getInstance())
                for (const ParameterLinkPair& p : pairs) {
                    Parameter* q = existingParameter(created, p.source->getId() + newOffset - oldOffset);
                    if (q && p.target)
                        pool->linkParameters(q, p.target, nullptr, false);
                }
        if (moveTypes) {
            created->setCustomData("CCTypes", types);
            created->loadCustomData();
        }
    }
    if (devices && devices->isMIDIDevice(created)) {
        const int createdDirection = devices->midiDeviceDirection(created);
        if (!destinations.empty() && createdDirection == 0) {
            for (Modlet* d : destinations) {
                devices->addFeedbackSource(created, d);
                devices->addToFeedbackSources(d, created);
            }
        } else if (!sources.empty() && createdDirection == 1) {
            for (Modlet* s : sources) {
                devices->addToFeedbackSources(created, s);
                devices->addFeedbackSource(s, created);
            }
        }
    }
    if (host_->isPlaying())
        created->start();

    takeOverCables(created->getParentGroup(), module, created, saved, shown);
    commands::redraw(*host_);
    return true;
}

void ReplaceModletCommand::takeOverCables(ModletGroup* group, Modlet* module, Modlet* created,
                                          const std::vector<ModletLink>& saved, bool shown)
{
    std::vector<ModletLink> moved;
    remapLinks(moduleName_, module->getChannels(0), created->getChannels(0), saved, moved, 0);
    remapLinks(moduleName_, module->getChannels(1), created->getChannels(1), saved, moved, 1);
    for (ModletLink& l : moved) {
        if (l.producerId == moduleName_)
            l.producerId = newModuleName_;
        if (l.listenerId == moduleName_)
            l.listenerId = newModuleName_;
        if (group && group->linkModlets(l, true) && shown)
            canvas()->createCable(l);
    }
    removeDetached(*host_, module);
    delete module;
}

bool ReplaceModletCommand::pasteInPlace(ModletGroup* group, Modlet* module)
{
    const bool shown = commands::canvasShows(*host_, group);
    const std::vector<ModletLink> saved = takeOut(group, module, shown);
    module->release();

    // The replaced module still holds its name while the selection is
    // read, so a copy of it comes in under a new one.
    const std::vector<ModletLink> before = group->getLinks();
    XMLSerializer serializer;
    serializer.preferredNames = pastedNames_;
    std::vector<Modlet*> windows;
    Modlet* created = nullptr;
    serializer.loadSelection(selectionText_, group, context(), &windows, false, &created, true);
    pastedLinks_.clear();
    for (const ModletLink& l : group->getLinks())
        if (std::find(before.begin(), before.end(), l) == before.end())
            pastedLinks_.push_back(l);
    if (!created) {
        LOG_E << "ReplaceModlet.do: the pasted selection built no modlet; " << moduleName_ << " stays";
        for (const ModletLink& l : pastedLinks_)
            group->unlinkModlets(l, true);
        pastedLinks_.clear();
        putBack(group, module, saved);
        return false;
    }
    for (auto& [savedName, given] : serializer.renameMap)
        pastedNames_[savedName] = given;
    newModuleName_ = created->uniqueName();

    module->hideGUI();
    commands::removeBoxes(*host_, module);
    Canvas* c = canvas();
    ConnectorEntry place = commands::boxEntry(created, 0);
    const ConnectorEntry old = commands::boxEntry(module, 0);
    place.x = old.x;
    place.y = old.y;
    created->setConnector(place, 0);
    // A name is an address: a copy of a module still there is numbered
    // past it before its parameters are registered, as a paste does.
    commands::keepDisplayNameFree(created, group);
    commands::registerParameters(created);
    if (shown) {
        commands::addBoxes(*host_, created, 0.0f, 0.0f, 100.0, 20.0 * (c ? c->getScaleFactor() : 1.0));
        for (const ModletLink& l : pastedLinks_)
            c->createCable(l);
    }
    if (host_->isPlaying())
        created->start();

    takeOverCables(group, module, created, saved, shown);
    commands::reopenWindows(windows);
    commands::redraw(*host_);
    return true;
}

bool ReplaceModletCommand::Undo()
{
    if (expanded_) {
        // In reverse order, so that every child finds the cables of the
        // modules replaced after it as they were.
        for (size_t i = children_.size(); i-- > 0;)
            children_[i]->Undo();
        restoreModified();
        commands::redraw(*host_);
        return true;
    }
    restoreModified();
    ModletGroup* group = commands::findGroup(groupName_);
    Modlet* created = Modlet::findModlet(newModuleName_);
    if (!group || !created || savedText_.empty())
        return false;

    // The replaced module comes back under its own name first; nothing is
    // removed when that fails.
    XMLSerializer serializer;
    std::vector<Modlet*> windows;
    Modlet* restored = nullptr;
    if (Modlet::findModlet(moduleName_))
        return false;
    serializer.loadSelection(savedText_, group, context(), &windows, false, &restored, false);
    if (!restored)
        return false;

    const bool shown = commands::canvasShows(*host_, group);
    unlinkAll(*host_, group, commands::linksOf(group, newModuleName_), shown);
    group->removeModlet(newModuleName_, true, true);
    created->release();
    created->hideGUI();
    commands::removeBoxes(*host_, created);
    delete created;
    unlinkAll(*host_, group, pastedLinks_, shown);

    moduleName_ = restored->uniqueName();
    commands::registerParameters(restored);
    if (shown) {
        const ConnectorEntry e = commands::boxEntry(restored, 0);
        Canvas* c = canvas();
        commands::addBoxes(*host_, restored, e.x, e.y, 100.0, 20.0 * c->getScaleFactor());
        for (const ModletLink& l : commands::linksOf(group, moduleName_))
            c->createCable(l);
    }
    commands::reopenWindows(windows);
    commands::redraw(*host_);
    return true;
}

}  // namespace taviro
