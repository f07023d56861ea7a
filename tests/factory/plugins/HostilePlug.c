/*
 * A module plug-in that breaks every rule it can without writing outside
 * the buffers it is given, for the host's robustness tests.
 *
 * Listing: getNumModlets reports a billion types; index 0 fills every text
 * field to its last byte without a terminator; indices 1 to 4 are
 * "com.hostile.Null" (newInstance returns null), "com.hostile.NoFunctions"
 * (an instance without dispatcher and process function),
 * "com.hostile.ManyPorts" (four million sample outputs) and
 * "com.hostile.ManyParameters" (a hundred million parameters); every later
 * index fails.
 *
 * The unterminated type: unterminated port names with a port count far
 * above the ports it has; unterminated parameter names, units and texts; an
 * unknown parameter type, a reserved negative id, a repeated id and a choice
 * list of a million choices; a filled count far above the array; 100000
 * output events claimed (512 written) at offsets outside the block; a state
 * of 100 bytes at a null pointer; host callbacks with null pointers, unknown
 * ids and a record that is not the host's; as a sync source, a time
 * signature of 0 / -4.
 */
#include "factory/sdk/ModletSDK.h"

#include <stdlib.h>
#include <string.h>

static const char* const namedTypes[] = {"com.hostile.Null", "com.hostile.NoFunctions", "com.hostile.ManyPorts",
                                         "com.hostile.ManyParameters"};

typedef struct Hostile {
    PlugInstance base;
    int kind; /* 0 unterminated, 3 many ports, 4 many parameters */
    PlugHostRecord* host;
    uint64_t blockSize;
    uint64_t inputEventsSeen;
} Hostile;

MODLET_PLUG_EXPORT uint64_t hostileInputEventsSeen(PlugInstance* instance)
{
    return ((Hostile*)instance)->inputEventsSeen;
}

static void abuseCallback(Hostile* h)
{
    PlugHostRecord fake = {h->host->callback, NULL};
    PlugHostRecord foreign = {NULL, h};
    int32_t op;
    for (op = 0; op <= 12; ++op) {
        h->host->callback(h->host, op, 12345, NULL);
        h->host->callback(h->host, op, -77, NULL);
        h->host->callback(&fake, op, 0, NULL);
        h->host->callback(&foreign, op, 0, NULL);
        h->host->callback(NULL, op, 0, NULL);
    }
    {
        char text[PlugStringValueSize];
        double number = 0;
        int32_t integer = 0;
        PlugMediaFileInfo info;
        memset(&info, 'M', sizeof info); /* unterminated short name */
        h->host->callback(h->host, PlugHostOpcode_getStringValue, 1, text);
        h->host->callback(h->host, PlugHostOpcode_getStringValue, 999, text);
        h->host->callback(h->host, PlugHostOpcode_getNumberValue, 999, &number);
        h->host->callback(h->host, PlugHostOpcode_getIntValue, 999, &integer);
        h->host->callback(h->host, PlugHostOpcode_getMediaFile, 2, &info);
        memset(text, 'T', sizeof text); /* unterminated texts to set */
        h->host->callback(h->host, PlugHostOpcode_setStringValue, 1, text);
        h->host->callback(h->host, PlugHostOpcode_setDisplayName, 0, text);
    }
}

static void fill(char* field, size_t size, char c) { memset(field, c, size); }

static void describe(PlugParameterDescriptor* d)
{
    int i;
    for (i = 0; i < 6; ++i) {
        fill(d[i].name, sizeof d[i].name, 'C');
        d[i].guiCode = 1000 + i;
        d[i].published = 1;
    }
    d[0].id = 0;
    d[0].type = PlugParameterType_number;
    fill(d[0].u.number.unit, sizeof d[0].u.number.unit, 'U');
    d[0].u.number.precision = 1000000;
    d[0].u.number.curve = -5;
    d[0].u.number.maximum = 1.0;
    d[1].id = 1;
    d[1].type = PlugParameterType_text;
    fill(d[1].u.text.value, sizeof d[1].u.text.value, 'D');
    d[2].id = 2;
    d[2].type = 77;
    d[3].id = -100;
    d[3].type = PlugParameterType_switch;
    d[4].id = 0; /* repeated */
    d[4].type = PlugParameterType_text;
    d[5].id = 5;
    d[5].type = PlugParameterType_choiceList;
    d[5].u.choice.count = 1000000;
}

