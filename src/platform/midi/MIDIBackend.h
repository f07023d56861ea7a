#pragma once
// The MIDI services the MIDI driver is written against, in the shape of the
// platform MIDI service it was designed on: one client with a notification
// callback; the machine's sources and destinations (grouped in devices and
// entities) with their properties; virtual endpoints that other
// applications see; input ports connected to sources and output ports that
// send to destinations.
//
// Two back ends implement it: the ALSA sequencer when /dev/snd/seq can be
// opened (the other clients' ports are the sources and destinations), and
// an in-process one with virtual endpoints only, whose test hooks play the
// other applications. The choice is made once, the first time a back end is
// needed, and logged as an "I:" line.
//
// Threads: everything on the main thread except the read callbacks (the
// back end's receive thread, or whoever plays the other application) and
// send/received (the audio thread: they never wait and never allocate).
// A port or endpoint disposed gets no read callback once the disposal
// returns: it waits for a delivery in flight, so the reader its callback
// writes into (a MIDI device's driver) may go right after.
// Notifications are queued by the back end and delivered on the main
// thread by dispatchNotifications, so device lists are never touched from
// a driver thread.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace taviro {

// Opaque reference of a client object; 0 is none.
using MIDIObjectRef = uint64_t;

enum class MIDIObjectType : int32_t {
    other = -1,
    device = 0,
    entity = 1,
    source = 2,
    destination = 3,
    externalDevice = 16,
    externalEntity = 17,
    externalSource = 18,
    externalDestination = 19
};

// One packet: bytes that share a time stamp (0: "now"). data may only be
// null in a broken packet list.
struct MIDIPacket {
    uint64_t timeNs = 0;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};

// Called with the packets of one delivery; packets is null for a broken
// list. readRef is the reference given when the port or endpoint was made.
using MIDIReadProc = void (*)(const MIDIPacket* packets, size_t count, void* readRef);

enum class MIDINotificationKind : int32_t { other = 0, setupChanged = 1, objectAdded = 2, objectRemoved = 3, propertyChanged = 4 };

struct MIDINotification {
    MIDINotificationKind kind = MIDINotificationKind::other;
    uint32_t messageSize = 0;
    // objectAdded / objectRemoved
    MIDIObjectRef parent = 0;
    MIDIObjectType parentType = MIDIObjectType::other;
    MIDIObjectRef child = 0;
    MIDIObjectType childType = MIDIObjectType::other;
    // propertyChanged
    MIDIObjectRef object = 0;
    MIDIObjectType objectType = MIDIObjectType::other;
    std::string propertyName;
};

using MIDINotifyProc = void (*)(const MIDINotification& notification, void* ref);

// Property names.
namespace MIDIProperty {
inline constexpr const char* name = "name";
inline constexpr const char* manufacturer = "manufacturer";
inline constexpr const char* model = "model";
inline constexpr const char* displayName = "displayName";
inline constexpr const char* uniqueID = "uniqueID";
inline constexpr const char* offline = "offline";
}  // namespace MIDIProperty

class MIDIBackend {
public:
    virtual ~MIDIBackend() = default;

    // "ALSA sequencer" or "in-process".
    virtual const char* kindName() const = 0;

    // ---- client (main thread) ----
    virtual bool createClient(const std::string& name, MIDINotifyProc notify, void* ref) = 0;
    virtual void disposeClient() = 0;
    virtual bool hasClient() const = 0;
    // Hands the queued notifications to the client's callback, in order.
    virtual void dispatchNotifications() = 0;

    // ---- the machine's endpoints (main thread) ----
    // A listed endpoint may be 0 when it could not be reached.
    virtual size_t numberOfSources() = 0;
    virtual MIDIObjectRef getSource(size_t index) = 0;
    virtual size_t numberOfDestinations() = 0;
    virtual MIDIObjectRef getDestination(size_t index) = 0;
    virtual MIDIObjectType objectType(MIDIObjectRef object) = 0;
    virtual size_t numberOfEntities(MIDIObjectRef device) = 0;
    virtual MIDIObjectRef getEntity(MIDIObjectRef device, size_t index) = 0;
    virtual size_t numberOfEntitySources(MIDIObjectRef entity) = 0;
    virtual MIDIObjectRef getEntitySource(MIDIObjectRef entity, size_t index) = 0;
    virtual size_t numberOfEntityDestinations(MIDIObjectRef entity) = 0;
    virtual MIDIObjectRef getEntityDestination(MIDIObjectRef entity, size_t index) = 0;

    // False when the object has no such property (or cannot be read).
    virtual bool getStringProperty(MIDIObjectRef object, const char* property, std::string& out) = 0;
    virtual bool getIntegerProperty(MIDIObjectRef object, const char* property, int32_t& out) = 0;
    // False when refused (a unique ID already taken, a read-only property).
    virtual bool setIntegerProperty(MIDIObjectRef object, const char* property, int32_t value) = 0;
    virtual bool setStringProperty(MIDIObjectRef object, const char* property, const std::string& value) = 0;

    // ---- our endpoints and ports (main thread) ----
    // 0 on failure.
    virtual MIDIObjectRef createVirtualDestination(const std::string& name, MIDIReadProc read, void* readRef) = 0;
    virtual MIDIObjectRef createVirtualSource(const std::string& name) = 0;
    virtual void disposeEndpoint(MIDIObjectRef endpoint) = 0;
    virtual MIDIObjectRef createInputPort(const std::string& name, MIDIReadProc read, void* readRef) = 0;
    virtual MIDIObjectRef createOutputPort(const std::string& name) = 0;
    virtual bool connectSource(MIDIObjectRef inputPort, MIDIObjectRef source) = 0;
    virtual void disconnectSource(MIDIObjectRef inputPort, MIDIObjectRef source) = 0;
    virtual void disposePort(MIDIObjectRef port) = 0;

    // ---- sending (audio thread; never waits, never allocates) ----
    // One packet from an output port to a destination, delivered at its time.
    virtual void send(MIDIObjectRef outputPort, MIDIObjectRef destination, const MIDIPacket& packet) = 0;
    // One packet from a virtual source to whoever listens to it.
    virtual void received(MIDIObjectRef virtualSource, const MIDIPacket& packet) = 0;
};

enum class MIDIBackendChoice : int { automatic = 0, inProcess = 1, alsa = 2 };

// The process-wide back end, made on first use: with automatic, the ALSA
// sequencer when it opens, the in-process one otherwise (an "I:" line says
// which). A forced ALSA choice that cannot open falls back the same way.
// Main thread.
MIDIBackend* midiBackend();
// Chooses the back end the next midiBackend() makes (tests; before first use
// or after resetMIDIBackend).
void setMIDIBackendChoice(MIDIBackendChoice choice);
// Destroys the back end (tests, once nothing uses it any more).
void resetMIDIBackend();

// The ALSA sequencer back end, or null when the sequencer cannot be opened.
std::unique_ptr<MIDIBackend> openAlsaMIDIBackend();
// Opens libasound (once) and binds every function the back end calls;
// false, logged, when it cannot be used. openAlsaMIDIBackend calls it.
bool loadAlsaLibrary();
// Tests: the library bound instead of libasound (a stand-in sequencer), and
// the sequencer taken as there without /dev/snd/seq. Before the first
// loadAlsaLibrary of the process.
void useAlsaLibraryForTests(const std::string& path);

// Hands the queued notifications to the client's callback one at a time,
// lock released around each call so that the callback can call back in.
void dispatchQueuedNotifications(std::mutex& lock, std::deque<MIDINotification>& pending, const MIDINotifyProc& proc,
                                 void* const& ref);

}  // namespace taviro
