#include "hosting/vst2/VSTDLLCache.h"

#include <dlfcn.h>

namespace taviro {

VSTDLLCache& VSTDLLCache::instance()
{
    // Destroyed with the code that holds it; the libraries stay loaded.
    static VSTDLLCache cache;
    return cache;
}

void* VSTDLLCache::acquire(const std::string& path, std::string* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = bundles_.find(path);
    if (it != bundles_.end()) {
        ++counts_[path];
        return it->second;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) {
            const char* e = dlerror();
            *error = e ? e : "cannot load " + path;
        }
        return nullptr;
    }
    bundles_[path] = handle;
    counts_[path] = 1;
    return handle;
}

void VSTDLLCache::release(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(path);
    if (it == counts_.end())
        return;
    if (--it->second <= 0) {
        counts_.erase(it);
        bundles_.erase(path);  // the code itself stays loaded
    }
}

int VSTDLLCache::referenceCount(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

}  // namespace taviro
