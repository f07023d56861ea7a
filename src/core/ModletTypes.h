#pragma once
// Plain records shared by modules, groups and their neighbours.
#include "core/Parameter.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace taviro {

class Modlet;

enum class ChannelKind : int32_t { sample = 0, midi = 1, magnitude = 2, frequency = 3 };
constexpr int32_t allChannelKinds = 4;  // "every kind" argument of clearBuffers and friends

enum class ProcessingMode : int32_t { processing = 0, mute = 1, bypass = 2 };

// Capability flags of a module.
namespace ModletFlags {
enum : uint32_t {
    syncSource = 1,
    followsSync = 2,
    midiLearn = 4,
    processingMode = 8,
    randomize = 16,
    presets = 32,
    offline = 64,
    singleSample = 128,
    defaults = 124
};
}

// Built-in parameter ids every module has.
namespace ModletParameterId {
enum : int32_t {
    mode = -2,
    randomize = -3,
    mutate = -4,
    presetNumber = -5,
    syncSource = -6,
    useFades = -7,
    openUI = -8,
    numColumns = -9,
    setAsCurrent = -10,
    readOnly = -11
};
}

struct ChannelInfo {
    uint32_t index = 0;
    ChannelKind kind = ChannelKind::sample;
    uint32_t kindIndex = 0;
    int32_t connectionCount = 0;
    int32_t accumulated = 0;
    std::string name;
};

// One input connection, owned by the listening module. The ports are held
// by index, so rebuilding the descriptor vectors never leaves them dangling.
struct Connection {
    Modlet* producer = nullptr;
    uint32_t input = 0;           // the listener's input port index
    uint32_t producerOutput = 0;  // the producer's output port index
};

// The element of every MIDI port; a port's events are kept in sampleOffset
// order after the pull step.
struct MIDIEvent {
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t data3 = 0;
    int32_t sampleOffset = 0;
    int64_t timestamp = 0;
    float detune = 0.0f;
    const uint8_t* sysexData = nullptr;
    uint32_t sysexLength = 0;

    uint8_t type() const { return status & 0xF0; }
    uint8_t channel() const { return status & 0x0F; }
    bool isNoteOn() const { return type() == 0x90 && (data2 & 0x7F) != 0; }
    bool isNoteOff() const { return type() == 0x80 || (type() == 0x90 && (data2 & 0x7F) == 0); }
};

struct ModletLink {
    std::string producerId;
    uint32_t producerChannel = 0;
    std::string listenerId;
    uint32_t listenerChannel = 0;
    bool operator==(const ModletLink& o) const
    {
        return producerChannel == o.producerChannel && listenerChannel == o.listenerChannel &&
               producerId == o.producerId && listenerId == o.listenerId;
    }
};

// Stored canvas box of a module (one per box; duplex devices have two) with
// the canvas's handle of it.
struct ConnectorEntry {
    float x = -1.0f;
    float y = -1.0f;
    float width = 0.0f;
    float height = 0.0f;
    void* connector = nullptr;
};

struct RawMIDIMessage {
    uint8_t bytes[63] = {};
    uint8_t length = 0;
};

class DSPInfo;

// The level record of one sample port, filled on the audio thread once per
// block and read and reset by a panel on the GUI thread. The fields a reader
// sees are written and read only as relaxed atomics (updatePortMeter,
// takePortMeter), so the record stays a plain copyable struct.
struct PortMeter {
    uint8_t clipped = 0;
    float level = 0.0f;
    float maximum = 0.0f;
    float heldPeak = 0.0f;
    double holdSeconds = 0.0;
    uint8_t updated = 0;
    float peakSample = 0.0f;
};

// Updates a record from one block of n samples: signed peak sample, clip
// above 1.0001, a level that halves every 0.1 s, its maximum since the
// reader took it and a peak held for one second. NaN samples never win.
// Audio thread.
void updatePortMeter(PortMeter& meter, const float* block, uint32_t n, const DSPInfo& dsp);

struct PortMeterReading {
    float level = 0.0f;
    float maximum = 0.0f;
    float heldPeak = 0.0f;
    bool clipped = false;
    bool updated = false;
};

// What the audio thread last published; takes the maximum and the updated
// mark (both reset to 0) and leaves the rest. Any thread but the audio
// thread; never blocks.
PortMeterReading takePortMeter(PortMeter& meter);
// Clears the clip mark (the user acknowledged it).
void clearPortMeterClip(PortMeter& meter);

// Which MIDI channels one port carried since a display last looked. The
// audio thread marks, a display takes; every byte crosses as a relaxed
// atomic, so a flag set between a take's copy and its clear is lost (one
// flash at most).
struct MIDIChannelActivity {
    uint8_t updated = 0;
    uint8_t channelUsed[16] = {};  // [c] stands for MIDI channel c + 1
};

// Marks the channels of the events [first, last): a channel message its
// own channel, anything else channel 1; sets updated even for no events.
// Audio thread; never clears a flag.
void markMIDIChannelsUsed(MIDIChannelActivity& record, const MIDIEvent* first, const MIDIEvent* last);
inline void markMIDIChannelsUsed(MIDIChannelActivity& record, const std::vector<MIDIEvent>& events)
{
    markMIDIChannelsUsed(record, events.data(), events.data() + events.size());
}
// False (out untouched) when nothing was marked since the last take;
// otherwise copies the sixteen flags to out and clears them and updated.
// Any thread but the marking one.
bool takeMIDIChannelsUsed(MIDIChannelActivity& record, bool out[16]);

struct WindowGeometry {
    float x = -1.0f;
    float y = -1.0f;
    float width = 0.0f;
    float height = 0.0f;
};

struct PresetRecord {
    std::string name;
    std::map<int, ParameterSnapshot> values;
    std::map<std::string, std::string> customData;
    bool isStatic = false;
};

// An item of a factory's type list.
struct ModletTypeInfo {
    ModletTypeInfo(const std::string& typeId, const std::string& displayName, const std::string& categoryPath,
                   const std::string& extra, int32_t kind)
        : typeId(typeId), displayName(displayName), categoryPath(categoryPath), extra(extra), kind(kind)
    {
    }
    std::string typeId;
    std::string displayName;
    std::string categoryPath;  // tab-separated category names
    std::string extra;
    int32_t kind = 0;  // 1 for saved group presets
};

// Plain byte-wise order, shorter first when one is a prefix of the other.
inline bool stringLess(const std::string& a, const std::string& b) { return a.compare(b) < 0; }

}  // namespace taviro
