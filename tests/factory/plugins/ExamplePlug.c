/*
 * An example module plug-in for the tests, written against ModletSDK.h.
 *
 * "com.example.Scaler": one port of every kind in and out. Audio out is
 * audio in times Gain (negated while Invert is on); spectral frames are
 * copied through; MIDI notes come out an octave up, written in reverse
 * order. It follows a sync source and reports the tempo it sees in
 * "Tempo seen", the frame count of its chosen audio file in "Sample
 * frames", and the block count restored from a saved state in "Restored
 * blocks". Its state is the number of blocks it processed.
 *
 * "com.example.Metronome": no ports; a sync source whose tempo is its
 * parameter; counts its blocks in "Blocks"; keeps no state.
 *
 * "com.example.Refuser": one audio port each way and no parameters; it says
 * it cannot work when initialised.
 *
 * Index 3 of the listing fails. Every call is recorded for the tests
 * (exampleCallLog): newInstance as -1, deleteInstance as -2, dispatcher
 * opcodes as themselves.
 */
#include "factory/sdk/ModletSDK.h"

#include <stdlib.h>
#include <string.h>

/* Implements three small module types behind one C entry table. The kind doubles as the index into
   typeIds, displayNames and categories; newInstance stores it, and dispatcher and process branch
   on it. The host asks for ports, parameters and state through dispatcher, which answers through
   ptr and value. Parameter changes are pulled back from the host and cached in the instance, where
   process reads them. Block size and frame layout have to arrive through the settings opcode
   before process has any samples or frames to work on. */
enum { kindScaler = 0, kindMetronome = 1, kindRefuser = 2 };

/* The order must follow the enum: a name at the wrong index would make newInstance build another
   kind than fillModletInfo listed. */
static const char* const typeIds[] = {"com.example.Scaler", "com.example.Metronome", "com.example.Refuser"};
#ifdef EXAMPLE_VARIANT
/* The same types under other display names, from a second bundle. */
static const char* const displayNames[] = {"Scaler (variant)", "Metronome (variant)", "Refuser (variant)"};
#else
static const char* const displayNames[] = {"Scaler", "Metronome", "Refuser"};
#endif
static const char* const categories[] = {"Example\tScaler", "Example\tMetronome", "Example\tRefuser"};

#define LOG_CAPACITY 4096
static int32_t callLog[LOG_CAPACITY];
static uint32_t callCount;

static void record(int32_t what)
{
    /* Once 4096 calls are logged, later ones are dropped, so the log keeps the earliest calls and
       callCount stays a valid length for it. */
    if (callCount < LOG_CAPACITY)
        callLog[callCount++] = what;
}

MODLET_PLUG_EXPORT const int32_t* exampleCallLog(uint32_t* count)
{
    *count = callCount;
    /* This is the live static array, not a copy: calls made after exampleResetLog overwrite it
       from the start. */
    return callLog;
}

MODLET_PLUG_EXPORT void exampleResetLog(void) { callCount = 0; }

/* The saved state is this struct byte for byte. Changing its fields changes its size, and setState
   refuses data of another size. */
typedef struct State {
    uint32_t magic;
    uint32_t blocks;
} State;

/* Gain, invert and tempo are copies of host parameters, refreshed in parameterChanged, so process
   need not ask the host for them. The host record is borrowed and is not freed with the instance. */
typedef struct Example {
    PlugInstance base; /* first, so the instance pointer is the module's */
    int kind;
    PlugHostRecord* host;
    PlugDSPSettings settings;
    double gain;
    int32_t invert;
    double tempo;
    uint32_t blocks;
    State saved;
} Example;

static void hostCall(Example* e, int32_t opcode, int64_t index, void* ptr)
{
    e->host->callback(e->host, opcode, index, ptr);
}

/* The host gets the address of the argument v, which is gone when this function returns, so the
   value has to be read during the callback. */
static void setNumber(Example* e, int64_t id, double v) { hostCall(e, PlugHostOpcode_setNumberValue, id, &v); }

/* Short text is padded with zeros up to PlugNameSize - 1 bytes. The last byte is left alone, so a
   text filling the rest needs that byte to be zero beforehand. */
static void copyText(char* field, const char* text) { strncpy(field, text, PlugNameSize - 1); }

