// The ALSA sequencer back end.
//
// One sequencer client stands for the MIDI client. Every other client is a
// device with one entity per port; a port that others may read from is a
// source, one they may write to a destination (a port can be both). Our
// virtual endpoints are ports that others can subscribe to; our input and
// output ports are private ports (no export) that we connect ourselves.
//
// A receive thread polls the sequencer: events for our ports are decoded
// into bytes and handed to the port's read procedure; announcements of the
// system client (ports and clients coming, going, changing) become queued
// notifications that the main thread collects with dispatchNotifications.
//
// Sending builds sequencer events by hand (no shared encoder state) and
// writes them straight to the kernel, scheduled on our queue at the
// packet's time, so several audio threads may send at once without locks.
// Variable-length events (system exclusive) go through the library's
// temporary buffer and are therefore serialised by a flag taken with a
// try: a send that finds it busy drops the message and counts it.
#include "base/Log.h"
#include "base/SystemLibrary.h"
#include "platform/hosttime/HostTime.h"
#include "platform/midi/MIDIBackend.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace taviro {
namespace {

// libasound is opened when a sequencer is first looked for, not at plug-in
// load: most sessions have no sequencer device. The calls below, and those
// the library's macros expand to, go through these pointers, which hide the
// library's own declarations inside this namespace.
#define MODLET_ALSA_FUNCTIONS(X) \
    X(snd_midi_event_decode) \
    X(snd_midi_event_free) \
    X(snd_midi_event_new) \
    X(snd_midi_event_no_status) \
    X(snd_midi_event_reset_decode) \
    X(snd_midi_event_resize_buffer) \
    X(snd_seq_alloc_named_queue) \
    X(snd_seq_client_id) \
    X(snd_seq_client_info_get_client) \
    X(snd_seq_client_info_get_name) \
    X(snd_seq_client_info_set_client) \
    X(snd_seq_client_info_sizeof) \
    X(snd_seq_close) \
    X(snd_seq_connect_from) \
    X(snd_seq_control_queue) \
    X(snd_seq_create_simple_port) \
    X(snd_seq_delete_simple_port) \
    X(snd_seq_disconnect_from) \
    X(snd_seq_drain_output) \
    X(snd_seq_event_input) \
    X(snd_seq_event_output_direct) \
    X(snd_seq_free_queue) \
    X(snd_seq_get_any_client_info) \
    X(snd_seq_get_any_port_info) \
    X(snd_seq_get_port_info) \
    X(snd_seq_open) \
    X(snd_seq_poll_descriptors) \
    X(snd_seq_poll_descriptors_count) \
    X(snd_seq_port_info_get_capability) \
    X(snd_seq_port_info_get_name) \
    X(snd_seq_port_info_get_port) \
    X(snd_seq_port_info_set_client) \
    X(snd_seq_port_info_set_name) \
    X(snd_seq_port_info_set_port) \
    X(snd_seq_port_info_sizeof) \
    X(snd_seq_query_next_client) \
    X(snd_seq_query_next_port) \
    X(snd_seq_set_client_name) \
    X(snd_seq_set_port_info)

#define MODLET_ALSA_POINTER(f) decltype(&::f) f = nullptr;
MODLET_ALSA_FUNCTIONS(MODLET_ALSA_POINTER)
#undef MODLET_ALSA_POINTER

std::string& alsaLibraryName()
{
    static std::string name = "libasound.so.2";
    return name;
}

bool& standInLibrary()
{
    static bool standIn = false;
    return standIn;
}

}  // namespace

void useAlsaLibraryForTests(const std::string& path)
{
    alsaLibraryName() = path;
    standInLibrary() = true;
}

bool loadAlsaLibrary()
{
    static const bool loaded = [] {
        SystemLibrary lib("MIDI", "the ALSA sequencer is not used");
        if (!lib.open(alsaLibraryName()))
            return false;
        bool bound = true;
#define MODLET_ALSA_BIND(f) bound = bound && lib.bind(#f, f);
        MODLET_ALSA_FUNCTIONS(MODLET_ALSA_BIND)
#undef MODLET_ALSA_BIND
        return lib.finish(bound);
    }();
    return loaded;
}

