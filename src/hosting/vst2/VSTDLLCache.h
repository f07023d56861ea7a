#pragma once
// The loaded code of VST 2 plug-ins by path, counted per user, so that
// modules of one shared object share one loaded library. Code is never
// unloaded: many plug-ins do not survive being unloaded and loaded again,
// so a library stays in memory until the process ends and a later acquire
// finds it loaded. GUI thread (a lock keeps destruction on another thread
// safe).
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace taviro {

class VSTDLLCache {
public:
    static VSTDLLCache& instance();

    // The library's handle with one more reference; null (and nothing held)
    // when the path cannot be loaded, with the loader's text in error.
    void* acquire(const std::string& path, std::string* error = nullptr);
    // One reference less; an unknown path is ignored.
    void release(const std::string& path);
    int referenceCount(const std::string& path);

private:
    std::mutex mutex_;
    std::map<std::string, void*> bundles_;
    std::map<std::string, int> counts_;
};

// A plug-in failed while the probe described or closed it.
class VSTLoadingException : public std::exception {
public:
    explicit VSTLoadingException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace taviro
