/*
 * Carries out the edits asked for on the canvas, either as commands or directly on the modules.
 * Linking, deleting, grouping, aligning, colouring and wrapping go to the host's command
 * processor, once the arguments have been checked. Processing mode, names, fades, sync, MIDI
 * feedback and OSC sends are changed in place without a command, as is the rate of an adapter that
 * is already there. The methods that list choices hand out names or ids, and the matching sync and
 * toggle methods take these back and look the objects up again. Modules needed after a dialog are
 * carried across it by ModulesByName, as they may be gone when it closes.
 */
#include "persistence/commands/CanvasEdits.h"

#include "base/Log.h"
#include "base/Translate.h"
#include "core/ModletGroup.h"
#include "core/ModulesByName.h"
#include "core/Parameter.h"
#include "core/PolyphonicModlet.h"
#include "core/Sync.h"
#include "parameters/MIDIParamsSource.h"
#include "persistence/LayoutServices.h"
#include "persistence/commands/BoxCommands.h"
#include "persistence/commands/CommandProcessor.h"
#include "persistence/commands/ContainerCommands.h"
#include "persistence/commands/EditHost.h"
#include "persistence/commands/GroupCommands.h"
#include "persistence/commands/LinkCommands.h"
#include "persistence/commands/SelectionCommands.h"

#include <algorithm>
#include <memory>

namespace taviro {

void CommandCanvasEdits::link(ModletGroup* group, const std::vector<ModletLink>& links)
{
    // An empty list stops here, so no command that would do nothing reaches the processor.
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
    // Deleting is the cut command run in its remove mode, under a title of its own.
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
    if (!host_ || !group || selection.empty())
        return;
    // The pointer owns the command while the question is open. Only a yes releases it to the
    // processor; otherwise it is deleted on return.
    std::unique_ptr<GroupSelectionCommand> command(GroupSelectionCommand::fromSelection(host_, group, selection, x, y));
    if (command->askFirst())
        host_->getCommandProcessor().Submit(command.release());
}

void CommandCanvasEdits::editGroup(ModletGroup* group)
{
    if (!host_ || !group)
        return;
    // A read-only group keeps its properties.
    bool readOnly = false;
    // The group counts as read-only only when it has the parameter, the value can be read as a
    // bool and that bool is true. In every other case the edit goes on.
    if (Parameter* p = group->getParameter(ModletParameterId::readOnly); p && p->getValue(readOnly) && readOnly)
        return;
    // Asked before the command: a person answers with the layout let go,
    // and the command is made after for the group as it is then.
    EditDialogs* dialogs = host_->getDialogs();
    GroupProperties answers;
    // Must be made before the dialog opens: afterwards the group pointer may no longer be valid
    // and is not used again.
    const ModulesByName asked({group});
    if (!dialogs || !dialogs->editGroupProperties(group, answers))
        return;
    // Null when the group is gone, and also when the module now found is not a group.
    auto* still = dynamic_cast<ModletGroup*>(asked.first());
    if (!still) {
        host_->setStatusText(goneWhileAskingText());
        return;
    }
    host_->getCommandProcessor().Submit(new EditGroupCommand(still, host_, answers));
}

void CommandCanvasEdits::setProcessingMode(const std::vector<Modlet*>& modules, int mode)
{
    // The number is cast to the enum below, so anything outside 0 to 2 is turned away first.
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
    // The commands call markModified themselves; names are set here without a command, so the host
    // has to be told directly.
    if (host_ && !modules.empty())
        host_->setModified(1);
}

}  // namespace taviro

