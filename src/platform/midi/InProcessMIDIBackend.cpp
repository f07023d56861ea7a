/*
 * Keeps a MIDI system in memory: devices with entities and endpoints, plus the virtual endpoints
 * and ports a client creates, held together in objects_ and named by numeric refs, with 0 meaning
 * no object. One group of methods answers the client's calls, while another plays the hardware's
 * part by adding, removing and renaming objects and by pushing packets in. Changes to the device
 * tree can queue notices in pending_, which go out when dispatchNotifications() is called.
 * Incoming packets reach read procs through deliver() or sendToVirtualDestination(), and outgoing
 * ones are stored in sent_ while recording is on. mutex_ guards the shared state; delivering_ is
 * held across read procs and is taken before mutex_, never after it.
 */
#include "platform/midi/InProcessMIDIBackend.h"

#include <algorithm>

namespace taviro {

namespace {

bool isEndpointType(MIDIObjectType t) { return t == MIDIObjectType::source || t == MIDIObjectType::destination; }

// An object added to or removed from its parent.
MIDINotification childNotice(MIDINotificationKind kind, MIDIObjectRef parent, MIDIObjectType parentType,
                             MIDIObjectRef child, MIDIObjectType childType)
{
    MIDINotification n;
    n.kind = kind;
    n.messageSize = 24;
    n.parent = parent;
    n.parentType = parentType;
    n.child = child;
    n.childType = childType;
    return n;
}

MIDINotification propertyNotice(MIDIObjectRef object, MIDIObjectType type, const char* property)
{
    MIDINotification n;
    n.kind = MIDINotificationKind::propertyChanged;
    n.object = object;
    n.objectType = type;
    n.propertyName = property;
    return n;
}

}  // namespace

InProcessMIDIBackend::InProcessMIDIBackend() = default;

InProcessMIDIBackend::~InProcessMIDIBackend() = default;

// The caller must hold mutex_, though the name lacks the NoLock suffix. A parent that isn't in
// objects_ is still stored in the new object, but no child link is made, so the object can't be
// reached by walking down from it.
MIDIObjectRef InProcessMIDIBackend::newObject(MIDIObjectType type, MIDIObjectRef parent)
{
    const MIDIObjectRef ref = nextRef_++;
    Object& o = objects_[ref];
    o.type = type;
    o.parent = parent;
    if (parent) {
        auto p = objects_.find(parent);
        if (p != objects_.end())
            p->second.children.push_back(ref);
    }
    return ref;
}

// Returns null for 0 and for refs already erased. The pointer is good only while mutex_ stays
// held, because the dispose methods erase objects.
InProcessMIDIBackend::Object* InProcessMIDIBackend::findNoLock(MIDIObjectRef ref)
{
    auto it = objects_.find(ref);
    return it == objects_.end() ? nullptr : &it->second;
}

// Without a client the notice is dropped, not kept for later, so a client created afterwards hears
// nothing about earlier changes and has to enumerate the objects itself.
void InProcessMIDIBackend::queueNoLock(const MIDINotification& n)
{
    if (client_)
        pending_.push_back(n);
}

// On failure nothing is touched, so a client that already exists keeps its callback and its queue.
// On success the new callback starts with an empty queue and doesn't get notices meant for the one
// before.
bool InProcessMIDIBackend::createClient(const std::string& name, MIDINotifyProc notify, void* ref)
{
    std::lock_guard<std::mutex> lock(mutex_);
    (void)name;
    if (clientFails_)
        return false;
    client_ = true;
    notify_ = notify;
    notifyRef_ = ref;
    pending_.clear();
    return true;
}

// Devices, entities and their endpoints survive, so a later client finds the same hardware.
// sources_ and destinations_ need no cleaning, since objects marked ours are never put in them.
void InProcessMIDIBackend::disposeClient()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        client_ = false;
        notify_ = nullptr;
        notifyRef_ = nullptr;
        pending_.clear();
        // Our endpoints and ports go with the client.
        for (auto it = objects_.begin(); it != objects_.end();) {
            // erase() returns the next iterator, which is why the loop header doesn't advance;
            // using the erased iterator again would be undefined.
            if (it->second.ours)
                it = objects_.erase(it);
            else
                ++it;
        }
    }
    // Runs after the block has released mutex_. A delivery needs mutex_ to collect its targets, so
    // waiting for it with the mutex held could block both sides for good.
    waitForDeliveries();
}

