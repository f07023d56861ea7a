/*
 * Loads a VST 2 library, asks its entry function for an effect and forwards calls to that effect's
 * function pointers. While the entry runs, load keeps the host in a per-thread slot, then stores
 * it in effect->user; callbackEntry takes it from whichever applies. The forwarding methods test
 * effect_ and do nothing, or answer 0, without one. unload undoes load, effect first and library
 * second.
 */
#include "platform/vst2/HostedPlugin.h"

#include "base/ThreadLocal.h"

#include <dlfcn.h>

#include <cstring>

namespace taviro::vst2 {
namespace {

// The host object of the entry call in progress on this thread: the plug-in
// calls back with a null effect before its record exists.
// The host of the plug-in this thread is making (its entry calls back
// before the effect can name it); off the audio thread.
ThreadSlot<HostServices*>& constructingHost()
{
    static ThreadSlot<HostServices*> slot;
    return slot;
}

}  // namespace

HostedPlugin::~HostedPlugin() { unload(); }

intptr_t HostedPlugin::callbackEntry(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                     float opt)
{
    HostServices* host = nullptr;
    // An effect still being built inside the entry normally has no user yet, so its callbacks fall
    // through to this thread's slot. Once load has set user, callbacks find their host on any
    // thread.
    if (effect && effect->user)
        host = static_cast<HostServices*>(effect->user);
    else if (HostServices* const* making = constructingHost().find())
        host = *making;
    if (!host)
        return opcode == HostOpcode::version ? vstVersion : 0;
    return host->hostCallback(effect, opcode, index, value, ptr, opt);
}

bool HostedPlugin::load(const std::string& path, HostServices* host)
{
    // A failed load therefore leaves nothing loaded, not the previous plug-in.
    unload();
    error_.clear();
    host_ = host;
    // RTLD_NOW makes an unresolved symbol fail here instead of in a later call; RTLD_LOCAL keeps
    // the entry names, which all plug-ins share, out of the global scope.
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        const char* e = dlerror();
        error_ = std::string("cannot load library: ") + (e ? e : path);
        return false;
    }
    EntryProc entry = nullptr;
    for (const char* name : {"VSTPluginMain", "main_macho", "main"}) {
        if (void* symbol = dlsym(library_, name)) {
            entry = reinterpret_cast<EntryProc>(symbol);
            entryName_ = name;
            break;
        }
    }
    if (!entry) {
        error_ = "no VST 2 entry point (VSTPluginMain, main_macho or main) in " + path;
        dlclose(library_);
        library_ = nullptr;
        return false;
    }
    HostServices** making = constructingHost().get();
    // Put back after the entry returns, so that a load nested inside another plug-in's entry gives
    // the outer one its host back.
    HostServices* previous = making ? *making : nullptr;
    if (making)
        *making = host;
    AEffect* effect = entry(&callbackEntry);
    if (making)
        *making = previous;
    if (!effect) {
        error_ = "the plug-in refused to start (its entry returned no effect)";
        dlclose(library_);
        library_ = nullptr;
        return false;
    }
    if (effect->magic != effectMagic) {
        error_ = "not a VST 2 effect (bad magic)";
        dlclose(library_);
        library_ = nullptr;
        return false;
    }
    // Both pointers must be set before the first dispatch: the plug-in may call back while
    // opening, and dispatch never reaches it while effect_ is null.
    effect->user = host;
    effect_ = effect;
    dispatch(EffectOpcode::identify);
    dispatch(EffectOpcode::open);
    return true;
}

void HostedPlugin::unload()
{
    if (effect_) {
        // The code that closes the effect lives in the library, so this comes before dlclose. The
        // effect may free itself here.
        dispatch(EffectOpcode::close);
        effect_ = nullptr;
    }
    if (library_) {
        dlclose(library_);
        library_ = nullptr;
    }
}

intptr_t HostedPlugin::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    if (!effect_ || !effect_->dispatcher)
        return 0;
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void HostedPlugin::processReplacing(float** inputs, float** outputs, int32_t frames)
{
    if (effect_ && effect_->processReplacing)
        effect_->processReplacing(effect_, inputs, outputs, frames);
}

void HostedPlugin::process(float** inputs, float** outputs, int32_t frames)
{
    if (effect_ && effect_->process)
        effect_->process(effect_, inputs, outputs, frames);
}

void HostedPlugin::setParameter(int32_t index, float value)
{
    if (effect_ && effect_->setParameter)
        effect_->setParameter(effect_, index, value);
}

float HostedPlugin::getParameter(int32_t index)
{
    return effect_ && effect_->getParameter ? effect_->getParameter(effect_, index) : 0.0f;
}

namespace {
// Plug-ins overrun the limits often enough that the buffers are generous.
std::string textQuery(HostedPlugin& p, int32_t opcode, int32_t index)
{
    // A query the plug-in ignores gives an empty string; the forced last byte ends any answer
    // after at most 511 characters.
    char buffer[512] = {};
    p.dispatch(opcode, index, 0, buffer);
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}
}  // namespace

std::string HostedPlugin::effectName() { return textQuery(*this, EffectOpcode::getEffectName, 0); }
std::string HostedPlugin::vendorString() { return textQuery(*this, EffectOpcode::getVendorString, 0); }
std::string HostedPlugin::productString() { return textQuery(*this, EffectOpcode::getProductString, 0); }
std::string HostedPlugin::parameterName(int32_t index) { return textQuery(*this, EffectOpcode::getParamName, index); }

}  // namespace taviro::vst2