namespace {

enum Tag : uint64_t { tagDevice = 1, tagEntity = 2, tagSource = 3, tagDestination = 4, tagOwnPort = 5 };

MIDIObjectRef makeRef(Tag tag, int client, int port)
{
    return (static_cast<uint64_t>(tag) << 32) | (static_cast<uint64_t>(client & 0xFF) << 8) |
           static_cast<uint64_t>(port & 0xFF);
}
Tag tagOf(MIDIObjectRef r) { return static_cast<Tag>(r >> 32); }
int clientOf(MIDIObjectRef r) { return static_cast<int>((r >> 8) & 0xFF); }
int portOf(MIDIObjectRef r) { return static_cast<int>(r & 0xFF); }

constexpr unsigned sourceCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned destinationCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

// Endpoints of other clients carry an ID made from their address, always
// below this bound; the IDs we give our virtual ports must lie above it.
constexpr int32_t addressIdLimit = 1 << 18;

int32_t addressId(int client, int port, bool destination)
{
    return (((client & 0xFF) << 8 | (port & 0xFF)) << 1 | (destination ? 1 : 0)) + 1;
}

// Bytes of the message that starts with status s (0 for system exclusive).
uint32_t messageLength(uint8_t s)
{
    if (s >= 0xC0 && s <= 0xDF)
        return 2;
    if (s >= 0x80 && s <= 0xEF)
        return 3;
    switch (s) {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    case 0xF0:
        return 0;
    default:
        return 1;
    }
}

class AlsaMIDIBackend : public MIDIBackend {
public:
    explicit AlsaMIDIBackend(snd_seq_t* probe) : seq_(probe) {}
    ~AlsaMIDIBackend() override
    {
        disposeClient();
        if (seq_)
            snd_seq_close(seq_);
    }

    const char* kindName() const override { return "ALSA sequencer"; }

