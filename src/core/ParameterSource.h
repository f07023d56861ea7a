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
#include <vector>

namespace taviro {

class Modlet;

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
    const std::map<int, Parameter*>& parameterMap() const { return parameters_; }

protected:
    std::multimap<int, Parameter*>& linkMap() { return links_; }
    std::map<int, Parameter*>& mutableParameterMap() { return parameters_; }

private:
    void stepLinked(Parameter* parameter, int steps, bool up, std::vector<Parameter*>& changed, bool top);

    std::multimap<int, Parameter*> links_;
    std::map<int, Parameter*> parameters_;
    std::multimap<int, Parameter*> linkSources_;
    std::multimap<int, Parameter*> mirrors_;
};

}  // namespace taviro