bool InProcessMIDIBackend::hasClient() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return client_;
}

// The methods that queue a notice never call the notify proc themselves; they hold mutex_ at that
// point, and a proc calling back into this class would lock it twice.
void InProcessMIDIBackend::dispatchNotifications()
{
    dispatchQueuedNotifications(mutex_, pending_, notify_, notifyRef_);
}

size_t InProcessMIDIBackend::numberOfSources()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sources_.size();
}

// Returns 0 past the end, but also for an entry made by addBrokenSource(), so 0 doesn't prove that
// the index was out of range. Virtual sources aren't listed here.
MIDIObjectRef InProcessMIDIBackend::getSource(size_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return index < sources_.size() ? sources_[index] : 0;
}

size_t InProcessMIDIBackend::numberOfDestinations()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return destinations_.size();
}

MIDIObjectRef InProcessMIDIBackend::getDestination(size_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return index < destinations_.size() ? destinations_[index] : 0;
}

// Gives other both for an unknown ref and for a port. An endpoint taken out by removeEndpoint()
// still reports its real type, because its object stays in objects_.
MIDIObjectType InProcessMIDIBackend::objectType(MIDIObjectRef object)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Object* o = findNoLock(object);
    return o ? o->type : MIDIObjectType::other;
}

size_t InProcessMIDIBackend::numberOfEntities(MIDIObjectRef device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Object* o = findNoLock(device);
    return o && o->type == MIDIObjectType::device ? o->children.size() : 0;
}

MIDIObjectRef InProcessMIDIBackend::getEntity(MIDIObjectRef device, size_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Object* o = findNoLock(device);
    return o && o->type == MIDIObjectType::device && index < o->children.size() ? o->children[index] : 0;
}

namespace {
// Needs mutex_ held. The result keeps the order of the children and leaves out removed ones, so
// indexes shift: with children source A, destination X, source B, index 1 among the sources is B,
// and after A is removed B is at index 0. An unknown entity gives an empty list.
template <class Objects>
std::vector<MIDIObjectRef> childrenOfType(Objects& objects, MIDIObjectRef entity, MIDIObjectType type)
{
    std::vector<MIDIObjectRef> out;
    auto it = objects.find(entity);
    if (it == objects.end())
        return out;
    for (MIDIObjectRef c : it->second.children) {
        auto child = objects.find(c);
        if (child != objects.end() && child->second.type == type && !child->second.removed)
            out.push_back(c);
    }
    return out;
}
}  // namespace

size_t InProcessMIDIBackend::numberOfEntitySources(MIDIObjectRef entity)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return childrenOfType(objects_, entity, MIDIObjectType::source).size();
}

// The list is rebuilt on each call, so an index taken from an earlier count may have moved or gone
// if an endpoint was removed in between; past the end the result is 0.
MIDIObjectRef InProcessMIDIBackend::getEntitySource(MIDIObjectRef entity, size_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto list = childrenOfType(objects_, entity, MIDIObjectType::source);
    return index < list.size() ? list[index] : 0;
}

size_t InProcessMIDIBackend::numberOfEntityDestinations(MIDIObjectRef entity)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return childrenOfType(objects_, entity, MIDIObjectType::destination).size();
}

MIDIObjectRef InProcessMIDIBackend::getEntityDestination(MIDIObjectRef entity, size_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto list = childrenOfType(objects_, entity, MIDIObjectType::destination);
    return index < list.size() ? list[index] : 0;
}

// Leaves out unchanged when it returns false.
bool InProcessMIDIBackend::getStringProperty(MIDIObjectRef object, const char* property, std::string& out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Building a std::string from a null pointer is undefined, so null is replaced first.
    const std::string key = property ? property : "";
    // Manufacturer and model are the device's, as endpoints inherit them.
    const bool inherited = key == MIDIProperty::manufacturer || key == MIDIProperty::model;
    // Other properties are looked up on the object alone, as the step then yields null. For an
    // inherited one the loop climbs until a value turns up: a source without a manufacturer
    // misses, its entity misses, and the device supplies it. A value set on the endpoint itself
    // wins. The climb ends at parent 0, which finds no object.
    for (Object* o = findNoLock(object); o; o = inherited ? findNoLock(o->parent) : nullptr) {
        auto it = o->strings.find(key);
        if (it != o->strings.end()) {
            out = it->second;
            return true;
        }
    }
    return false;
}

