/* A ReWire mixer library for tests: reports the devices the test sets up
   through the configuration entry points below. */
#include <stdint.h>
#include <string.h>

uint32_t RWBundleVersion = 0x01800000u;

static int32_t openResult = 1;
static int32_t deviceCount = 0;
static char names[8][32];
static int32_t channels[8];
static int32_t counts[8];
static int32_t opens = 0;
static int32_t closes = 0;
static int32_t lastOpenRecord[4];

void StandInConfigure(int32_t result, int32_t count)
{
    openResult = result;
    deviceCount = count;
    opens = closes = 0;
}

void StandInSetDevice(int32_t index, const char* name, int32_t channelCount, int32_t count)
{
    strncpy(names[index], name, 31);
    channels[index] = channelCount;
    counts[index] = count;
}

int32_t StandInOpens(void) { return opens; }
int32_t StandInCloses(void) { return closes; }
const int32_t* StandInOpenRecord(void) { return lastOpenRecord; }

int32_t RWM2OpenImp(int32_t code, const int32_t* record)
{
    (void)code;
    ++opens;
    memcpy(lastOpenRecord, record, sizeof lastOpenRecord);
    return openResult;
}
void RWM2CloseImp(void) { ++closes; }
int32_t RWM2GetDeviceCountImp(int32_t* count)
{
    *count = deviceCount;
    return 1;
}
int32_t RWM2GetDeviceInfoImp(int32_t index, unsigned char* record)
{
    memcpy(record + 4, names[index], 32);
    memcpy(record + 36, &channels[index], 4);
    memcpy(record + 8280, &counts[index], 4);
    return 1;
}
#define STUB(name) \
    void name(void) {}
STUB(RWM2IsCloseOKImp)
STUB(RWM2GetDeviceInfoByHandleImp)
STUB(RWM2OpenDeviceImp)
STUB(RWM2IsCloseDeviceOKImp)
STUB(RWM2CloseDeviceImp)
STUB(RWM2DriveAudioImp)
STUB(RWM2LaunchPanelAppImp)
STUB(RWM2IsPanelAppLaunchedImp)
STUB(RWM2QuitPanelAppImp)
STUB(RWM2GetEventInfoImp)
STUB(RWM2GetEventBusInfoImp)
STUB(RWM2GetEventChannelInfoImp)
STUB(RWM2GetControllerInfoImp)
STUB(RWM2GetNoteInfoImp)
STUB(RWM2SetAudioInfoImp)
