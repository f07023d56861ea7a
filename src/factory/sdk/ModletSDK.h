#ifndef MODLET_SDK_H
#define MODLET_SDK_H
/*
 * The binary interface between Modlet and a module plug-in.
 *
 * A module plug-in is a bundle of native code that offers one or more module
 * types. On Linux a bundle is a folder NAME.bundle holding the shared object
 * NAME.so; Modlet finds bundles at any depth below its plug-in folder
 * ("plugins" in the user's product folder, or below Application.baseDir when
 * that setting is given).
 *
 * The shared object exports four C functions:
 *
 *   uint64_t getNumModlets(void);
 *   int32_t fillModletInfo(uint32_t index, PlugInfo* info);     0 = success
 *   PlugInstance* newInstance(const char* typeId, PlugHostRecord* host);
 *   void deleteInstance(PlugInstance* instance);
 *
 * Calling order:
 *  1. Listing: getNumModlets, then fillModletInfo for each index in
 *     increasing order; the code is unloaded afterwards.
 *  2. Creating a module: newInstance; setDSPSettings; opcodes 2 to 9 in
 *     increasing order; getInputNames when the module has input ports and
 *     getOutputNames when it has output ports; getParameters (a second time
 *     when the first call reported at least one parameter); getChoiceNames
 *     for each choice-list parameter, in descriptor order; initialize with a
 *     result pointer. When the result is 0 the host only sends
 *     setDSPSettings and initialize on settings changes, then
 *     deleteInstance. Otherwise getCapability with code 4, getCapability
 *     with code 2, getColumnCount, then parameterChanged for each parameter
 *     in increasing id order.
 *  3. Running: the process function once per block on the audio thread;
 *     parameterChanged whenever a parameter changes (on the thread that
 *     changed it); idle on the background idle thread; start and stop;
 *     setDSPSettings then initialize (null result) when the settings change;
 *     getState when the layout is saved, setState after it is loaded;
 *     getInputNames and getOutputNames whenever the ports are named again.
 *     The host callback may be used from within any of these calls.
 *  4. Ending: deleteInstance once.
 *
 * The host takes no lock around any call. All records are plain C data in
 * the native byte order (little-endian x86-64) with C alignment. "Text"
 * fields are NUL-terminated byte strings in fixed-size fields; the host
 * reads at most the field's size and ignores anything after it.
 */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define MODLET_SDK_ASSERT(condition, message) static_assert(condition, message)
#else
#define MODLET_SDK_ASSERT(condition, message) _Static_assert(condition, message)
#endif

#define MODLET_PLUG_EXPORT __attribute__((visibility("default")))

/* Sizes of the fixed text fields. */
enum {
    PlugInfoTextSize = 512,
    PlugNameSize = 128,
    PlugTextValueSize = 1024,
    PlugMediaPathSize = 1024,
    PlugMaxMIDIEvents = 512,
    PlugMaxMediaChannels = 32
};

/*
 * Limits the host enforces on what a plug-in module reports. Larger values
 * are cut to these; the host logs the cut.
 *  - getStringValue copies at most PlugStringValueSize - 1 bytes and a
 *    terminator: the plug-in's buffer must hold PlugStringValueSize bytes.
 *  - Port counts per kind, parameter and choice counts are capped.
 *  - At most PlugMaxMIDIEvents events per MIDI port and block cross the
 *    boundary in either direction; the host drops the rest of an input
 *    port's events and reads no more than that many of an output buffer.
 *  - Sample offsets of output events are clamped into the block.
 *  - State blocks larger than PlugMaxStateBytes are not stored.
 *  - The column count is kept between 1 and PlugMaxColumns.
 *  - Texts the plug-in hands to the host are read up to PlugTextValueSize
 *    bytes (display names up to PlugInfoTextSize - 1).
 */
enum {
    PlugStringValueSize = 1024,
    PlugMaxColumns = 64,
    PlugMaxPortsPerKind = 256,
    PlugMaxParameters = 4096,
    PlugMaxChoices = 4096
};
#define PlugMaxStateBytes ((int64_t)64 * 1024 * 1024)

