/*
 * Spreads a parameter change along its links and keeps the tables this rests on: an owner's
 * parameters sorted by id, its outgoing links, the links leading into it, and its mirrors. A walk
 * sets the targets first, depth first and across owners, and collects them in a per-thread list;
 * owners and the OSC client are then told from that list. Stepping works in the same two stages,
 * but moves ordinary targets by steps instead of copying the value. One process-wide guard covers
 * the link entries of all owners. Walks do not check for cycles, so the links must be free of
 * them.
 */
#include "core/ParameterSource.h"

#include "core/CoreServices.h"
#include "core/VirtualParameter.h"
#include "base/Log.h"
#include "base/ThreadLocal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

namespace taviro {
namespace {

// Per-thread lists for propagation walks, one per nesting depth (a change
// handler may start a walk of its own), reused so steady-state
// propagation does not allocate. A thread's first walk makes its pool; a
// thread without one (no pthread key left) walks with a list of its own.
class ChangedList {
public:
    ChangedList() : pool_(pools().get())
    {
        if (!pool_) {
            list_ = &own_;
            return;
        }
        // The depth is at most the number of lists, so one new list is enough. The lists are held
        // by pointer: when a nested walk grows the pool, the vectors that outer walks are still
        // using stay where they are.
        if (pool_->depth >= pool_->lists.size()) {
            pool_->lists.push_back(std::make_unique<std::vector<Parameter*>>());
            pool_->lists.back()->reserve(64);
        }
        list_ = pool_->lists[pool_->depth].get();
        list_->clear();
        ++pool_->depth;
    }
    ~ChangedList()
    {
        // Clearing keeps the capacity for the next walk at this depth. Scopes must end in reverse
        // order of their start, since the depth alone says which list is in use.
        list_->clear();
        if (pool_)
            --pool_->depth;
    }
    ChangedList(const ChangedList&) = delete;
    ChangedList& operator=(const ChangedList&) = delete;
    std::vector<Parameter*>& get() { return *list_; }

private:
    struct Pool {
        std::vector<std::unique_ptr<std::vector<Parameter*>>> lists;
        size_t depth = 0;
    };
    static ThreadSlot<Pool>& pools()
    {
        static ThreadSlot<Pool> slot;
        return slot;
    }
    Pool* pool_;
    std::vector<Parameter*>* list_ = nullptr;
    std::vector<Parameter*> own_;
};

// Tells the owners and the OSC client of every parameter a walk changed;
// the one it started from only where asked.
void notifyChanged(const std::vector<Parameter*>& changed, const Parameter* start, bool tellOwnerOfStart,
                   bool tellOSCOfStart, OSCParameterClient* osc)
{
    // The start is recognised by address wherever it stands in the list. A parameter reached over
    // two paths is listed twice and told twice.
    for (size_t i = 0; i < changed.size(); ++i) {
        Parameter* u = changed[i];
        if ((u != start || tellOwnerOfStart) && u->getOwner())
            u->getOwner()->parameterChanged(u->getId(), u);
        if (osc && (u != start || tellOSCOfStart))
            osc->parameterChanged(u);
    }
}

// Guards every owner's link entries: link edits (GUI thread) take it for
// writing, propagation takes it for reading. A real-time thread only tries
// and skips the linked parameters for that change when an edit is under
// way; other threads wait the few instructions an edit takes. A thread may
// edit links while it is propagating (a change handler making a link):
// its own readings do not hold the edit back.
class LinkTableGuard {
public:
    bool tryRead()
    {
        uint32_t s = state_.load(std::memory_order_acquire);
        while ((s & writer) == 0) {
            // A failed exchange reloads s, so the loop condition looks at the writer bit again
            // before the next try.
            if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire))
                return true;
        }
        return false;
    }
    void readUnlock() { state_.fetch_sub(1, std::memory_order_release); }
    // Waits until the caller's own readings are the only ones left. With ownReaders 2 and one
    // reader elsewhere the state is 3 and the exchange fails; once that reader leaves, it goes
    // from 2 to 0x80000002. A waiting writer leaves no mark, so a walk already reading can still
    // take its nested readings.
    void writeLock(uint32_t ownReaders)
    {
        for (;;) {
            // Set anew in each round, because a failed exchange overwrites it with the state it
            // found.
            uint32_t expected = ownReaders;
            if (state_.compare_exchange_weak(expected, ownReaders | writer, std::memory_order_acquire))
                return;
            std::this_thread::yield();
        }
    }
    // Clears the writer bit alone; the caller's own readings stay counted and are released later
    // by their LinkRead objects.
    void writeUnlock() { state_.fetch_and(~writer, std::memory_order_release); }

private:
    static constexpr uint32_t writer = 0x80000000u;
    // The top bit marks a writer, the lower 31 bits count the readings of all threads.
    std::atomic<uint32_t> state_{0};
};

