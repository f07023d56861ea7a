// A VST 2 plug-in that misbehaves while it is being described: built once
// per way of failing (MODLET_BAD_CRASH, MODLET_BAD_HANG, MODLET_BAD_THROW).
#include "platform/vst2/Vst2.h"

#include <csignal>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

using namespace taviro::vst2;

namespace {

AEffect effect;

intptr_t dispatch(AEffect*, int32_t opcode, int32_t, intptr_t, void* ptr, float)
{
    if (opcode == EffectOpcode::open) {
#if defined(MODLET_BAD_CRASH)
        std::raise(SIGSEGV);
#elif defined(MODLET_BAD_HANG)
        for (;;)
            pause();
#endif
    }
    if (opcode == EffectOpcode::getEffectName) {
#if defined(MODLET_BAD_THROW)
        throw std::runtime_error("broken");
#endif
        if (ptr)
            std::strcpy(static_cast<char*>(ptr), "Bad");
        return 1;
    }
    return 0;
}

void process(AEffect*, float**, float**, int32_t) {}
void setParameter(AEffect*, int32_t, float) {}
float getParameter(AEffect*, int32_t) { return 0.0f; }

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(HostCallback)
{
    std::memset(&effect, 0, sizeof effect);
    effect.magic = effectMagic;
    effect.dispatcher = &dispatch;
    effect.process = &process;
    effect.processReplacing = &process;
    effect.setParameter = &setParameter;
    effect.getParameter = &getParameter;
    effect.numInputs = 2;
    effect.numOutputs = 2;
    effect.flags = EffectFlags::canReplacing;
    effect.uniqueID = fourCC('B', 'a', 'd', '1');
    return &effect;
}