bool InProcessMIDIBackend::getIntegerProperty(MIDIObjectRef object, const char* property, int32_t& out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Object* o = findNoLock(object);
    if (!o || !property)
        return false;
    auto it = o->integers.find(property);
    if (it == o->integers.end())
        return false;
    out = it->second;
    return true;
}

// An id counts as taken if it is reserved or if any object other than except holds it, including a
// removed endpoint that kept its id. Needs mutex_ held.
bool InProcessMIDIBackend::uniqueIdTakenNoLock(int32_t id, MIDIObjectRef except) const
{
    if (std::find(reservedIds_.begin(), reservedIds_.end(), id) != reservedIds_.end())
        return true;
    for (const auto& [ref, o] : objects_) {
        if (ref == except)
            continue;
        auto it = o.integers.find(MIDIProperty::uniqueID);
        if (it != o.integers.end() && it->second == id)
            return true;
    }
    return false;
}

// Queues no notice. Setting a unique ID that is reserved or held by another object fails and
// leaves the old value; setting an object's own current ID again succeeds, because the object is
// passed as the exception, unless that ID is reserved.
bool InProcessMIDIBackend::setIntegerProperty(MIDIObjectRef object, const char* property, int32_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Object* o = findNoLock(object);
    if (!o || !property)
        return false;
    const std::string key = property;
    if (key == MIDIProperty::uniqueID && uniqueIdTakenNoLock(value, object))
        return false;
    o->integers[key] = value;
    return true;
}

// Changes the value silently, even for the name; renameObject() is the one that also queues a
// notice.
bool InProcessMIDIBackend::setStringProperty(MIDIObjectRef object, const char* property, const std::string& value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Object* o = findNoLock(object);
    if (!o || !property)
        return false;
    o->strings[property] = value;
    return true;
}

// Needs mutex_ held. Objects made here have no parent and aren't added to sources_ or
// destinations_, so enumeration doesn't show the client its own endpoints. They get no unique ID
// until one is set through setIntegerProperty().
MIDIObjectRef InProcessMIDIBackend::newOwnObjectNoLock(MIDIObjectType type, const std::string& name, bool port,
                                                       bool inputPort, MIDIReadProc read, void* readRef)
{
    const MIDIObjectRef ref = newObject(type, 0);
    Object& o = objects_[ref];
    o.ours = true;
    o.isPort = port;
    o.isInputPort = inputPort;
    o.strings[MIDIProperty::name] = name;
    o.read = read;
    o.readRef = readRef;
    return ref;
}

MIDIObjectRef InProcessMIDIBackend::createVirtualDestination(const std::string& name, MIDIReadProc read, void* readRef)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!client_ || virtualDestinationFails_)
        return 0;
    return newOwnObjectNoLock(MIDIObjectType::destination, name, false, false, read, readRef);
}

MIDIObjectRef InProcessMIDIBackend::createVirtualSource(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!client_)
        return 0;
    return newOwnObjectNoLock(MIDIObjectType::source, name, false, false, nullptr, nullptr);
}

// Ignores ports and endpoints of the device tree; those have disposePort() and removeEndpoint().
void InProcessMIDIBackend::disposeEndpoint(MIDIObjectRef endpoint)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = objects_.find(endpoint);
        if (it != objects_.end() && it->second.ours && !it->second.isPort)
            objects_.erase(it);
    }
    // The erase has to come first. A delivery looks up its target under mutex_, so one that starts
    // after the erase can't find this read proc, and only a call already under way is left to wait
    // for. Waiting first would leave a gap for a new one.
    waitForDeliveries();
}

MIDIObjectRef InProcessMIDIBackend::createInputPort(const std::string& name, MIDIReadProc read, void* readRef)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!client_)
        return 0;
    return newOwnObjectNoLock(MIDIObjectType::other, name, true, true, read, readRef);
}