namespace taviro {

void CommandCanvasEdits::setUseFades(const std::vector<Modlet*>& modules, bool on)
{
    // Only modules that have a processing mode are considered, and of those only the ones with the
    // parameter. The value is set first and the update is fired after it.
    for (Modlet* m : modules)
        if (m && m->hasFlags(ModletFlags::processingMode))
            if (Parameter* p = m->getParameter(ModletParameterId::useFades)) {
                m->setParameter(p, on);
                m->fireParameterUpdate(p, true);
            }
}

void CommandCanvasEdits::align(const std::vector<CanvasObject*>& selection, int menuId)
{
    // The id is checked here because alignModeForMenuId answers left for an unknown one, which
    // would move the boxes. A selection without any module box is dropped too.
    if (host_ && !commands::boxModuleNames(selection).empty() && menuId >= 60021 && menuId <= 60028)
        host_->getCommandProcessor().Submit(
            new AlignCommand(selection, host_, static_cast<int32_t>(alignModeForMenuId(menuId))));
}

void CommandCanvasEdits::changeColour(const std::vector<CanvasObject*>& selection, const uint8_t (&rgba)[4])
{
    // The command gets the module names and not the canvas objects, so it does not depend on the
    // boxes living on.
    const std::vector<std::string> names = commands::boxModuleNames(selection);
    if (!host_ || names.empty())
        return;
    const BoxColour colour{rgba[0], rgba[1], rgba[2], rgba[3]};
    host_->getCommandProcessor().Submit(new ChangeColourCommand(host_, colour, names));
}

void CommandCanvasEdits::resetColour(const std::vector<CanvasObject*>& selection)
{
    if (host_ && !commands::boxModuleNames(selection).empty())
        host_->getCommandProcessor().Submit(new ResetColourCommand(selection, host_));
}

namespace {

int countPorts(Modlet* m, int direction, ChannelKind kind)
{
    int n = 0;
    // The comparison counts as 0 or 1, so this adds one for each channel of the wanted kind.
    for (const ChannelInfo& c : m->getChannels(direction))
        n += c.kind == kind;
    return n;
}

}  // namespace

void CommandCanvasEdits::polyphonicAdapter(ModletGroup* shown, const std::vector<Modlet*>& modules)
{
    if (!host_ || !shown)
        return;
    // The shown group takes the first slot so that it is looked up again with the others after the
    // dialog. Candidates therefore start at index 1, and a size below 2 means there are none.
    std::vector<Modlet*> eligible{shown};
    for (Modlet* m : modules) {
        auto* group = dynamic_cast<ModletGroup*>(m);
        // A polyphonic module always qualifies. A group does with exactly one MIDI channel in
        // direction 0 and at least two sample channels in direction 1.
        if (dynamic_cast<PolyphonicModlet*>(m) ||
            (group && countPorts(group, 0, ChannelKind::midi) == 1 && countPorts(group, 1, ChannelKind::sample) >= 2))
            eligible.push_back(m);
    }
    if (eligible.size() < 2)
        return;
    // One answer for them all; the person answers with the layout let go,
    // and the modules are looked up again after.
    const ModulesByName asked(eligible);
    PolyphonySettings answer;
    EditDialogs* dialogs = host_->getDialogs();
    // The dialog opens on the first candidate, but its answer is used for them all. 1000 undoes
    // the polyphony and 5100 applies the settings; without dialogs the result is 0 and nothing
    // changes.
    const int result = dialogs ? dialogs->editPolyphony(eligible[1], answer) : 0;
    if (result != 1000 && result != 5100)
        return;
    eligible = asked.now();
    if (eligible.empty()) {
        host_->setStatusText(goneWhileAskingText());
        return;
    }
    for (size_t i = 1; i < eligible.size(); ++i) {
        Modlet* m = eligible[i];
        auto* poly = dynamic_cast<PolyphonicModlet*>(m);
        auto* group = dynamic_cast<ModletGroup*>(m);
        // Polyphonic modules are tested first: 1000 unwraps them and 5100 edits them. Only a group
        // that is not polyphonic yet gets wrapped, and with 1000 it matches no branch and stays as
        // it is.
        if (result == 1000 && poly) {
            host_->getCommandProcessor().Submit(new UnPolyphonizeCommand(host_, shown, poly));
        } else if (result == 5100 && poly) {
            host_->getCommandProcessor().Submit(new EditPolyphonyCommand(
                host_, poly, answer.voices, answer.noteProtection, answer.stealingPriority, answer.retrigger));
        } else if (result == 5100 && group) {
            host_->getCommandProcessor().Submit(new PolyphonizeCommand(host_, shown, group, answer.voices,
                                                                       answer.noteProtection,
                                                                       answer.stealingPriority, answer.retrigger));
        }
    }
}

double CanvasEdits::rateMultiplier(int menuId)
{
    // Ids map to the factors in order: 60044 gives 0.25 and 60046 gives 2. There is no entry for
    // the factor 1, which is the answer for every id outside the range.
    static constexpr double rates[] = {0.0625, 0.125, 0.25, 0.5, 2, 4, 8, 16};
    return menuId >= 60042 && menuId <= 60049 ? rates[menuId - 60042] : 1.0;
}

std::vector<std::string> CommandCanvasEdits::dspAdapter(ModletGroup* shown, const std::vector<Modlet*>& modules,
                                                        int menuId)
{
    // A group that cannot be adapted adds one text here and the loop goes on, so the other modules
    // are still handled.
    std::vector<std::string> messages;
    if (!host_ || !shown)
        return messages;
    const bool oneSample = menuId == 60037;
    const double multiplier = rateMultiplier(menuId);
    for (Modlet* m : modules) {
        if (auto* group = dynamic_cast<ModletGroup*>(m)) {
            if (oneSample) {
                std::string text = tr("These modlets cannot run at 1 sample. Please remove them from the group.") +
                                   "\n\n";
                bool refused = false;
                std::vector<std::string> names;
                group->getModletNames(names);
                // Looks at all the names before deciding, so that the message lists every module
                // that stands in the way and not just the first.
                for (const std::string& n : names)
                    if (Modlet* child = Modlet::findModlet(n); child && !child->hasFlags(ModletFlags::singleSample)) {
                        text += child->getDisplayName() + "\n";
                        refused = true;
                    }
                if (refused)
                    messages.push_back(text);
                else
                    host_->getCommandProcessor().Submit(new DSPAdaptCommand(shown, group, host_, false, 1.0));
                continue;
            }
            // A single magnitude or frequency channel, in either direction, is enough to refuse
            // the group.
            bool spectral = false;
            for (int direction : {0, 1})
                for (const ChannelInfo& c : group->getChannels(direction))
                    spectral |= c.kind == ChannelKind::magnitude || c.kind == ChannelKind::frequency;
            if (spectral)
                messages.push_back(tr("DSP Adapter only supports audio and MIDI inputs and outputs"));
            else
                host_->getCommandProcessor().Submit(new DSPAdaptCommand(shown, group, host_, true, multiplier));
            continue;
        }
        DSPAdapterInterface* adapter = asDSPAdapter(m);
        if (!adapter)
            continue;
        const bool resampling = adapter->isResampling();
        const double current = adapter->getSampleRateMultiplier();
        // An adapter that does not resample reacts to the one-sample choice only, which takes it
        // out. Choosing a rate leaves it as it is.
        if (!resampling) {
            if (oneSample)
                host_->getCommandProcessor().Submit(new DSPUnAdaptCommand(shown, m, host_, resampling, current));
            continue;
        }
        // The one-sample choice counts as a factor of 1 here. An adapter running at 2 is taken out
        // when 2 is chosen again, and is set to 4 in place when 4 is chosen. The factors in the
        // table are powers of two, which a double holds exactly, so they can be compared with ==.
        const double target = oneSample ? 1.0 : multiplier;
        // Choosing the rate the adapter runs at again takes it out.
        if (target == current)
            host_->getCommandProcessor().Submit(new DSPUnAdaptCommand(shown, m, host_, resampling, current));
        else
            adapter->setSampleRateMultiplier(target);
    }
    return messages;
}

namespace {

// A sample-rate DSP adapter passes sync on to the group it wraps.
Modlet* syncFollower(Modlet* m)
{
    if (DSPAdapterInterface* a = asDSPAdapter(m); a && a->isResampling() && a->getGroup())
        return a->getGroup();
    // Everything else follows sync itself, including an adapter that does not resample or has no
    // group.
    return m;
}

// Finds a source by the unique name of its owner, which is what syncChoices hands out. The answer
// is null without a manager or when no source has such an owner.
SyncSource* sourceOwnedBy(ModletContext* context, const std::string& owner)
{
    SyncSourceManager* manager = context ? context->getSyncSourceManager() : nullptr;
    if (!manager)
        return nullptr;
    std::vector<SyncSource*> sources;
    manager->getSyncSources(sources);
    for (SyncSource* s : sources)
        if (s->getOwner() && s->getOwner()->getUniqueName() == owner)
            return s;
    return nullptr;
}

}  // namespace

bool CommandCanvasEdits::isSyncCycle(Modlet* follower, const std::string& owner)
{
    if (!follower)
        return false;
    // Up the chain of sources from the owner: reaching the follower closes
    // a circle.
    Modlet* m = Modlet::findModlet(owner);
    // If one follows two and two follows three, syncing three to one walks one, two, three and
    // meets the follower. An owner equal to the follower is caught on the first step, and an
    // unknown owner ends the walk at once. The guard stops it if the sources already form a ring
    // that does not contain the follower.
    for (int guard = 0; m && guard < 10000; ++guard) {
        if (m == follower)
            return true;
        SyncSource* s = m->getSyncSource();
        m = s ? s->getOwner() : nullptr;
    }
    return false;
}

std::vector<CanvasEdits::SyncChoice> CommandCanvasEdits::syncChoices(Modlet* module)
{
    std::vector<SyncChoice> out;
    if (!module || !module->hasFlags(ModletFlags::followsSync))
        return out;
    SyncSourceManager* manager = module->getContext() ? module->getContext()->getSyncSourceManager() : nullptr;
    if (!manager)
        return out;
    std::vector<SyncSource*> sources;
    manager->getSyncSources(sources);
    ModletGroup* parent = module->getParentGroup();
    // For a resampling adapter the source sits on the wrapped group, where syncTo puts it, so the
    // current one is read from there.
    const SyncSource* current = syncFollower(module)->getSyncSource();
    for (SyncSource* s : sources) {
        Modlet* owner = s->getOwner();
        // Sources without an owner are left out, and so is the module's own, which it cannot
        // follow.
        if (!owner || owner == module)
            continue;
        SyncChoice c;
        c.owner = owner->getUniqueName();
        c.label = owner == parent ? tr("Same as group") : s->getSyncSourceName();
        c.current = s == current;
        // A source owned by a group is offered only to modules directly inside that group. For
        // others it stays in the list, marked as not offered.
        c.offered = !dynamic_cast<ModletGroup*>(owner) || owner == parent;
        out.push_back(c);
    }
    return out;
}

std::string CommandCanvasEdits::syncTo(const std::vector<Modlet*>& modules, const std::string& owner)
{
    std::string message;
    for (Modlet* m : modules) {
        if (!m || !m->hasFlags(ModletFlags::followsSync))
            continue;
        // The source goes to the follower, while the flag and the syncSource parameter are those
        // of the module itself; for a resampling adapter these are two objects.
        Modlet* follower = syncFollower(m);
        SyncSource* source = sourceOwnedBy(m->getContext(), owner);
        if (!source)
            continue;
        // Checked before anything is changed, so a refused module keeps its old source. The others
        // are still synced, and the message is the same however many were refused.
        if (isSyncCycle(follower, owner)) {
            message = tr("Circular link detected.\nNot Syncing modlets");
            continue;
        }
        // Leaves the old source's list, then joins the new one.
        follower->setSyncSource(source);
        source->addListener(follower);
        if (Parameter* p = m->getParameter(ModletParameterId::syncSource))
            m->setParameter(p, 0);
    }
    return message;
}

void CommandCanvasEdits::unsync(const std::vector<Modlet*>& modules)
{
    for (Modlet* m : modules) {
        if (!m || !m->hasFlags(ModletFlags::followsSync))
            continue;
        Modlet* follower = syncFollower(m);
        // Without a source there is nothing to leave, and the module's parameter is not touched.
        if (!follower->getSyncSource())
            continue;
        // Takes the source's list gate (waiting for a running update), so
        // the list changes only while it is held.
        follower->setSyncSource(nullptr);
        if (Parameter* p = m->getParameter(ModletParameterId::syncSource))
            m->setParameter(p, 0);
    }
}

std::vector<Modlet*> CommandCanvasEdits::learnSources()
{
    std::vector<std::string> names;
    Modlet::getRegisteredNames(names);
    // Sorted by unique name, so the result does not depend on the order of the registry.
    std::sort(names.begin(), names.end());
    std::vector<Modlet*> out;
    for (const std::string& n : names)
        if (auto* s = dynamic_cast<MIDIParamsSource*>(Modlet::findModlet(n)); s && s->canLearn() && s->getParentGroup())
            out.push_back(s);
    return out;
}

std::vector<CanvasEdits::DeviceChoice> CommandCanvasEdits::feedbackChoices(Modlet* output)
{
    std::vector<DeviceChoice> out;
    DeviceAccess* devices = layoutServices::devices();
    // Feedback runs from an input device to an output device, so the list stays empty unless the
    // module is a MIDI device with direction 1. The inputs looked for below have direction 0.
    if (!devices || !output || !devices->isMIDIDevice(output) || devices->midiDeviceDirection(output) != 1)
        return out;
    std::vector<std::string> names;
    Modlet::getRegisteredNames(names);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        Modlet* input = Modlet::findModlet(n);
        if (!input || !devices->isMIDIDevice(input) || devices->midiDeviceDirection(input) != 0)
            continue;
        // At most 100 inputs are listed; each one beyond that is left out with a log line.
        if (out.size() >= 100) {
            LOG_E << "Too many MIDI feedback inputs, contextual menu will not work";
            continue;
        }
        // An input is marked when its own destinations already include this output. toggleFeedback
        // reads the same list, so a pick reverses what was shown.
        const std::vector<Modlet*> echoes = devices->feedbackDestinations(input);
        out.push_back({n, input->getDisplayName(), std::find(echoes.begin(), echoes.end(), output) != echoes.end()});
    }
    return out;
}