/* Filled by fillModletInfo; the host clears the first byte of each field. */
typedef struct PlugInfo {
    char typeId[PlugInfoTextSize];
    char displayName[PlugInfoTextSize];
    char categoryPath[PlugInfoTextSize]; /* tab-separated levels of the module browser */
} PlugInfo;

struct PlugHostRecord;
struct PlugInstance;

/* Host callback: record is the one handed to newInstance; index is a
 * parameter id for opcodes 0 to 7 and 10. */
typedef void (*PlugHostCallbackFn)(struct PlugHostRecord* record, int32_t opcode, int64_t index, void* ptr);

/* Owned by the host module, valid for the life of the instance. */
typedef struct PlugHostRecord {
    PlugHostCallbackFn callback;
    void* host; /* opaque to the plug-in module */
} PlugHostRecord;

typedef struct PlugMIDIEvent {
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t data3;
    int32_t sampleOffset; /* within the block */
    float detune;         /* cents */
} PlugMIDIEvent;

/* One per MIDI port, owned by the host. The plug-in module writes the count
 * of every output buffer on every process call. */
typedef struct PlugMIDIBuffer {
    uint64_t count;
    PlugMIDIEvent events[PlugMaxMIDIEvents];
} PlugMIDIBuffer;

/* Transport, the same layout in both directions. */
typedef struct PlugTransport {
    double samplePosition;
    double sampleRate;
    double systemTimeNs;
    double musicalPosition; /* quarter notes */
    double tempo;           /* beats per minute */
    double barStartPosition;
    double cycleStartPosition;
    double cycleEndPosition;
    int64_t timeSignatureNumerator;
    int64_t timeSignatureDenominator;
    int64_t samplesToNextClock;
    int64_t samplesToNextBar; /* 9999999 when unknown */
    uint8_t playing;
    uint8_t cycleActive;
    uint8_t transportChanged;
    uint8_t padding[5];
} PlugTransport;

/* Process function, once per block on the audio thread. Every array has one
 * entry per port of its kind; a spectral entry is an array of pointers, one
 * per spectral frame of the block, each to fftSize / 2 floats. incoming is
 * null when the module follows no sync source; outgoing is never null. */
typedef void (*PlugProcessFn)(struct PlugInstance* instance, const float* const* sampleInputs,
                              float* const* sampleOutputs, const PlugMIDIBuffer* midiInputs,
                              PlugMIDIBuffer* midiOutputs, const float* const* const* frequencyInputs,
                              float* const* const* frequencyOutputs, const float* const* const* magnitudeInputs,
                              float* const* const* magnitudeOutputs, const PlugTransport* incoming,
                              PlugTransport* outgoing);

/* Dispatcher: ptr and value as the opcode table below says. */
typedef void (*PlugDispatcherFn)(struct PlugInstance* instance, int32_t opcode, void* ptr, void* value);

/* Allocated and owned by the plug-in module; the host reads only these. */
typedef struct PlugInstance {
    void* plugData; /* not used by the host */
    PlugDispatcherFn dispatcher;
    PlugProcessFn process;
} PlugInstance;

/* Sent with setDSPSettings. */
typedef struct PlugDSPSettings {
    double sampleRate;
    uint64_t sampleRateInt;
    double samplePeriod;
    uint64_t blockSize;
    double blockSeconds;
    double blockReciprocal;
    double nyquist;
    uint64_t fadeLength; /* samples */
    uint64_t fftSize;
    uint64_t binCount; /* fftSize / 2 */
    uint64_t fftOverlap;
    uint64_t framesPerBlock;
    uint8_t hasMMX; /* each 1 when the processor has it and the block is at least 4 samples */
    uint8_t hasSSE;
    uint8_t hasSSE2;
    uint8_t hasSSE3;
    uint8_t reserved; /* always 0 */
    uint8_t padding[3];
} PlugDSPSettings;

typedef enum PlugParameterType {
    PlugParameterType_number = 0,
    PlugParameterType_text = 1,
    PlugParameterType_switch = 2,
    PlugParameterType_choiceList = 3,
    PlugParameterType_audioFileChoice = 4
} PlugParameterType;

