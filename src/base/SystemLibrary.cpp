#include "base/SystemLibrary.h"

#include "base/Log.h"

#include <dlfcn.h>

namespace taviro {

bool SystemLibrary::open(const std::string& file)
{
    file_ = file;
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        LOG_E << subsystem_ << ": " << file << " could not be loaded (" << (why ? why : "unknown") << "); "
              << consequence_;
        return false;
    }
    return true;
}

void* SystemLibrary::find(const char* function)
{
    void* address = handle_ ? dlsym(handle_, function) : nullptr;
    if (!address)
        LOG_E << subsystem_ << ": " << function << " is missing from " << file_ << "; " << consequence_;
    return address;
}

bool SystemLibrary::finish(bool bound)
{
    if (!handle_)
        return false;
    if (!bound) {
        dlclose(handle_);
        handle_ = nullptr;
        return false;
    }
    LOG_I << subsystem_ << ": " << file_ << " loaded";
    return true;
}

}  // namespace taviro
