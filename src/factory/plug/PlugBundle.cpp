#include "factory/plug/PlugBundle.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace taviro {

std::string bundleCodePath(const std::string& bundlePath)
{
    const fs::path bundle(bundlePath);
    return (bundle / bundle.stem()).string() + ".so";
}

std::unique_ptr<PlugLibrary> PlugLibrary::open(const std::string& bundlePath, std::string& error)
{
    std::error_code ec;
    if (!fs::is_directory(bundlePath, ec)) {
        error = "not a bundle folder";
        return nullptr;
    }
    void* handle = dlopen(bundleCodePath(bundlePath).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* message = dlerror();
        error = message ? message : "cannot load";
        return nullptr;
    }
    return std::unique_ptr<PlugLibrary>(new PlugLibrary(handle));
}

PlugLibrary::~PlugLibrary()
{
    if (handle_)
        dlclose(handle_);
}

void* PlugLibrary::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

namespace plugBundles {

namespace {

struct Entry {
    std::unique_ptr<PlugLibrary> library;
    int references = 0;
};

struct Cache {
    std::mutex mutex;
    std::map<std::string, Entry> entries;
};

Cache& cache()
{
    // Never destroyed: modules may outlive static destruction order.
    static Cache* c = new Cache;
    return *c;
}

}  // namespace

PlugLibrary* acquire(const std::string& bundlePath)
{
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.entries.find(bundlePath);
    if (it == c.entries.end()) {
        std::string error;
        std::unique_ptr<PlugLibrary> library = PlugLibrary::open(bundlePath, error);
        if (!library)
            return nullptr;
        it = c.entries.emplace(bundlePath, Entry{std::move(library), 0}).first;
    }
    ++it->second.references;
    return it->second.library.get();
}

void release(const std::string& bundlePath)
{
    std::unique_ptr<PlugLibrary> unload;
    {
        Cache& c = cache();
        std::lock_guard<std::mutex> lock(c.mutex);
        auto it = c.entries.find(bundlePath);
        if (it == c.entries.end())
            return;
        if (--it->second.references > 0)
            return;
        unload = std::move(it->second.library);
        c.entries.erase(it);
    }
}

int referenceCount(const std::string& bundlePath)
{
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.entries.find(bundlePath);
    return it == c.entries.end() ? 0 : it->second.references;
}

}  // namespace plugBundles

}  // namespace taviro