/* GUI codes: 0 no control, 1 slider, 2 checkbox, 3 choice, 4 text box,
 * 5 text area, 6 button, 7 LED, 8 knob, 9 vertical slider.
 * Curve codes (number parameters): 0 linear, 1 squared, 2 cubed,
 * 3 decibel display of a linear amplitude. */

/* The host presets every element: id 0, empty name, type 0, GUI code 0,
 * published 0, saveable 1. */
typedef struct PlugParameterDescriptor {
    int64_t id; /* the low 32 bits are the parameter id; ids are 0 and up */
    char name[PlugNameSize];
    int32_t type;      /* PlugParameterType */
    int32_t guiCode;   /* see above; others mean no control */
    int32_t published; /* 1: published (number and switch) */
    int32_t saveable;  /* 1: stored with the layout (number, text, switch) */
    union {
        struct {
            double value;
            char unit[PlugNameSize];
            int32_t precision; /* digits after the point */
            int32_t reserved;
            double minimum;
            double maximum;
            int32_t curve; /* see above; others mean linear */
        } number;
        struct {
            char value[PlugTextValueSize];
        } text;
        struct {
            int32_t value;  /* 1 means on */
            int32_t strict; /* 1: only the value 1 counts as on */
        } toggle;
        struct {
            int32_t value; /* initial choice index */
            int32_t count; /* the names come through getChoiceNames */
        } choice;
        /* audio file choice: nothing; the choices are the media pool's audio files */
    } u;
} PlugParameterDescriptor;

/* For the host callback opcode getMediaFile. */
typedef struct PlugMediaFileInfo {
    char shortName[PlugNameSize]; /* in: the text of an audio file choice */
    char path[PlugMediaPathSize]; /* out: empty when there is no such audio file */
    uint32_t channelCount;        /* out: at most 64 */
    uint32_t unused;
    uint64_t frameCount; /* out */
    uint64_t sampleRate; /* out */
    float* channels[PlugMaxMediaChannels]; /* out: the pool's samples; null beyond the channel count */
} PlugMediaFileInfo;

/* Dispatcher opcodes. int64* values are preset by the host as stated. */
typedef enum PlugOpcode {
    PlugOpcode_initialize = 0,              /* ptr int32* result (preset 1) or null: write 0 when unusable */
    PlugOpcode_setDSPSettings = 1,          /* ptr PlugDSPSettings* */
    PlugOpcode_getSampleInputCount = 2,     /* value int64* (preset 0) */
    PlugOpcode_getSampleOutputCount = 3,    /* value int64* */
    PlugOpcode_getMIDIInputCount = 4,       /* value int64* */
    PlugOpcode_getMIDIOutputCount = 5,      /* value int64* */
    PlugOpcode_getFrequencyInputCount = 6,  /* value int64* */
    PlugOpcode_getFrequencyOutputCount = 7, /* value int64* */
    PlugOpcode_getMagnitudeInputCount = 8,  /* value int64* */
    PlugOpcode_getMagnitudeOutputCount = 9, /* value int64* */
    PlugOpcode_getInputNames = 10,   /* ptr n x 128-byte texts, value int64* n: fill, may lower n */
    PlugOpcode_getOutputNames = 11,  /* as above for the output ports */
    PlugOpcode_getParameters = 12,   /* ptr null, then count descriptors; value int64* count */
    PlugOpcode_getCapability = 13,   /* ptr int32* answer (preset 0), value int64* code: 4 follows sync, 2 is a sync source */
    PlugOpcode_parameterChanged = 14, /* value int64* parameter id */
    PlugOpcode_start = 15,
    PlugOpcode_stop = 16,
    PlugOpcode_setState = 17,        /* ptr the bytes, value int64* size */
    PlugOpcode_getState = 18,        /* ptr void** (preset null), value int64* size (preset 0); host never frees */
    PlugOpcode_getChoiceNames = 19,  /* ptr count x 128-byte texts, value int64* parameter id */
    PlugOpcode_idle = 20,
    PlugOpcode_getColumnCount = 21   /* value int64* (preset 1) */
} PlugOpcode;

