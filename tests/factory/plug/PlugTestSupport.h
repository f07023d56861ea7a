#pragma once
// Helpers of the module plug-in tests: a temporary plug-in folder holding
// the test bundles, a media pool stand-in, an OSC client that records, and
// the call record the example plug-in keeps.
#include "factory/FactoryTestSupport.h"

#include "core/CoreServices.h"
#include "factory/plug/PlugBundle.h"
#include "factory/plug/PlugMedia.h"

#include <dlfcn.h>

#include <map>
#include <set>

namespace taviro::test {

// A temporary base folder whose "plugins" holds the named test bundles,
// made the configured Application.baseDir.
struct PluginFolder {
    explicit PluginFolder(std::initializer_list<const char*> bundles, const std::string& sub = "")
    {
        for (const char* b : bundles)
            installBundle(plugins() + sub, b);
    }
    std::string plugins() const { return folder.path + "/plugins"; }
    std::string bundle(const std::string& name, const std::string& sub = "") const
    {
        return plugins() + sub + "/" + name + ".bundle";
    }
    TempFolder folder;
    BaseDirSetting baseDir{folder.path};
};

// Two audio files, "kick" (2 channels, 100 frames) and "snare" (1 channel, 50 frames).
class FakeMedia : public PlugMediaSource {
public:
    FakeMedia()
    {
        files["kick"] = {"/media/kick.wav", 2, 100, 44100, {}};
        files["snare"] = {"/media/snare.wav", 1, 50, 48000, {}};
        samples.assign(3, std::vector<float>(100, 0.5f));
        files["kick"].channels = {samples[0].data(), samples[1].data()};
        files["snare"].channels = {samples[2].data()};
        setPlugMediaSource(this);
    }
    ~FakeMedia() override { setPlugMediaSource(nullptr); }
    void getAudioFileShortNames(std::vector<std::string>& out) override
    {
        for (auto& [name, f] : files)
            out.push_back(name);
    }
    bool findAudioFile(const std::string& shortName, PlugAudioFile& out) override
    {
        auto it = files.find(shortName);
        if (it == files.end())
            return false;
        out = it->second;
        return true;
    }
    void addRef(const std::string& path) override { ++refs[path]; }
    void removeRef(const std::string& path) override { --refs[path]; }
    void addAudioUser(PlugMediaUser* user) override { users.insert(user); }
    void removeAudioUser(PlugMediaUser* user) override { users.erase(user); }

    std::map<std::string, PlugAudioFile> files;
    std::vector<std::vector<float>> samples;
    std::map<std::string, int> refs;
    std::set<PlugMediaUser*> users;
};

class RecordingOSCClient : public OSCParameterClient {
public:
    RecordingOSCClient() { services::setOSCClient(this); }
    ~RecordingOSCClient() override { services::setOSCClient(nullptr); }
    void parameterChanged(Parameter* parameter) override { changed.push_back(parameter); }
    std::vector<Parameter*> changed;
};

// The calls the example plug-in recorded: newInstance -1, deleteInstance -2,
// dispatcher opcodes as themselves.
class ExampleCalls {
public:
    explicit ExampleCalls(const std::string& bundlePath)
        : handle_(dlopen(bundleCodePath(bundlePath).c_str(), RTLD_NOW | RTLD_NOLOAD))
    {
    }
    ~ExampleCalls()
    {
        if (handle_)
            dlclose(handle_);
    }
    bool loaded() const { return handle_ != nullptr; }
    std::vector<int32_t> calls() const
    {
        using LogFn = const int32_t* (*)(uint32_t*);
        auto fn = handle_ ? reinterpret_cast<LogFn>(dlsym(handle_, "exampleCallLog")) : nullptr;
        if (!fn)
            return {};
        uint32_t n = 0;
        const int32_t* log = fn(&n);
        return std::vector<int32_t>(log, log + n);
    }
    void reset() const
    {
        using ResetFn = void (*)();
        if (auto fn = handle_ ? reinterpret_cast<ResetFn>(dlsym(handle_, "exampleResetLog")) : nullptr)
            fn();
    }

private:
    void* handle_;
};

// Whether the code of a bundle is loaded in the process now.
inline bool codeLoaded(const std::string& bundlePath)
{
    void* h = dlopen(bundleCodePath(bundlePath).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

}  // namespace taviro::test
