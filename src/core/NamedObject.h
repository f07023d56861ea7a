#pragma once
// Objects with a user-visible name (modules, parameters, sync sources);
// renaming one tells every registered NameChangeListener. GUI thread: the
// name is written there, and read nowhere else.
#include "base/Singleton.h"

#include <string>
#include <vector>

namespace taviro {

class NamedObject {
public:
    virtual ~NamedObject() = default;
    virtual const std::string& getName() const { return name_; }
    // Unchanged names tell nobody; otherwise every listener is told in
    // registration order, after the name was assigned.
    virtual void setName(const std::string& name);

protected:
    // Sets the name without telling anyone (construction).
    void assignName(const std::string& name) { name_ = name; }

private:
    std::string name_;
};

class NameChangeListener {
public:
    virtual ~NameChangeListener() = default;
    virtual void nameChanged(NamedObject* object, const std::string& oldName, const std::string& newName) = 0;
};

class NameChangeBroadcaster : public Singleton<NameChangeBroadcaster> {
public:
    // Null is ignored; no duplicate check.
    void addListener(NameChangeListener* listener);
    // Removes the first equal entry.
    void removeListener(NameChangeListener* listener);
    void broadcast(NamedObject* object, const std::string& oldName, const std::string& newName);

    // The static forms do nothing once the broadcaster was destroyed.
    static void add(NameChangeListener* listener);
    static void remove(NameChangeListener* listener);

private:
    friend class Singleton<NameChangeBroadcaster>;
    NameChangeBroadcaster() = default;
    std::vector<NameChangeListener*> listeners_;
};

}  // namespace taviro
