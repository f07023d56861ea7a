// A VST 2 plug-in of ours that the module tests host: it declares six
// inputs and six outputs and touches every one of them, answers a fixed
// set of opcodes, echoes the MIDI it receives back to the host with
// offsets outside the block, throws where the test asks it to, and
// automates its parameters from a thread of its own when asked.
// Its state is global (the library is loaded once per process); the test
// reaches it through testPluginState.
#include "platform/vst2/Vst2.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

using namespace taviro::vst2;

extern "C" {
struct TestPluginState {
    int32_t declaredParams = 3;
    int32_t latency = 0;
    bool throwInProcess = false;
    bool throwOnTailSize = true;
    float params[8] = {0.5f, 0.0f, 0.25f, 0, 0, 0, 0, 0};
    int32_t program = 0;
    char programNames[3][32] = {"Prog A", "Prog B", ""};
    // What the last blocks showed.
    int32_t processCalls = 0;
    bool sawNullChannel = false;
    int32_t eventsSeen = 0;
    int32_t lastEventPort = -1;
    int32_t lastEventDelta = -1;
    int32_t mainsChanges = 0;
    // Chunks: offered when set before loading; what the last chunk handed
    // in held, read the way plug-ins that store text pairs read it (up to
    // the zero bytes after the end).
    bool offerChunks = false;
    int32_t chunkCalls = 0;
    int32_t chunkSize = -1;
    char chunkStart[16] = {};
    int32_t zerosAfterChunk = 0;
};
__attribute__((visibility("default"))) TestPluginState testPluginState;
}