LinkTableGuard& linkGuard()
{
    static LinkTableGuard guard;
    return guard;
}

// Readings this thread holds now, nested ones included. LinkWrite passes it on as the share of the
// count it need not wait for, so it must change together with each reading taken or released.
MODLET_THREAD_LOCAL uint32_t linkReadDepth = 0;

// Takes a reading for its scope. On a real-time thread it may come back empty-handed, so a walk
// asks held() before it touches the links. Once one reading is held, no other thread can start an
// edit, and the deeper levels of the same walk get theirs at once.
class LinkRead {
public:
    LinkRead()
    {
        held_ = linkGuard().tryRead();
        if (!held_ && !Log::isRealtimeThread()) {
            while (!(held_ = linkGuard().tryRead()))
                std::this_thread::yield();
        }
        if (held_)
            ++linkReadDepth;
    }
    ~LinkRead()
    {
        if (held_) {
            --linkReadDepth;
            linkGuard().readUnlock();
        }
    }
    bool held() const { return held_; }
    LinkRead(const LinkRead&) = delete;
    LinkRead& operator=(const LinkRead&) = delete;

private:
    bool held_ = false;
};

// Must not enclose a LinkRead on the same thread: the writer bit is set, so a thread that is not
// real-time would wait for itself. The scopes below therefore contain nothing but the change to
// the map.
class LinkWrite {
public:
    LinkWrite() { linkGuard().writeLock(linkReadDepth); }
    ~LinkWrite() { linkGuard().writeUnlock(); }
    LinkWrite(const LinkWrite&) = delete;
    LinkWrite& operator=(const LinkWrite&) = delete;
};

// Equal id and owner count as the same parameter even when the objects differ; null matches
// nothing.
bool sameParameter(const Parameter* a, const Parameter* b)
{
    return a && b && a->getId() == b->getId() && a->getOwner() == b->getOwner();
}

// Removes every matching entry under the id, duplicates included. Other entries there are
// dereferenced for the comparison, so they must still point to live parameters.
void eraseMatching(std::multimap<int, Parameter*>& map, int id, Parameter* p)
{
    auto range = map.equal_range(id);
    for (auto it = range.first; it != range.second;) {
        if (it->second == p || sameParameter(it->second, p))
            it = map.erase(it);
        else
            ++it;
    }
}

bool idLess(const ParameterTable::value_type& entry, int id) { return entry.first < id; }

// Sets every target linked to p from it and queues the targets' own links
// into changed; skips them while a link edit holds the table.
void setLinkTargets(const std::multimap<int, Parameter*>& links, Parameter* p, std::vector<Parameter*>& changed,
                    bool logBroken)
{
    LinkRead read;
    if (!read.held())
        return;
    auto range = links.equal_range(p->getId());
    for (auto it = range.first; it != range.second; ++it) {
        Parameter* t = it->second;
        if (!t || !t->getOwner()) {
            if (logBroken)
                LOG_E << "fireParameterUpdateQueued failed!";
            continue;
        }
        // The value has to be in t before its own links are walked, because the next level copies
        // from t. With links A to B, A to C and B to D, made in that order, changed ends up as A,
        // B, D, C.
        t->getOwner()->setParameter(t, *p);
        t->getOwner()->fireParameterUpdateQueued(t, changed);
    }
}

