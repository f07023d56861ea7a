#pragma once
// Our stand-in for the AudioToolbox / AudioUnit / CoreFoundation calls the
// Audio Unit host makes: a process-wide component registry with a few units
// of our own, unit instances with properties, parameters, rendering through
// a render callback, MIDI events and class-info state as property lists
// (libplist stands in for CoreFoundation's property lists).
//
// Only the names and numbers the host uses are declared. Four-character
// codes are big-endian numbers ('aufx' = 0x61756678). Property reads with a
// null data pointer only report the size. Scopes: global 0, input 1,
// output 2, group 3, part 4.
//
// Threads: the registry and instances are made and queried on the main
// thread; AudioUnitRender, MusicDeviceMIDIEvent and the parameter calls may
// come from the audio thread and allocate nothing.
#include <plist/plist.h>

#include <cstdint>
#include <string>

namespace taviro::au {

using OSStatus = int32_t;
using Boolean = uint8_t;
using Float64 = double;
using Float32 = float;
using AudioUnitPropertyID = uint32_t;
using AudioUnitScope = uint32_t;
using AudioUnitElement = uint32_t;
using AudioUnitParameterID = uint32_t;
using AudioUnitParameterValue = float;
using AudioUnitRenderActionFlags = uint32_t;
// A property-list value (dictionary, array, ...): owned by whoever it was
// handed to, freed with plist_free.
using CFPropertyListRef = plist_t;

constexpr uint32_t fourCC(const char (&c)[5])
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(c[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c[2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(c[3]));
}

// ---- status codes ----
constexpr OSStatus noErr = 0;
constexpr OSStatus kAudio_ParamError = -50;
constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
constexpr OSStatus kAudioUnitErr_FailedInitialization = -10875;
constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
constexpr OSStatus kAudioUnitErr_PropertyNotWritable = -10865;
constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;
constexpr OSStatus kAudioUnitErr_Initialized = -10849;
constexpr OSStatus kAudioUnitErr_Unauthorized = -10847;
constexpr OSStatus kAudioComponentErr_InstanceInvalidated = -66749;

// ---- scopes ----
constexpr AudioUnitScope kAudioUnitScope_Global = 0;
constexpr AudioUnitScope kAudioUnitScope_Input = 1;
constexpr AudioUnitScope kAudioUnitScope_Output = 2;
constexpr AudioUnitScope kAudioUnitScope_Group = 3;
constexpr AudioUnitScope kAudioUnitScope_Part = 4;

// ---- properties ----
constexpr AudioUnitPropertyID kAudioUnitProperty_ClassInfo = 0;
constexpr AudioUnitPropertyID kAudioUnitProperty_ParameterList = 3;
constexpr AudioUnitPropertyID kAudioUnitProperty_ParameterInfo = 4;
constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;
constexpr AudioUnitPropertyID kAudioUnitProperty_ElementCount = 11;
constexpr AudioUnitPropertyID kAudioUnitProperty_Latency = 12;
constexpr AudioUnitPropertyID kAudioUnitProperty_SupportedNumChannels = 13;
constexpr AudioUnitPropertyID kAudioUnitProperty_MaximumFramesPerSlice = 14;
constexpr AudioUnitPropertyID kAudioUnitProperty_ParameterValueStrings = 16;
constexpr AudioUnitPropertyID kAudioUnitProperty_TailTime = 20;
constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = 23;
constexpr AudioUnitPropertyID kAudioUnitProperty_FactoryPresets = 24;
constexpr AudioUnitPropertyID kAudioUnitProperty_ContextName = 25;
constexpr AudioUnitPropertyID kAudioUnitProperty_HostCallbacks = 27;
constexpr AudioUnitPropertyID kAudioUnitProperty_CurrentPreset = 28;
constexpr AudioUnitPropertyID kAudioUnitProperty_CocoaUI = 31;
constexpr AudioUnitPropertyID kAudioUnitProperty_ParameterStringFromValue = 33;
constexpr AudioUnitPropertyID kAudioUnitProperty_ParameterClumpName = 35;
constexpr AudioUnitPropertyID kAudioUnitProperty_PresentPreset = 36;
constexpr AudioUnitPropertyID kAudioUnitProperty_OfflineRender = 37;
constexpr AudioUnitPropertyID kAudioUnitProperty_AUHostIdentifier = 46;
constexpr AudioUnitPropertyID kAudioUnitProperty_MIDIOutputCallbackInfo = 47;
constexpr AudioUnitPropertyID kAudioUnitProperty_MIDIOutputCallback = 48;

// ---- formats ----
constexpr uint32_t kAudioFormatLinearPCM = fourCC("lpcm");
constexpr uint32_t kAudioFormatFlagIsFloat = 1;
constexpr uint32_t kAudioFormatFlagIsPacked = 8;
constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 32;
constexpr uint32_t kAudioTimeStampSampleTimeValid = 1;
constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_OutputIsSilence = 16;

// ---- parameter info flags (the ones the host reads) ----
constexpr uint32_t kAudioUnitParameterFlag_CFNameRelease = 1u << 4;
constexpr uint32_t kAudioUnitParameterFlag_HasClump = 1u << 20;
constexpr uint32_t kAudioUnitParameterFlag_HasName = 1u << 27;
constexpr uint32_t kAudioUnitParameterFlag_HasCFNameString = kAudioUnitParameterFlag_HasName;
constexpr uint32_t kAudioUnitParameterFlag_IsReadable = 1u << 30;
constexpr uint32_t kAudioUnitParameterFlag_IsWritable = 1u << 31;
constexpr uint32_t kAudioUnitParameterFlag_ValuesHaveStrings = 1u << 21;
constexpr uint32_t kAudioUnitParameterUnit_Generic = 0;
constexpr uint32_t kAudioUnitParameterUnit_Indexed = 1;
constexpr uint32_t kAudioUnitParameterUnit_Boolean = 2;
constexpr uint32_t kAudioUnitParameterUnit_Hertz = 8;
constexpr uint32_t kAudioUnitParameterUnit_Decibels = 13;
constexpr uint32_t kAudioUnitParameterUnit_Milliseconds = 24;

// ---- records ----
struct AudioComponentDescription {
    uint32_t componentType = 0;
    uint32_t componentSubType = 0;
    uint32_t componentManufacturer = 0;
    uint32_t componentFlags = 0;
    uint32_t componentFlagsMask = 0;
};

struct AudioStreamBasicDescription {
    Float64 mSampleRate = 0.0;
    uint32_t mFormatID = 0;
    uint32_t mFormatFlags = 0;
    uint32_t mBytesPerPacket = 0;
    uint32_t mFramesPerPacket = 0;
    uint32_t mBytesPerFrame = 0;
    uint32_t mChannelsPerFrame = 0;
    uint32_t mBitsPerChannel = 0;
    uint32_t mReserved = 0;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

struct AUChannelInfo {
    int16_t inChannels = 0;
    int16_t outChannels = 0;
};

struct AudioBuffer {
    uint32_t mNumberChannels = 0;
    uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

// Variable length: mNumberBuffers records follow the count. Make and free
// them only through the two helpers below.
struct AudioBufferList {
    uint32_t mNumberBuffers = 0;
    uint32_t padding_ = 0;  // the records after the count are 8-byte aligned
    AudioBuffer* buffers() { return reinterpret_cast<AudioBuffer*>(this + 1); }
    const AudioBuffer* buffers() const { return reinterpret_cast<const AudioBuffer*>(this + 1); }
};
static_assert(sizeof(AudioBufferList) == 8 && alignof(AudioBuffer) <= 8);
// A zeroed list of count buffers (null when out of memory); any thread but
// the audio thread.
AudioBufferList* newAudioBufferList(uint32_t count);
void freeAudioBufferList(AudioBufferList* list);

struct AudioTimeStamp {
    Float64 mSampleTime = 0.0;
    uint64_t mHostTime = 0;
    Float64 mRateScalar = 0.0;
    uint64_t mWordClockTime = 0;
    uint32_t mFlags = 0;
    uint32_t mReserved = 0;
};

class Unit;
using AudioUnit = Unit*;

using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, uint32_t inBusNumber,
                                      uint32_t inNumberFrames, AudioBufferList* ioData);
struct AURenderCallbackStruct {
    AURenderCallback inputProc = nullptr;
    void* inputProcRefCon = nullptr;
};

// {UInt64 timeStamp; UInt16 length; data} packed, packets back to back.
struct MIDIPacketList {
    uint32_t numPackets = 0;
    // the packets follow
};
using AUMIDIOutputCallback = OSStatus (*)(void* userData, const AudioTimeStamp* timeStamp, uint32_t midiOutNum,
                                          const MIDIPacketList* pktlist);
struct AUMIDIOutputCallbackStruct {
    AUMIDIOutputCallback midiOutputCallback = nullptr;
    void* userData = nullptr;
};

using HostCallback_GetBeatAndTempo = OSStatus (*)(void* inHostUserData, Float64* outCurrentBeat,
                                                  Float64* outCurrentTempo);
using HostCallback_GetMusicalTimeLocation = OSStatus (*)(void* inHostUserData, uint32_t* outDeltaSampleOffsetToNextBeat,
                                                         Float32* outTimeSig_Numerator,
                                                         uint32_t* outTimeSig_Denominator,
                                                         Float64* outCurrentMeasureDownBeat);
using HostCallback_GetTransportState = OSStatus (*)(void* inHostUserData, Boolean* outIsPlaying,
                                                    Boolean* outTransportStateChanged,
                                                    Float64* outCurrentSampleInTimeLine, Boolean* outIsCycling,
                                                    Float64* outCycleStartBeat, Float64* outCycleEndBeat);
struct HostCallbackInfo {
    void* hostUserData = nullptr;
    HostCallback_GetBeatAndTempo beatAndTempoProc = nullptr;
    HostCallback_GetMusicalTimeLocation musicalTimeLocationProc = nullptr;
    HostCallback_GetTransportState transportStateProc = nullptr;
    void* transportStateProc2 = nullptr;
};
static_assert(sizeof(HostCallbackInfo) == 40);

struct AUPreset {
    int32_t presetNumber = 0;
    // The name as UTF-8 text (a CFString in the real interface).
    const char* presetName = nullptr;
};

struct AudioUnitParameterInfo {
    char name[52] = {};
    uint32_t unit = 0;
    AudioUnitParameterValue minValue = 0.0f;
    AudioUnitParameterValue maxValue = 1.0f;
    AudioUnitParameterValue defaultValue = 0.0f;
    uint32_t flags = 0;
    char unitName[32] = {};
    // With kAudioUnitParameterFlag_HasClump: the group the parameter is in.
    uint32_t clumpID = 0;
    // With kAudioUnitParameterFlag_HasCFNameString: the full name (a string
    // node), freed by the reader when kAudioUnitParameterFlag_CFNameRelease
    // is set too.
    plist_t cfNameString = nullptr;
};

// kAudioUnitProperty_ParameterClumpName: the name of clump inID (a string
// node the reader frees); inDesiredLength -1 asks for the full name.
struct AudioUnitParameterNameInfo {
    uint32_t inID = 0;
    int32_t inDesiredLength = -1;
    plist_t outName = nullptr;
};

// A unit's own view (kAudioUnitProperty_CocoaUI). Here the unit makes it
// as an X window inside a window of the host's and handles that window's
// events when given idle; null from create when it cannot. GUI thread.
struct AUViewFactory {
    using SizeListener = void (*)(void* context, uint32_t width, uint32_t height);
    void* (*create)(AudioUnit unit, unsigned long parentWindow, uint32_t* width, uint32_t* height) = nullptr;
    void (*idle)(void* view) = nullptr;
    void (*destroy)(void* view) = nullptr;
    // Who hears of the sizes the view gives itself (a page it opens), told
    // after the view took the size, from its idle; a null listener hears
    // nothing. Optional.
    void (*setSizeListener)(void* view, SizeListener listener, void* context) = nullptr;
};

// Host identity (kAudioUnitProperty_AUHostIdentifier).
struct AUHostVersionIdentifier {
    const char* hostName = nullptr;
    uint32_t hostVersion = 0;
};

// kAudioUnitProperty_ParameterStringFromValue: in parameter id and value,
// out the text (valid until the next call on that unit).
struct AudioUnitParameterStringFromValue {
    AudioUnitParameterID inParamID = 0;
    const AudioUnitParameterValue* inValue = nullptr;
    const char* outString = nullptr;
};

// ---- the component registry ----
struct ComponentRecord;
using AudioComponent = const ComponentRecord*;

// The next component after inComponent (from the start when null) that
// matches every non-zero field of the description; null when none.
AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc);
OSStatus AudioComponentGetDescription(AudioComponent comp, AudioComponentDescription* outDesc);
// The name ("Maker: Unit") into outName; kAudio_ParamError without a name.
OSStatus AudioComponentCopyName(AudioComponent comp, std::string* outName);
OSStatus AudioComponentGetVersion(AudioComponent comp, uint32_t* outVersion);
OSStatus AudioComponentInstanceNew(AudioComponent comp, AudioUnit* outInstance);
OSStatus AudioComponentInstanceDispose(AudioUnit unit);
// The component a unit was made from (null for no unit).
AudioComponent AudioComponentInstanceGetComponent(AudioUnit unit);

// Makes a unit of one component; null when it cannot be made.
using UnitMaker = Unit* (*)(const AudioComponentDescription& desc);
// Adds a component (tests add their own); the registry keeps it for the
// process. Returns the component. Main thread.
AudioComponent registerComponent(const AudioComponentDescription& desc, const std::string& name, uint32_t version,
                                 UnitMaker maker);
// Takes a component out of the lookups or back in (it stays valid for
// what holds it).
void setComponentListed(AudioComponent comp, bool listed);

// ---- unit calls ----
OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, uint32_t* outDataSize, Boolean* outWritable);
OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              void* outData, uint32_t* ioDataSize);
OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* inData, uint32_t inDataSize);
OSStatus AudioUnitInitialize(AudioUnit unit);
OSStatus AudioUnitUninitialize(AudioUnit unit);
OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element);
OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* outValue);
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value, uint32_t bufferOffsetFrames);
// audio thread
OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                         uint32_t inOutputBusNumber, uint32_t inNumberFrames, AudioBufferList* ioData);
OSStatus MusicDeviceMIDIEvent(AudioUnit unit, uint32_t status, uint32_t data1, uint32_t data2,
                              uint32_t offsetSampleFrame);

