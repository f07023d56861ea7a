#pragma once
// The process-wide registry of every published parameter of every open
// layout and of every parameter link. Registering a module also publishes
// its parameters and commands to the OSC address space and to open pool
// windows; unregistering removes them with every link the module is part
// of. GUI thread (registerGroup/unregisterGroup take the pool mutex when
// asked).
#include "core/ParameterSource.h"
#include "core/base/Mutex.h"
#include "core/base/Singleton.h"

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

    // Links target to source: refused when the link exists or would close a
    // cycle ("Already linked", "Circular link detected"). The cycle check is
    // an iterative search, linear in the links it visits.
    bool linkParameters(Parameter* source, Parameter* target, ParameterPoolWindow* skip, bool quiet);
    // Removes one link made through linkParameters.
    bool unlinkParameters(Parameter* source, Parameter* target);
    // Would linking source -> target close a cycle through existing links?
    static bool wouldCreateCycle(Parameter* source, Parameter* target);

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

    std::set<Parameter*, ParameterLess> parameters_;
    std::map<int, ParameterPoolWindow*> windows_;
    int windowCount_ = 0;
    std::vector<ParameterLinkPair> links_;
    MutexOLD mutex_{"PPMutex", true};
};

}  // namespace taviro