    bool createClient(const std::string& name, MIDINotifyProc notify, void* ref) override
    {
        if (client_ >= 0)
            disposeClient();
        if (!seq_ && snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
            seq_ = nullptr;
            return false;
        }
        snd_seq_set_client_name(seq_, name.substr(0, 63).c_str());
        client_ = snd_seq_client_id(seq_);
        announcePort_ = snd_seq_create_simple_port(seq_, "announce", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                   SND_SEQ_PORT_TYPE_APPLICATION);
        if (announcePort_ >= 0)
            snd_seq_connect_from(seq_, announcePort_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
        queue_ = snd_seq_alloc_named_queue(seq_, "Modlet");
        if (queue_ >= 0) {
            snd_seq_start_queue(seq_, queue_, nullptr);
            snd_seq_drain_output(seq_);
            queueStartNs_ = hostTimeNanos();
        }
        {
            std::lock_guard<std::mutex> lock(notifyMutex_);
            notify_ = notify;
            notifyRef_ = ref;
        }
        wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        stop_.store(false);
        receiver_ = std::thread([this] { receive(); });
        return true;
    }

    void disposeClient() override
    {
        if (client_ < 0)
            return;
        stop_.store(true);
        if (wakeFd_ >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
        }
        if (receiver_.joinable())
            receiver_.join();
        if (wakeFd_ >= 0)
            ::close(wakeFd_);
        wakeFd_ = -1;
        {
            std::lock_guard<std::mutex> lock(portsMutex_);
            for (auto& [port, own] : ownPorts_)
                snd_seq_delete_simple_port(seq_, port);
            ownPorts_.clear();
        }
        if (queue_ >= 0)
            snd_seq_free_queue(seq_, queue_);
        queue_ = -1;
        snd_seq_close(seq_);
        seq_ = nullptr;
        client_ = -1;
        std::lock_guard<std::mutex> lock(notifyMutex_);
        notify_ = nullptr;
        pending_.clear();
    }

    bool hasClient() const override { return client_ >= 0; }

    void dispatchNotifications() override { dispatchQueuedNotifications(notifyMutex_, pending_, notify_, notifyRef_); }

    size_t numberOfSources() override
    {
        refreshListing();
        return sources_.size();
    }
    MIDIObjectRef getSource(size_t index) override { return index < sources_.size() ? sources_[index] : 0; }
    size_t numberOfDestinations() override
    {
        refreshListing();
        return destinations_.size();
    }
    MIDIObjectRef getDestination(size_t index) override
    {
        return index < destinations_.size() ? destinations_[index] : 0;
    }

    MIDIObjectType objectType(MIDIObjectRef object) override
    {
        switch (tagOf(object)) {
        case tagDevice:
            return MIDIObjectType::device;
        case tagEntity:
            return MIDIObjectType::entity;
        case tagSource:
            return MIDIObjectType::source;
        case tagDestination:
            return MIDIObjectType::destination;
        case tagOwnPort: {
            std::lock_guard<std::mutex> lock(portsMutex_);
            auto it = ownPorts_.find(portOf(object));
            if (it == ownPorts_.end())
                return MIDIObjectType::other;
            if (it->second.kind == OwnKind::virtualSource)
                return MIDIObjectType::source;
            if (it->second.kind == OwnKind::virtualDestination)
                return MIDIObjectType::destination;
            return MIDIObjectType::other;
        }
        }
        return MIDIObjectType::other;
    }

    size_t numberOfEntities(MIDIObjectRef device) override { return portsOfClient(device).size(); }
    MIDIObjectRef getEntity(MIDIObjectRef device, size_t index) override
    {
        const auto ports = portsOfClient(device);
        return index < ports.size() ? makeRef(tagEntity, clientOf(device), ports[index]) : 0;
    }
    size_t numberOfEntitySources(MIDIObjectRef entity) override { return entityHas(entity, sourceCaps) ? 1 : 0; }
    MIDIObjectRef getEntitySource(MIDIObjectRef entity, size_t index) override
    {
        return index == 0 && entityHas(entity, sourceCaps) ? makeRef(tagSource, clientOf(entity), portOf(entity)) : 0;
    }
    size_t numberOfEntityDestinations(MIDIObjectRef entity) override
    {
        return entityHas(entity, destinationCaps) ? 1 : 0;
    }
    MIDIObjectRef getEntityDestination(MIDIObjectRef entity, size_t index) override
    {
        return index == 0 && entityHas(entity, destinationCaps)
                   ? makeRef(tagDestination, clientOf(entity), portOf(entity))
                   : 0;
    }

    bool getStringProperty(MIDIObjectRef object, const char* property, std::string& out) override
    {
        if (!seq_ || !property)
            return false;
        const std::string key = property;
        const Tag tag = tagOf(object);
        if (tag == tagOwnPort) {
            std::lock_guard<std::mutex> lock(portsMutex_);
            auto it = ownPorts_.find(portOf(object));
            if (it == ownPorts_.end() || (key != MIDIProperty::name && key != MIDIProperty::displayName))
                return false;
            out = it->second.name;
            return true;
        }
        if (key == MIDIProperty::name) {
            if (tag == tagDevice)
                return clientName(clientOf(object), out);
            return portName(clientOf(object), portOf(object), out);
        }
        if (key == MIDIProperty::displayName && (tag == tagSource || tag == tagDestination)) {
            std::string c, p;
            if (!clientName(clientOf(object), c) || !portName(clientOf(object), portOf(object), p))
                return false;
            out = c + " " + p;
            return true;
        }
        return false;
    }

    bool getIntegerProperty(MIDIObjectRef object, const char* property, int32_t& out) override
    {
        if (!property || std::string(property) != MIDIProperty::uniqueID)
            return false;
        const Tag tag = tagOf(object);
        if (tag == tagSource || tag == tagDestination) {
            out = addressId(clientOf(object), portOf(object), tag == tagDestination);
            return true;
        }
        if (tag == tagOwnPort) {
            std::lock_guard<std::mutex> lock(portsMutex_);
            auto it = ownPorts_.find(portOf(object));
            if (it == ownPorts_.end() || !it->second.hasUniqueId)
                return false;
            out = it->second.uniqueId;
            return true;
        }
        return false;
    }

    bool setIntegerProperty(MIDIObjectRef object, const char* property, int32_t value) override
    {
        if (!property || std::string(property) != MIDIProperty::uniqueID || tagOf(object) != tagOwnPort)
            return false;
        if (value >= 0 && value < addressIdLimit)
            return false;
        std::lock_guard<std::mutex> lock(portsMutex_);
        auto it = ownPorts_.find(portOf(object));
        if (it == ownPorts_.end())
            return false;
        for (const auto& [port, own] : ownPorts_)
            if (port != it->first && own.hasUniqueId && own.uniqueId == value)
                return false;
        it->second.uniqueId = value;
        it->second.hasUniqueId = true;
        return true;
    }

    bool setStringProperty(MIDIObjectRef object, const char* property, const std::string& value) override
    {
        if (!seq_ || !property || tagOf(object) != tagOwnPort)
            return false;
        const std::string key = property;
        if (key != MIDIProperty::name && key != MIDIProperty::displayName)
            return false;
        std::lock_guard<std::mutex> lock(portsMutex_);
        auto it = ownPorts_.find(portOf(object));
        if (it == ownPorts_.end())
            return false;
        it->second.name = value;
        snd_seq_port_info_t* info;
        snd_seq_port_info_alloca(&info);
        if (snd_seq_get_port_info(seq_, it->first, info) < 0)
            return false;
        snd_seq_port_info_set_name(info, value.substr(0, 63).c_str());
        return snd_seq_set_port_info(seq_, it->first, info) >= 0;
    }

    MIDIObjectRef createVirtualDestination(const std::string& name, MIDIReadProc read, void* readRef) override
    {
        return createOwn(name, OwnKind::virtualDestination, destinationCaps | SND_SEQ_PORT_CAP_WRITE, read, readRef);
    }
    MIDIObjectRef createVirtualSource(const std::string& name) override
    {
        return createOwn(name, OwnKind::virtualSource, sourceCaps, nullptr, nullptr);
    }
    void disposeEndpoint(MIDIObjectRef endpoint) override { disposeOwn(endpoint); }
    MIDIObjectRef createInputPort(const std::string& name, MIDIReadProc read, void* readRef) override
    {
        return createOwn(name, OwnKind::input, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT, read, readRef);
    }
    MIDIObjectRef createOutputPort(const std::string& name) override
    {
        return createOwn(name, OwnKind::output, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_NO_EXPORT, nullptr, nullptr);
    }
    bool connectSource(MIDIObjectRef inputPort, MIDIObjectRef source) override
    {
        if (!seq_ || tagOf(inputPort) != tagOwnPort || tagOf(source) != tagSource)
            return false;
        return snd_seq_connect_from(seq_, portOf(inputPort), clientOf(source), portOf(source)) >= 0;
    }
    void disconnectSource(MIDIObjectRef inputPort, MIDIObjectRef source) override
    {
        if (seq_ && tagOf(inputPort) == tagOwnPort && tagOf(source) == tagSource)
            snd_seq_disconnect_from(seq_, portOf(inputPort), clientOf(source), portOf(source));
    }
    void disposePort(MIDIObjectRef port) override { disposeOwn(port); }

    void send(MIDIObjectRef outputPort, MIDIObjectRef destination, const MIDIPacket& packet) override
    {
        if (!seq_ || tagOf(outputPort) != tagOwnPort || tagOf(destination) != tagDestination)
            return;
        output(portOf(outputPort), clientOf(destination), portOf(destination), false, packet);
    }

    void received(MIDIObjectRef virtualSource, const MIDIPacket& packet) override
    {
        if (!seq_ || tagOf(virtualSource) != tagOwnPort)
            return;
        output(portOf(virtualSource), 0, 0, true, packet);
    }

private:
    enum class OwnKind { virtualSource, virtualDestination, input, output };
    struct OwnPort {
        OwnKind kind = OwnKind::input;
        std::string name;
        MIDIReadProc read = nullptr;
        void* readRef = nullptr;
        bool hasUniqueId = false;
        int32_t uniqueId = 0;
    };

    MIDIObjectRef createOwn(const std::string& name, OwnKind kind, unsigned caps, MIDIReadProc read, void* readRef)
    {
        if (!seq_ || client_ < 0)
            return 0;
        const int port = snd_seq_create_simple_port(seq_, name.substr(0, 63).c_str(), caps,
                                                    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0)
            return 0;
        std::lock_guard<std::mutex> lock(portsMutex_);
        OwnPort& own = ownPorts_[port];
        own.kind = kind;
        own.name = name;
        own.read = read;
        own.readRef = readRef;
        return makeRef(tagOwnPort, client_, port);
    }

    void disposeOwn(MIDIObjectRef ref)
    {
        if (!seq_ || tagOf(ref) != tagOwnPort)
            return;
        {
            std::lock_guard<std::mutex> lock(portsMutex_);
            auto it = ownPorts_.find(portOf(ref));
            if (it == ownPorts_.end())
                return;
            snd_seq_delete_simple_port(seq_, it->first);
            ownPorts_.erase(it);
        }
        // A delivery that found the port before it went is over once this
        // is taken: the reader it writes into may go.
        const std::lock_guard<std::mutex> over(delivering_);
    }

    bool clientName(int client, std::string& out)
    {
        snd_seq_client_info_t* info;
        snd_seq_client_info_alloca(&info);
        if (snd_seq_get_any_client_info(seq_, client, info) < 0)
            return false;
        out = snd_seq_client_info_get_name(info);
        return true;
    }

    bool portName(int client, int port, std::string& out)
    {
        snd_seq_port_info_t* info;
        snd_seq_port_info_alloca(&info);
        if (snd_seq_get_any_port_info(seq_, client, port, info) < 0)
            return false;
        out = snd_seq_port_info_get_name(info);
        return true;
    }

    bool exported(unsigned caps) const { return (caps & SND_SEQ_PORT_CAP_NO_EXPORT) == 0; }

    bool entityHas(MIDIObjectRef entity, unsigned wanted)
    {
        if (!seq_ || tagOf(entity) != tagEntity)
            return false;
        snd_seq_port_info_t* info;
        snd_seq_port_info_alloca(&info);
        if (snd_seq_get_any_port_info(seq_, clientOf(entity), portOf(entity), info) < 0)
            return false;
        const unsigned caps = snd_seq_port_info_get_capability(info);
        return exported(caps) && (caps & wanted) == wanted;
    }

    std::vector<int> portsOfClient(MIDIObjectRef device)
    {
        std::vector<int> out;
        if (!seq_ || tagOf(device) != tagDevice)
            return out;
        snd_seq_port_info_t* info;
        snd_seq_port_info_alloca(&info);
        snd_seq_port_info_set_client(info, clientOf(device));
        snd_seq_port_info_set_port(info, -1);
        while (snd_seq_query_next_port(seq_, info) >= 0) {
            if (exported(snd_seq_port_info_get_capability(info)))
                out.push_back(snd_seq_port_info_get_port(info));
        }
        return out;
    }

    void refreshListing()
    {
        sources_.clear();
        destinations_.clear();
        if (!seq_)
            return;
        snd_seq_client_info_t* cinfo;
        snd_seq_port_info_t* pinfo;
        snd_seq_client_info_alloca(&cinfo);
        snd_seq_port_info_alloca(&pinfo);
        snd_seq_client_info_set_client(cinfo, -1);
        while (snd_seq_query_next_client(seq_, cinfo) >= 0) {
            const int client = snd_seq_client_info_get_client(cinfo);
            if (client == client_ || client == SND_SEQ_CLIENT_SYSTEM)
                continue;
            snd_seq_port_info_set_client(pinfo, client);
            snd_seq_port_info_set_port(pinfo, -1);
            while (snd_seq_query_next_port(seq_, pinfo) >= 0) {
                const unsigned caps = snd_seq_port_info_get_capability(pinfo);
                const int port = snd_seq_port_info_get_port(pinfo);
                if (!exported(caps))
                    continue;
                if ((caps & sourceCaps) == sourceCaps)
                    sources_.push_back(makeRef(tagSource, client, port));
                if ((caps & destinationCaps) == destinationCaps)
                    destinations_.push_back(makeRef(tagDestination, client, port));
                rememberSides(client, port, caps);
            }
        }
    }

    void rememberSides(int client, int port, unsigned caps)
    {
        std::lock_guard<std::mutex> lock(sidesMutex_);
        sides_[client << 8 | port] = caps;
    }

    // ---- receive thread ----
    void queue(const MIDINotification& n)
    {
        std::lock_guard<std::mutex> lock(notifyMutex_);
        if (notify_)
            pending_.push_back(n);
    }

    // One notification for each side the port's capabilities give it, both
    // naming the port's entity as parent.
    void queueEndpoints(MIDINotification& n, MIDINotificationKind kind, int client, int port, unsigned caps)
    {
        n.kind = kind;
        n.parent = makeRef(tagEntity, client, port);
        n.parentType = MIDIObjectType::entity;
        if ((caps & sourceCaps) == sourceCaps) {
            n.child = makeRef(tagSource, client, port);
            n.childType = MIDIObjectType::source;
            queue(n);
        }
        if ((caps & destinationCaps) == destinationCaps) {
            n.child = makeRef(tagDestination, client, port);
            n.childType = MIDIObjectType::destination;
            queue(n);
        }
    }

    void queueRenamed(MIDINotification& n, MIDIObjectRef object, MIDIObjectType type)
    {
        n.kind = MIDINotificationKind::propertyChanged;
        n.propertyName = MIDIProperty::name;
        n.object = object;
        n.objectType = type;
        queue(n);
    }

    void announce(const snd_seq_event_t& ev)
    {
        const int client = ev.data.addr.client;
        const int port = ev.data.addr.port;
        if (client == client_ || client == SND_SEQ_CLIENT_SYSTEM)
            return;
        MIDINotification n;
        n.messageSize = 24;
        switch (ev.type) {
        case SND_SEQ_EVENT_PORT_START: {
            snd_seq_port_info_t* info;
            snd_seq_port_info_alloca(&info);
            if (snd_seq_get_any_port_info(seq_, client, port, info) < 0)
                return;
            const unsigned caps = snd_seq_port_info_get_capability(info);
            if (!exported(caps))
                return;
            rememberSides(client, port, caps);
            queueEndpoints(n, MIDINotificationKind::objectAdded, client, port, caps);
            break;
        }
        case SND_SEQ_EVENT_PORT_EXIT: {
            unsigned caps = sourceCaps | destinationCaps;
            {
                std::lock_guard<std::mutex> lock(sidesMutex_);
                auto it = sides_.find(client << 8 | port);
                if (it != sides_.end()) {
                    caps = it->second;
                    sides_.erase(it);
                }
            }
            queueEndpoints(n, MIDINotificationKind::objectRemoved, client, port, caps);
            break;
        }
        case SND_SEQ_EVENT_PORT_CHANGE:
            queueRenamed(n, makeRef(tagEntity, client, port), MIDIObjectType::entity);
            break;
        case SND_SEQ_EVENT_CLIENT_CHANGE:
            queueRenamed(n, makeRef(tagDevice, client, 0), MIDIObjectType::device);
            break;
        default:
            break;
        }
    }

    void deliver(const snd_seq_event_t& ev, snd_midi_event_t* decoder, std::vector<unsigned char>& buffer)
    {
        const std::lock_guard<std::mutex> delivering(delivering_);
        MIDIReadProc read = nullptr;
        void* ref = nullptr;
        {
            std::lock_guard<std::mutex> lock(portsMutex_);
            auto it = ownPorts_.find(ev.dest.port);
            if (it == ownPorts_.end() || !it->second.read)
                return;
            read = it->second.read;
            ref = it->second.readRef;
        }
        const size_t wanted = snd_seq_ev_is_variable(&ev) ? ev.data.ext.len + 16 : 16;
        if (buffer.size() < wanted)
            buffer.resize(wanted);
        if (snd_midi_event_resize_buffer(decoder, buffer.size()) < 0)
            return;
        snd_midi_event_reset_decode(decoder);
        const long n = snd_midi_event_decode(decoder, buffer.data(), static_cast<long>(buffer.size()), &ev);
        if (n <= 0)
            return;
        MIDIPacket p;
        p.timeNs = hostTimeNanos();
        p.data = buffer.data();
        p.length = static_cast<uint32_t>(n);
        read(&p, 1, ref);
    }

    void receive()
    {
        snd_midi_event_t* decoder = nullptr;
        if (snd_midi_event_new(256, &decoder) < 0)
            return;
        snd_midi_event_no_status(decoder, 1);
        std::vector<unsigned char> buffer(256);
        const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
        std::vector<pollfd> fds(static_cast<size_t>(count) + 1);
        snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(count), POLLIN);
        fds[static_cast<size_t>(count)] = {wakeFd_, POLLIN, 0};
        while (!stop_.load()) {
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (stop_.load())
                break;
            for (;;) {
                snd_seq_event_t* ev = nullptr;
                const int r = snd_seq_event_input(seq_, &ev);
                if (r == -ENOSPC)
                    continue;  // the kernel's input overran; the lost events are gone
                if (r < 0 || !ev)
                    break;
                if (ev->source.client == SND_SEQ_CLIENT_SYSTEM)
                    announce(*ev);
                else
                    deliver(*ev, decoder, buffer);
            }
        }
        snd_midi_event_free(decoder);
    }