MIDIObjectRef InProcessMIDIBackend::createOutputPort(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!client_)
        return 0;
    return newOwnObjectNoLock(MIDIObjectType::other, name, true, false, nullptr, nullptr);
}

// Connecting the same source twice stores it twice, yet deliver() still calls the port once per
// delivery, because it only asks whether the source is in the list. One disconnectSource() removes
// both entries. A virtual source is accepted too.
bool InProcessMIDIBackend::connectSource(MIDIObjectRef inputPort, MIDIObjectRef source)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Object* port = findNoLock(inputPort);
    Object* src = findNoLock(source);
    if (!port || !port->isInputPort || !src || src->type != MIDIObjectType::source)
        return false;
    port->connectedSources.push_back(source);
    return true;
}

void InProcessMIDIBackend::disconnectSource(MIDIObjectRef inputPort, MIDIObjectRef source)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Object* port = findNoLock(inputPort);
    if (!port)
        return;
    auto& v = port->connectedSources;
    v.erase(std::remove(v.begin(), v.end(), source), v.end());
}

// No check of ours is needed: isPort is set only through newOwnObjectNoLock(), which marks the
// object as ours as well.
void InProcessMIDIBackend::disposePort(MIDIObjectRef port)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = objects_.find(port);
        if (it != objects_.end() && it->second.isPort)
            objects_.erase(it);
    }
    waitForDeliveries();
}

// Takes mutex_ itself, so it must not be called with it held. The target isn't checked, so packets
// for an unknown or removed ref are recorded too.
void InProcessMIDIBackend::record(MIDIObjectRef target, const MIDIPacket& packet)
{
    // Tested before locking, so sending with recording off never waits for mutex_. The acquire
    // load pairs with the release store in setRecording().
    if (!recording_.load(std::memory_order_acquire) || !packet.data)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    SentPacket p;
    p.target = target;
    p.timeNs = packet.timeNs;
    // The bytes are copied, so the sender's buffer has to last only for this call.
    p.bytes.assign(packet.data, packet.data + packet.length);
    sent_.push_back(std::move(p));
}

void InProcessMIDIBackend::send(MIDIObjectRef outputPort, MIDIObjectRef destination, const MIDIPacket& packet)
{
    (void)outputPort;
    record(destination, packet);
}

// Shares one list with send(); in sentPackets() only the target ref tells the two apart, being a
// virtual source here and a destination there.
void InProcessMIDIBackend::received(MIDIObjectRef virtualSource, const MIDIPacket& packet)
{
    record(virtualSource, packet);
}

// Creates the device with a single entity of the same name, which firstEntity() then returns as
// the parent for endpoints. No notice is queued.
MIDIObjectRef InProcessMIDIBackend::addDevice(const std::string& name, const std::string& manufacturer,
                                              const std::string& model)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const MIDIObjectRef device = newObject(MIDIObjectType::device, 0);
    Object& d = objects_[device];
    d.strings[MIDIProperty::name] = name;
    // An empty manufacturer or model is left unset, so getStringProperty() reports it as missing
    // instead of returning an empty value.
    if (!manufacturer.empty())
        d.strings[MIDIProperty::manufacturer] = manufacturer;
    if (!model.empty())
        d.strings[MIDIProperty::model] = model;
    d.integers[MIDIProperty::offline] = 0;
    const MIDIObjectRef entity = newObject(MIDIObjectType::entity, device);
    objects_[entity].strings[MIDIProperty::name] = name;
    return device;
}

MIDIObjectRef InProcessMIDIBackend::firstEntity(MIDIObjectRef device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Object* d = findNoLock(device);
    return d && !d->children.empty() ? d->children.front() : 0;
}

// Needs mutex_ held. A nonzero uniqueId is stored as given, without asking whether it is taken; 0
// asks for an automatic one.
MIDIObjectRef InProcessMIDIBackend::addEndpointNoLock(MIDIObjectRef entity, MIDIObjectType type,
                                                      const std::string& name, int32_t uniqueId)
{
    const MIDIObjectRef ref = newObject(type, entity);
    Object& o = objects_[ref];
    o.strings[MIDIProperty::name] = name;
    if (uniqueId == 0) {
        // Skips ids in use. If nextUniqueId_ is 5 while 5 and 6 are taken, the endpoint gets 7 and
        // the counter moves on to 8. Passing 0 as the exception leaves no object out of the check.
        while (uniqueIdTakenNoLock(nextUniqueId_, 0))
            ++nextUniqueId_;
        uniqueId = nextUniqueId_++;
    }
    o.integers[MIDIProperty::uniqueID] = uniqueId;
    (type == MIDIObjectType::source ? sources_ : destinations_).push_back(ref);
    return ref;
}

