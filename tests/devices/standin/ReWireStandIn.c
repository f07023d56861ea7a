/* A ReWire mixer library for tests. It exports the twenty entry points the
   manager binds and a few controls: the test sets up devices (channels,
   event buses), the results each call gives, what the device sends back
   on the next exchange, and reads back what the last exchange carried.

   A device fills every requested channel with channel + 1 + sample / 1000
   and serves the requested channels that its served mask allows. */
#include <stdint.h>
#include <string.h>

/* Plays the mixer library from static tables, so a call's result is what the test chose
   beforehand. StandIn functions fill the device table, the results and the event script. RWM2
   functions read them, count calls and keep copies of what they were given, which further StandIn
   functions hand back. All state is process-wide and has no locking, so a test resets first, adds
   its devices and then lets the manager open and drive them. */
uint32_t RWBundleVersion = 0x01800000u;

#define MAX_DEVICES 8

/* No padding arises: 4 bytes of 16-bit fields, 8 of 32-bit values and 12 of 16-bit fields make 24.
   Events are copied by sizeof, so the caller's event type must have this exact layout. */
typedef struct {
    uint16_t type, reserved0;
    int32_t value1, value2;
    uint16_t bus, channel, kind, data1, data2, reserved1;
} Event; /* 24 bytes */

#pragma pack(push, 4)
/* Packing to 4 puts events at offset 20, straight after five 32-bit fields. Default alignment on a
   64-bit build would move it to 24 and shift all that follows, and the caller's bytes would be
   misread. */
typedef struct {
    uint32_t size, s1, s2, eventCount, eventCapacity;
    Event* events;
    /* One bit per channel, 8 words of 32 bits for the 256 channel pointers: channel 37 is bit 5 of
       word 1. */
    uint32_t requested[8];
    float* channels[256];
    int32_t position;
    uint32_t frames, playMode, tempo, numerator, denominator;
    int32_t loopStart, loopEnd;
    uint32_t loopOn;
} DriveInput;
/* The caller sets eventCapacity and the events buffer before the call; the drive call writes
   eventCount, served and the events themselves. */
typedef struct {
    uint32_t size, s1, s2, eventCount, eventCapacity;
    Event* events;
    uint32_t served[8];
} DriveOutput;
#pragma pack(pop)

typedef struct {
    char name[32];
    int32_t channels;
    int32_t maxEvents;
    uint32_t buses[8];
    char busNames[256][32];
    uint16_t channelMask[256];
    int32_t launched;
    uint32_t servedMask;
} Device;

static Device devices[MAX_DEVICES];
static int32_t deviceCount;
static int32_t results[8]; /* open, count, info, idle, drive, close, openDevice, launch */
static int32_t closeRefusals;
static int32_t opens, mixerCloses, idles, drives, deviceCloses, launches, quits;
static uint32_t audioInfo[3];
static uint32_t openRecord[4];
static Event script[64];
static int32_t scriptCount;
static DriveInput lastInput;
static Event lastEvents[64];
static int32_t lastEventCount;
static int32_t lastOutputCapacity;
static uint64_t lastHandle;

/* Results go back to 1, which the calls use for success. Device masks are zeroed too, so
   StandInAddDevice has to switch servedMask on again. */
void StandInReset(void)
{
    memset(devices, 0, sizeof devices);
    deviceCount = 0;
    for (int i = 0; i < 8; ++i)
        results[i] = 1;
    closeRefusals = 0;
    opens = mixerCloses = idles = drives = deviceCloses = launches = quits = 0;
    scriptCount = 0;
    lastEventCount = 0;
    /* -1 tells "not driven yet" apart from a drive that offered room for 0 events. */
    lastOutputCapacity = -1;
    lastHandle = 0;
    memset(&lastInput, 0, sizeof lastInput);
    RWBundleVersion = 0x01800000u;
}

/* which: 0 open, 1 device count, 2 device info, 3 idle, 4 drive, 5 mixer close, 6 open device, 7 launch */
void StandInSetResult(int32_t which, int32_t result) { results[which] = result; }
void StandInSetCloseRefusals(int32_t n) { closeRefusals = n; }

/* Copies at most 31 characters into a zeroed 32-byte field, so the name stays terminated. The
   returned index is what the other setters take as device. */
