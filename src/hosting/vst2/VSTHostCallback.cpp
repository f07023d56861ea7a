#include "hosting/vst2/VSTHostCallback.h"

#include "base/Log.h"
#include "hosting/vst2/ModletVST.h"
#include "base/ThreadLocal.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>

namespace taviro::vst2host {
namespace {

std::atomic<int64_t> uniqueId{0};
std::mutex pathMutex;
std::string& bundlePathStore()
{
    static std::string path;
    return path;
}
// The pointer answered to audioMasterGetDirectory while nothing is attached
// (a plug-in being made, off the audio thread), one per thread that asks.
std::string* directoryAnswer()
{
    static ThreadSlot<std::string> slot;
    return slot.get();
}
std::atomic<bool> trace{false};

const char* const effectNames[] = {
    "effOpen", "effClose", "effSetProgram", "effGetProgram", "effSetProgramName", "effGetProgramName",
    "effGetParamLabel", "effGetParamDisplay", "effGetParamName", "effGetVu", "effSetSampleRate", "effSetBlockSize",
    "effMainsChanged", "effEditGetRect", "effEditOpen", "effEditClose", "effEditDraw", "effEditMouse", "effEditKey",
    "effEditIdle", "effEditTop", "effEditSleep", "effIdentify", "effGetChunk", "effSetChunk", "effProcessEvents",
    "effCanBeAutomated", "effString2Parameter", "effGetNumProgramCategories", "effGetProgramNameIndexed",
    "effCopyProgram", "effConnectInput", "effConnectOutput", "effGetInputProperties", "effGetOutputProperties",
    "effGetPlugCategory", "effGetCurrentPosition", "effGetDestinationBuffer", "effOfflineNotify",
    "effOfflinePrepare", "effOfflineRun", "effProcessVarIo", "effSetSpeakerArrangement",
    "effSetBlockSizeAndSampleRate", "effSetBypass", "effGetEffectName", "effGetErrorText", "effGetVendorString",
    "effGetProductString", "effGetVendorVersion", "effVendorSpecific", "effCanDo", "effGetTailSize", "effIdle",
    "effGetIcon", "effSetViewPosition", "effGetParameterProperties", "effKeysRequired", "effGetVstVersion",
    "effEditKeyDown", "effEditKeyUp", "effSetEditKnobMode", "effGetMidiProgramName", "effGetCurrentMidiProgram",
    "effGetMidiProgramCategory", "effHasMidiProgramsChanged", "effGetMidiKeyName", "effBeginSetProgram",
    "effEndSetProgram", "effGetSpeakerArrangement", "effShellGetNextPlugin", "effStartProcess", "effStopProcess",
    "effSetTotalSampleToProcess", "effSetPanLaw", "effBeginLoadBank", "effBeginLoadProgram",
    "effSetProcessPrecision", "effGetNumMidiInputChannels", "effGetNumMidiOutputChannels", ""};

const char* const hostNames[] = {
    "audioMasterAutomate", "audioMasterVersion", "audioMasterCurrentId", "audioMasterIdle",
    "audioMasterPinConnected", "", "audioMasterWantMidi", "audioMasterGetTime", "audioMasterProcessEvents",
    "audioMasterSetTime", "audioMasterTempoAt", "audioMasterGetNumAutomatableParameters",
    "audioMasterGetParameterQuantization", "audioMasterIOChanged", "audioMasterNeedIdle", "audioMasterSizeWindow",
    "audioMasterGetSampleRate", "audioMasterGetBlockSize", "audioMasterGetInputLatency",
    "audioMasterGetOutputLatency", "audioMasterGetPreviousPlug", "audioMasterGetNextPlug",
    "audioMasterWillReplaceOrAccumulate", "audioMasterGetCurrentProcessLevel", "audioMasterGetAutomationState",
    "audioMasterOfflineStart", "audioMasterOfflineRead", "audioMasterOfflineWrite",
    "audioMasterOfflineGetCurrentPass", "audioMasterOfflineGetCurrentMetaPass", "audioMasterSetOutputSampleRate",
    "audioMasterGetSpeakerArrangement", "audioMasterGetVendorString", "audioMasterGetProductString",
    "audioMasterGetVendorVersion", "audioMasterVendorSpecific", "audioMasterSetIcon", "audioMasterCanDo",
    "audioMasterGetLanguage", "audioMasterOpenWindow", "audioMasterCloseWindow", "audioMasterGetDirectory",
    "audioMasterUpdateDisplay", "audioMasterBeginEdit", "audioMasterEndEdit", "audioMasterOpenFileSelector",
    "audioMasterCloseFileSelector", "audioMasterEditFile", "audioMasterGetChunkFile",
    "audioMasterGetInputSpeakerArrangement", ""};

// Capabilities answered 1 (compared exactly); everything else is 0.
const char* const hostCanDo[] = {"sendVstEvents",
                                 "sendVstMidiEvent",
                                 "sendVstMidiEventWithPorts",
                                 "sendVstTimeInfo",
                                 "receiveVstEvents",
                                 "receiveVstMidiEvent",
                                 "receiveVstMidiEventWithPorts",
                                 "receiveVstTimeInfo",
                                 "reportConnectionChanges",
                                 "acceptIOChanges",
                                 "sizeWindow",
                                 "supplyIdle",
                                 "openFileSelector",
                                 "closeFileSelector",
                                 "shellCategory"};

ModletVST* attachedModule(vst2::AEffect* effect)
{
    return effect && effect->reserved1 ? reinterpret_cast<ModletVST*>(effect->reserved1) : nullptr;
}

void traceCall(ModletVST* m, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    LogLine line(LogKind::info);
    if (m)
        line << "*" << m->getTypeName() << "*";
    else
        line << "HOSTNOTREADY";
    line << " opcode:" << opcode << " *" << hostOpcodeName(opcode) << "* " << " index:" << index
         << " value:" << static_cast<int64_t>(value) << " opt:" << opt;
    if (opcode == 37 && ptr)
        line << " *" << std::string(static_cast<const char*>(ptr), strnlen(static_cast<const char*>(ptr), 256))
             << "*";
}

void writeText(void* ptr, const char* text)
{
    if (ptr)
        vst2::copyText(static_cast<char*>(ptr), text, 31);
}

}  // namespace

void setCurrentUniqueId(int64_t id) { uniqueId.store(id); }
int64_t currentUniqueId() { return uniqueId.load(); }
void setCurrentBundlePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(pathMutex);
    bundlePathStore() = path;
}
std::string currentBundlePath()
{
    std::lock_guard<std::mutex> lock(pathMutex);
    return bundlePathStore();
}
void setTrace(bool on) { trace.store(on); }
bool traceOn() { return trace.load(); }

