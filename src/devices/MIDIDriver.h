#pragma once
// The MIDI driver: the system's only contact with the MIDI service.
//
// The process-wide registry (built once by setup, torn down by the device
// manager's close) holds the client, a numbered description of every
// source, destination and virtual port, the drivers of our virtual ports,
// and follows the service's notifications of endpoints coming, going and
// being renamed. Device numbers: destinations first, then sources, then our
// virtual destinations and virtual sources; later arrivals get the next
// numbers; a number is never reused within the process.
//
// One MIDIDriver per open port receives into a ring of short messages and a
// byte ring of system exclusive data, and sends. Both rings are written by
// the receive callback alone and read by any number of readers, each with
// its own cursor (a virtual port's driver is shared by every module of that
// port in every instance, and each reader gets every message once). The
// writer never overruns the slowest open reader: what does not fit is
// dropped and counted. Readers never wait and never allocate.
//
// Threads: the registry, setup, notifications and reader opening/closing on
// the main thread; the receive callback on the back end's receive thread;
// reading and sending on audio threads.
#include "base/Mutex.h"
#include "devices/MIDIDriverSettings.h"
#include "platform/midi/MIDIBackend.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace taviro {

// One received short message with its time in nanoseconds.
struct MIDIInputRingEntry {
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t data3 = 0;
    uint64_t timeNs = 0;
};

// The driver's description of one source, destination or virtual port.
struct MIDIEndpointInfo {
    std::string interfaceName;  // "CoreMIDI" for the machine's endpoints, "virtual" for ours
    std::string name;
    int32_t isInput = 0;   // MIDI comes in: a source or our virtual destination
    int32_t isOutput = 0;  // MIDI goes out: a destination or our virtual source
    int32_t deviceNumber = 0;
    int32_t reserved = 0;
    bool working = true;
};

class MIDIDriver;

// The process-wide registry. Main thread.
struct MIDIRegistry {
    std::map<int32_t, std::unique_ptr<MIDIEndpointInfo>> endpointInfos;
    std::map<int32_t, MIDIObjectRef> endpoints;         // the machine's (0 for a non-working one)
    std::map<int32_t, MIDIObjectRef> virtualEndpoints;  // ours
    std::map<int32_t, std::unique_ptr<MIDIDriver>> virtualDrivers;
    int32_t nextDeviceNumber = 0;
    bool midiClient = false;  // the client exists
};

class MIDIDriver {
public:
    static constexpr uint32_t ringSize = 4096;
    static constexpr uint32_t sysexRingSize = 65536;  // holds at most 65,535 bytes
    static constexpr int maxReaders = 32;

    // A driver of one of our virtual ports (the registry makes them).
    explicit MIDIDriver(bool isInput);
    ~MIDIDriver();
    MIDIDriver(const MIDIDriver&) = delete;
    MIDIDriver& operator=(const MIDIDriver&) = delete;

    // A driver connected to the machine's endpoint of a device number: an
    // input port "Input port<n>" connected to the source, or an output port
    // "Output port<n>" sending to the destination. Null (logged) when the
    // number has no endpoint or the port cannot be made. Main thread.
    static std::unique_ptr<MIDIDriver> openEndpoint(int32_t deviceNumber);

    // ---- registry (main thread) ----
    static MIDIRegistry& registry();
    // Builds the registry; false when the client cannot be made.
    static bool setup();
    // Empties the registry and disposes the client (nextDeviceNumber stays).
    static void teardown();
    static MIDIDriver* virtualDriver(int32_t deviceNumber);
    static const MIDIEndpointInfo* endpointInfo(int32_t deviceNumber);
    // Runs the notifications the back end queued.
    static void dispatchNotifications();
    static void notifyProc(const MIDINotification& notification, void* ref);
    static void endpointRenamed(MIDIObjectRef endpoint);
    // Name, manufacturer and model, or the display name with
    // "MIDI.useDisplayName".
    static void getEndpointName(MIDIObjectRef object, std::string& out);

