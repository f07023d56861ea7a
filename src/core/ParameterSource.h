#pragma once
// The parameter-owning base of every module: parameters by id, links to
// parameters elsewhere, the virtual parameters standing for its own, and
// change propagation through the normalised position.
//
// Setters only write values; whoever changes a parameter calls
// fireParameterUpdate (or fireParameterUpdateFrom for changes that came
// from outside) so that linked parameters follow and owners and the OSC
// client are told. Propagation runs on the thread that made the change and
// allocates nothing once its per-thread lists have grown.
#include "core/NamedObject.h"
#include "core/Parameter.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace taviro {

class Modlet;

// A source's parameters by id, in id order: a sorted array. Most modules
// have a dozen or so, so a lookup reads a line or two where a tree follows a
// node per level, and a module's parameters take one allocation instead of
// one each; sources add theirs in id order, at the end. Adding or erasing an
// entry moves the later ones: no iterator survives either (a walk that
// changes the table collects the ids first).
class ParameterTable {
public:
    using value_type = std::pair<int, Parameter*>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    iterator find(int id);
    const_iterator find(int id) const;
    size_t count(int id) const { return find(id) == end() ? 0 : 1; }
    // False (nothing changed) when the id is taken.
    bool insert(int id, Parameter* parameter);
    iterator erase(const_iterator it) { return entries_.erase(it); }
    size_t erase(int id);
    void clear() { entries_.clear(); }

private:
    std::vector<value_type> entries_;
};

struct ParameterLinkPair {
    Parameter* source = nullptr;
    Parameter* target = nullptr;
    bool operator==(const ParameterLinkPair& o) const { return source == o.source && target == o.target; }
};

class ParameterSource : public virtual NamedObject {
public:
    ParameterSource() = default;
    ~ParameterSource() override;
    ParameterSource(const ParameterSource&) = delete;
    ParameterSource& operator=(const ParameterSource&) = delete;

    virtual std::string getSourceName() const = 0;
    virtual void parameterChanged(int id, Parameter* parameter) = 0;
    virtual void getDisplayText(Parameter* parameter, std::string& text);

    virtual bool setParameter(int id, const std::string& text);
    virtual bool setParameter(Parameter* parameter, float value);
    virtual bool setParameter(Parameter* parameter, int value);
    virtual bool setParameter(Parameter* parameter, double value);
    virtual bool setParameter(Parameter* parameter, const std::string& text);
    virtual bool setParameter(Parameter* parameter, bool value);
    virtual bool setParameter(Parameter* target, const Parameter& source);
    bool setParameter(Parameter* parameter, const char* text) { return setParameter(parameter, std::string(text)); }
    virtual bool setIncrementedParameter(Parameter* parameter, double value, int steps);
    virtual bool setDecrementedParameter(Parameter* parameter, double value, int steps);
    virtual void setParameterActive(Parameter* parameter, bool active);
    virtual void parameterChoicesChanged(Parameter* parameter);

    virtual Parameter* getParameter(int id);
    virtual void addParameterLink(int id, Parameter* target);
    // Removes every entry of the id whose target has the target's id and owner.
    virtual void removeParameterLink(int id, Parameter* target);
    virtual void addLinkSource(int id, Parameter* parameter);
    virtual void removeLinkSource(int id, Parameter* parameter);
    virtual void getLinkSources(int id, std::vector<Parameter*>& out) const;
    virtual void addMirror(int id, Parameter* parameter);
    virtual void removeMirror(int id, Parameter* parameter);

    virtual void fireParameterUpdate(Parameter* parameter, bool notifySelf);
    virtual void fireParameterUpdateFrom(Parameter* parameter);
    virtual void incrementParameter(Parameter* parameter, int steps);
    virtual void decrementParameter(Parameter* parameter, int steps);
    virtual void fireParameterUpdateQueued(Parameter* parameter, std::vector<Parameter*>& changed);
    virtual void incrementLinkedParameters(Parameter* parameter, int steps, std::vector<Parameter*>& changed);
    virtual void decrementLinkedParameters(Parameter* parameter, int steps, std::vector<Parameter*>& changed);

    virtual void getPublishedParameters(std::vector<Parameter*>& out);
    virtual void getAutomatableParameters(std::vector<Parameter*>& out);
    virtual void getParameters(std::vector<Parameter*>& out);
    virtual void getParameterLinks(std::vector<ParameterLinkPair>& out);
    virtual void getParameterLinks(int id, std::vector<ParameterLinkPair>& out);

    // The module behind this source, or null.
    virtual Modlet* asModlet() { return nullptr; }

    // Inserts a parameter under its id; false (and the caller keeps it) when
    // the id is taken.
    bool addParameter(Parameter* parameter);
    // Removes the entry without deleting the parameter; returns it.
    Parameter* takeParameter(int id);
    bool hasParameterLinks(int id) const { return links_.count(id) != 0; }
    const ParameterTable& parameterMap() const { return parameters_; }

protected:
    std::multimap<int, Parameter*>& linkMap() { return links_; }
    ParameterTable& mutableParameterMap() { return parameters_; }

private:
    void stepLinked(Parameter* parameter, int steps, bool up, std::vector<Parameter*>& changed, bool top);

    std::multimap<int, Parameter*> links_;
    ParameterTable parameters_;
    std::multimap<int, Parameter*> linkSources_;
    std::multimap<int, Parameter*> mirrors_;
};

}  // namespace taviro