// A change of p: its link targets follow, then everything changed is told.
void propagate(const std::multimap<int, Parameter*>& links, Parameter* p, bool tellOwnerOfP, bool tellOSCOfP)
{
    if (!p)
        return;
    ChangedList scope;
    std::vector<Parameter*>& changed = scope.get();
    // p is queued before the links are tried, so its change is still told when a link edit makes
    // the walk skip the targets.
    changed.push_back(p);
    setLinkTargets(links, p, changed, false);
    notifyChanged(changed, p, tellOwnerOfP, tellOSCOfP, services::oscClient());
}

// A step from the window or a command: walks the links, then tells every
// changed parameter's owner and the OSC client.
template <typename Walk>
void stepAndNotify(Parameter* p, Walk walk)
{
    if (!p)
        return;
    OSCParameterClient* osc = services::oscClient();
    ChangedList scope;
    std::vector<Parameter*>& changed = scope.get();
    walk(changed);
    notifyChanged(changed, p, true, true, osc);
}

}  // namespace

ParameterTable::iterator ParameterTable::find(int id)
{
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id, idLess);
    return it != entries_.end() && it->first == id ? it : entries_.end();
}

ParameterTable::const_iterator ParameterTable::find(int id) const
{
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id, idLess);
    return it != entries_.end() && it->first == id ? it : entries_.end();
}

// Keeps the entries sorted by id, which find relies on. With 1, 2 and 5 present, 3 goes in front
// of 5, while a second 2 is refused and leaves the table unchanged.
bool ParameterTable::insert(int id, Parameter* parameter)
{
    // Room for a usual module's parameters in the first allocation.
    if (entries_.capacity() == 0)
        entries_.reserve(16);
    // Modules add their parameters in id order: the end is the place.
    if (entries_.empty() || entries_.back().first < id) {
        entries_.emplace_back(id, parameter);
        return true;
    }
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id, idLess);
    if (it != entries_.end() && it->first == id)
        return false;
    entries_.emplace(it, id, parameter);
    return true;
}

size_t ParameterTable::erase(int id)
{
    auto it = find(id);
    if (it == entries_.end())
        return 0;
    entries_.erase(it);
    return 1;
}

ParameterSource::~ParameterSource()
{
    {
        // Other threads may be walking these links, so they are emptied under the guard. The inner
        // scope releases it before the parameters are deleted. Entries that other owners hold to
        // these parameters are not touched here.
        LinkWrite write;
        links_.clear();
    }
    linkSources_.clear();
    for (auto& [id, p] : parameters_)
        delete p;
    parameters_.clear();
    mirrors_.clear();
}

void ParameterSource::getDisplayText(Parameter* p, std::string& text)
{
    if (!p)
        return;
    const ParameterCurve c = p->getCurve();
    // These curves hold a linear gain, shown as 20 * log10(a): 2.0 gives "+6.021 dB" and 0.5 gives
    // "-6.021 dB". Zero and below have no logarithm and are caught first.
    if (c == ParameterCurve::cubedDecibel || c == ParameterCurve::decibelWarped) {
        float a = 0.0f;
        p->getValue(a);
        if (a <= 0.0f) {
            text = "-oo dB";
            return;
        }
        char buf[64];
        // The margin above 1 keeps a unity gain with slight rounding noise from showing a plus
        // sign.
        std::snprintf(buf, sizeof buf, a > 1.0001f ? "+%.3f dB" : "%.3f dB", 20.0 * std::log10(static_cast<double>(a)));
        text = buf;
        return;
    }
    std::string value;
    p->getValue(value);
    text = value + " " + p->getUnit();
}

bool ParameterSource::setParameter(int id, const std::string& text)
{
    Parameter* p = getParameter(id);
    if (!p)
        return false;
    p->setValue(text);
    return true;
}

// As in the overloads below, true means that p was not null, not that its value changed.
bool ParameterSource::setParameter(Parameter* p, float v)
{
    if (!p)
        return false;
    p->setValue(v);
    return true;
}

bool ParameterSource::setParameter(Parameter* p, int v)
{
    if (!p)
        return false;
    p->setValue(static_cast<int32_t>(v));
    return true;
}