/* Host callback opcodes; index is the parameter id where one is named. */
typedef enum PlugHostOpcode {
    PlugHostOpcode_getNumberValue = 0,     /* ptr double* */
    PlugHostOpcode_getStringValue = 1,     /* ptr char[PlugStringValueSize] */
    PlugHostOpcode_getIntValue = 2,        /* ptr int32* */
    PlugHostOpcode_setNumberValue = 3,     /* ptr double* */
    PlugHostOpcode_setStringValue = 4,     /* ptr char* text */
    PlugHostOpcode_setIntValue = 5,        /* ptr int32* */
    PlugHostOpcode_setParameterActive = 6, /* ptr int32*: 1 active */
    PlugHostOpcode_getMediaFile = 7,       /* ptr PlugMediaFileInfo* */
    PlugHostOpcode_renameChannels = 8,     /* the host asks for the port names again */
    PlugHostOpcode_setDisplayName = 9,     /* ptr char* text */
    PlugHostOpcode_setUserRange = 10       /* ptr double[2]: minimum, maximum */
} PlugHostOpcode;

/* Exported functions, looked up by these names. */
typedef uint64_t (*PlugGetNumModletsFn)(void);
typedef int32_t (*PlugFillModletInfoFn)(uint32_t index, PlugInfo* info);
typedef PlugInstance* (*PlugNewInstanceFn)(const char* typeId, PlugHostRecord* host);
typedef void (*PlugDeleteInstanceFn)(PlugInstance* instance);

MODLET_SDK_ASSERT(sizeof(PlugInfo) == 1536, "PlugInfo size");
MODLET_SDK_ASSERT(offsetof(PlugInfo, typeId) == 0, "PlugInfo.typeId");
MODLET_SDK_ASSERT(offsetof(PlugInfo, displayName) == 512, "PlugInfo.displayName");
MODLET_SDK_ASSERT(offsetof(PlugInfo, categoryPath) == 1024, "PlugInfo.categoryPath");

MODLET_SDK_ASSERT(sizeof(PlugHostRecord) == 16, "PlugHostRecord size");
MODLET_SDK_ASSERT(offsetof(PlugHostRecord, callback) == 0, "PlugHostRecord.callback");
MODLET_SDK_ASSERT(offsetof(PlugHostRecord, host) == 8, "PlugHostRecord.host");

MODLET_SDK_ASSERT(sizeof(PlugInstance) == 24, "PlugInstance size");
MODLET_SDK_ASSERT(offsetof(PlugInstance, plugData) == 0, "PlugInstance.plugData");
MODLET_SDK_ASSERT(offsetof(PlugInstance, dispatcher) == 8, "PlugInstance.dispatcher");
MODLET_SDK_ASSERT(offsetof(PlugInstance, process) == 16, "PlugInstance.process");

