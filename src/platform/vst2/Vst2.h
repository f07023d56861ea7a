#pragma once
// Our own declarations of the VST 2 plug-in interface as Linux hosts and
// plug-ins use it on x86-64: the effect record, the dispatcher and host
// opcodes, flags, time information, events, pin properties, speaker
// arrangements and the editor rectangle. Natural alignment; the static
// assertions pin the layout hosts rely on.
#include <cstddef>
#include <cstdint>

namespace taviro::vst2 {

struct AEffect;

using HostCallback = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
using DispatcherProc = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                    float opt);
using ProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, int32_t frames);
using ProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs, int32_t frames);
using SetParameterProc = void (*)(AEffect* effect, int32_t index, float value);
using GetParameterProc = float (*)(AEffect* effect, int32_t index);
using EntryProc = AEffect* (*)(HostCallback host);

constexpr int32_t fourCC(char a, char b, char c, char d)
{
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
                                static_cast<uint32_t>(static_cast<uint8_t>(d)));
}

constexpr int32_t effectMagic = fourCC('V', 's', 't', 'P');
constexpr int32_t identifyAnswer = fourCC('N', 'v', 'E', 'f');
constexpr int32_t vstVersion = 2400;

struct AEffect {
    int32_t magic;
    DispatcherProc dispatcher;
    ProcessProc process;  // the deprecated accumulating entry
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    intptr_t reserved1;
    intptr_t reserved2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object;
    void* user;
    int32_t uniqueID;
    int32_t version;
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    char future[56];
};
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(sizeof(AEffect) == 192);

namespace EffectFlags {
enum : int32_t {
    hasEditor = 1 << 0,
    hasClip = 1 << 1,
    hasVu = 1 << 2,
    canMono = 1 << 3,
    canReplacing = 1 << 4,
    programChunks = 1 << 5,
    isSynth = 1 << 8,
    noSoundInStop = 1 << 9,
    canDoubleReplacing = 1 << 12
};
}

// Dispatcher opcodes (host to plug-in), each once: the enum and the list
// of all of them (what walks every way into the plug-in) come from here.
#define MODLET_VST2_EFFECT_OPCODES(X) \
    X(open, 0) \
    X(close, 1) \
    X(setProgram, 2) \
    X(getProgram, 3) \
    X(setProgramName, 4) \
    X(getProgramName, 5) \
    X(getParamLabel, 6) \
    X(getParamDisplay, 7) \
    X(getParamName, 8) \
    X(setSampleRate, 10) \
    X(setBlockSize, 11) \
    X(mainsChanged, 12) \
    X(editGetRect, 13) \
    X(editOpen, 14) \
    X(editClose, 15) \
    X(editIdle, 19) \
    X(identify, 22) \
    X(getChunk, 23) \
    X(setChunk, 24) \
    X(processEvents, 25) \
    X(canBeAutomated, 26) \
    X(string2Parameter, 27) \
    X(getProgramNameIndexed, 29) \
    X(getInputProperties, 33) \
    X(getOutputProperties, 34) \
    X(getPlugCategory, 35) \
    X(setSpeakerArrangement, 42) \
    X(setBypass, 44) \
    X(getEffectName, 45) \
    X(getVendorString, 47) \
    X(getProductString, 48) \
    X(getVendorVersion, 49) \
    X(vendorSpecific, 50) \
    X(canDo, 51) \
    X(getTailSize, 52) \
    X(idle, 53) \
    X(getParameterProperties, 56) \
    X(keysRequired, 57) \
    X(getVstVersion, 58) \
    X(editKeyDown, 59) \
    X(editKeyUp, 60) \
    X(setEditKnobMode, 61) \
    X(getSpeakerArrangement, 69) \
    X(shellGetNextPlugin, 70) \
    X(startProcess, 71) \
    X(stopProcess, 72) \
    X(setTotalSampleToProcess, 73) \
    X(setProcessPrecision, 77) \
    X(getNumMidiInputChannels, 78) \
    X(getNumMidiOutputChannels, 79)

namespace EffectOpcode {
#define MODLET_VST2_OPCODE_VALUE(name, number) name = number,
enum : int32_t { MODLET_VST2_EFFECT_OPCODES(MODLET_VST2_OPCODE_VALUE) };
#undef MODLET_VST2_OPCODE_VALUE

struct Named {
    const char* name;
    int32_t number;
};
#define MODLET_VST2_OPCODE_NAMED(name, number) Named{#name, number},
inline constexpr Named all[] = {MODLET_VST2_EFFECT_OPCODES(MODLET_VST2_OPCODE_NAMED)};
#undef MODLET_VST2_OPCODE_NAMED
}  // namespace EffectOpcode