namespace {

AEffect effect;
HostCallback host = nullptr;
VstMidiEvent echo[2];
VstEventsBlock<2> echoList;

intptr_t dispatch(AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float)
{
    TestPluginState& s = testPluginState;
    auto text = [ptr](const char* t) {
        if (ptr)
            std::strcpy(static_cast<char*>(ptr), t);
        return 1;
    };
    switch (opcode) {
    case EffectOpcode::getParamName:
        return text(index == 0 ? "Gain" : index == 1 ? "reserved" : "Mix");
    case EffectOpcode::getParamDisplay:
        return text("half");
    case EffectOpcode::getParamLabel:
        return text("dB");
    case EffectOpcode::canBeAutomated:
        return 1;
    case EffectOpcode::getVstVersion:
        return 2400;
    case EffectOpcode::getTailSize:
        if (s.throwOnTailSize)
            throw std::runtime_error("tail");
        return 0;
    case EffectOpcode::setProgram:
        if (value >= 0 && value < 3)
            s.program = static_cast<int32_t>(value);
        return 0;
    case EffectOpcode::getProgram:
        return s.program;
    case EffectOpcode::getProgramName:
        return text(s.programNames[s.program]);
    case EffectOpcode::setProgramName:
        if (ptr)
            std::strncpy(s.programNames[s.program], static_cast<const char*>(ptr), 27);
        return 0;
    case EffectOpcode::getProgramNameIndexed:
        return 0;  // the host falls back to selecting each program
    case EffectOpcode::mainsChanged:
        ++s.mainsChanges;
        return 0;
    case EffectOpcode::setSpeakerArrangement:
        return 1;
    case EffectOpcode::canDo: {
        const char* t = static_cast<const char*>(ptr);
        return t && (std::strcmp(t, "receiveVstMidiEvent") == 0 || std::strcmp(t, "sendVstMidiEvent") == 0) ? 1 : 0;
    }
    case EffectOpcode::getChunk: {
        static char chunk[] = "mode\0warm";
        if (ptr)
            *static_cast<void**>(ptr) = chunk;
        return sizeof chunk;
    }
    case EffectOpcode::setChunk: {
        const auto* bytes = static_cast<const char*>(ptr);
        ++s.chunkCalls;
        s.chunkSize = static_cast<int32_t>(value);
        std::memset(s.chunkStart, 0, sizeof s.chunkStart);
        if (!bytes || value < 0)
            return 0;
        std::memcpy(s.chunkStart, bytes, std::min<size_t>(static_cast<size_t>(value), sizeof s.chunkStart));
        // A key without its value at the end sends the reader past it: the
        // empty value and the next key.
        s.zerosAfterChunk = 0;
        while (s.zerosAfterChunk < 2 && bytes[value + s.zerosAfterChunk] == 0)
            ++s.zerosAfterChunk;
        return 1;
    }
    case EffectOpcode::processEvents: {
        const auto* list = static_cast<const VstEvents*>(ptr);
        s.eventsSeen = list ? list->numEvents : 0;
        if (list && list->numEvents > 0) {
            const auto* m = reinterpret_cast<const VstMidiEvent*>(list->events[list->numEvents - 1]);
            s.lastEventPort = static_cast<uint8_t>(m->midiData[3]);
            s.lastEventDelta = m->deltaFrames;
            // Echo with offsets before and beyond the block.
            for (int k = 0; k < 2; ++k) {
                std::memset(&echo[k], 0, sizeof echo[k]);
                echo[k].type = EventType::midi;
                echo[k].byteSize = sizeof(VstMidiEvent);
                echo[k].deltaFrames = k == 0 ? -5 : 1 << 20;
                echo[k].midiData[0] = static_cast<char>(0x90);
                echo[k].midiData[1] = static_cast<char>(60 + k);
                echo[k].midiData[2] = 100;
                echoList.events[k] = reinterpret_cast<VstEvent*>(&echo[k]);
            }
            echoList.numEvents = 2;
            if (host)
                host(e, 8, 0, 0, echoList.asEvents(), 0.0f);
        }
        return 1;
    }
    default:
        return 0;
    }
}

void process(AEffect* e, float** inputs, float** outputs, int32_t frames)
{
    TestPluginState& s = testPluginState;
    ++s.processCalls;
    if (s.throwInProcess)
        throw std::runtime_error("boom");
    for (int j = 0; j < e->numInputs; ++j)
        if (!inputs[j])
            s.sawNullChannel = true;
    for (int j = 0; j < e->numOutputs; ++j)
        if (!outputs[j])
            s.sawNullChannel = true;
    if (s.sawNullChannel)
        return;
    // Every declared channel is read and written.
    for (int j = 0; j < e->numOutputs; ++j)
        for (int32_t i = 0; i < frames; ++i)
            outputs[j][i] = (j < e->numInputs ? inputs[j][i] : 0.0f) * s.params[0] + 0.1f * static_cast<float>(j + 1);
}

void setParameter(AEffect*, int32_t index, float value)
{
    if (index >= 0 && index < 8)
        testPluginState.params[index] = value;
}

float getParameter(AEffect*, int32_t index) { return index >= 0 && index < 8 ? testPluginState.params[index] : 0.0f; }

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(HostCallback callback)
{
    host = callback;
    std::memset(&effect, 0, sizeof effect);
    effect.magic = effectMagic;
    effect.dispatcher = &dispatch;
    effect.process = &process;
    effect.processReplacing = &process;
    effect.setParameter = &setParameter;
    effect.getParameter = &getParameter;
    effect.numPrograms = 3;
    effect.numParams = testPluginState.declaredParams;
    effect.numInputs = 6;
    effect.numOutputs = 6;
    effect.initialDelay = testPluginState.latency;
    effect.flags = EffectFlags::canReplacing | (testPluginState.offerChunks ? EffectFlags::programChunks : 0);
    effect.uniqueID = fourCC('M', 't', 'T', '1');
    effect.version = 3;
    return &effect;
}

namespace {
std::thread automating;
}

// The host told, from a thread of the plug-in's own (as plug-ins whose
// editor runs its own loop do), that parameter `index` moved to `value`;
// joinAutomation waits for the call to return.
extern "C" __attribute__((visibility("default"))) void testPluginAutomateOnItsThread(int32_t index, float value)
{
    automating = std::thread([index, value] {
        if (host)
            host(&effect, 0, index, 0, nullptr, value);
    });
}

extern "C" __attribute__((visibility("default"))) void testPluginJoinAutomation()
{
    if (automating.joinable())
        automating.join();
}

// The host told, from a thread of the plug-in's own, that its channels or
// delay changed; the host's answer.
extern "C" __attribute__((visibility("default"))) intptr_t testPluginIOChangedOnItsThread()
{
    intptr_t answer = 0;
    std::thread t([&answer] { answer = host ? host(&effect, 13, 0, 0, nullptr, 0.0f) : 0; });
    t.join();
    return answer;
}
