/*
 * Keeps the set of registered parameters, ordered by owner name and then id, with the links
 * between them and the windows that mirror both. Registering a group walks its children down to
 * single sources, and each new parameter goes into the set, then to the windows and to the OSC
 * address space when there is one. A link is held twice, by the owner of its source parameter and
 * in the pool's own list, so linking and unlinking change both. The order depends on owner names,
 * so a name that changes while its parameters are in the set upsets lookups; removal copes with
 * that by a scan.
 */
#include "core/ParameterPool.h"

#include "core/CoreServices.h"
#include "core/Modlet.h"
#include "core/ModletGroup.h"
#include "base/Log.h"
#include "base/Translate.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

namespace taviro {

namespace {

// A module's source name is its unique name: read in place, not copied
// (the pool's order compares it many thousand times while a layout loads).
std::string_view sourceNameOf(ParameterSource* owner, std::string& scratch)
{
    // A parameter without an owner gets the empty name and so sorts before those of named owners.
    if (!owner)
        return {};
    if (const Modlet* m = owner->asModlet())
        return m->uniqueName();
    // The view returned points into scratch, so the caller's string has to outlive the comparison.
    // That is why parameterLess keeps two of them, one for each side.
    scratch = owner->getSourceName();
    return scratch;
}

}  // namespace

// Gives the set its strict order. Within one owner the id decides without touching a name;
// otherwise the names compare as plain text, so id 9 of "A" comes before id 2 of "B". Two
// different objects with the same owner and id count as equal, and the set holds just one of them.
bool parameterLess(const Parameter* a, const Parameter* b)
{
    if (a->getOwner() == b->getOwner())
        return a->getId() < b->getId();
    std::string scratchA, scratchB;
    const std::string_view na = sourceNameOf(a->getOwner(), scratchA);
    const std::string_view nb = sourceNameOf(b->getOwner(), scratchB);
    if (na != nb)
        return na < nb;
    // Two owners of one name (only while a rename is under way): keep a
    // strict order by address so the set stays consistent.
    return std::less<const ParameterSource*>()(a->getOwner(), b->getOwner());
}

bool ParameterLess::operator()(const Parameter* a, const Parameter* b) const { return parameterLess(a, b); }

// Registers a group's contents depth first. The lock is taken by the outermost call alone: nested
// calls pass false because the mutex is already held.
void ParameterPool::registerGroup(ModletGroup* group, bool lock)
{
    if (!group)
        return;
    if (lock)
        mutex_.lock();
    // A group without a parent is the root of the tree; its own parameters are not registered
    // here, only those of its children.
    if (group->getParentGroup())
        registerSource(group);
    // Registering changes no group: the names are read in place.
    for (const auto& [name, child] : group->getChildren()) {
        Modlet* m = Modlet::findModlet(name);
        if (!m)
            continue;
        if (auto* g = dynamic_cast<ModletGroup*>(m))
            registerGroup(g, false);
        else
            registerSource(m);
    }
    if (lock)
        mutex_.unlock();
}

// Puts the published parameters of one source into the pool. Calling it again for the same source
// adds nothing to the set and does not tell the windows a second time.
void ParameterPool::registerSource(ParameterSource* source)
{
    if (!source)
        return;
    std::vector<Parameter*> published;
    published.reserve(source->parameterMap().size());
    source->getPublishedParameters(published);
    // A source's parameters come in id order and a layout's modules in
    // name order, so each one mostly belongs just before the last place
    // used (the end, for the modules of a layout being loaded): the hint
    // costs one or two comparisons where a descent costs a dozen.
    auto hint = parameters_.end();
    for (Parameter* p : published) {
        // An insert with a hint returns only an iterator, not whether it inserted, so the size
        // before and after tells. If an equal entry was already there, p stays unmarked and a
        // later eraseParameter on it leaves that entry alone.
        const size_t before = parameters_.size();
        hint = std::next(parameters_.insert(hint, p));
        if (parameters_.size() == before)
            continue;
        p->pooled_ = true;
        for (auto& [n, w] : windows_) {
            w->addParameter(p, 0);
        }
    }
    OSCAddressSpace* osc = services::oscAddressSpace();
    if (osc) {
        for (Parameter* p : published)
            osc->addParameter(p);
    }
    if (Modlet* m = source->asModlet()) {
        if (osc) {
            std::vector<std::string> commands;
            m->getOSCMethodNames(commands);
            for (const std::string& c : commands)
                osc->addCommand(m->getUniqueName(), c, m);
        }
    }
}

void ParameterPool::unregisterGroup(ModletGroup* group, bool includeSelf, bool lock)
{
    if (!group)
        return;
    if (lock)
        mutex_.lock();
    // The root goes out only when includeSelf asks for it. Nested calls pass false and rely on the
    // parent group they have.
    if (includeSelf || group->getParentGroup())
        unregisterSource(group);
    std::vector<std::string> names;
    group->getModletNames(names);
    for (const std::string& name : names) {
        Modlet* m = Modlet::findModlet(name);
        if (!m)
            continue;
        if (auto* g = dynamic_cast<ModletGroup*>(m))
            unregisterGroup(g, false, false);
        else
            unregisterSource(m);
    }
    if (lock)
        mutex_.unlock();
}

bool ParameterPool::eraseParameter(Parameter* p)
{
    auto hint = parameters_.end();
    return eraseParameter(p, hint);
}

// Takes p out and moves hint to the entry after it, ready for the next call. When it returns false
// nothing was erased, so hint is still valid.
bool ParameterPool::eraseParameter(Parameter* p, std::set<Parameter*, ParameterLess>::iterator& hint)
{
    // A module drops the parameters it does not publish before it is first
    // registered: with thousands of such modules a search of the pool for
    // each would make loading a layout quadratic.
    if (!p || !p->pooled_)
        return false;
    p->pooled_ = false;
    // The parameters of one source sit side by side: the one after the last
    // erased is mostly the next to go.
    if (hint != parameters_.end() && *hint == p) {
        hint = parameters_.erase(hint);
        return true;
    }
    auto it = parameters_.find(p);
    // find matches by owner name and id, not by address, so the entry found must also be compared
    // as a pointer before it is erased.
    if (it == parameters_.end() || *it != p) {
        // An owner renamed while registered breaks the set's order: fall
        // back to a scan so no stale pointer can stay behind.
        it = std::find(parameters_.begin(), parameters_.end(), p);
    }
    if (it == parameters_.end())
        return false;
    hint = parameters_.erase(it);
    return true;
}

void ParameterPool::eraseLinkPair(const ParameterLinkPair& pair)
{
    auto it = std::find(links_.begin(), links_.end(), pair);
    if (it != links_.end())
        links_.erase(it);
}

void ParameterPool::unregisterSource(ParameterSource* source)
{
    if (!source)
        return;
    std::vector<ParameterLinkPair> links;
    // The links are copied out first, because eraseLinkPair changes the list that getLinksOf
    // walks.
    getLinksOf(source, links);
    for (const ParameterLinkPair& pair : links) {
        // The link is stored with the source parameter's owner, which may be another module when
        // this one is only the target; it must drop the link too, or it would keep a pointer to a
        // parameter that is leaving.
        if (pair.source && pair.source->getOwner())
            pair.source->getOwner()->removeParameterLink(pair.source->getId(), pair.target);
        eraseLinkPair(pair);
    }
    std::vector<Parameter*> published;
    published.reserve(source->parameterMap().size());
    source->getPublishedParameters(published);
    // The owners' names serve only the windows and the OSC address space.
    const bool told = !windows_.empty() || services::oscAddressSpace();
    // A set, so that an owner with twenty erased parameters is reported once to each window rather
    // than twenty times.
    std::set<std::string> names;
    // A layout's modules go in name order, the order of the set: the first
    // parameter of each is then the set's first.
    auto hint = parameters_.begin();
    for (Parameter* p : published) {
        if (eraseParameter(p, hint) && p->getOwner() && told)
            names.insert(p->getOwner()->getSourceName());
    }
    for (auto& [n, w] : windows_) {
        for (const std::string& name : names) {
            Modlet* m = Modlet::findModlet(name);
            w->removeSource(m);
        }
    }
    OSCAddressSpace* osc = services::oscAddressSpace();
    if (!osc)
        return;
    if (Modlet* m = source->asModlet()) {
        std::vector<std::string> commands;
        m->getOSCMethodNames(commands);
        for (const std::string& c : commands)
            osc->removeCommand(m->getUniqueName(), c);
    }
    for (const std::string& name : names)
        osc->removeModule(Modlet::findModlet(name));
}

// A parameter whose owner and id are already in the set is ignored, and neither the windows nor
// the OSC address space hear of it.
void ParameterPool::registerParameter(Parameter* p)
{
    if (!p || !parameters_.insert(p).second)
        return;
    p->pooled_ = true;
    for (auto& [n, w] : windows_)
        w->addParameter(p, 1);
    if (OSCAddressSpace* osc = services::oscAddressSpace())
        osc->addParameter(p);
}

void ParameterPool::unregisterParameter(Parameter* p)
{
    if (!p)
        return;
    std::vector<ParameterLinkPair> links;
    if (p->getOwner())
        getLinksOf(p->getOwner(), links);
    for (const ParameterLinkPair& pair : links) {
        // getLinksOf returns the links of the whole owner; those of its other parameters stay.
        if (pair.source != p && pair.target != p)
            continue;
        if (pair.source && pair.source->getOwner())
            pair.source->getOwner()->removeParameterLink(pair.source->getId(), pair.target);
        eraseLinkPair(pair);
    }
    eraseParameter(p);
    for (auto& [n, w] : windows_)
        w->removeParameter(p, 1);
    if (OSCAddressSpace* osc = services::oscAddressSpace())
        osc->removeParameter(p);
}

// Lets the first published parameter stand for the whole source. A source that publishes nothing
// therefore counts as not registered.
bool ParameterPool::isRegistered(ParameterSource* source)
{
    if (!source)
        return false;
    std::vector<Parameter*> published;
    source->getPublishedParameters(published);
    if (published.empty())
        return false;
    auto it = parameters_.find(published.front());
    return it != parameters_.end() && *it == published.front();
}

// Matches owners by name, not by address, and appends to out without clearing it. A link with both
// ends in the source is added once.
void ParameterPool::getLinksOf(ParameterSource* source, std::vector<ParameterLinkPair>& out)
{
    if (!source)
        return;
    const std::string name = source->getSourceName();
    for (const ParameterLinkPair& pair : links_) {
        const bool bySource = pair.source && pair.source->getOwner() && pair.source->getOwner()->getSourceName() == name;
        const bool byTarget = pair.target && pair.target->getOwner() && pair.target->getOwner()->getSourceName() == name;
        if (bySource || byTarget)
            out.push_back(pair);
    }
}

// Drops the links of many sources in one pass. With 500 sources and 2000 links, calling getLinksOf
// for each would look at a million pairs; this looks at 2000. Links that stay keep their order.
void ParameterPool::unregisterLinksOf(const std::vector<ParameterSource*>& sources)
{
    if (sources.empty() || links_.empty())
        return;
    std::unordered_set<const ParameterSource*> owners;
    std::unordered_set<std::string> names;
    for (ParameterSource* s : sources) {
        if (!s)
            continue;
        owners.insert(s);
        names.insert(s->getSourceName());
    }
    auto belongs = [&](const Parameter* p) {
        const ParameterSource* owner = p ? p->getOwner() : nullptr;
        return owner && (owners.count(owner) != 0 || names.count(owner->getSourceName()) != 0);
    };
    std::vector<ParameterLinkPair> kept;
    kept.reserve(links_.size());
    for (const ParameterLinkPair& pair : links_) {
        if (!belongs(pair.source) && !belongs(pair.target)) {
            kept.push_back(pair);
            continue;
        }
        if (pair.source && pair.source->getOwner())
            pair.source->getOwner()->removeParameterLink(pair.source->getId(), pair.target);
    }
    links_.swap(kept);
}

// Follows links forward from one parameter with an explicit stack, so long chains cost no call
// depth. The visited set makes it end even if the links already contain a cycle. A parameter
// reaches itself, which is how a link from a parameter to itself gets refused.
bool ParameterPool::reaches(Parameter* from, Parameter* to)
{
    if (!from || !to)
        return false;
    if (from == to)
        return true;
    std::vector<Parameter*> stack{from};
    std::unordered_set<Parameter*> visited{from};
    std::vector<ParameterLinkPair> links;
    while (!stack.empty()) {
        Parameter* p = stack.back();
        stack.pop_back();
        ParameterSource* owner = p->getOwner();
        if (!owner)
            continue;
        links.clear();
        owner->getParameterLinks(p->getId(), links);
        for (const ParameterLinkPair& l : links) {
            if (l.source == to)
                return true;
            Parameter* next = l.target;
            if (!next)
                continue;
            // Another object with the same owner and id is taken for the same parameter.
            if (next == to || (next->getId() == to->getId() && next->getOwner() == to->getOwner()))
                return true;
            if (visited.insert(next).second)
                stack.push_back(next);
        }
    }
    return false;
}

namespace {

// "Owner.Parameter"; a parameter without an owner contributes its name only.
std::string qualifiedName(const Parameter* p)
{
    std::string text;
    if (p->getOwner())
        text = p->getOwner()->getName() + ".";
    return text + p->getName();
}

}  // namespace

// Checks everything before changing anything, so a refused link leaves owner, windows and list as
// they were. The source needs an owner because the owner stores the link; the target may have
// none. The window passed as except is not told; with null, every window is.
bool ParameterPool::linkParameters(Parameter* source, Parameter* target, ParameterPoolWindow* except, bool quiet)
{
    if (!source || !target || !source->getOwner())
        return false;
    std::vector<ParameterLinkPair> existing;
    source->getOwner()->getParameterLinks(source->getId(), existing);
    for (const ParameterLinkPair& l : existing) {
        if (l.source == source && l.target == target) {
            if (!quiet)
                services::showMessage(tr("Already linked") + "\n" + qualifiedName(source) + " to " + qualifiedName(target), 0);
            return false;
        }
    }
    // The new link closes a cycle if its target already leads back to its source. With A to B and
    // B to C in place, linking C to A asks whether A reaches C: A leads to B, B leads to C, so it
    // is refused.
    if (reaches(target, source)) {
        // A layout or command being read links quietly: the log still says
        // which link it dropped.
        if (quiet)
            LOG_E << "Circular link detected: " << qualifiedName(source) << " to " << qualifiedName(target)
                  << " would close a cycle; not linked";
        else
            services::showMessage(tr("Circular link detected") + "\n" + tr("Will not link parameters"), 0);
        return false;
    }
    source->getOwner()->addParameterLink(source->getId(), target);
    for (auto& [n, w] : windows_)
        if (w != except)
            w->addLink(source, target);
    links_.push_back({source, target});
    return true;
}

// The result says only whether the pair was in the pool's list. The owner and the windows are told
// to drop the link before that is known, even when the answer is false.
bool ParameterPool::unlinkParameters(Parameter* source, Parameter* target, ParameterPoolWindow* except)
{
    if (source && source->getOwner())
        source->getOwner()->removeParameterLink(source->getId(), target);
    for (auto& [n, w] : windows_)
        if (w != except)
            w->removeLink(source, target);
    auto it = std::find(links_.begin(), links_.end(), ParameterLinkPair{source, target});
    if (it == links_.end())
        return false;
    links_.erase(it);
    return true;
}

// Finds links by id and owner name, so the parameter passed need not be the very object that was
// linked.
void ParameterPool::getLinks(Parameter* parameter, std::vector<ParameterLinkPair>& out) const
{
    if (!parameter || !parameter->getOwner())
        return;
    const std::string name = parameter->getOwner()->getSourceName();
    const int id = parameter->getId();
    auto matches = [&](const Parameter* p) {
        return p && p->getOwner() && p->getId() == id && p->getOwner()->getSourceName() == name;
    };
    for (const ParameterLinkPair& pair : links_)
        if (matches(pair.source) || matches(pair.target))
            out.push_back(pair);
}

// A window that joins late is given the links that already exist, but no parameters. The number
// returned is its key in the map, which also sets the order in which windows are told.
int ParameterPool::addGUI(ParameterPoolWindow* window)
{
    ++windowCount_;
    windows_.emplace(windowCount_, window);
    for (const ParameterLinkPair& l : links_)
        window->addLink(l.source, l.target);
    return windowCount_;
}

void ParameterPool::removeGUI(ParameterPoolWindow* window)
{
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (it->second == window) {
            // Erasing invalidates the iterator, so the loop must end here. Only the entry goes;
            // the window itself is not deleted.
            windows_.erase(it);
            return;
        }
    }
}

}  // namespace taviro
