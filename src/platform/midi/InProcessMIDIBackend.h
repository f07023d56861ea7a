#pragma once
// The in-process MIDI back end: our virtual endpoints and ports, plus the
// endpoints of "other applications" that only tests create. Nothing leaves
// the process; what our client sends is recorded when recording is on.
//
// The test hooks play the other side: they add and remove devices and
// endpoints, rename them, take devices offline, deliver bytes from a source
// to every input port connected to it (on the calling thread, standing in
// for the receive thread) and read back what was sent. Structural changes
// queue the notifications a real service would send; dispatchNotifications
// delivers them.
//
// Any thread may call the hooks; the structure is guarded by one mutex that
// the audio-thread calls (send, received) take only while recording.
#include "platform/midi/MIDIBackend.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace taviro {

class InProcessMIDIBackend : public MIDIBackend {
public:
    InProcessMIDIBackend();
    ~InProcessMIDIBackend() override;

    const char* kindName() const override { return "in-process"; }
    bool createClient(const std::string& name, MIDINotifyProc notify, void* ref) override;
    void disposeClient() override;
    bool hasClient() const override;
    void dispatchNotifications() override;

    size_t numberOfSources() override;
    MIDIObjectRef getSource(size_t index) override;
    size_t numberOfDestinations() override;
    MIDIObjectRef getDestination(size_t index) override;
    MIDIObjectType objectType(MIDIObjectRef object) override;
    size_t numberOfEntities(MIDIObjectRef device) override;
    MIDIObjectRef getEntity(MIDIObjectRef device, size_t index) override;
    size_t numberOfEntitySources(MIDIObjectRef entity) override;
    MIDIObjectRef getEntitySource(MIDIObjectRef entity, size_t index) override;
    size_t numberOfEntityDestinations(MIDIObjectRef entity) override;
    MIDIObjectRef getEntityDestination(MIDIObjectRef entity, size_t index) override;
    bool getStringProperty(MIDIObjectRef object, const char* property, std::string& out) override;
    bool getIntegerProperty(MIDIObjectRef object, const char* property, int32_t& out) override;
    bool setIntegerProperty(MIDIObjectRef object, const char* property, int32_t value) override;
    bool setStringProperty(MIDIObjectRef object, const char* property, const std::string& value) override;

    MIDIObjectRef createVirtualDestination(const std::string& name, MIDIReadProc read, void* readRef) override;
    MIDIObjectRef createVirtualSource(const std::string& name) override;
    void disposeEndpoint(MIDIObjectRef endpoint) override;
    MIDIObjectRef createInputPort(const std::string& name, MIDIReadProc read, void* readRef) override;
    MIDIObjectRef createOutputPort(const std::string& name) override;
    bool connectSource(MIDIObjectRef inputPort, MIDIObjectRef source) override;
    void disconnectSource(MIDIObjectRef inputPort, MIDIObjectRef source) override;
    void disposePort(MIDIObjectRef port) override;

    void send(MIDIObjectRef outputPort, MIDIObjectRef destination, const MIDIPacket& packet) override;
    void received(MIDIObjectRef virtualSource, const MIDIPacket& packet) override;