const char* effectOpcodeName(int32_t opcode)
{
    return opcode >= 0 && opcode <= 80 ? effectNames[opcode] : "";
}

const char* hostOpcodeName(int32_t opcode) { return opcode >= 0 && opcode <= 50 ? hostNames[opcode] : ""; }

int64_t leadingNumber(const std::string& text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (v > (INT64_MAX - 9) / 10)
            break;
        v = v * 10 + (text[i] - '0');
    }
    return negative ? -v : v;
}

bool hostCanDoAnswer(const char* text)
{
    if (!text)
        return false;
    for (const char* c : hostCanDo)
        if (std::strcmp(c, text) == 0)
            return true;
    return false;
}

intptr_t hostCallback(vst2::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    ModletVST* m = attachedModule(effect);
    if (trace.load(std::memory_order_relaxed))
        traceCall(m, opcode, index, value, ptr, opt);
    if (opcode < 0 || opcode > 49 || opcode == 5) {
        LOG_E << "VST Opcode unknown:" << opcode;
        return 0;
    }
    if (m)
        return m->hostCall(opcode, index, value, ptr, opt);
    switch (opcode) {
    case 1:
        return vst2::vstVersion;
    case 2:
        return static_cast<intptr_t>(static_cast<int32_t>(currentUniqueId()));
    case 3:
        return 1;
    case 10:
        return 1200000;
    case 11:
        return 32760;
    case 12:
        return 1;
    case 16:
        return 44100;
    case 17:
    case 18:
    case 19:
        return 256;
    case 22:
        return 1;
    case 23:
        return vst2::ProcessLevel::realtime;
    case 24:
        return 1;
    case 32:
        writeText(ptr, hostVendor);
        return 1;
    case 33:
        writeText(ptr, hostProduct);
        return 1;
    case 34:
        return 1;
    case 37: {
        const char* text = static_cast<const char*>(ptr);
        if (text && std::strcmp(text, "AudioMulch.dynamicAudioMasterPinConnected=true") == 0) {
            LOG_E << "ERROR AudioMulch.dynamicAudioMasterPinConnected=true asked when plugin is NOT yet init";
            return 0;
        }
        return hostCanDoAnswer(text) ? 1 : 0;
    }
    case 38:
        return 1;
    case 41:
        if (std::string* answer = directoryAnswer()) {
            *answer = currentBundlePath();
            return reinterpret_cast<intptr_t>(answer->c_str());
        }
        return 0;
    case 46:
        return 1;
    default:
        return 0;
    }
}

}  // namespace taviro::vst2host
