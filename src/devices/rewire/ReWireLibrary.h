#pragma once
// The ReWire mixer library as the system binds it: a bundle (a shared
// object here) found at run time, twenty entry points bound by name
// ("RWM2" + role + "Imp"), and the records they exchange. Every call
// returns a signed 32-bit result, 1 meaning success; every record starts
// with its own size in bytes; device handles are opaque 64-bit values.
//
// The library does not exist on Linux; the manager then reports no
// devices. The binding's state is process-wide and used on the GUI thread,
// except the exchange (driveAudio), which a running device module makes on
// the audio thread.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace taviro {

#pragma pack(push, 4)

struct ReWireEvent {
    uint16_t type = 0;       // 10 MIDI, 11 reposition, 12 signature, 13 tempo, 14 loop, 15 play, 16 stop, 101 MIDI layout
    uint16_t reserved0 = 0;
    int32_t value1 = 0;      // MIDI: frame offset; 11: position; 12: numerator (byte 4), denominator (byte 5); 13: tempo x 1000; 14: loop start
    int32_t value2 = 0;      // 14: loop end
    uint16_t bus = 0;        // MIDI: bus; 14: loop on (byte 12)
    uint16_t channel = 0;    // MIDI channel 0..15
    uint16_t kind = 0;       // MIDI status kind 0x80..0xE0
    uint16_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t reserved1 = 0;
};
static_assert(sizeof(ReWireEvent) == 24);
static_assert(offsetof(ReWireEvent, value1) == 4 && offsetof(ReWireEvent, value2) == 8);
static_assert(offsetof(ReWireEvent, bus) == 12 && offsetof(ReWireEvent, kind) == 16 && offsetof(ReWireEvent, data2) == 20);

namespace ReWireEventType {
enum : uint16_t { midi = 10, reposition = 11, signature = 12, tempo = 13, loop = 14, play = 15, stop = 16, midiLayout = 101 };
}

struct ReWireDriveInput {
    uint32_t size = sizeof(ReWireDriveInput);
    uint32_t eventSize1 = 24;
    uint32_t eventSize2 = 24;
    uint32_t eventCount = 0;
    uint32_t eventCapacity = 0;
    ReWireEvent* events = nullptr;
    uint32_t requestedChannels[8] = {};
    float* channels[256] = {};
    int32_t position = 0;
    uint32_t frames = 0;
    uint32_t playMode = 0;  // 0 stopped, 1 playing, 2 playing and repositioned
    uint32_t tempo = 0;     // beats per minute x 1000
    uint32_t numerator = 0;
    uint32_t denominator = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    uint32_t loopOn = 0;
};
static_assert(sizeof(ReWireDriveInput) == 2144);
static_assert(offsetof(ReWireDriveInput, events) == 20 && offsetof(ReWireDriveInput, requestedChannels) == 28);
static_assert(offsetof(ReWireDriveInput, channels) == 60 && offsetof(ReWireDriveInput, position) == 2108);
static_assert(offsetof(ReWireDriveInput, loopOn) == 2140);

struct ReWireDriveOutput {
    uint32_t size = sizeof(ReWireDriveOutput);
    uint32_t eventSize1 = 24;
    uint32_t eventSize2 = 24;
    uint32_t eventCount = 0;
    uint32_t eventCapacity = 0;
    ReWireEvent* events = nullptr;
    uint32_t servedChannels[8] = {};
};
static_assert(sizeof(ReWireDriveOutput) == 60);
static_assert(offsetof(ReWireDriveOutput, servedChannels) == 28);

// The channel of an event bus, for the channel query.
struct ReWireEventTarget {
    uint16_t bus = 0;
    uint16_t channel = 0;
};

#pragma pack(pop)

// The 8288-byte description of one device.
class ReWireDeviceInfo {
public:
    static constexpr size_t size = 8288;
    ReWireDeviceInfo() { reset(); }
    void reset()
    {
        std::memset(bytes, 0, sizeof bytes);
        const uint32_t s = static_cast<uint32_t>(size);
        std::memcpy(bytes, &s, sizeof s);
    }
    std::string name() const { return text(4, 32); }
    // At most 256.
    uint32_t channelCount() const;
    std::string channelName(uint32_t channel) const { return channel < 256 ? text(40 + 32 * channel, 32) : std::string(); }
    uint32_t maxEventsPerBlock() const;
    uint8_t bytes[size];

private:
    std::string text(size_t offset, size_t length) const;
    uint32_t u32(size_t offset) const
    {
        uint32_t v = 0;
        std::memcpy(&v, bytes + offset, sizeof v);
        return v;
    }
};

// The entry points, in binding order.
namespace ReWireEntry {
enum : int {
    open = 0,
    isCloseOK,
    close,
    getDeviceCount,
    getDeviceInfo,
    getDeviceInfoByHandle,
    openDevice,
    isCloseDeviceOK,
    closeDevice,
    driveAudio,
    idle,
    launchPanelApp,
    isPanelAppLaunched,
    quitPanelApp,
    getEventInfo,
    getEventBusInfo,
    getEventChannelInfo,
    getControllerInfo,
    getNoteInfo,
    setAudioInfo,
    count
};
}

// A result the calls give while the library is not bound.
constexpr int32_t reWireNotBound = -1;

class ReWireLibrary {
public:
    static const char* const entryNames[ReWireEntry::count];

    static ReWireLibrary& instance();

    // ---- binding (GUI thread) ----
    bool hasBundle() const { return bundle_ != nullptr; }
    bool isBound() const { return entries_[ReWireEntry::open] != nullptr; }
    // Loads the bundle at path; false when it cannot be loaded.
    bool loadBundle(const std::string& path);
    // The bundle's packed version (major in the top byte, minor in the next
    // four bits); 0 when it has none.
    uint32_t bundleVersion() const;
    // Looks every entry point up; false (none kept) when one is missing.
    bool bindEntries();
    void clearEntries();
    int64_t& referenceCount() { return references_; }
    void releaseBundle();

    // ---- the calls (reWireNotBound while unbound) ----
    int32_t open(int32_t code, const uint32_t* openRecord);
    int32_t isCloseOK(bool* ok);
    int32_t close();
    int32_t getDeviceCount(int32_t* count);
    int32_t getDeviceInfo(uint32_t index, ReWireDeviceInfo* info);
    int32_t openDevice(uint32_t index, uint64_t* handle);
    int32_t isCloseDeviceOK(uint64_t handle, bool* ok);
    int32_t closeDevice(uint64_t handle);
    // Audio thread for running device modules.
    int32_t driveAudio(uint64_t handle, ReWireDriveInput* input, ReWireDriveOutput* output);
    int32_t idle();
    int32_t launchPanelApp(uint64_t handle);
    int32_t isPanelAppLaunched(uint64_t handle, bool* launched);
    int32_t quitPanelApp(uint64_t handle);
    int32_t getEventInfo(uint64_t handle, void* record36);
    int32_t getEventBusInfo(uint64_t handle, uint16_t bus, void* record40);
    int32_t getEventChannelInfo(uint64_t handle, const ReWireEventTarget* target, void* record68);
    int32_t setAudioInfo(const uint32_t* record12);

private:
    ReWireLibrary() = default;
    void* bundle_ = nullptr;
    int64_t references_ = 0;
    void* entries_[ReWireEntry::count] = {};
};

}  // namespace taviro