MODLET_SDK_ASSERT(sizeof(PlugDSPSettings) == 104, "PlugDSPSettings size");
MODLET_SDK_ASSERT(offsetof(PlugDSPSettings, sampleRate) == 0, "PlugDSPSettings.sampleRate");
MODLET_SDK_ASSERT(offsetof(PlugDSPSettings, sampleRateInt) == 8, "PlugDSPSettings.sampleRateInt");
MODLET_SDK_ASSERT(offsetof(PlugDSPSettings, samplePeriod) == 16, "PlugDSPSettings.samplePeriod");
MODLET_SDK_ASSERT(offsetof(PlugDSPSettings, blockSize) == 24, "PlugDSPSettings.blockSize");
MODLET_SDK_ASSERT(offsetof(PlugDSPSettings, blockSeconds) == 32, "PlugDSPSettings.blockSeconds");
MODLET_SDK_ASSERT(offsetof(PlugDSPSettings, blockReciprocal) == 40, "PlugDSPSettings.blockReciprocal");
MODLET_SDK_ASSERT(offsetof(PlugDSPSettings, nyquist) == 48, "PlugDSPSettings.nyquist");
MODLET_SDK_ASSERT(offsetof(PlugDSPSettings, fadeLength) == 56, "PlugDSPSettings.fadeLength");
MODLET_SDK_ASSERT(offsetof(PlugDSPSettings, fftSize) == 64, "PlugDSPSettings.fftSize");
MODLET_SDK_ASSERT(offsetof(PlugDSPSettings, binCount) == 72, "PlugDSPSettings.binCount");
MODLET_SDK_ASSERT(offsetof(PlugDSPSettings, fftOverlap) == 80, "PlugDSPSettings.fftOverlap");
MODLET_SDK_ASSERT(offsetof(PlugDSPSettings, framesPerBlock) == 88, "PlugDSPSettings.framesPerBlock");
MODLET_SDK_ASSERT(offsetof(PlugDSPSettings, hasMMX) == 96, "PlugDSPSettings.hasMMX");
MODLET_SDK_ASSERT(offsetof(PlugDSPSettings, hasSSE) == 97, "PlugDSPSettings.hasSSE");
MODLET_SDK_ASSERT(offsetof(PlugDSPSettings, hasSSE2) == 98, "PlugDSPSettings.hasSSE2");
MODLET_SDK_ASSERT(offsetof(PlugDSPSettings, hasSSE3) == 99, "PlugDSPSettings.hasSSE3");
MODLET_SDK_ASSERT(offsetof(PlugDSPSettings, reserved) == 100, "PlugDSPSettings.reserved");
MODLET_SDK_ASSERT(offsetof(PlugDSPSettings, padding) == 101, "PlugDSPSettings.padding");

MODLET_SDK_ASSERT(sizeof(PlugParameterDescriptor) == 1176, "PlugParameterDescriptor size");
MODLET_SDK_ASSERT(offsetof(PlugParameterDescriptor, id) == 0, "descriptor id");
MODLET_SDK_ASSERT(offsetof(PlugParameterDescriptor, name) == 8, "descriptor name");
MODLET_SDK_ASSERT(offsetof(PlugParameterDescriptor, type) == 136, "descriptor type");
MODLET_SDK_ASSERT(offsetof(PlugParameterDescriptor, guiCode) == 140, "descriptor guiCode");
MODLET_SDK_ASSERT(offsetof(PlugParameterDescriptor, published) == 144, "descriptor published");
MODLET_SDK_ASSERT(offsetof(PlugParameterDescriptor, saveable) == 148, "descriptor saveable");
MODLET_SDK_ASSERT(offsetof(PlugParameterDescriptor, u.number.value) == 152, "number value");
MODLET_SDK_ASSERT(offsetof(PlugParameterDescriptor, u.number.unit) == 160, "number unit");
MODLET_SDK_ASSERT(offsetof(PlugParameterDescriptor, u.number.precision) == 288, "number precision");
MODLET_SDK_ASSERT(offsetof(PlugParameterDescriptor, u.number.minimum) == 296, "number minimum");
MODLET_SDK_ASSERT(offsetof(PlugParameterDescriptor, u.number.maximum) == 304, "number maximum");
MODLET_SDK_ASSERT(offsetof(PlugParameterDescriptor, u.number.curve) == 312, "number curve");
MODLET_SDK_ASSERT(offsetof(PlugParameterDescriptor, u.text.value) == 152, "text value");
MODLET_SDK_ASSERT(offsetof(PlugParameterDescriptor, u.toggle.value) == 152, "switch value");
MODLET_SDK_ASSERT(offsetof(PlugParameterDescriptor, u.toggle.strict) == 156, "switch strict");
MODLET_SDK_ASSERT(offsetof(PlugParameterDescriptor, u.choice.value) == 152, "choice value");
MODLET_SDK_ASSERT(offsetof(PlugParameterDescriptor, u.choice.count) == 156, "choice count");

