/*
 * Supplies the steps that edit commands share: looking groups up by name, adding and removing
 * modules along with their boxes and cables, turning selections into text and back, and choosing
 * free display names. The host's canvas can be absent, so the scene helpers then do nothing while
 * the changes to the group still go ahead. Loading a selection reports the names and links it
 * added in the form removeModules takes, so one can reverse the other. Free names are found by
 * gathering the names from the layout's root, cutting a trailing number off the wanted name and
 * counting up from 0.
 */
#include "persistence/commands/CommandBase.h"

#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "core/PolyphonicModlet.h"
#include "core/QuietWindows.h"
#include "base/Log.h"
#include "base/Translate.h"

#include <algorithm>
#include <sstream>

namespace taviro {

// host must not be null: its modified flag is read here, once, and not again at Do. A command made
// while the flag is already 1 therefore leaves it at 1 after Undo.
CommandBase::CommandBase(const std::string& name, EditHost* host)
    : UndoableCommand(true, name), host_(host), savedModified_(host->getModified())
{
}

bool CommandBase::Do()
{
    markModified();
    return true;
}

bool CommandBase::Undo()
{
    restoreModified();
    return true;
}

namespace commands {

ModletGroup* findGroup(const std::string& name)
{
    if (name.empty())
        return nullptr;
    // The cast turns both a name that finds nothing and a module that is no group into null, so
    // callers need only one check.
    return dynamic_cast<ModletGroup*>(Modlet::findModlet(name));
}

ConnectorEntry boxEntry(Modlet* module, unsigned index)
{
    if (!module)
        return {};
    // Groups and containers answer for any index themselves.
    if (dynamic_cast<ModletGroup*>(module) || dynamic_cast<PolyphonicModlet*>(module))
        return *module->getConnector(index);
    // A plain module's list can be shorter than the index: with two entries, index 2 yields the
    // default entry instead of reading past the end.
    const std::vector<ConnectorEntry>& entries = module->getConnectors();
    return index < entries.size() ? entries[index] : ConnectorEntry{};
}

bool canvasShows(EditHost& host, ModletGroup* group)
{
    Canvas* c = host.getCanvas();
    // A null group never counts as shown, even when the canvas shows no group and the pointers
    // would compare equal.
    return c && group && c->getShownGroup() == group;
}

void redraw(EditHost& host)
{
    if (Canvas* c = host.getCanvas())
        c->redraw();
}

void dropCable(EditHost& host, const ModletLink& link)
{
    if (Canvas* c = host.getCanvas())
        if (CableObject* cable = c->findCable(link))
            c->destroyObject(cable);
}

BoxPlace removeBoxes(EditHost& host, Modlet* module)
{
    BoxPlace place;
    Canvas* c = host.getCanvas();
    if (!c || !module)
        return place;
    // The place is read before the box is destroyed. With several boxes each overwrites the one
    // before, and a width of 30.7 is kept as 30. Without a canvas or a box all values stay 0,
    // which looks the same as a box of no size at the origin.
    for (ModuleBox* box : c->collectModuleBodies(module)) {
        place.x = box->getX();
        place.y = box->getY();
        place.width = static_cast<int>(box->getWidth());
        place.height = static_cast<int>(box->getHeight());
        c->destroyObject(box);
    }
    return place;
}

ModuleBox* addBoxes(EditHost& host, Modlet* module, float x, float y, double width, double height)
{
    Canvas* c = host.getCanvas();
    if (!c || !module)
        return nullptr;
    return c->createBodies(module, x, y, 0.0f, width, height);
}

void registerParameters(Modlet* module)
{
    ParameterPool* pool = ParameterPool::getInstance();
    if (!pool || !module)
        return;
    if (auto* g = dynamic_cast<ModletGroup*>(module))
        pool->registerGroup(g, false);
    else
        pool->registerSource(module);
}

bool refuse(EditHost& host, const std::string& command, const char* why)
{
    const std::string told = tr(why);
    LOG_E << command << ": " << told;
    host.setStatusText(told);
    return false;
}

void reopenWindows(const std::vector<Modlet*>& modules)
{
    // An edit's windows leave the keys where the edit's were given (a
    // grouping's Ctrl+G, a paste's Ctrl+V): the next key is the editor's.
    const WindowsShowQuietly quiet;
    for (Modlet* m : modules) {
        Parameter* open = m->getParameter(ModletParameterId::openUI);
        if (!open)
            continue;
        m->setParameter(open, true);
        m->fireParameterUpdate(open, true);
    }
}

void loadSelectionShown(EditHost& host, ModletGroup* group, const std::string& text, bool atStoredPlaces,
                        std::vector<std::string>& names, std::vector<ModletLink>& links)
{
    // The names and links present before the load are kept because what was added is worked out
    // afterwards as the difference.
    std::vector<std::string> before;
    group->getModletNames(before);
    const std::vector<ModletLink> linksBefore = group->getLinks();
    XMLSerializer serializer;
    std::vector<Modlet*> windows;
    serializer.loadSelection(text, group, host.getContext(), &windows, false, nullptr, false);
    // Emptied so that a Redo passing the same lists does not add to those of the earlier Do.
    names.clear();
    links.clear();
    Canvas* c = host.getCanvas();
    // The scale goes into the height only: at 1.5 a new box is asked for as 30 by 30, at 1.0 as 30
    // by 20.
    const double scale = c ? c->getScaleFactor() : 1.0;
    std::vector<std::string> after;
    group->getModletNames(after);
    for (const std::string& n : after) {
        if (std::find(before.begin(), before.end(), n) != before.end())
            continue;
        Modlet* m = group->getModlet(n);
        registerParameters(m);
        const ConnectorEntry e = atStoredPlaces ? boxEntry(m, 0) : ConnectorEntry{};
        addBoxes(host, m, atStoredPlaces ? e.x : 0.0f, atStoredPlaces ? e.y : 0.0f, 30.0, 20.0 * scale);
        names.push_back(n);
    }
    // Cables follow once the loop above has added the boxes for their ends. A link is recorded
    // even without a canvas, so that it can still be unlinked later.
    for (const ModletLink& l : group->getLinks()) {
        if (std::find(linksBefore.begin(), linksBefore.end(), l) != linksBefore.end())
            continue;
        if (c)
            c->createCable(l);
        links.push_back(l);
    }
    reopenWindows(windows);
    redraw(host);
}

void collectLinksOf(ModletGroup* group, const std::vector<std::string>& names, std::vector<ModletLink>& links)
{
    // A link between two of the named modules turns up once for each end; the search through links
    // keeps the second out.
    for (const std::string& n : names)
        if (Modlet::findModlet(n))
            for (const ModletLink& l : linksOf(group, n))
                if (std::find(links.begin(), links.end(), l) == links.end())
                    links.push_back(l);
}

void removeModules(EditHost& host, ModletGroup* group, const std::vector<std::string>& names,
                   const std::vector<ModletLink>& links)
{
    // Links go first, while the modules at both ends still exist.
    for (const ModletLink& l : links) {
        group->unlinkModlets(l, true);
        dropCable(host, l);
    }
    // A name the group no longer holds is skipped. For the others the box goes before the module
    // it stands for, and the module is released before it leaves the group. It is deleted only
    // when removeModlet hands it back.
    for (const std::string& n : names) {
        Modlet* m = group->getModlet(n);
        if (!m)
            continue;
        removeBoxes(host, m);
        m->release();
        if (Modlet* removed = group->removeModlet(n, true, true))
            delete removed;
    }
}

std::vector<ModletLink> linksOf(ModletGroup* group, const std::string& name)
{
    std::vector<ModletLink> links;
    if (group)
        collectLinksOf(group->getLinks(), name, links);
    return links;
}

void setDisplayNameNow(Modlet* module, const std::string& name)
{
    module->setDisplayName(name);
    // The instance applies the name at once on the GUI thread; without one
    // it is applied here.
    if (module->getDisplayName() != name)
        module->applyDisplayName(name);
}

namespace {

// Every display name of the layout the group belongs to, groups' insides
// included; the module itself is left out.
void collectDisplayNames(const ModletGroup* group, const Modlet* self, std::vector<std::string>& names)
{
    // Skipping self also skips everything inside it when it is a group.
    for (const auto& [unique, m] : group->getChildren()) {
        if (!m || m == self)
            continue;
        names.push_back(m->getDisplayName());
        if (auto* inner = dynamic_cast<const ModletGroup*>(m))
            collectDisplayNames(inner, self, names);
    }
}

// The number of a name that is stem, "_" and a number (the bare stem counts
// as 0); -1 for any other name.
long numberAfter(const std::string& stem, const std::string& name)
{
    if (name == stem)
        return 0;
    // The 2 stands for the underscore and at least one digit: with the stem "Gain", "Gain_3"
    // passes and "Gain_" gives -1.
    if (name.size() < stem.size() + 2 || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '_')
        return -1;
    const std::string digits = name.substr(stem.size() + 1);
    // Nine digits at most keep the value within a 32-bit long, so stol cannot overflow; a longer
    // number makes the name count as any other name.
    if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::stol(digits);
}

// Every display name of the group's whole layout but the module's own.
std::vector<std::string> layoutNames(const ModletGroup* group, const Modlet* self)
{
    // Climbs to the outermost group so that names are compared across the whole layout. group must
    // not be null; the callers check that.
    const ModletGroup* root = group;
    while (const ModletGroup* up = root->getParentGroup())
        root = up;
    std::vector<std::string> names;
    collectDisplayNames(root, self, names);
    return names;
}

// The name without its own trailing "_" and number, and that number (0 for
// a name without one).
std::pair<std::string, long> stemOf(const std::string& name)
{
    const size_t underscore = name.rfind('_');
    // A leading underscore is no separator, since "_5" would leave an empty stem. Only the last
    // number is cut: "A_1_2" gives "A_1" and 2, while "Delay_Line" stays whole with 0.
    if (underscore != std::string::npos && underscore > 0) {
        const std::string stem = name.substr(0, underscore);
        const long n = numberAfter(stem, name);
        if (n >= 0)
            return {stem, n};
    }
    return {name, 0};
}

// The first of stem_from, stem_(from + 1), ... that no name takes. Names
// stay within the factory's 126 characters: a long stem gives way to the
// number, and a cut stem that meets a name tries the next one.
std::string firstFreeFrom(const std::vector<std::string>& names, const std::string& stem, long from)
{
    // For k = 10 the number part "_10" takes 3 characters, so the stem is cut to 123. Each k gives
    // a different candidate, so the loop ends once k has passed the names in the way.
    constexpr size_t longest = 126;
    for (long k = from;; ++k) {
        const std::string number = "_" + std::to_string(k);
        std::string candidate = stem.substr(0, longest - number.size()) + number;
        if (std::find(names.begin(), names.end(), candidate) == names.end())
            return candidate;
    }
}

}  // namespace

std::string freeDisplayName(const ModletGroup* group, const std::string& wanted, const Modlet* self)
{
    if (!group)
        return wanted;
    const std::vector<std::string> names = layoutNames(group, self);
    if (std::find(names.begin(), names.end(), wanted) == names.end())
        return wanted;
    // A copy of "Gain_3" and a second "Delay Line_0" are numbered with
    // their kin, in the first gap.
    return firstFreeFrom(names, stemOf(wanted).first, 0);
}

// Unlike freeDisplayName this does not keep a free name as it is: "Gain_7" becomes "Gain_0" when
// that is free. Without a group there is nothing to compare with and the number is 0.
std::string firstFreeNumberedName(const ModletGroup* group, const std::string& name, const Modlet* self)
{
    const std::string stem = stemOf(name).first;
    if (!group)
        return firstFreeFrom({}, stem, 0);
    return firstFreeFrom(layoutNames(group, self), stem, 0);
}

namespace {

void renameWhenOther(Modlet* module, const std::string& name)
{
    // An unchanged name is not set again, so nothing is announced for it.
    if (name != module->getDisplayName())
        setDisplayNameNow(module, name);
}

}  // namespace

void keepDisplayNameFree(Modlet* module, const ModletGroup* group)
{
    // The module is passed as self so that, when it is already in the group, its own name does not
    // count as taken.
    if (module)
        renameWhenOther(module, freeDisplayName(group, module->getDisplayName(), module));
}

void numberInLayout(Modlet* module, const ModletGroup* group)
{
    if (module)
        renameWhenOther(module, firstFreeNumberedName(group, module->getDisplayName(), module));
}

// The result is text that holds no pointer to the module, so a command can keep it after the
// module is destroyed.
std::string captureSingleSelection(Modlet* module)
{
    XMLSerializer serializer;
    std::ostringstream out;
    serializer.saveSingleSelection(module, out);
    return out.str();
}

std::string captureSelection(const std::vector<SelectionItem>& objects)
{
    XMLSerializer serializer;
    std::ostringstream out;
    serializer.saveSelection(objects, out);
    return out.str();
}

}  // namespace commands
}  // namespace taviro