bool ParameterSource::setParameter(Parameter* p, double v)
{
    if (!p)
        return false;
    p->setValue(v);
    return true;
}

// Needs a real std::string: for a string literal C++ prefers the conversion to bool and picks the
// overload below.
bool ParameterSource::setParameter(Parameter* p, const std::string& text)
{
    if (!p)
        return false;
    p->setValue(text);
    return true;
}

bool ParameterSource::setParameter(Parameter* p, bool v)
{
    if (!p)
        return false;
    p->setValue(v);
    return true;
}

bool ParameterSource::setParameter(Parameter* target, const Parameter& source)
{
    if (!target)
        return false;
    target->copyValueFrom(source);
    return true;
}

// v is the value after the step, as stepLinked reads it back, and steps is how far it moved.
bool ParameterSource::setIncrementedParameter(Parameter* p, double v, int steps)
{
    if (!p)
        return false;
    p->setIncrementedValue(v, steps);
    return true;
}

bool ParameterSource::setDecrementedParameter(Parameter* p, double v, int steps)
{
    if (!p)
        return false;
    p->setDecrementedValue(v, steps);
    return true;
}

// Runs against the link direction: the state passes from a target to the parameters linked to it,
// and on through their owners to the sources of those.
void ParameterSource::setParameterActive(Parameter* p, bool active)
{
    if (!p)
        return;
    p->setActive(active);
    auto range = linkSources_.equal_range(p->getId());
    for (auto it = range.first; it != range.second; ++it) {
        Parameter* l = it->second;
        if (l && l->getOwner())
            l->getOwner()->setParameterActive(l, active);
    }
}

// Passes the news along the mirrors, each owner handing it on to the mirrors of its own parameter.
void ParameterSource::parameterChoicesChanged(Parameter* p)
{
    if (!p)
        return;
    auto range = mirrors_.equal_range(p->getId());
    for (auto it = range.first; it != range.second; ++it) {
        Parameter* m = it->second;
        if (m && m->getOwner())
            m->getOwner()->parameterChoicesChanged(m);
    }
}

Parameter* ParameterSource::getParameter(int id)
{
    auto it = parameters_.find(id);
    return it == parameters_.end() ? nullptr : it->second;
}

// Makes one direction of a link; the reverse entry is added separately with addLinkSource.
// Duplicates are not refused here, so the caller has to check for them.
void ParameterSource::addParameterLink(int id, Parameter* target)
{
    LinkWrite write;
    links_.emplace(id, target);
}

void ParameterSource::removeParameterLink(int id, Parameter* target)
{
    LinkWrite write;
    eraseMatching(links_, id, target);
}

void ParameterSource::addLinkSource(int id, Parameter* p) { linkSources_.emplace(id, p); }

void ParameterSource::removeLinkSource(int id, Parameter* p) { eraseMatching(linkSources_, id, p); }

void ParameterSource::getLinkSources(int id, std::vector<Parameter*>& out) const
{
    auto range = linkSources_.equal_range(id);
    for (auto it = range.first; it != range.second; ++it)
        out.push_back(it->second);
}

void ParameterSource::addMirror(int id, Parameter* p) { mirrors_.emplace(id, p); }

void ParameterSource::removeMirror(int id, Parameter* p) { eraseMatching(mirrors_, id, p); }

void ParameterSource::fireParameterUpdate(Parameter* p, bool notifySelf) { propagate(links_, p, notifySelf, true); }

// One level of a running walk: it records p and goes on, but tells nobody, as that is left to
// whoever started the walk. p must not be null.
void ParameterSource::fireParameterUpdateQueued(Parameter* p, std::vector<Parameter*>& changed)
{
    changed.push_back(p);
    setLinkTargets(links_, p, changed, true);
}

// A change from outside is not reported back to the OSC client for p itself.
void ParameterSource::fireParameterUpdateFrom(Parameter* p) { propagate(links_, p, true, false); }

