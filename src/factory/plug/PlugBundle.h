#pragma once
// The code of module plug-in bundles. On Linux a bundle is a folder
// NAME.bundle holding the shared object NAME.so; it is opened with dlopen
// and its functions are found with dlsym.
//
// The bundle cache keeps a bundle's code loaded while modules of it live:
// each module acquires its bundle in init and releases it when destroyed;
// the last release unloads the code. A scan opens code on its own for the
// length of the scan; the loader counts opens, so a scan never takes code
// away from running modules. GUI thread (the cache takes a lock of its own
// so that destruction on another thread is safe).
#include <memory>
#include <string>

namespace taviro {

// The path of the shared object inside a bundle folder.
std::string bundleCodePath(const std::string& bundlePath);

// Opened code; closed when destroyed.
class PlugLibrary {
public:
    // Null, with the loader's message in error, when the bundle is no folder
    // or its code cannot be loaded.
    static std::unique_ptr<PlugLibrary> open(const std::string& bundlePath, std::string& error);
    ~PlugLibrary();
    PlugLibrary(const PlugLibrary&) = delete;
    PlugLibrary& operator=(const PlugLibrary&) = delete;

    // The exported C function of that name, or null.
    void* symbol(const char* name) const;

private:
    explicit PlugLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

namespace plugBundles {

// One more reference on the bundle's loaded code; null (and nothing held)
// when it cannot be loaded. The library stays valid until the matching
// release.
PlugLibrary* acquire(const std::string& bundlePath);
// One reference less; the last one unloads the code.
void release(const std::string& bundlePath);
// References held on a bundle (tests).
int referenceCount(const std::string& bundlePath);

}  // namespace plugBundles

}  // namespace taviro