static void describeScaler(PlugParameterDescriptor* d, int64_t count)
{
    /* With fewer than seven slots nothing is written; with exactly seven, everything but "Restored
       blocks" is. Fields not assigned below keep what the caller put there. The ids are used as
       plain numbers in parameterChanged, processScaler and setState, so renumbering here means
       changing those too. */
    if (count < 7)
        return;
    d[0].id = 0;
    copyText(d[0].name, "Gain");
    d[0].type = PlugParameterType_number;
    d[0].guiCode = 8;
    d[0].published = 1;
    d[0].u.number.value = 0.5;
    copyText(d[0].u.number.unit, "x");
    d[0].u.number.precision = 2;
    d[0].u.number.minimum = 0.0;
    d[0].u.number.maximum = 2.0;
    d[0].u.number.curve = 1;

    d[1].id = 1;
    copyText(d[1].name, "Label");
    d[1].type = PlugParameterType_text;
    d[1].guiCode = 4;
    strcpy(d[1].u.text.value, "hello");

    d[2].id = 2;
    copyText(d[2].name, "Invert");
    d[2].type = PlugParameterType_switch;
    d[2].guiCode = 2;
    d[2].published = 1;
    d[2].u.toggle.value = 0;
    d[2].u.toggle.strict = 1;

    d[3].id = 3;
    copyText(d[3].name, "Shape");
    d[3].type = PlugParameterType_choiceList;
    d[3].guiCode = 1; /* ignored: a choice list is always a choice control */
    d[3].saveable = 0;
    d[3].u.choice.value = 1;
    d[3].u.choice.count = 3;

    d[4].id = 4;
    copyText(d[4].name, "Sample");
    d[4].type = PlugParameterType_audioFileChoice;

    d[5].id = 5;
    copyText(d[5].name, "Tempo seen");
    d[5].type = PlugParameterType_number;
    d[5].published = 1;
    d[5].saveable = 0;
    d[5].u.number.maximum = 1000.0;

    d[6].id = 6;
    copyText(d[6].name, "Sample frames");
    d[6].type = PlugParameterType_number;
    d[6].saveable = 0;
    d[6].u.number.maximum = 1e9;

    if (count < 8)
        return;
    d[7].id = 7;
    copyText(d[7].name, "Restored blocks");
    d[7].type = PlugParameterType_number;
    d[7].saveable = 0;
    d[7].u.number.value = -1.0;
    d[7].u.number.minimum = -1.0;
    d[7].u.number.maximum = 1e9;
}

static void describeMetronome(PlugParameterDescriptor* d, int64_t count)
{
    if (count < 2)
        return;
    d[0].id = 0;
    copyText(d[0].name, "Tempo");
    d[0].type = PlugParameterType_number;
    d[0].published = 1;
    d[0].u.number.value = 100.0;
    d[0].u.number.minimum = 20.0;
    d[0].u.number.maximum = 300.0;
    d[1].id = 1;
    copyText(d[1].name, "Blocks");
    d[1].type = PlugParameterType_number;
    d[1].saveable = 0;
    d[1].u.number.maximum = 1e9;
}

/* The opcode matters just for the Refuser, which has audio ports but answers 0 for MIDI,
   frequencies and magnitudes. The Metronome takes the default. */
static int64_t portCount(const Example* e, int32_t opcode)
{
    switch (e->kind) {
    case kindScaler:
        return 1;
    case kindRefuser:
        return opcode == PlugOpcode_getSampleInputCount || opcode == PlugOpcode_getSampleOutputCount ? 1 : 0;
    default:
        return 0;
    }
}

static void parameterChanged(Example* e, int64_t id)
{
    /* Ids are counted per kind: id 0 is Tempo here but Gain in the Scaler, so the Metronome has to
       be handled first and return. */
    if (e->kind == kindMetronome) {
        if (id == 0)
            hostCall(e, PlugHostOpcode_getNumberValue, 0, &e->tempo);
        return;
    }
    if (id == 0) {
        hostCall(e, PlugHostOpcode_getNumberValue, 0, &e->gain);
    } else if (id == 2) {
        int32_t active;
        hostCall(e, PlugHostOpcode_getIntValue, 2, &e->invert);
        /* The Label parameter is active just while Invert is off: invert 1 gives active 0, invert
           0 gives active 1. */
        active = e->invert ? 0 : 1;
        hostCall(e, PlugHostOpcode_setParameterActive, 1, &active);
    } else if (id == 1) {
        char label[PlugStringValueSize];
        hostCall(e, PlugHostOpcode_getStringValue, 1, label);
        if (strcmp(label, "rename me") == 0)
            hostCall(e, PlugHostOpcode_setDisplayName, 0, "Renamed by plug-in");
        if (strcmp(label, "narrow") == 0) {
            /* Narrows the user range of Gain, id 0, to a part of its declared 0 to 2. */
            double range[2] = {0.25, 1.5};
            hostCall(e, PlugHostOpcode_setUserRange, 0, range);
        }
    } else if (id == 4) {
        PlugMediaFileInfo info;
        char name[PlugStringValueSize];
        memset(&info, 0, sizeof info);
        hostCall(e, PlugHostOpcode_getStringValue, 4, name);
        memcpy(info.shortName, name, PlugNameSize - 1); /* info was zeroed: still terminated */
        hostCall(e, PlugHostOpcode_getMediaFile, 4, &info);
        /* Since info was zeroed, an empty path or a null first channel means the host supplied no
           file, and "Sample frames" shows 0. */
        setNumber(e, 6, info.path[0] && info.channels[0] ? (double)info.frameCount : 0.0);
    }
}