int32_t StandInAddDevice(const char* name, int32_t channels, int32_t maxEvents)
{
    Device* d = &devices[deviceCount];
    strncpy(d->name, name, 31);
    d->channels = channels;
    d->maxEvents = maxEvents;
    d->servedMask = 0xFFFFFFFFu;
    return deviceCount++;
}

/* Bus 37 sets bit 5 of buses[1]. Bit n of channelMask stands for channel n, so only 16 channels
   fit. */
void StandInSetBus(int32_t device, int32_t bus, const char* name, int32_t channelMask)
{
    devices[device].buses[bus / 32] |= 1u << (bus % 32);
    strncpy(devices[device].busNames[bus], name, 31);
    devices[device].channelMask[bus] = (uint16_t)channelMask;
}

void StandInSetServedMask(int32_t device, uint32_t mask) { devices[device].servedMask = mask; }
void StandInSetLaunched(int32_t device, int32_t launched) { devices[device].launched = launched; }

void StandInScript(const Event* events, int32_t count)
{
    memcpy(script, events, sizeof(Event) * (size_t)count);
    scriptCount = count;
}

int32_t StandInCount(int32_t which)
{
    switch (which) {
    case 0: return opens;
    case 1: return mixerCloses;
    case 2: return idles;
    case 3: return drives;
    case 4: return deviceCloses;
    case 5: return launches;
    case 6: return quits;
    default: return -1;
    }
}

const DriveInput* StandInLastInput(void) { return &lastInput; }
const Event* StandInLastEvents(int32_t* count)
{
    *count = lastEventCount;
    return lastEvents;
}
int32_t StandInLastOutputCapacity(void) { return lastOutputCapacity; }
uint64_t StandInLastHandle(void) { return lastHandle; }
const uint32_t* StandInAudioInfo(void) { return audioInfo; }
const uint32_t* StandInOpenRecord(void) { return openRecord; }

/* With two devices 0x1000 and 0x1001 resolve, while 0 and 0x1002 give null. Callers must test for
   null before they touch the device. */
static Device* deviceOf(uint64_t handle)
{
    if (handle < 0x1000 || handle >= 0x1000 + (uint64_t)deviceCount)
        return 0;
    return &devices[handle - 0x1000];
}

int32_t RWM2OpenImp(int32_t code, const uint32_t* record)
{
    (void)code;
    ++opens;
    memcpy(openRecord, record, sizeof openRecord);
    return results[0];
}

/* The refusal travels in *ok while the call itself returns 1. After StandInSetCloseRefusals(2) the
   first two calls write 0 and the third writes 1. */
int32_t RWM2IsCloseOKImp(uint8_t* ok)
{
    if (closeRefusals > 0) {
        --closeRefusals;
        *ok = 0;
    } else {
        *ok = 1;
    }
    return 1;
}

int32_t RWM2CloseImp(void)
{
    ++mixerCloses;
    return results[5];
}

int32_t RWM2GetDeviceCountImp(int32_t* count)
{
    *count = deviceCount;
    return results[1];
}

/* The record is filled by byte offset: name at 4, channel count at 36, 32-byte channel names from
   40, event limit at 8280. It needs at least 8284 bytes, and it is filled even when results[2]
   reports a failure. */
int32_t RWM2GetDeviceInfoImp(uint32_t index, unsigned char* record)
{
    if (index >= (uint32_t)deviceCount)
        return 0;
    const Device* d = &devices[index];
    memcpy(record + 4, d->name, 32);
    memcpy(record + 36, &d->channels, 4);
    for (int c = 0; c < d->channels && c < 256; ++c) {
        char n[32];
        memset(n, 0, sizeof n);
        n[0] = 'C';
        n[1] = 'h';
        /* Letters repeat after 26 channels: channel 0 and channel 26 are both "ChA". */
        n[2] = (char)('A' + c % 26);
        memcpy(record + 40 + 32 * c, n, 32);
    }
    memcpy(record + 8280, &d->maxEvents, 4);
    return results[2];
}

int32_t RWM2GetDeviceInfoByHandleImp(void) { return 0; }

int32_t RWM2OpenDeviceImp(uint32_t index, uint64_t* handle)
{
    if (results[6] != 1)
        return results[6];
    *handle = 0x1000 + index;
    return 1;
}

int32_t RWM2IsCloseDeviceOKImp(uint64_t handle, uint8_t* ok)
{
    *ok = deviceOf(handle) != 0;
    return 1;
}