// With announce false the source is listed at once but the client isn't told; announceAdded() can
// queue the notice later.
MIDIObjectRef InProcessMIDIBackend::addSource(MIDIObjectRef entity, const std::string& name, int32_t uniqueId,
                                              bool announce)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const MIDIObjectRef ref = addEndpointNoLock(entity, MIDIObjectType::source, name, uniqueId);
    if (announce) {
        queueNoLock(childNotice(MIDINotificationKind::objectAdded, entity, MIDIObjectType::entity, ref, MIDIObjectType::source));
    }
    return ref;
}

MIDIObjectRef InProcessMIDIBackend::addDestination(MIDIObjectRef entity, const std::string& name, int32_t uniqueId,
                                                   bool announce)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const MIDIObjectRef ref = addEndpointNoLock(entity, MIDIObjectType::destination, name, uniqueId);
    if (announce) {
        queueNoLock(childNotice(MIDINotificationKind::objectAdded, entity, MIDIObjectType::entity, ref, MIDIObjectType::destination));
    }
    return ref;
}

// numberOfSources() grows by one while getSource() gives 0 for that index, so the count and the
// usable sources no longer match.
void InProcessMIDIBackend::addBrokenSource()
{
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.push_back(0);
}

void InProcessMIDIBackend::addBrokenDestination()
{
    std::lock_guard<std::mutex> lock(mutex_);
    destinations_.push_back(0);
}

// Marks the endpoint instead of erasing it: it leaves the lists, but its ref still answers
// property and type queries. With keepUniqueId its id also stays taken, so no other object can be
// given it through setIntegerProperty().
void InProcessMIDIBackend::removeEndpoint(MIDIObjectRef endpoint, bool keepUniqueId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Object* o = findNoLock(endpoint);
    if (!o || !isEndpointType(o->type))
        return;
    o->removed = true;
    if (!keepUniqueId)
        o->integers.erase(MIDIProperty::uniqueID);
    auto& list = o->type == MIDIObjectType::source ? sources_ : destinations_;
    list.erase(std::remove(list.begin(), list.end(), endpoint), list.end());
    queueNoLock(childNotice(MIDINotificationKind::objectRemoved, o->parent, MIDIObjectType::entity, endpoint, o->type));
}

void InProcessMIDIBackend::renameObject(MIDIObjectRef object, const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Object* o = findNoLock(object);
    if (!o)
        return;
    o->strings[MIDIProperty::name] = name;
    queueNoLock(propertyNotice(object, o->type, MIDIProperty::name));
}

void InProcessMIDIBackend::setDisplayName(MIDIObjectRef object, const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (Object* o = findNoLock(object))
        o->strings[MIDIProperty::displayName] = name;
}

// Refs that aren't devices are ignored. The notice is queued even when the value doesn't change.
void InProcessMIDIBackend::setOffline(MIDIObjectRef device, bool offline)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Object* o = findNoLock(device);
    if (!o || o->type != MIDIObjectType::device)
        return;
    o->integers[MIDIProperty::offline] = offline ? 1 : 0;
    queueNoLock(propertyNotice(device, MIDIObjectType::device, MIDIProperty::offline));
}

void InProcessMIDIBackend::announceAdded(MIDIObjectRef child)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Object* o = findNoLock(child);
    if (!o)
        return;
    queueNoLock(childNotice(MIDINotificationKind::objectAdded, o->parent, o->parent ? MIDIObjectType::entity : MIDIObjectType::other, child, o->type));
}