static void dispatcher(PlugInstance* instance, int32_t opcode, void* ptr, void* value)
{
    /* Valid because base is the first member, so both pointers have the same address. */
    Example* e = (Example*)instance;
    int64_t* v = (int64_t*)value;
    record(opcode);
    switch (opcode) {
    case PlugOpcode_initialize:
        if (ptr)
            *(int32_t*)ptr = e->kind == kindRefuser ? 0 : 1;
        break;
    case PlugOpcode_setDSPSettings:
        /* Copied whole, so the caller's struct may go away after the call. Until this arrives the
           settings are zero from calloc and the loops in process run no rounds. */
        e->settings = *(const PlugDSPSettings*)ptr;
        break;
    case PlugOpcode_getSampleInputCount:
    case PlugOpcode_getSampleOutputCount:
    case PlugOpcode_getMIDIInputCount:
    case PlugOpcode_getMIDIOutputCount:
    case PlugOpcode_getFrequencyInputCount:
    case PlugOpcode_getFrequencyOutputCount:
    case PlugOpcode_getMagnitudeInputCount:
    case PlugOpcode_getMagnitudeOutputCount:
        *v = portCount(e, opcode);
        break;
    case PlugOpcode_getInputNames:
        /* The last name lands in slot 3, so a buffer of fewer than four slots is left untouched.
           Slots go in port order: audio, MIDI, frequencies, magnitudes. */
        if (e->kind == kindScaler && *v >= 4) {
            char* names = (char*)ptr;
            copyText(names, "Audio In");
            /* port 1 keeps its default name */
            copyText(names + 2 * PlugNameSize, "Frequencies In");
            copyText(names + 3 * PlugNameSize, "Magnitudes In");
        }
        break;
    case PlugOpcode_getOutputNames:
        if (e->kind == kindScaler && *v >= 1) {
            copyText((char*)ptr, "Audio Out");
            *v = 1; /* the others keep their default names */
        }
        break;
    case PlugOpcode_getParameters:
        /* A null ptr asks for the count alone and gets 8. With an array, the answer is capped at
           8, so room for 10 still reports 8. */
        if (e->kind == kindScaler) {
            if (ptr)
                describeScaler((PlugParameterDescriptor*)ptr, *v);
            *v = ptr ? (*v < 8 ? *v : 8) : 8;
        } else if (e->kind == kindMetronome) {
            if (ptr)
                describeMetronome((PlugParameterDescriptor*)ptr, *v);
            *v = 2;
        } else {
            *v = 0;
        }
        break;
    case PlugOpcode_getCapability:
        /* For other capabilities the caller's integer is not written, so it keeps the value it had
           before the call. */
        if (e->kind == kindScaler && *v == 4)
            *(int32_t*)ptr = 1;
        if (e->kind == kindMetronome && *v == 2)
            *(int32_t*)ptr = 1;
        break;
    case PlugOpcode_parameterChanged:
        parameterChanged(e, *v);
        break;
    case PlugOpcode_setState:
        /* The size is tested first, so magic is read just when a whole State is there. Data that
           fails either test leaves the running count as it was. A state holding 500 makes the next
           Scaler block number 501, while "Restored blocks" stays at 500. */
        if (*v == (int64_t)sizeof(State) && ((const State*)ptr)->magic == 0x4D4C5450u) {
            e->blocks = ((const State*)ptr)->blocks;
            setNumber(e, 7, e->blocks);
        }
        break;
    case PlugOpcode_getState:
        if (e->kind == kindScaler) {
            /* The caller receives a pointer into the instance, not a buffer to free. It is valid
               until deleteInstance, and the next getState overwrites what it points to. */
            e->saved.magic = 0x4D4C5450u;
            e->saved.blocks = e->blocks;
            *(void**)ptr = &e->saved;
            *v = sizeof(State);
        }
        break;
    case PlugOpcode_getChoiceNames:
        /* Matches the count of 3 that describeScaler gives the Shape list; change both together. */
        if (*v == 3) {
            char* names = (char*)ptr;
            copyText(names, "Sine");
            copyText(names + PlugNameSize, "Square");
            copyText(names + 2 * PlugNameSize, "Saw");
        }
        break;
    case PlugOpcode_getColumnCount:
        if (e->kind == kindScaler)
            *v = 2;
        break;
    default:
        break;
    }
}

