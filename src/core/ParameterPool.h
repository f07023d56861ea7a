#pragma once
// The process-wide registry of every published parameter of every open
// layout and of every parameter link. Registering a module also publishes
// its parameters and commands to the OSC address space and to open pool
// windows; unregistering removes them with every link the module is part
// of. GUI thread (registerGroup/unregisterGroup take the pool mutex when
// asked).
#include "core/ParameterSource.h"
#include "base/Mutex.h"
#include "base/Singleton.h"

#include <map>
#include <set>
#include <vector>

namespace taviro {

class ModletGroup;
class ParameterPoolWindow;

// Parameters of one owner by id; of different owners by the owners' names.
struct ParameterLess {
    bool operator()(const Parameter* a, const Parameter* b) const;
};
bool parameterLess(const Parameter* a, const Parameter* b);

class ParameterPool : public Singleton<ParameterPool> {
public:
    void registerGroup(ModletGroup* group, bool lock);
    void registerSource(ParameterSource* source);
    void unregisterGroup(ModletGroup* group, bool includeSelf, bool lock);
    void unregisterSource(ParameterSource* source);
    void registerParameter(Parameter* parameter);
    void unregisterParameter(Parameter* parameter);
    bool isRegistered(ParameterSource* source);
    bool isParameterRegistered(Parameter* parameter) const { return parameters_.count(parameter) != 0; }
    void getLinksOf(ParameterSource* source, std::vector<ParameterLinkPair>& out);
    // Drops every link whose source or target belongs to one of the sources
    // (by object or by name, as getLinksOf matches), in one pass over the
    // list, so that tearing down a large layout stays linear in its links.
    void unregisterLinksOf(const std::vector<ParameterSource*>& sources);

    // Links target to source: the source's owner gains the entry, every
    // window but `except` is told (in window order), the pair joins the
    // list. Refused (false, nothing changed) when the pair already is among
    // the source owner's entries ("Already linked") or the target leads back
    // to the source ("Circular link detected"); quiet suppresses the
    // message box. Both parameters must have an owner.
    bool linkParameters(Parameter* source, Parameter* target, ParameterPoolWindow* except, bool quiet);
    // Drops the source owner's entries of the pair (matched by the target's
    // id and owner), tells every window but `except`, and erases the first
    // equal pair of the list; true when the list held one.
    bool unlinkParameters(Parameter* source, Parameter* target, ParameterPoolWindow* except = nullptr);
    // Whether a chain of link entries leads from `from` to `to` (a parameter
    // reaches itself). Iterative, each parameter visited once: linear in the
    // links walked, whatever the chain's length.
    static bool reaches(Parameter* from, Parameter* to);
    // Would linking source -> target close a cycle through existing links?
    static bool wouldCreateCycle(Parameter* source, Parameter* target) { return reaches(target, source); }
    // Appends, in list order, every link whose source or target has the
    // parameter's owner name and id (another object of a re-created module
    // matches too).
    void getLinks(Parameter* parameter, std::vector<ParameterLinkPair>& out) const;

    int addGUI(ParameterPoolWindow* window);
    void removeGUI(ParameterPoolWindow* window);

    const std::vector<ParameterLinkPair>& getLinks() const { return links_; }
    const std::set<Parameter*, ParameterLess>& getParameterSet() const { return parameters_; }
    MutexOLD& mutex() { return mutex_; }

private:
    friend class Singleton<ParameterPool>;
    ParameterPool() = default;
    void eraseLinkPair(const ParameterLinkPair& pair);
    bool eraseParameter(Parameter* parameter);
    // The same, trying `hint` first; leaves it at the element after the erased one.
    bool eraseParameter(Parameter* parameter, std::set<Parameter*, ParameterLess>::iterator& hint);

    std::set<Parameter*, ParameterLess> parameters_;
    std::map<int, ParameterPoolWindow*> windows_;
    int windowCount_ = 0;
    std::vector<ParameterLinkPair> links_;
    MutexOLD mutex_{"PPMutex", true};
};

}  // namespace taviro