MODLET_SDK_ASSERT(sizeof(PlugMIDIEvent) == 12, "PlugMIDIEvent size");
MODLET_SDK_ASSERT(offsetof(PlugMIDIEvent, status) == 0, "event status");
MODLET_SDK_ASSERT(offsetof(PlugMIDIEvent, data1) == 1, "event data1");
MODLET_SDK_ASSERT(offsetof(PlugMIDIEvent, data2) == 2, "event data2");
MODLET_SDK_ASSERT(offsetof(PlugMIDIEvent, data3) == 3, "event data3");
MODLET_SDK_ASSERT(offsetof(PlugMIDIEvent, sampleOffset) == 4, "event sampleOffset");
MODLET_SDK_ASSERT(offsetof(PlugMIDIEvent, detune) == 8, "event detune");

MODLET_SDK_ASSERT(sizeof(PlugMIDIBuffer) == 6152, "PlugMIDIBuffer size");
MODLET_SDK_ASSERT(offsetof(PlugMIDIBuffer, count) == 0, "buffer count");
MODLET_SDK_ASSERT(offsetof(PlugMIDIBuffer, events) == 8, "buffer events");

MODLET_SDK_ASSERT(sizeof(PlugTransport) == 104, "PlugTransport size");
MODLET_SDK_ASSERT(offsetof(PlugTransport, samplePosition) == 0, "transport samplePosition");
MODLET_SDK_ASSERT(offsetof(PlugTransport, sampleRate) == 8, "transport sampleRate");
MODLET_SDK_ASSERT(offsetof(PlugTransport, systemTimeNs) == 16, "transport systemTimeNs");
MODLET_SDK_ASSERT(offsetof(PlugTransport, musicalPosition) == 24, "transport musicalPosition");
MODLET_SDK_ASSERT(offsetof(PlugTransport, tempo) == 32, "transport tempo");
MODLET_SDK_ASSERT(offsetof(PlugTransport, barStartPosition) == 40, "transport barStartPosition");
MODLET_SDK_ASSERT(offsetof(PlugTransport, cycleStartPosition) == 48, "transport cycleStartPosition");
MODLET_SDK_ASSERT(offsetof(PlugTransport, cycleEndPosition) == 56, "transport cycleEndPosition");
MODLET_SDK_ASSERT(offsetof(PlugTransport, timeSignatureNumerator) == 64, "transport numerator");
MODLET_SDK_ASSERT(offsetof(PlugTransport, timeSignatureDenominator) == 72, "transport denominator");
MODLET_SDK_ASSERT(offsetof(PlugTransport, samplesToNextClock) == 80, "transport samplesToNextClock");
MODLET_SDK_ASSERT(offsetof(PlugTransport, samplesToNextBar) == 88, "transport samplesToNextBar");
MODLET_SDK_ASSERT(offsetof(PlugTransport, playing) == 96, "transport playing");
MODLET_SDK_ASSERT(offsetof(PlugTransport, cycleActive) == 97, "transport cycleActive");
MODLET_SDK_ASSERT(offsetof(PlugTransport, transportChanged) == 98, "transport transportChanged");
MODLET_SDK_ASSERT(offsetof(PlugTransport, padding) == 99, "transport padding");

MODLET_SDK_ASSERT(sizeof(PlugMediaFileInfo) == 1432, "PlugMediaFileInfo size");
MODLET_SDK_ASSERT(offsetof(PlugMediaFileInfo, shortName) == 0, "media shortName");
MODLET_SDK_ASSERT(offsetof(PlugMediaFileInfo, path) == 128, "media path");
MODLET_SDK_ASSERT(offsetof(PlugMediaFileInfo, channelCount) == 1152, "media channelCount");
MODLET_SDK_ASSERT(offsetof(PlugMediaFileInfo, unused) == 1156, "media unused");
MODLET_SDK_ASSERT(offsetof(PlugMediaFileInfo, frameCount) == 1160, "media frameCount");
MODLET_SDK_ASSERT(offsetof(PlugMediaFileInfo, sampleRate) == 1168, "media sampleRate");
MODLET_SDK_ASSERT(offsetof(PlugMediaFileInfo, channels) == 1176, "media channels");

MODLET_SDK_ASSERT(sizeof(void*) == 8 && sizeof(double) == 8, "the interface is 64-bit");

#ifdef __cplusplus
}
#endif

#endif /* MODLET_SDK_H */