static void processScaler(Example* e, const float* const* sampleIn, float* const* sampleOut,
                          const PlugMIDIBuffer* midiIn, PlugMIDIBuffer* midiOut,
                          const float* const* const* freqIn, float* const* const* freqOut,
                          const float* const* const* magIn, float* const* const* magOut,
                          const PlugTransport* incoming)
{
    /* With Gain 0.5 and Invert on, g is -0.5, so an input sample of 0.5 comes out as -0.25. */
    const double g = e->invert ? -e->gain : e->gain;
    uint64_t i, k, n = midiIn[0].count;
    for (i = 0; i < e->settings.blockSize; ++i)
        sampleOut[0][i] = (float)(sampleIn[0][i] * g);
    /* Each spectral frame is its own row of binCount floats, so the rows are copied one by one. */
    for (k = 0; k < e->settings.framesPerBlock; ++k) {
        memcpy(freqOut[0][k], freqIn[0][k], e->settings.binCount * sizeof(float));
        memcpy(magOut[0][k], magIn[0][k], e->settings.binCount * sizeof(float));
    }
    midiOut[0].count = n;
    for (i = 0; i < n; ++i) {
        /* Of three events, the last input event is written first and the first one last. Input and
           output must be separate buffers, or early writes would overwrite events still to be
           read. */
        PlugMIDIEvent ev = midiIn[0].events[n - 1 - i];
        /* The mask drops the channel and the lowest bit of the message type, so 0x80 to 0x9F
           match: note off and note on, on all 16 channels. Both must move together, or a shifted
           note would not get its note off. Key 60 becomes 72; controllers such as 0xB0 pass
           unchanged. */
        if ((ev.status & 0xE0) == 0x80)
            ev.data1 = (uint8_t)(ev.data1 + 12);
        midiOut[0].events[i] = ev;
    }
    /* Without a transport, "Tempo seen" keeps its last value. */
    if (incoming)
        setNumber(e, 5, incoming->tempo);
    ++e->blocks;
}

static void process(PlugInstance* instance, const float* const* sampleIn, float* const* sampleOut,
                    const PlugMIDIBuffer* midiIn, PlugMIDIBuffer* midiOut, const float* const* const* freqIn,
                    float* const* const* freqOut, const float* const* const* magIn, float* const* const* magOut,
                    const PlugTransport* incoming, PlugTransport* outgoing)
{
    Example* e = (Example*)instance;
    if (e->kind == kindScaler) {
        processScaler(e, sampleIn, sampleOut, midiIn, midiOut, freqIn, freqOut, magIn, magOut, incoming);
    } else if (e->kind == kindMetronome) {
        outgoing->tempo = e->tempo;
        /* The position is added up in the caller's record, not in the instance, so it runs on only
           if that record keeps its value between blocks. With blocks of 64 from zero it reads 64,
           128, 192. */
        outgoing->samplePosition += (double)e->settings.blockSize;
        outgoing->timeSignatureNumerator = 3;
        outgoing->timeSignatureDenominator = 4;
        outgoing->playing = 1;
        ++e->blocks;
        setNumber(e, 1, e->blocks);
    } else {
        uint64_t i;
        for (i = 0; i < e->settings.blockSize; ++i)
            sampleOut[0][i] = sampleIn[0][i];
    }
}

MODLET_PLUG_EXPORT uint64_t getNumModlets(void) { return 4; }

MODLET_PLUG_EXPORT int32_t fillModletInfo(uint32_t index, PlugInfo* info)
{
    /* Index 3 is within the count from getNumModlets but fails here with info untouched, so a host
       has to check each result. */
    if (index > kindRefuser)
        return 1;
    strcpy(info->typeId, typeIds[index]);
    strcpy(info->displayName, displayNames[index]);
    strcpy(info->categoryPath, categories[index]);
    return 0;
}

MODLET_PLUG_EXPORT PlugInstance* newInstance(const char* typeId, PlugHostRecord* host)
{
    int kind;
    Example* e;
    record(-1);
    for (kind = 0; kind <= kindRefuser; ++kind)
        if (strcmp(typeId, typeIds[kind]) == 0)
            break;
    /* The loop ends with kind at 3 when no id matched, which would be past the end of typeIds. */
    if (kind > kindRefuser)
        return NULL;
    e = (Example*)calloc(1, sizeof(Example));
    if (!e)
        return NULL;
    e->base.plugData = e;
    e->base.dispatcher = dispatcher;
    e->base.process = process;
    e->kind = kind;
    e->host = host;
    /* These repeat the defaults given in describeScaler and describeMetronome, so process works
       with the right values even before a change is reported. Keep the pairs equal. */
    e->gain = 0.5;
    e->tempo = 100.0;
    return &e->base;
}

MODLET_PLUG_EXPORT void deleteInstance(PlugInstance* instance)
{
    record(-2);
    /* Frees the whole Example, because the instance pointer is the address calloc returned. */
    free(instance);
}