// Calls the read proc of each input port connected to the source, one after another on the calling
// thread. A read proc must not start another delivery, since delivering_ is already held by its
// own thread.
void InProcessMIDIBackend::deliver(MIDIObjectRef source, const MIDIPacket* packets, size_t count)
{
    const std::lock_guard<std::mutex> delivering(delivering_);
    std::vector<std::pair<MIDIReadProc, void*>> targets;
    {
        // Targets are copied under mutex_ and called after it is released, so a read proc can call
        // send() or other methods that lock it. delivering_ stays held throughout, which keeps
        // deliveries from overlapping.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [ref, o] : objects_) {
            if (o.isInputPort && o.read &&
                std::find(o.connectedSources.begin(), o.connectedSources.end(), source) != o.connectedSources.end())
                targets.emplace_back(o.read, o.readRef);
        }
    }
    for (auto& [read, ref] : targets)
        read(packets, count, ref);
}

// The packet points into the caller's bytes without copying them. That is enough because deliver()
// returns only after the read procs have; a proc that needs the data later must copy it.
void InProcessMIDIBackend::deliverFromSource(MIDIObjectRef source, const std::vector<uint8_t>& bytes, uint64_t timeNs)
{
    MIDIPacket p;
    p.timeNs = timeNs;
    p.data = bytes.data();
    p.length = static_cast<uint32_t>(bytes.size());
    deliver(source, &p, 1);
}

void InProcessMIDIBackend::deliverPacketsFromSource(MIDIObjectRef source,
                                                    const std::vector<std::vector<uint8_t>>& packets,
                                                    const std::vector<uint64_t>& timesNs)
{
    std::vector<MIDIPacket> list(packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        // Missing times become 0 and surplus ones are ignored: three packets with times 10 and 20
        // are stamped 10, 20 and 0.
        list[i].timeNs = i < timesNs.size() ? timesNs[i] : 0;
        list[i].data = packets[i].data();
        list[i].length = static_cast<uint32_t>(packets[i].size());
    }
    deliver(source, list.data(), list.size());
}

// Read procs are called with a null list and a count of 0, so they must check the count before
// touching the first packet.
void InProcessMIDIBackend::deliverBrokenList(MIDIObjectRef source) { deliver(source, nullptr, 0); }

void InProcessMIDIBackend::sendToVirtualDestination(MIDIObjectRef destination, const std::vector<uint8_t>& bytes,
                                                    uint64_t timeNs)
{
    const std::lock_guard<std::mutex> delivering(delivering_);
    MIDIReadProc read = nullptr;
    void* ref = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Object* o = findNoLock(destination);
        // Only destinations made by createVirtualDestination() pass; one added to a device with
        // addDestination() has no read proc and is ignored.
        if (!o || !o->ours || o->type != MIDIObjectType::destination)
            return;
        read = o->read;
        ref = o->readRef;
    }
    if (!read)
        return;
    MIDIPacket p;
    p.timeNs = timeNs;
    p.data = bytes.data();
    p.length = static_cast<uint32_t>(bytes.size());
    read(&p, 1, ref);
}

// Looks at virtual sources and destinations alike. If several share the name, the first one met in
// objects_ is returned, and ports with that name are skipped.
MIDIObjectRef InProcessMIDIBackend::findVirtualEndpoint(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [ref, o] : objects_) {
        if (!o.ours || o.isPort)
            continue;
        auto it = o.strings.find(MIDIProperty::name);
        if (it != o.strings.end() && it->second == name)
            return ref;
    }
    return 0;
}

// From here on automatic numbering skips the id and setIntegerProperty() refuses it as a unique
// ID. Objects that already hold it keep it.
void InProcessMIDIBackend::reserveUniqueId(int32_t id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reservedIds_.push_back(id);
}

// Turning recording off keeps the packets stored so far; clearSentPackets() drops them.
void InProcessMIDIBackend::setRecording(bool on) { recording_.store(on, std::memory_order_release); }

// Returns a copy, so the caller can go through it without the lock while more packets are
// recorded.
std::vector<InProcessMIDIBackend::SentPacket> InProcessMIDIBackend::sentPackets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

void InProcessMIDIBackend::clearSentPackets()
{
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
}

// Counts input and output ports together; disposePort() and disposeClient() bring the number down.
size_t InProcessMIDIBackend::portCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& [ref, o] : objects_)
        n += o.isPort ? 1 : 0;
    return n;
}

}  // namespace taviro