void CommandCanvasEdits::toggleFeedback(Modlet* output, const std::string& inputName)
{
    DeviceAccess* devices = layoutServices::devices();
    // The input comes by name from feedbackChoices and may have gone since, in which case nothing
    // happens.
    Modlet* input = Modlet::findModlet(inputName);
    if (!devices || !output || !input || input == output || !devices->isMIDIDevice(output) ||
        !devices->isMIDIDevice(input))
        return;
    // The input's own list decides which way the toggle goes.
    const std::vector<Modlet*> echoes = devices->feedbackDestinations(input);
    if (std::find(echoes.begin(), echoes.end(), output) == echoes.end()) {
        // A new feedback is entered on both sides, with the input and with the output.
        devices->addFeedbackSource(input, output);
        devices->addToFeedbackSources(output, input);
    } else {
        devices->removeFeedbackSource(input, output);
    }
}

namespace {

bool exportedTo(OSCClientAccess* osc, const std::string& name, int serverId)
{
    const std::vector<std::string> names = osc->getExports(serverId);
    return std::find(names.begin(), names.end(), name) != names.end();
}

void flipOSCSend(OSCClientAccess* osc, Modlet* module, int serverId)
{
    // The server's export list, searched by the module's unique name, decides the direction: a
    // listed name is removed, any other is added. For a group the children follow, each judged by
    // its own name, down through nested groups.
    const std::string name = module->getUniqueName();
    if (exportedTo(osc, name, serverId))
        osc->removeExport(name, serverId);
    else
        osc->addExport(name, serverId);
    if (auto* g = dynamic_cast<ModletGroup*>(module))
        for (const auto& [childName, child] : g->getChildren())
            flipOSCSend(osc, child, serverId);
}

}  // namespace

std::vector<CanvasEdits::ServerChoice> CommandCanvasEdits::oscServers(Modlet* module)
{
    std::vector<ServerChoice> out;
    OSCClientAccess* osc = layoutServices::oscClient();
    if (!osc || !module)
        return out;
    for (int id : osc->getServerIds()) {
        std::string name, address;
        unsigned port = 0;
        // A server the client cannot describe is left out.
        if (!osc->getServer(id, name, address, port))
            continue;
        // The limit counts the servers already listed, so those the client could not describe take
        // up no place.
        if (out.size() >= 100) {
            LOG_E << "Too many OSC servers, contextual menu will not work";
            continue;
        }
        out.push_back({id, name, exportedTo(osc, module->getUniqueName(), id)});
    }
    return out;
}

void CommandCanvasEdits::toggleOSCSend(const std::vector<Modlet*>& modules, int serverId)
{
    // Without an OSC client the call does nothing.
    if (OSCClientAccess* osc = layoutServices::oscClient())
        for (Modlet* m : modules)
            flipOSCSend(osc, m, serverId);
}

}  // namespace taviro