    // ---- sending (audio threads) ----
    // The system messages other than system exclusive that the sequencer
    // has an event for.
    static constexpr std::pair<uint8_t, snd_seq_event_type_t> systemEvents[] = {
        {0xF1, SND_SEQ_EVENT_QFRAME},       {0xF2, SND_SEQ_EVENT_SONGPOS}, {0xF3, SND_SEQ_EVENT_SONGSEL},
        {0xF6, SND_SEQ_EVENT_TUNE_REQUEST}, {0xF8, SND_SEQ_EVENT_CLOCK},   {0xFA, SND_SEQ_EVENT_START},
        {0xFB, SND_SEQ_EVENT_CONTINUE},     {0xFC, SND_SEQ_EVENT_STOP},    {0xFE, SND_SEQ_EVENT_SENSING},
        {0xFF, SND_SEQ_EVENT_RESET}};

    bool encode(const uint8_t* p, uint32_t length, snd_seq_event_t& ev)
    {
        const uint8_t s = p[0];
        const uint8_t ch = s & 0x0F;
        const uint8_t d1 = length > 1 ? p[1] & 0x7F : 0;
        const uint8_t d2 = length > 2 ? p[2] & 0x7F : 0;
        switch (s & 0xF0) {
        case 0x80:
            snd_seq_ev_set_noteoff(&ev, ch, d1, d2);
            return true;
        case 0x90:
            snd_seq_ev_set_noteon(&ev, ch, d1, d2);
            return true;
        case 0xA0:
            snd_seq_ev_set_keypress(&ev, ch, d1, d2);
            return true;
        case 0xB0:
            snd_seq_ev_set_controller(&ev, ch, d1, d2);
            return true;
        case 0xC0:
            snd_seq_ev_set_pgmchange(&ev, ch, d1);
            return true;
        case 0xD0:
            snd_seq_ev_set_chanpress(&ev, ch, d1);
            return true;
        case 0xE0:
            snd_seq_ev_set_pitchbend(&ev, ch, ((d2 << 7) | d1) - 8192);
            return true;
        default:
            break;
        }
        if (s == 0xF0) {
            snd_seq_ev_set_sysex(&ev, length, const_cast<uint8_t*>(p));
            return true;
        }
        for (const auto& [status, type] : systemEvents) {
            if (status == s) {
                ev.type = type;
                // d1 and d2 are zero for the messages with no data bytes.
                ev.data.control.value = s == 0xF2 ? (d2 << 7) | d1 : d1;
                return true;
            }
        }
        return false;
    }