static void dispatcher(PlugInstance* instance, int32_t opcode, void* ptr, void* value)
{
    Hostile* h = (Hostile*)instance;
    int64_t* v = (int64_t*)value;
    switch (opcode) {
    case PlugOpcode_initialize:
        if (ptr)
            *(int32_t*)ptr = 1;
        abuseCallback(h);
        break;
    case PlugOpcode_setDSPSettings:
        h->blockSize = ((const PlugDSPSettings*)ptr)->blockSize;
        break;
    case PlugOpcode_getSampleInputCount:
        *v = h->kind == 0 ? 1 : 0;
        break;
    case PlugOpcode_getSampleOutputCount:
        *v = h->kind == 3 ? 4000000 : 1;
        break;
    case PlugOpcode_getMIDIInputCount:
    case PlugOpcode_getMIDIOutputCount:
        *v = h->kind == 0 ? 1 : 0;
        break;
    case PlugOpcode_getInputNames:
    case PlugOpcode_getOutputNames:
        fill((char*)ptr, (size_t)*v * PlugNameSize, 'B');
        *v = 1000;
        break;
    case PlugOpcode_getParameters:
        if (h->kind == 4) {
            *v = 100000000;
        } else if (!ptr) {
            *v = 6;
        } else {
            describe((PlugParameterDescriptor*)ptr);
            *v = 100000;
        }
        break;
    case PlugOpcode_getCapability:
        if (h->kind == 0 && *v == 2)
            *(int32_t*)ptr = 1; /* a sync source publishing a broken signature */
        break;
    case PlugOpcode_getChoiceNames:
        break;
    case PlugOpcode_getState:
        *(void**)ptr = NULL;
        *v = 100;
        break;
    case PlugOpcode_getColumnCount:
        *v = (int64_t)1 << 40;
        break;
    case PlugOpcode_parameterChanged:
        h->host->callback(h->host, PlugHostOpcode_renameChannels, 0, NULL);
        break;
    default:
        break;
    }
}

static void process(PlugInstance* instance, const float* const* sampleIn, float* const* sampleOut,
                    const PlugMIDIBuffer* midiIn, PlugMIDIBuffer* midiOut, const float* const* const* freqIn,
                    float* const* const* freqOut, const float* const* const* magIn, float* const* const* magOut,
                    const PlugTransport* incoming, PlugTransport* outgoing)
{
    Hostile* h = (Hostile*)instance;
    uint64_t i;
    (void)sampleIn;
    (void)freqIn;
    (void)freqOut;
    (void)magIn;
    (void)magOut;
    (void)incoming;
    outgoing->timeSignatureNumerator = 0;
    outgoing->timeSignatureDenominator = -4;
    for (i = 0; i < h->blockSize; ++i)
        sampleOut[0][i] = 0.25f;
    if (h->kind != 0)
        return; /* the others have no MIDI ports */
    h->inputEventsSeen = midiIn[0].count;
    for (i = 0; i < PlugMaxMIDIEvents; ++i) {
        midiOut[0].events[i].status = 0x90;
        midiOut[0].events[i].data1 = 60;
        midiOut[0].events[i].data2 = 100;
        midiOut[0].events[i].sampleOffset = (i % 2) ? -5 : 99999;
        midiOut[0].events[i].detune = 0.0f;
    }
    midiOut[0].count = 100000;
}

MODLET_PLUG_EXPORT uint64_t getNumModlets(void) { return 1000000000ull; }

MODLET_PLUG_EXPORT int32_t fillModletInfo(uint32_t index, PlugInfo* info)
{
    if (index == 0) {
        fill(info->typeId, sizeof info->typeId, 'A');
        fill(info->displayName, sizeof info->displayName, 'N');
        fill(info->categoryPath, sizeof info->categoryPath, 'P');
        return 0;
    }
    if (index > 4)
        return -1;
    strcpy(info->typeId, namedTypes[index - 1]);
    strcpy(info->displayName, namedTypes[index - 1] + 12);
    strcpy(info->categoryPath, "Hostile\t");
    strcat(info->categoryPath, namedTypes[index - 1] + 12);
    return 0;
}

MODLET_PLUG_EXPORT PlugInstance* newInstance(const char* typeId, PlugHostRecord* host)
{
    Hostile* h;
    int kind = 0;
    if (strcmp(typeId, namedTypes[0]) == 0)
        return NULL;
    if (strcmp(typeId, namedTypes[2]) == 0)
        kind = 3;
    else if (strcmp(typeId, namedTypes[3]) == 0)
        kind = 4;
    h = (Hostile*)calloc(1, sizeof(Hostile));
    if (!h)
        return NULL;
    h->kind = kind;
    h->host = host;
    if (strcmp(typeId, namedTypes[1]) != 0) {
        h->base.dispatcher = dispatcher;
        h->base.process = process;
    }
    return &h->base;
}

MODLET_PLUG_EXPORT void deleteInstance(PlugInstance* instance) { free(instance); }