// Steps what is linked to p; p's own value is not changed here. Each level queues its targets
// through the increment or decrement method of their owner, which calls back into this one with
// top false.
void ParameterSource::stepLinked(Parameter* p, int steps, bool up, std::vector<Parameter*>& changed, bool top)
{
    LinkRead read;
    if (!read.held())
        return;
    auto range = links_.equal_range(p->getId());
    for (auto it = range.first; it != range.second; ++it) {
        Parameter* t = it->second;
        if (!t || !t->getOwner())
            continue;
        auto* vp = dynamic_cast<VirtualParameter*>(t);
        // A virtual parameter standing for p takes over p's value; stepping it as well would count
        // the step a second time.
        if (vp && vp->getTarget() == p) {
            t->getOwner()->setParameter(t, *p);
            if (p->getOwner())
                p->getOwner()->parameterChanged(p->getId(), p);
        } else if (up ? t->increment(steps) : t->decrement(steps)) {
            // The step was made on t itself; the result is read back and set through the owner.
            // When the step reports false nothing is set, yet t is still queued and its links are
            // walked below.
            double v = 0.0;
            t->getValue(v);
            // Direct targets reach their owner as a step with its count, those further down as a
            // plain value.
            if (top) {
                if (up)
                    t->getOwner()->setIncrementedParameter(t, v, steps);
                else
                    t->getOwner()->setDecrementedParameter(t, v, steps);
            } else {
                t->getOwner()->setParameter(t, v);
            }
        }
        if (up)
            t->getOwner()->incrementLinkedParameters(t, steps, changed);
        else
            t->getOwner()->decrementLinkedParameters(t, steps, changed);
    }
}

void ParameterSource::incrementParameter(Parameter* p, int steps)
{
    // stepAndNotify returns on null before the walk runs, so stepLinked can rely on p.
    stepAndNotify(p, [&](std::vector<Parameter*>& changed) { stepLinked(p, steps, true, changed, true); });
}

void ParameterSource::decrementParameter(Parameter* p, int steps)
{
    stepAndNotify(p, [&](std::vector<Parameter*>& changed) { stepLinked(p, steps, false, changed, true); });
}

void ParameterSource::incrementLinkedParameters(Parameter* p, int steps, std::vector<Parameter*>& changed)
{
    changed.push_back(p);
    stepLinked(p, steps, true, changed, false);
}

void ParameterSource::decrementLinkedParameters(Parameter* p, int steps, std::vector<Parameter*>& changed)
{
    changed.push_back(p);
    stepLinked(p, steps, false, changed, false);
}

// Appends in ascending id order and does not clear out first, like the getters below.
void ParameterSource::getPublishedParameters(std::vector<Parameter*>& out)
{
    for (auto& [id, p] : parameters_)
        if (p->isPublished())
            out.push_back(p);
}

void ParameterSource::getAutomatableParameters(std::vector<Parameter*>& out)
{
    for (auto& [id, p] : parameters_)
        if (p->isAutomatable())
            out.push_back(p);
}

void ParameterSource::getParameters(std::vector<Parameter*>& out)
{
    for (auto& [id, p] : parameters_)
        out.push_back(p);
}

void ParameterSource::getParameterLinks(std::vector<ParameterLinkPair>& out)
{
    LinkRead read;
    // The source is looked up by id, so it is null for an entry whose parameter has been taken out
    // of the table.
    for (auto& [id, t] : links_)
        out.push_back({getParameter(id), t});
}

void ParameterSource::getParameterLinks(int id, std::vector<ParameterLinkPair>& out)
{
    LinkRead read;
    auto range = links_.equal_range(id);
    for (auto it = range.first; it != range.second; ++it)
        out.push_back({getParameter(id), it->second});
}

// On true this source owns p and deletes it in its destructor. On false, for null or an id already
// in use, p stays with the caller.
bool ParameterSource::addParameter(Parameter* p)
{
    if (!p)
        return false;
    return parameters_.insert(p->getId(), p);
}

// Hands ownership back to the caller without deleting. Link, link source and mirror entries under
// the id remain and have to be removed separately.
Parameter* ParameterSource::takeParameter(int id)
{
    auto it = parameters_.find(id);
    if (it == parameters_.end())
        return nullptr;
    Parameter* p = it->second;
    parameters_.erase(it);
    return p;
}

}  // namespace taviro