    // ---- the other applications (tests) ----
    // A device with one entity; returns the device.
    MIDIObjectRef addDevice(const std::string& name, const std::string& manufacturer = {},
                            const std::string& model = {});
    MIDIObjectRef firstEntity(MIDIObjectRef device);
    // Endpoints of an entity; a unique ID of 0 picks a fresh one. announce
    // queues the "object added" notification (not wanted before setup).
    MIDIObjectRef addSource(MIDIObjectRef entity, const std::string& name, int32_t uniqueId = 0, bool announce = false);
    MIDIObjectRef addDestination(MIDIObjectRef entity, const std::string& name, int32_t uniqueId = 0,
                                 bool announce = false);
    // A listed endpoint that cannot be reached (the listing shows 0).
    void addBrokenSource();
    void addBrokenDestination();
    // Removes an endpoint (notification "object removed"); with
    // keepUniqueId false its unique ID can no longer be read afterwards.
    void removeEndpoint(MIDIObjectRef endpoint, bool keepUniqueId = true);
    // Renames an object (notification "property changed", name).
    void renameObject(MIDIObjectRef object, const std::string& name);
    void setDisplayName(MIDIObjectRef object, const std::string& name);
    // Takes a device offline or back online (notification "property
    // changed", offline); its endpoints stay listed as the service keeps
    // them.
    void setOffline(MIDIObjectRef device, bool offline);
    // Queues an "object added" notification for any object (also ours).
    void announceAdded(MIDIObjectRef child);
    // Bytes arriving from a source, to every input port connected to it.
    void deliverFromSource(MIDIObjectRef source, const std::vector<uint8_t>& bytes, uint64_t timeNs = 0);
    // Several packets in one delivery.
    void deliverPacketsFromSource(MIDIObjectRef source, const std::vector<std::vector<uint8_t>>& packets,
                                  const std::vector<uint64_t>& timesNs);
    // A broken packet list, to the read procedure of a source's ports.
    void deliverBrokenList(MIDIObjectRef source);
    // Bytes another application sends to one of our virtual destinations.
    void sendToVirtualDestination(MIDIObjectRef destination, const std::vector<uint8_t>& bytes, uint64_t timeNs = 0);
    // Our virtual endpoints, by name (0 when none).
    MIDIObjectRef findVirtualEndpoint(const std::string& name) const;
    // Unique IDs the service refuses to give out (taken elsewhere).
    void reserveUniqueId(int32_t id);
    void setClientCreationFails(bool fails) { clientFails_ = fails; }
    void setVirtualDestinationCreationFails(bool fails) { virtualDestinationFails_ = fails; }

    struct SentPacket {
        MIDIObjectRef target = 0;  // destination, or our virtual source
        uint64_t timeNs = 0;
        std::vector<uint8_t> bytes;
    };
    // Recording of what our client sends (off by default, so that sending
    // costs nothing where nobody listens).
    void setRecording(bool on);
    std::vector<SentPacket> sentPackets() const;
    void clearSentPackets();
    size_t portCount() const;

private:
    struct Object {
        MIDIObjectType type = MIDIObjectType::other;
        MIDIObjectRef parent = 0;
        std::map<std::string, std::string> strings;
        std::map<std::string, int32_t> integers;
        std::vector<MIDIObjectRef> children;
        bool ours = false;
        bool removed = false;
        bool isPort = false;
        bool isInputPort = false;
        MIDIReadProc read = nullptr;
        void* readRef = nullptr;
        std::vector<MIDIObjectRef> connectedSources;
    };

    MIDIObjectRef newObject(MIDIObjectType type, MIDIObjectRef parent);
    // An endpoint or port of our own client.
    MIDIObjectRef newOwnObjectNoLock(MIDIObjectType type, const std::string& name, bool port, bool inputPort,
                                     MIDIReadProc read, void* readRef);
    MIDIObjectRef addEndpointNoLock(MIDIObjectRef entity, MIDIObjectType type, const std::string& name,
                                    int32_t uniqueId);
    bool uniqueIdTakenNoLock(int32_t id, MIDIObjectRef except) const;
    void queueNoLock(const MIDINotification& n);
    Object* findNoLock(MIDIObjectRef ref);
    void deliver(MIDIObjectRef source, const MIDIPacket* packets, size_t count);
    void record(MIDIObjectRef target, const MIDIPacket& packet);

    mutable std::mutex mutex_;
    // Held across each delivery, after the targets were looked up: a
    // disposal takes it once the object is gone, to wait for a delivery
    // that found it before. Taken before mutex_, never inside it.
    std::mutex delivering_;
    // A delivery that began before the disposal of what it reaches is over.
    void waitForDeliveries() { const std::lock_guard<std::mutex> over(delivering_); }
    std::map<MIDIObjectRef, Object> objects_;
    std::vector<MIDIObjectRef> sources_;       // listing order; 0 for a broken one
    std::vector<MIDIObjectRef> destinations_;  // listing order; 0 for a broken one
    std::vector<int32_t> reservedIds_;
    std::deque<MIDINotification> pending_;
    MIDIObjectRef nextRef_ = 1;
    int32_t nextUniqueId_ = 0x10000;
    bool client_ = false;
    MIDINotifyProc notify_ = nullptr;
    void* notifyRef_ = nullptr;
    bool clientFails_ = false;
    bool virtualDestinationFails_ = false;
    std::atomic<bool> recording_{false};
    std::vector<SentPacket> sent_;
};

}  // namespace taviro