// ---- event listeners ----
// A listener queues the events of the units it registered for; they are
// delivered, in the order they came, when its owner drains it on the thread
// it was made on (the stand-in of that thread's run loop). A property
// registration matches every scope and element of the property; a
// parameter registration matches its parameter id and scope.
constexpr uint32_t kAudioUnitEvent_ParameterValueChange = 0;
constexpr uint32_t kAudioUnitEvent_PropertyChange = 3;
// Element of a parameter-list change that stands for every element.
constexpr AudioUnitElement kAudioUnitElement_Any = 0xFFFFFFFFu;

struct AudioUnitParameter {
    AudioUnit mAudioUnit = nullptr;
    AudioUnitParameterID mParameterID = 0;
    AudioUnitScope mScope = 0;
    AudioUnitElement mElement = 0;
};
struct AudioUnitProperty {
    AudioUnit mAudioUnit = nullptr;
    AudioUnitPropertyID mPropertyID = 0;
    AudioUnitScope mScope = 0;
    AudioUnitElement mElement = 0;
};
struct AudioUnitEvent {
    uint32_t mEventType = kAudioUnitEvent_PropertyChange;
    AudioUnitParameter mParameter;  // parameter-value events
    AudioUnitProperty mProperty;    // property-change events
};
using AUEventListenerProc = void (*)(void* inCallbackRefCon, void* inObject, const AudioUnitEvent* inEvent,
                                     uint64_t inEventHostTime, AudioUnitParameterValue inParameterValue);
class EventListener;
using AUEventListenerRef = EventListener*;

OSStatus AUEventListenerCreate(AUEventListenerProc proc, void* refCon, Float32 notificationInterval,
                               Float32 valueChangeGranularity, AUEventListenerRef* outListener);
OSStatus AUEventListenerAddEventType(AUEventListenerRef listener, void* object, const AudioUnitEvent* event);
OSStatus AUEventListenerRemoveEventType(AUEventListenerRef listener, void* object, const AudioUnitEvent* event);
// Queues the event for every listener registered for it but the sender.
// Any thread; allocates.
OSStatus AUEventListenerNotify(AUEventListenerRef sender, void* sendingObject, const AudioUnitEvent* event);
OSStatus AUListenerDispose(AUEventListenerRef listener);
// Delivers what the listener has queued; returns how many were delivered.
// The thread the listener was made on.
size_t AUEventListenerDeliverPending(AUEventListenerRef listener);

// Four-character code as text, each unprintable byte as "_".
std::string fourCCText(uint32_t code);

}  // namespace taviro::au
