#pragma once
// Small stand-ins for the tests of the parameter model: parameter sources
// that record what they are told, recording OSC services and a module with
// helpers to add parameters of every type.
#include "core/CoreServices.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "core/ParameterSource.h"

#include <string>
#include <vector>

namespace taviro::test {

// A parameter owner with helpers that add its parameters of every type
// under the ids the test gives; named by type letter and id ("N3").
template <class Owner>
class WithTestParameters : public Owner {
public:
    using Owner::Owner;
    Parameter* addNumber(int id, double value, double min = 0.0, double max = 1.0,
                         ParameterCurve curve = ParameterCurve::linear)
    {
        auto* p = new Parameter(this, id, "N" + std::to_string(id), ParameterGUIKind::slider, true, value, min, max,
                                0.01, "", 2, curve);
        this->addParameter(p);
        return p;
    }
    Parameter* addText(int id, const std::string& value)
    {
        auto* p = new Parameter(this, id, "T" + std::to_string(id), value, ParameterGUIKind::textBox, true, "",
                                ParameterCurve::linear);
        this->addParameter(p);
        return p;
    }
    Parameter* addBool(int id, bool value)
    {
        auto* p = new Parameter(this, id, "B" + std::to_string(id), value, ParameterGUIKind::checkbox, true,
                                ParameterCurve::linear);
        this->addParameter(p);
        return p;
    }
    Parameter* addInt(int id, int value, int min, int max)
    {
        auto* p = new Parameter(this, id, "I" + std::to_string(id), value, ParameterGUIKind::slider, true, "", min, max,
                                ParameterCurve::linear);
        this->addParameter(p);
        return p;
    }
};

// A plain parameter source; every parameterChanged is appended to `told`
// (shared between sources so the order across owners shows).
class RecordingSource : public WithTestParameters<ParameterSource> {
public:
    RecordingSource(std::string name, std::vector<Parameter*>* told) : name_(std::move(name)), told_(told) {}
    std::string getSourceName() const override { return name_; }
    void parameterChanged(int, Parameter* p) override
    {
        if (told_)
            told_->push_back(p);
    }

private:
    std::string name_;
    std::vector<Parameter*>* told_;
};

// Installed as the OSC client while it exists; records what it is asked to send.
class RecordingOSCClient : public OSCParameterClient {
public:
    RecordingOSCClient() { services::setOSCClient(this); }
    ~RecordingOSCClient() override { services::setOSCClient(nullptr); }
    void parameterChanged(Parameter* p) override { sent.push_back(p); }
    std::vector<Parameter*> sent;
};

// Installed as the OSC address space while it exists; records every call.
class RecordingAddressSpace : public OSCAddressSpace {
public:
    RecordingAddressSpace() { services::setOSCAddressSpace(this); }
    ~RecordingAddressSpace() override { services::setOSCAddressSpace(nullptr); }
    void addParameter(Parameter* p) override { added.push_back(p); }
    void removeParameter(Parameter* p) override { removed.push_back(p); }
    void addCommand(const std::string& module, const std::string& command, OSCCallback*) override
    {
        commands.push_back(module + "/" + command);
    }
    void removeCommand(const std::string& module, const std::string& command) override
    {
        removedCommands.push_back(module + "/" + command);
    }
    void removeModule(ParameterSource* source) override { removedModules.push_back(source); }
    std::vector<Parameter*> added, removed;
    std::vector<std::string> commands, removedCommands;
    std::vector<ParameterSource*> removedModules;
};

// A module with helpers for its own parameters (ids 0 and up); records
// every parameterChanged after the base has handled it.
class ParameterModule : public WithTestParameters<Modlet> {
public:
    explicit ParameterModule(const std::string& typeId = "com.taviro.test.ParameterModule") { setTypeId(typeId); }
    void process() override {}
    void parameterChanged(int id, Parameter* p) override
    {
        Modlet::parameterChanged(id, p);
        changes.push_back(id);
    }
    void setFlagBits(uint32_t flags) { setFlags(flags); }
    double number(int id)
    {
        double v = 0.0;
        getParameter(id)->getValue(v);
        return v;
    }
    std::vector<int> changes;
};

}  // namespace taviro::test
