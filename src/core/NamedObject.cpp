/*
 * Carries a rename from an object to the registered listeners: setName stores the new name, then
 * broadcast calls the listeners one by one. The static add and remove work on the same list
 * through the singleton.
 */
#include "core/NamedObject.h"

#include <algorithm>

namespace taviro {

void NamedObject::setName(const std::string& name)
{
    if (name == name_)
        return;
    // The copy must be taken before the assignment, because listeners are handed both texts.
    const std::string oldName = name_;
    name_ = name;
    if (NameChangeBroadcaster* b = NameChangeBroadcaster::getInstance())
        b->broadcast(this, oldName, name_);
}

void NameChangeBroadcaster::addListener(NameChangeListener* listener)
{
    if (listener)
        listeners_.push_back(listener);
}

void NameChangeBroadcaster::removeListener(NameChangeListener* listener)
{
    // One entry goes per call, so a listener that was added twice is still told until it is
    // removed twice.
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it != listeners_.end())
        listeners_.erase(it);
}

void NameChangeBroadcaster::broadcast(NamedObject* object, const std::string& oldName, const std::string& newName)
{
    // Listeners may add or remove listeners while being told: walk a copy
    // and skip those removed meanwhile; those added are told next time.
    const std::vector<NameChangeListener*> snapshot = listeners_;
    for (NameChangeListener* l : snapshot) {
        if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end())
            l->nameChanged(object, oldName, newName);
    }
}

void NameChangeBroadcaster::add(NameChangeListener* listener)
{
    if (NameChangeBroadcaster* b = getInstance())
        b->addListener(listener);
}

void NameChangeBroadcaster::remove(NameChangeListener* listener)
{
    if (NameChangeBroadcaster* b = peekInstance())
        b->removeListener(listener);
}

}  // namespace taviro