// Host callback opcodes (plug-in to host).
namespace HostOpcode {
enum : int32_t {
    automate = 0,
    version = 1,
    currentId = 2,
    idle = 3,
    wantMidi = 6,
    getTime = 7,
    processEvents = 8,
    ioChanged = 13,
    needIdle = 14,
    sizeWindow = 15,
    getSampleRate = 16,
    getBlockSize = 17,
    getInputLatency = 18,
    getOutputLatency = 19,
    getCurrentProcessLevel = 23,
    getAutomationState = 24,
    getVendorString = 32,
    getProductString = 33,
    getVendorVersion = 34,
    vendorSpecific = 35,
    canDo = 37,
    getLanguage = 38,
    getDirectory = 41,
    updateDisplay = 42,
    beginEdit = 43,
    endEdit = 44
};
}

namespace ProcessLevel {
enum : int32_t { unknown = 0, user = 1, realtime = 2, prefetch = 3, offline = 4 };
}

// Text limits of the interface, without the terminating zero.
namespace TextLimit {
constexpr size_t paramText = 8;
constexpr size_t programName = 24;
constexpr size_t vendor = 64;
constexpr size_t product = 64;
constexpr size_t effectName = 32;
constexpr size_t label = 64;
constexpr size_t shortLabel = 8;
}  // namespace TextLimit

struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};
static_assert(sizeof(VstTimeInfo) == 88);

namespace TimeFlags {
enum : int32_t {
    transportChanged = 1,
    transportPlaying = 1 << 1,
    transportCycleActive = 1 << 2,
    transportRecording = 1 << 3,
    nanosValid = 1 << 8,
    ppqPosValid = 1 << 9,
    tempoValid = 1 << 10,
    barsValid = 1 << 11,
    cyclePosValid = 1 << 12,
    timeSigValid = 1 << 13,
    smpteValid = 1 << 14,
    clockValid = 1 << 15
};
}

namespace EventType {
enum : int32_t { midi = 1, sysex = 6 };
}

struct VstEvent {
    int32_t type;
    int32_t byteSize;  // size after type and byteSize
    int32_t deltaFrames;
    int32_t flags;
    char data[16];
};
static_assert(sizeof(VstEvent) == 32);

struct VstMidiEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};
static_assert(sizeof(VstMidiEvent) == 32);
constexpr int32_t midiEventByteSize = 24;

struct VstMidiSysexEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t dumpBytes;
    intptr_t reserved1;
    char* sysexDump;
    intptr_t reserved2;
};

// The event list header; `events` is declared with two slots and is really
// as long as numEvents.
struct VstEvents {
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[2];
};
static_assert(offsetof(VstEvents, events) == 16);

// An events block with room for `Capacity` pointers, laid out as VstEvents.
template <int Capacity>
struct VstEventsBlock {
    int32_t numEvents = 0;
    intptr_t reserved = 0;
    VstEvent* events[Capacity] = {};
    VstEvents* asEvents() { return reinterpret_cast<VstEvents*>(this); }
};

namespace PinFlags {
enum : int32_t { isActive = 1, isStereo = 2, useSpeaker = 4 };
}

struct VstPinProperties {
    char label[64];
    int32_t flags;
    int32_t arrangementType;
    char shortLabel[8];
    char future[48];
};
static_assert(sizeof(VstPinProperties) == 128);

struct VstSpeakerProperties {
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[64];
    int32_t type;
    char future[28];
};
static_assert(sizeof(VstSpeakerProperties) == 112);

// Declared with eight speakers; allocated for as many as numChannels.
struct VstSpeakerArrangement {
    int32_t type;
    int32_t numChannels;
    VstSpeakerProperties speakers[8];
};
static_assert(offsetof(VstSpeakerArrangement, speakers) == 8);

namespace SpeakerArrangementType {
enum : int32_t { userDefined = -2, empty = -1, mono = 0, stereo = 1 };
}

// A zeroed arrangement record for `channels` speakers (free with
// freeSpeakerArrangement); null when it cannot be allocated.
VstSpeakerArrangement* allocateSpeakerArrangement(int32_t channels);
void freeSpeakerArrangement(VstSpeakerArrangement*& arrangement);
// Copies from into to when to has room for from's channels; false otherwise.
bool matchSpeakerArrangement(VstSpeakerArrangement* to, int32_t toCapacity, const VstSpeakerArrangement* from);

// A file selector request of a plug-in (audioMasterOpenFileSelector).
struct VstFileType {
    char name[128];
    char macType[8];
    char dosType[8];
    char unixType[8];
    char mimeType1[128];
    char mimeType2[128];
};

namespace FileSelectCommand {
enum : int32_t { load = 0, save = 1, multipleLoad = 2, directory = 3 };
}

struct VstFileSelect {
    int32_t command;
    int32_t type;
    int32_t macCreator;
    int32_t nbFileTypes;
    VstFileType* fileTypes;
    char title[1024];
    char* initialPath;
    // Null: the host allocates it, and frees it on the close call.
    char* returnPath;
    int32_t sizeReturnPath;
    char** returnMultiplePaths;
    int32_t nbReturnPath;
    intptr_t reserved;
    char future[116];
};

struct ERect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

// Copies text into a host buffer of limit characters plus the terminating
// zero (the interface's convention), cutting what does not fit.
void copyText(char* dest, const char* text, size_t limit) noexcept;

}  // namespace taviro::vst2