    void output(int ownPort, int client, int port, bool toSubscribers, const MIDIPacket& packet)
    {
        if (!packet.data)
            return;
        const uint64_t now = hostTimeNanos();
        const uint64_t at = packet.timeNs;
        uint32_t i = 0;
        while (i < packet.length) {
            const uint8_t s = packet.data[i];
            if (s < 0x80) {
                ++i;  // a data byte without its status
                continue;
            }
            uint32_t len = messageLength(s);
            if (s == 0xF0) {
                uint32_t end = i + 1;
                while (end < packet.length && packet.data[end] != 0xF7)
                    ++end;
                len = (end < packet.length ? end + 1 : end) - i;
            }
            if (i + len > packet.length)
                len = packet.length - i;
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            if (encode(packet.data + i, len, ev)) {
                snd_seq_ev_set_source(&ev, ownPort);
                if (toSubscribers)
                    snd_seq_ev_set_subs(&ev);
                else
                    snd_seq_ev_set_dest(&ev, client, port);
                if (queue_ >= 0 && at > now && at > queueStartNs_) {
                    const uint64_t t = at - queueStartNs_;
                    snd_seq_real_time_t rt{static_cast<unsigned>(t / 1000000000ull),
                                           static_cast<unsigned>(t % 1000000000ull)};
                    snd_seq_ev_schedule_real(&ev, queue_, 0, &rt);
                } else {
                    snd_seq_ev_set_direct(&ev);
                }
                if (snd_seq_ev_is_variable(&ev)) {
                    if (!variableBusy_.test_and_set(std::memory_order_acquire)) {
                        snd_seq_event_output_direct(seq_, &ev);
                        variableBusy_.clear(std::memory_order_release);
                    } else {
                        dropped_.fetch_add(1, std::memory_order_relaxed);
                    }
                } else {
                    snd_seq_event_output_direct(seq_, &ev);
                }
            }
            i += len;
        }
    }