    // ---- receiving (the back end's receive thread) ----
    static void readProc(const MIDIPacket* packets, size_t count, void* ref);
    void handlePacket(const MIDIPacket& packet);
    void appendSysex(const uint8_t* bytes, size_t count);

    // ---- readers ----
    // Start and stop thread: a reader sees what arrives from now on; -1
    // (logged) when every reader slot is taken. The driver stores received
    // data only while a reader is open.
    int openReader();
    void closeReader(int reader);
    // Audio thread: the next entry of this reader; false when none.
    bool readEntry(int reader, MIDIInputRingEntry& out);
    // Audio thread: up to capacity of this reader's pending system
    // exclusive bytes; returns how many were copied.
    size_t takeSysex(int reader, uint8_t* out, size_t capacity);
    // Audio thread: forgets everything pending for this reader.
    void discardPending(int reader);
    bool isActive() const { return activeReaders_.load(std::memory_order_acquire) > 0; }

    // ---- sending (audio thread) ----
    // One message at blockStartNs + offset * 1e9 * f1 * f2 (f1 * f2 is the
    // length of one sample in seconds).
    void sendShortMessage(const uint8_t* message, uint32_t sampleOffset, uint64_t blockStartNs, double f1, double f2);
    // Raw bytes, now: a complete system exclusive message whole, anything
    // else as one packet. At most 65,536 bytes; more are dropped and counted.
    void sendBytes(const uint8_t* bytes, size_t count);
    // Names our virtual port (no effect on other drivers). Main thread.
    void setVirtualPortName(const std::string& name);

    bool isVirtual() const { return isVirtual_; }
    bool isInput() const { return isInput_; }
    bool isInSysex() const { return isInSysex_; }

    // Counters of what the bounds dropped (any thread).
    uint64_t droppedMessages() const { return droppedMessages_.load(std::memory_order_relaxed); }
    uint64_t droppedSysexBytes() const { return droppedSysexBytes_.load(std::memory_order_relaxed); }
    uint64_t droppedDataBytes() const { return droppedDataBytes_.load(std::memory_order_relaxed); }
    uint64_t droppedSends() const { return droppedSends_.load(std::memory_order_relaxed); }

private:
    struct Reader {
        std::atomic<bool> open{false};
        std::atomic<uint32_t> readIndex{0};
        std::atomic<uint32_t> sysexRead{0};
    };

    void allocateInput();
    void pushEntry(const uint8_t message[4], uint64_t timeNs);
    void emitAssembled(uint8_t message[4], uint32_t& count, uint64_t timeNs);
    void sendPacket(const MIDIPacket& packet);

    bool isInSysex_ = false;
    bool isInput_ = false;
    bool isVirtual_ = false;
    MIDIBackend* backend_ = nullptr;
    MIDIObjectRef inputPort_ = 0;
    MIDIObjectRef outputPort_ = 0;
    MIDIObjectRef source_ = 0;
    MIDIObjectRef virtualEndpoint_ = 0;
    MIDIObjectRef destination_ = 0;
    // The ring's storage: a slot is written before any reader reaches it,
    // so it is not cleared, and a port that never receives MIDI never
    // touches its pages.
    struct RingSlot {
        uint8_t status, data1, data2, data3;
        uint64_t timeNs;
    };
    std::unique_ptr<RingSlot[]> ring_;
    std::unique_ptr<uint8_t[]> sysexRing_;
    std::atomic<uint32_t> writeIndex_{0};
    std::atomic<uint32_t> sysexWrite_{0};
    Reader readers_[maxReaders];
    std::atomic<int> activeReaders_{0};
    bool sysexOverflowLogged_ = false;
    std::atomic<uint64_t> droppedMessages_{0};
    std::atomic<uint64_t> droppedSysexBytes_{0};
    std::atomic<uint64_t> droppedDataBytes_{0};
    std::atomic<uint64_t> droppedSends_{0};
    MutexOLD mcm_{"MCM"};
};

}  // namespace taviro
