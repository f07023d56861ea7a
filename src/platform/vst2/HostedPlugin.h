#pragma once
// The host side of the VST 2 interface: loads a plug-in library, finds its
// entry ("VSTPluginMain", then "main_macho", then "main"), creates the
// effect with a host callback and calls it. Every call into the plug-in
// goes through here. Plug-ins that answer 0 to the identify opcode are
// accepted (many Linux plug-ins do).
#include "platform/vst2/Vst2.h"

#include <string>

namespace taviro::vst2 {

// What the plug-in asks of its host; the hosting code implements it.
class HostServices {
public:
    virtual ~HostServices() = default;
    // effect is null while the entry function runs.
    virtual intptr_t hostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                  float opt) = 0;
};

class HostedPlugin {
public:
    HostedPlugin() = default;
    ~HostedPlugin();
    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    // Loads the library and creates the effect; false with a reason in
    // error() (no library, no entry, null effect, bad magic). GUI thread.
    bool load(const std::string& path, HostServices* host);
    // Closes the effect (effClose) and unloads the library.
    void unload();

    bool isLoaded() const { return effect_ != nullptr; }
    AEffect* effect() const { return effect_; }
    const std::string& error() const { return error_; }
    const std::string& entryName() const { return entryName_; }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    // Audio thread.
    void processReplacing(float** inputs, float** outputs, int32_t frames);
    // The accumulating entry: the block is added to what outputs hold.
    void process(float** inputs, float** outputs, int32_t frames);
    void setParameter(int32_t index, float value);
    float getParameter(int32_t index);

    // Convenience queries (bounded texts).
    std::string effectName();
    std::string vendorString();
    std::string productString();
    std::string parameterName(int32_t index);

private:
    static intptr_t callbackEntry(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                  float opt);
    void* library_ = nullptr;
    AEffect* effect_ = nullptr;
    HostServices* host_ = nullptr;
    std::string error_;
    std::string entryName_;
};

}  // namespace taviro::vst2