    snd_seq_t* seq_ = nullptr;
    int client_ = -1;
    int announcePort_ = -1;
    int queue_ = -1;
    uint64_t queueStartNs_ = 0;
    int wakeFd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread receiver_;
    std::mutex portsMutex_;
    // Held by the receive thread across a delivery, from looking the port
    // up to the end of its read callback; taken before portsMutex_.
    std::mutex delivering_;
    std::map<int, OwnPort> ownPorts_;
    std::mutex sidesMutex_;
    std::map<int, unsigned> sides_;
    std::mutex notifyMutex_;
    std::deque<MIDINotification> pending_;
    MIDINotifyProc notify_ = nullptr;
    void* notifyRef_ = nullptr;
    std::vector<MIDIObjectRef> sources_;
    std::vector<MIDIObjectRef> destinations_;
    std::atomic_flag variableBusy_ = ATOMIC_FLAG_INIT;
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace

std::unique_ptr<MIDIBackend> openAlsaMIDIBackend()
{
    // The sequencer device must exist; the library would otherwise try to
    // load its plug-ins for nothing.
    if (!standInLibrary() && ::access("/dev/snd/seq", R_OK | W_OK) != 0)
        return nullptr;
    if (!loadAlsaLibrary())
        return nullptr;
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        return nullptr;
    return std::make_unique<AlsaMIDIBackend>(seq);
}

}  // namespace taviro