int32_t RWM2CloseDeviceImp(uint64_t handle)
{
    ++deviceCloses;
    return deviceOf(handle) ? 1 : 0;
}

/* Counts the drive and notes the handle before checking it, so a test can also see drives with an
   unknown handle. */
int32_t RWM2DriveAudioImp(uint64_t handle, DriveInput* in, DriveOutput* out)
{
    Device* d = deviceOf(handle);
    ++drives;
    lastHandle = handle;
    if (!d)
        return 0;
    /* This copy is shallow: events and channels still point into the caller's memory. The events
       are therefore copied on their own, at most 64. */
    memcpy(&lastInput, in, sizeof lastInput);
    lastEventCount = in->eventCount < 64 ? (int32_t)in->eventCount : 64;
    if (in->events)
        memcpy(lastEvents, in->events, sizeof(Event) * (size_t)lastEventCount);
    lastOutputCapacity = (int32_t)out->eventCapacity;
    memset(out->served, 0, sizeof out->served);
    for (int c = 0; c < d->channels && c < 32; ++c) {
        if (!((in->requested[0] >> c) & 1u) || !((d->servedMask >> c) & 1u) || !in->channels[c])
            continue;
        /* Channel 2 at sample 500 gets 3 + 0.5 = 3.5, so a swapped channel or a shifted sample
           shows in the value. */
        for (uint32_t s = 0; s < in->frames; ++s)
            in->channels[c][s] = (float)(c + 1) + (float)s / 1000.0f;
        out->served[0] |= 1u << c;
    }
    int32_t n = 0;
    for (int32_t i = 0; i < scriptCount && (uint32_t)n < out->eventCapacity; ++i)
        out->events[n++] = script[i];
    out->eventCount = (uint32_t)n;
    /* A script plays once. Events beyond the caller's capacity are dropped, not kept for the next
       drive. */
    scriptCount = 0;
    return results[4];
}

int32_t RWM2IdleImp(void)
{
    ++idles;
    return results[3];
}

int32_t RWM2LaunchPanelAppImp(uint64_t handle)
{
    Device* d = deviceOf(handle);
    ++launches;
    /* A configured result other than 1 wins over an unknown handle, which otherwise gives 0. The
       launch is counted in both cases. */
    if (!d || results[7] != 1)
        return results[7] != 1 ? results[7] : 0;
    d->launched = 1;
    return 1;
}

int32_t RWM2IsPanelAppLaunchedImp(uint64_t handle, uint8_t* launched)
{
    Device* d = deviceOf(handle);
    if (!d)
        return 0;
    *launched = (uint8_t)d->launched;
    return 1;
}

int32_t RWM2QuitPanelAppImp(uint64_t handle)
{
    Device* d = deviceOf(handle);
    ++quits;
    if (!d)
        return 0;
    d->launched = 0;
    return 1;
}

int32_t RWM2GetEventInfoImp(uint64_t handle, unsigned char* record)
{
    Device* d = deviceOf(handle);
    if (!d)
        return 0;
    memcpy(record + 4, d->buses, sizeof d->buses);
    return 1;
}

int32_t RWM2GetEventBusInfoImp(uint64_t handle, uint16_t bus, unsigned char* record)
{
    Device* d = deviceOf(handle);
    if (!d || !((d->buses[bus / 32] >> (bus % 32)) & 1u))
        return 0;
    memcpy(record + 8, d->busNames[bus], 32);
    return 1;
}

int32_t RWM2GetEventChannelInfoImp(uint64_t handle, const uint16_t* target, unsigned char* record)
{
    Device* d = deviceOf(handle);
    if (!d || !((d->channelMask[target[0]] >> target[1]) & 1u))
        return 0;
    char name[32];
    memset(name, 0, sizeof name);
    strcpy(name, "Part ");
    /* The digit runs from 1 to 9 and wraps: channel 0 is "Part 1", channel 8 "Part 9" and channel
       9 "Part 1" again. */
    name[5] = (char)('1' + target[1] % 9);
    memcpy(record + 36, name, 32);
    return 1;
}

int32_t RWM2GetControllerInfoImp(void) { return 0; }
int32_t RWM2GetNoteInfoImp(void) { return 0; }

int32_t RWM2SetAudioInfoImp(const uint32_t* record)
{
    memcpy(audioInfo, record, sizeof audioInfo);
    return 1;
}
