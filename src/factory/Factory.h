#pragma once
// The process-wide module registry. Module factories list the types they
// can create; the registry creates a module of any identifier in a context.
// An identifier nothing can create never fails: it gives a placeholder
// that keeps the identifier. GUI thread.
#include "core/Modlet.h"
#include "core/base/Singleton.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace taviro {

// A module cannot be created; carries the text shown to the user.
class InstantiationException : public std::runtime_error {
public:
    explicit InstantiationException(const std::string& message) : std::runtime_error(message) {}
};

class ModletFactory {
public:
    virtual ~ModletFactory() = default;
    // Appends the types this factory creates.
    virtual void getList(std::vector<ModletTypeInfo>& out) = 0;
    // A new, uninitialised module of the type, owned by the caller; null
    // when the type cannot be made now. May throw InstantiationException.
    virtual Modlet* create(ModletContext* context, const std::string& typeId) = 0;
};

class FactoryListener {
public:
    virtual ~FactoryListener() = default;
    virtual void typesAdded() {}
    virtual void typesRemoved() {}
    virtual void instanceCreated(const std::string& typeId) { (void)typeId; }
};

class Factory : public Singleton<Factory> {
public:
    ~Factory() override;

    // The registry takes ownership. The first factory listing a type owns it.
    void addFactory(ModletFactory* factory);
    void removeFactory(ModletFactory* factory);

    // A new module (not initialised) owned by the caller, a placeholder for
    // unknown types, or null when the type's factory returned null. A taken
    // uniqueName is replaced by a fresh one; empty keeps the factory's name.
    // Throws InstantiationException while the context renders offline and
    // the module cannot.
    Modlet* newInstance(ModletContext* context, const std::string& typeId, const std::string& uniqueName = {});
    Modlet* newUnknownInstance(ModletContext* context, const std::string& typeId, const std::string& uniqueName = {});

    bool hasType(const std::string& typeId) const { return types_.count(typeId) != 0; }
    void getTypeList(std::vector<ModletTypeInfo>& out) const;

    void addListener(FactoryListener* listener);
    void removeListener(FactoryListener* listener);

private:
    friend class Singleton<Factory>;
    Factory();
    std::string nameFor(const std::string& wanted) const;

    std::vector<ModletFactory*> factories_;
    std::map<std::string, ModletTypeInfo> types_;
    std::map<std::string, ModletFactory*> factoriesByType_;
    std::vector<FactoryListener*> listeners_;
};

}  // namespace taviro
