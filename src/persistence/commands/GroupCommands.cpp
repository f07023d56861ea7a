/*
 * Carries out undoable edits on groups: wrapping selected modules in a new group, switching the
 * shown group, changing a group's properties and ports, and merging a loaded layout. The commands
 * remember groups of the layout by unique name and look them up again in Do and Undo, because the
 * object behind a name can be replaced between calls. Do records the links and names it works
 * with, and Undo works back from those records, so the two have to be called alternately. Dialog
 * answers are kept after the first run, so a redo applies them without asking again. Modules and
 * links change first, canvas boxes and cables are kept in step, and a redraw ends each successful
 * edit.
 */
#include "persistence/commands/GroupCommands.h"
#include "persistence/commands/SelectionCommands.h"

#include "core/ModletGroup.h"
#include "core/ModulesByName.h"
#include "core/ParameterPool.h"
#include "base/Log.h"
#include "base/Translate.h"

#include <algorithm>
#include <cstdio>
#include <pwd.h>
#include <unistd.h>

namespace taviro {
namespace {

// Slot of a kind in the dialog's count order: sample, MIDI, frequency,
// magnitude.
int kindSlot(ChannelKind kind)
{
    // The slot indexes the count arrays: 0 to 3 for the input kinds, and the same plus 4 for the
    // output kinds.
    switch (kind) {
    case ChannelKind::sample: return 0;
    case ChannelKind::midi: return 1;
    case ChannelKind::frequency: return 2;
    case ChannelKind::magnitude: return 3;
    }
    // Reached only by a value outside the four enumerators; it then shares the slot of magnitude.
    return 3;
}

uint32_t portCount(int32_t n)
{
    // Tested before the cast: -1 as unsigned would be 4294967295 and end up as the maximum instead
    // of 0.
    if (n < 0)
        return 0;
    return std::min<uint32_t>(static_cast<uint32_t>(n), XMLSerializer::maxPortsPerKind);
}

void setPortCounts(ModletGroup* g, const int32_t (&c)[8])
{
    // The array holds four input counts, then four output counts, while setChannels takes input
    // and output alternately for each kind. So {2,1,0,0, 2,0,0,0} is passed as 2,2, 1,0, 0,0, 0,0:
    // two sample inputs and outputs and one MIDI input.
    g->setChannels(portCount(c[0]), portCount(c[4]), portCount(c[1]), portCount(c[5]), portCount(c[2]),
                   portCount(c[6]), portCount(c[3]), portCount(c[7]));
}

// For each old port: the position of the new port of the same kind and
// index within the kind, -1 when there is none.
std::vector<int> portMap(const std::vector<ChannelInfo>& oldPorts, const std::vector<ChannelInfo>& newPorts)
{
    // Positions shift when an earlier kind gains or loses ports, so links cannot keep their
    // channel numbers. With old ports sample 0, sample 1, MIDI 0 and new ports sample 0, MIDI 0
    // the map is {0, -1, 1}.
    std::vector<int> map(oldPorts.size(), -1);
    for (size_t i = 0; i < oldPorts.size(); ++i)
        for (size_t j = 0; j < newPorts.size(); ++j)
            if (newPorts[j].kind == oldPorts[i].kind && newPorts[j].kindIndex == oldPorts[i].kindIndex) {
                map[i] = static_cast<int>(j);
                break;
            }
    return map;
}

// A channel beyond the old ports also gives -1, so callers treat it like a port that was removed.
int mapped(const std::vector<int>& map, uint32_t channel) { return channel < map.size() ? map[channel] : -1; }

// New ports take the names of the old ports of the same kind and index.
void namePorts(std::vector<ChannelInfo>& ports, const std::vector<ChannelInfo>& old)
{
    // A port without an old counterpart keeps the name it already has.
    for (ChannelInfo& p : ports)
        for (const ChannelInfo& o : old)
            if (o.kind == p.kind && o.kindIndex == p.kindIndex) {
                p.name = o.name;
                break;
            }
}

}  // namespace

namespace commands {

std::string loginName()
{
    struct passwd entry;
    struct passwd* result = nullptr;
    char buffer[4096];
    // A user without an entry gives return value 0 with a null result, so both are tested. The
    // strings of the entry lie in the local buffer, which is why the name is copied into a
    // std::string before returning.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &result) != 0 || !result || !result->pw_name)
        return {};
    std::string name = result->pw_name;
    if (name.size() > 255)
        name.resize(255);
    return name;
}

}  // namespace commands

// ---- group selection ----

GroupSelectionCommand::GroupSelectionCommand(EditHost* host, ModletGroup* parent, float x, float y,
                                             const std::vector<std::string>& moduleNames,
                                             const std::vector<ModletLink>& links, const std::string& selectionText)
    : CommandBase(tr("Group Selection"), host),
      parentName_(parent ? parent->uniqueName() : std::string()),
      links_(links),
      moduleNames_(moduleNames),
      x_(x),
      y_(y),
      text_(selectionText)
{
}

GroupSelectionCommand* GroupSelectionCommand::fromSelection(EditHost* host, ModletGroup* parent,
                                                            const std::vector<CanvasObject*>& objects, float x, float y)
{
    std::vector<std::string> names;
    std::vector<ModletLink> links;
    // The text is captured while the modules still stand in the parent. Do later loads it into the
    // new group and Undo loads it back into the parent. The caller owns the returned command.
    const std::vector<SelectionItem> save = commands::gatherSelection(objects, parent, names, links);
    return new GroupSelectionCommand(host, parent, x, y, names, links, commands::captureSelection(save));
}

// The parent must not be null. The caller owns the result until addModlet hands it to the parent,
// and has to delete it when the dialog is cancelled.
ModletGroup* GroupSelectionCommand::newGroup(ModletGroup* parent) const
{
    auto* group = new ModletGroup(parent);
    group->init(context(), parent->getDSPInfo());
    ConnectorEntry box;
    box.x = x_;
    box.y = y_;
    group->setConnector(box, 0);
    group->author = commands::loginName();
    return group;
}

bool GroupSelectionCommand::answer(ModletGroup* group)
{
    // Kept even though askFirst deletes the group it showed: Do gives this name to the group it
    // creates, if it is still free.
    groupName_ = group->uniqueName();
    GroupProperties answers;
    EditDialogs* dialogs = host_->getDialogs();
    // A host without dialogs counts as a cancelled dialog.
    if (!dialogs || !dialogs->editGroupProperties(group, answers))
        return false;
    std::copy(std::begin(answers.counts), std::end(answers.counts), counts_);
    author_ = answers.author;
    displayPath_ = answers.displayPath;
    versionMajor_ = answers.versionMajor;
    versionMinor_ = answers.versionMinor;
    name_ = answers.name;
    dialogDone_ = true;
    return true;
}

bool GroupSelectionCommand::askFirst()
{
    ModletGroup* parent = commands::findGroup(parentName_);
    if (!parent)
        return false;
    std::vector<Modlet*> asked{parent};
    for (const std::string& n : moduleNames_)
        if (Modlet* m = parent->getModlet(n))
            asked.push_back(m);
    // Remembers the parent and the selected modules across the dialog, during which the layout may
    // change. An empty now() afterwards means that they can no longer be used, and the answer is
    // refused.
    const ModulesByName before(asked);
    // The group the dialog shows goes with its answer; Do makes its own.
    ModletGroup* shown = newGroup(parent);
    const bool answered = answer(shown);
    delete shown;
    if (answered && before.now().empty()) {
        host_->setStatusText(goneWhileAskingText());
        return false;
    }
    return answered;
}

bool GroupSelectionCommand::Do()
{
    // Marked only once the dialog was answered: a cancelled one changes
    // nothing, and the host is told of no edit.
    ModletGroup* parent = commands::findGroup(parentName_);
    if (!parent)
        return false;
    ModletGroup* group = newGroup(parent);
    // The dialog needs a group to show, so the group is created first and deleted again on cancel.
    // After askFirst, and on redo, dialogDone_ is set and nothing is asked.
    if (!dialogDone_ && !answer(group)) {
        delete group;
        return false;
    }
    markModified();
    group->author = author_;
    group->displayPath = displayPath_;
    setPortCounts(group, counts_);
    commands::setDisplayNameNow(group, name_.empty() ? tr("Group") : name_);
    group->versionMajor = versionMajor_;
    group->versionMinor = versionMinor_;
    // A redo creates a new object with a new unique name, while other commands may refer to the
    // group by its earlier one. The earlier name is therefore restored unless something else holds
    // it.
    if (group->uniqueName() != groupName_ && !Modlet::findModlet(groupName_))
        group->setUniqueName(groupName_);
    // Read back, because the earlier name may have been taken; Undo finds the group by this name.
    groupName_ = group->uniqueName();
    parent->addModlet(group);
    commands::registerParameters(group);

    // The links are collected again from the parent as it is now, replacing those given to the
    // constructor. Undo restores this list.
    links_.clear();
    commands::collectLinksOf(parent, moduleNames_, links_);
    // Links with one end outside are not rebuilt inside the group (its
    // ports start unlinked): the user is told how many went.
    auto inside = [this](const std::string& name) {
        return std::find(moduleNames_.begin(), moduleNames_.end(), name) != moduleNames_.end();
    };
    size_t crossing = 0;
    // All these links are taken off the parent, but only those with exactly one end in the
    // selection count as crossing. With A and B selected, A to B is not counted and A to C is.
    for (const ModletLink& l : links_) {
        if (inside(l.producerId) != inside(l.listenerId)) {
            ++crossing;
            LOG_I << "Group Selection removes the link " << l.producerId << ":" << l.producerChannel << " -> "
                  << l.listenerId << ":" << l.listenerChannel;
        }
        parent->unlinkModlets(l, true);
        commands::dropCable(*host_, l);
    }
    // The modules are destroyed here and built anew from text_ inside the group, so pointers to
    // them from before this call become invalid. The boxes go first, while the module that
    // removeBoxes needs still exists.
    for (const std::string& n : moduleNames_) {
        Modlet* m = parent->getModlet(n);
        if (!m)
            continue;
        commands::removeBoxes(*host_, m);
        if (Modlet* removed = parent->removeModlet(n, true, true)) {
            removed->release();
            delete removed;
        }
    }
    XMLSerializer serializer;
    std::vector<Modlet*> windows;
    serializer.loadSelection(text_, group, context(), &windows, false, nullptr, false);
    // The group was still empty when it was registered above; this second call comes after its
    // modules were loaded.
    commands::registerParameters(group);
    Canvas* c = canvas();
    commands::addBoxes(*host_, group, x_, y_, 30.0, 20.0 * (c ? c->getScaleFactor() : 1.0));
    commands::reopenWindows(windows);
    commands::redraw(*host_);
    if (crossing > 0) {
        // The translated plural text is itself the format string, so a translation has to keep
        // exactly one %zu. The singular text is passed through %s and needs no such care.
        char text[160];
        if (crossing == 1)
            std::snprintf(text, sizeof text, "%s", tr("Grouping removed 1 link").c_str());
        else
            std::snprintf(text, sizeof text, tr("Grouping removed %zu links").c_str(), crossing);
        host_->setStatusText(text);
    }
    return true;
}

bool GroupSelectionCommand::Undo()
{
    restoreModified();
    ModletGroup* group = commands::findGroup(groupName_);
    ModletGroup* parent = commands::findGroup(parentName_);
    if (!group || !parent)
        return false;
    // The cables are looked up while the group is still in the parent. The group is then taken
    // out, loses its boxes and is deleted last, since removeBoxes still needs the object.
    for (const ModletLink& l : commands::linksOf(parent, groupName_))
        commands::dropCable(*host_, l);
    parent->removeModlet(groupName_, true, true);
    commands::removeBoxes(*host_, group);
    group->release();
    delete group;

    // Rebuilds the modules in the parent from the same text that Do loaded into the group, with
    // the links that Do collected, the crossing ones included.
    commands::loadSelectionShown(*host_, parent, text_, true, moduleNames_, links_);
    return true;
}

// ---- change of the shown group ----

ChangeGroupCommand::ChangeGroupCommand(ModletGroup* from, ModletGroup* to, EditHost* host)
    : CommandBase(tr("Change active group"), host),
      fromName_(from ? from->uniqueName() : std::string()),
      toName_(to ? to->uniqueName() : std::string())
{
}

bool ChangeGroupCommand::Do()
{
    markModified();
    return show(toName_);
}

bool ChangeGroupCommand::Undo()
{
    restoreModified();
    return show(fromName_);
}

// Serves both directions: Do passes the new group's name and Undo the previous one. The group left
// is the one the canvas shows now, not necessarily fromName_.
bool ChangeGroupCommand::show(const std::string& name)
{
    Canvas* c = canvas();
    ModletGroup* current = c ? c->getShownGroup() : nullptr;
    ModletGroup* target = commands::findGroup(name);
    if (!target)
        return false;
    // The root group is never entered or removed as a sync source. Removing comes before adding,
    // so when current and target are the same group it ends up registered.
    if (current && current->hasFlags(ModletFlags::followsSync) && current->getParentGroup())
        host_->removeShownSyncSource(current);
    if (target->hasFlags(ModletFlags::followsSync) && target->getParentGroup())
        host_->addShownSyncSource(target);
    if (c) {
        c->showGroup(target);
        // Asked again from the canvas, so that the button follows what is really shown; it is
        // enabled only when there is a parent to go up to.
        ModletGroup* shown = c->getShownGroup();
        host_->enableParentGroupButton(shown && shown->getParentGroup());
    }
    commands::redraw(*host_);
    return true;
}

// ---- group properties ----

EditGroupCommand::EditGroupCommand(ModletGroup* group, EditHost* host, const GroupProperties& answers)
    : EditGroupCommand(group, host)
{
    // Sets dialogDone_ as well, so Do does not ask.
    take(answers);
}

void EditGroupCommand::take(const GroupProperties& answers)
{
    std::copy(std::begin(answers.counts), std::end(answers.counts), newCounts_);
    newAuthor_ = answers.author;
    newName_ = answers.name;
    newPath_ = answers.displayPath;
    newMajor_ = answers.versionMajor;
    newMinor_ = answers.versionMinor;
    dialogDone_ = true;
}

EditGroupCommand::EditGroupCommand(ModletGroup* group, EditHost* host)
    : CommandBase(tr("Edit group properties"), host), groupName_(group->uniqueName()), root_(!group->getParentGroup())
{
    // Ports and links are recorded only for a group with a parent; for the root, Do and Undo
    // change nothing but the descriptive properties.
    if (!root_) {
        // Counts go into the layout that setPortCounts expects: a MIDI output has direction 1 and
        // slot 1 and lands in 1 * 4 + 1 = 5.
        for (int direction = 0; direction < 2; ++direction)
            for (const ChannelInfo& c : group->getChannels(direction))
                ++oldCounts_[direction * 4 + kindSlot(c.kind)];
        // The group's ports are linked on two sides: to its neighbours in the parent, and to its
        // own modules, where the group's own name stands as one end.
        parentLinks_ = commands::linksOf(group->getParentGroup(), groupName_);
        insideLinks_ = commands::linksOf(group, groupName_);
        // Copies of the ports, needed after setPorts has changed the real ones: Do matches old
        // positions to new ones with them, and both Do and Undo take the port names from them.
        oldInputs_ = group->getChannels(0);
        oldOutputs_ = group->getChannels(1);
    }
    oldAuthor_ = group->author;
    oldPath_ = group->displayPath;
    oldMajor_ = group->versionMajor;
    oldMinor_ = group->versionMinor;
    oldName_ = group->getDisplayName();
}

void EditGroupCommand::switchGroup(ModletGroup* group, bool on) { group->setEnabled(on); }

void EditGroupCommand::setPorts(ModletGroup* group, const int32_t (&counts)[8]) { setPortCounts(group, counts); }

bool EditGroupCommand::Do()
{
    // As grouping: marked once the dialog was answered.
    ModletGroup* group = commands::findGroup(groupName_);
    if (!group)
        return false;
    if (!dialogDone_) {
        GroupProperties answers;
        EditDialogs* dialogs = host_->getDialogs();
        if (!dialogs || !dialogs->editGroupProperties(group, answers))
            return false;
        take(answers);
    }
    markModified();
    ModletGroup* parent = group->getParentGroup();
    if (!root_ && parent) {
        // The group stays disabled while its links and ports change. Links on both sides come off
        // before setPorts, because their channel numbers refer to the old port positions.
        switchGroup(group, false);
        for (const ModletLink& l : insideLinks_)
            group->unlinkModlets(l, true);
        for (const ModletLink& l : parentLinks_)
            parent->unlinkModlets(l, true);
        setPorts(group, newCounts_);
        namePorts(group->getChannels(0), oldInputs_);
        namePorts(group->getChannels(1), oldOutputs_);
        const std::vector<int> inputs = portMap(oldInputs_, group->getChannels(0));
        const std::vector<int> outputs = portMap(oldOutputs_, group->getChannels(1));
        madeParentLinks_.clear();
        // First the links into the group, whose listener channel is translated. If inputs sample
        // 0, sample 1, MIDI 0 shrink to one sample and one MIDI port, a link to channel 2 moves to
        // channel 1 and a link to channel 1 is dropped.
        for (const ModletLink& l : parentLinks_) {
            if (l.producerId == groupName_)
                continue;
            const int to = mapped(inputs, l.listenerChannel);
            if (to < 0)
                continue;
            ModletLink copy = l;
            copy.listenerChannel = static_cast<uint32_t>(to);
            madeParentLinks_.push_back(copy);
        }
        // Then the links out of the group, translated through the output map at their producer
        // end.
        for (const ModletLink& l : parentLinks_) {
            if (l.producerId != groupName_)
                continue;
            const int from = mapped(outputs, l.producerChannel);
            if (from < 0)
                continue;
            ModletLink copy = l;
            copy.producerChannel = static_cast<uint32_t>(from);
            madeParentLinks_.push_back(copy);
        }
        for (const ModletLink& l : madeParentLinks_)
            parent->linkModlets(l, true);
        madeInsideLinks_.clear();
        // Seen from inside, the directions swap: the group's inputs produce and its outputs
        // listen. A link running straight from an input to an output has both ends translated.
        for (const ModletLink& l : insideLinks_) {
            ModletLink copy = l;
            // Zero stands for an end that is not a port of the group and needs no check. A lost
            // port makes p or q -1 and the link is left out; max only keeps -1 out of the unsigned
            // field until then.
            int p = 0, q = 0;
            if (l.producerId == groupName_) {
                p = mapped(inputs, l.producerChannel);
                copy.producerChannel = static_cast<uint32_t>(std::max(p, 0));
            }
            if (l.listenerId == groupName_) {
                q = mapped(outputs, l.listenerChannel);
                copy.listenerChannel = static_cast<uint32_t>(std::max(q, 0));
            }
            if (p >= 0 && q >= 0)
                madeInsideLinks_.push_back(copy);
        }
        // The made lists hold what was linked here, with new channel numbers; Undo has to unlink
        // these and not the original ones.
        for (const ModletLink& l : madeInsideLinks_)
            group->linkModlets(l, true);
        switchGroup(group, true);
        if (Canvas* c = canvas())
            c->showGroup(c->getShownGroup());
    }
    group->author = newAuthor_;
    group->versionMajor = newMajor_;
    group->versionMinor = newMinor_;
    if (newName_ != oldName_)
        commands::setDisplayNameNow(group, newName_);
    if (newPath_ != oldPath_)
        group->displayPath = newPath_;
    commands::redraw(*host_);
    dialogDone_ = true;
    return true;
}

bool EditGroupCommand::Undo()
{
    restoreModified();
    ModletGroup* group = commands::findGroup(groupName_);
    if (!group)
        return false;
    group->author = oldAuthor_;
    group->versionMajor = oldMajor_;
    group->versionMinor = oldMinor_;
    if (group->getDisplayName() != oldName_)
        commands::setDisplayNameNow(group, oldName_);
    if (group->displayPath != oldPath_)
        group->displayPath = oldPath_;
    ModletGroup* parent = group->getParentGroup();
    if (!root_ && parent) {
        // Same order as in Do: disable, unlink both sides, change the ports, link, enable.
        switchGroup(group, false);
        for (const ModletLink& l : madeInsideLinks_)
            group->unlinkModlets(l, true);
        for (const ModletLink& l : madeParentLinks_)
            parent->unlinkModlets(l, true);
        setPorts(group, oldCounts_);
        namePorts(group->getChannels(0), oldInputs_);
        namePorts(group->getChannels(1), oldOutputs_);
        // With the old counts back, the ports stand at their old positions, so the recorded links
        // fit again without translation, including those Do had dropped.
        for (const ModletLink& l : insideLinks_)
            group->linkModlets(l, true);
        for (const ModletLink& l : parentLinks_)
            parent->linkModlets(l, true);
        madeInsideLinks_.clear();
        madeParentLinks_.clear();
        switchGroup(group, true);
        if (Canvas* c = canvas())
            c->showGroup(c->getShownGroup());
    }
    commands::redraw(*host_);
    return true;
}

// ---- inserting a layout ----

MergeGroupCommand::MergeGroupCommand(ModletGroup* loaded, EditHost* host)
    : CommandBase(tr("Insert Layout"), host), loaded_(loaded)
{
    // The target is fixed by name now, so showing another group later does not redirect a redo.
    if (Canvas* c = host->getCanvas())
        if (ModletGroup* shown = c->getShownGroup())
            targetName_ = shown->uniqueName();
}

// Defined here, where ModletGroup.h is included, because unique_ptr needs the complete type to
// delete the loaded group.
MergeGroupCommand::~MergeGroupCommand() = default;

bool MergeGroupCommand::Do()
{
    markModified();
    std::vector<std::string> names;
    loaded_->getModletNames(names);
    ModletGroup* target = commands::findGroup(targetName_);
    if (!target)
        return false;
    // Names and links are read before the first module leaves the loaded group, and kept for Undo.
    moduleNames_ = names;
    links_ = loaded_->getLinks();
    Canvas* c = canvas();
    const double scale = c ? c->getScaleFactor() : 1.0;
    std::vector<ModuleBox*> inserted;
    for (const std::string& n : moduleNames_) {
        // The modules are moved, not copied: the same objects pass between the loaded group and
        // the target on Do, Undo and redo. A nested group must also have its parent pointer
        // changed.
        Modlet* m = loaded_->removeModlet(n, true, true);
        if (!m)
            continue;
        if (auto* g = dynamic_cast<ModletGroup*>(m))
            g->setParent(target);
        commands::keepDisplayNameFree(m, target);
        target->addModlet(m);
        commands::registerParameters(m);
        const ConnectorEntry e = commands::boxEntry(m, 0);
        if (ModuleBox* box = commands::addBoxes(*host_, m, e.x, e.y, 100.0, 20.0 * scale)) {
            box->setSelected(true);
            for (ModuleBox* b : c->collectModuleBodies(m))
                inserted.push_back(b);
        }
    }
    // Linked only after all modules have arrived, since both ends must be in the target. A cable
    // is drawn only for a link that was accepted.
    for (const ModletLink& l : links_)
        if (target->linkModlets(l, true) && c)
            if (CableObject* cable = c->createCable(l))
                cable->setSelected(true);
    // The inserted boxes stand beside what was there: the view follows.
    if (c && c->getShownGroup() == target)
        c->showInView(inserted);
    commands::redraw(*host_);
    return true;
}

bool MergeGroupCommand::Undo()
{
    restoreModified();
    ModletGroup* target = commands::findGroup(targetName_);
    if (!target)
        return false;
    // Links and cables go first, while both end modules are still in the target.
    for (const ModletLink& l : links_) {
        target->unlinkModlets(l, true);
        commands::dropCable(*host_, l);
    }
    ParameterPool* pool = ParameterPool::getInstance();
    for (const std::string& n : moduleNames_) {
        Modlet* m = target->getModlet(n);
        if (!m)
            continue;
        m->hideGUI();
        // Parameters registered by Do are taken out of the pool before the module leaves; a group
        // and a plain module use different calls for this.
        if (pool) {
            if (auto* g = dynamic_cast<ModletGroup*>(m))
                pool->unregisterGroup(g, true, false);
            else
                pool->unregisterSource(m);
        }
        target->removeModlet(n, true, true);
        commands::removeBoxes(*host_, m);
        loaded_->addModlet(m);
        if (auto* g = dynamic_cast<ModletGroup*>(m))
            g->setParent(loaded_.get());
    }
    // The loaded group must be whole again, links included, because a redo reads both names and
    // links from it.
    for (const ModletLink& l : links_)
        loaded_->linkModlets(l, true);
    commands::redraw(*host_);
    return true;
}

void placeBesideContent(ModletGroup* loaded, const ModletGroup* target)
{
    if (!loaded || !target)
        return;
    // Boxes whose width is not stored yet count as this wide.
    constexpr float assumedWidth = 120, gap = 60;
    bool any = false;
    float right = 0;
    // Finds the right edge of the target's boxes. The first box sets the value instead of being
    // compared with 0, so content lying wholly at negative x is measured correctly. Stored widths
    // below 120 also count as 120.
    for (const auto& [name, m] : target->getChildren())
        for (const ConnectorEntry& e : m->getConnectors()) {
            right = any ? std::max(right, e.x + std::max(e.width, assumedWidth)) : e.x + std::max(e.width, assumedWidth);
            any = true;
        }
    // Nothing to avoid in an empty target, so the layout keeps its positions.
    if (!any)
        return;
    bool anyLoaded = false;
    float left = 0;
    for (const auto& [name, m] : loaded->getChildren())
        for (const ConnectorEntry& e : m->getConnectors()) {
            left = anyLoaded ? std::min(left, e.x) : e.x;
            anyLoaded = true;
        }
    // A layout already at least 60 beyond the right edge stays where it is. A target box at x 100
    // without a width ends at 220, so the limit is 280.
    if (!anyLoaded || left >= right + gap)
        return;
    // One shift for all boxes keeps their arrangement: with the limit at 280 and the leftmost
    // loaded box at 50, every box moves by 230. The y positions do not change.
    const float dx = right + gap - left;
    for (const auto& [name, m] : loaded->getChildren()) {
        std::vector<ConnectorEntry>& entries = m->getConnectors();
        for (size_t i = 0; i < entries.size(); ++i) {
            ConnectorEntry e = entries[i];
            e.x += dx;
            m->setConnector(e, static_cast<int>(i));
        }
    }
}

}  // namespace taviro
