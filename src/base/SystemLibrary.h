#pragma once
// A system library opened at its first use rather than when the plug-in
// loads (most sessions never need it), with its functions found by name.
// Every failure is logged with what it costs the user:
//   "<subsystem>: <file> could not be loaded (<why>); <consequence>"
//   "<subsystem>: <function> is missing from <file>; <consequence>"
// A library that was bound stays open for the life of the process: the
// library's own caches live in it.
#include <string>
#include <utility>

namespace taviro {

class SystemLibrary {
public:
    SystemLibrary(std::string subsystem, std::string consequence)
        : subsystem_(std::move(subsystem)), consequence_(std::move(consequence))
    {
    }
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;

    // False, logged, when the file cannot be loaded.
    bool open(const std::string& file);

    // False, logged, when the function is missing; target is then null.
    template <class Fn>
    bool bind(const char* function, Fn& target)
    {
        target = reinterpret_cast<Fn>(find(function));
        return target != nullptr;
    }

    // After the binds: when all of them succeeded, logs "<file> loaded" and
    // keeps the library; otherwise closes it. Returns bound.
    bool finish(bool bound);

    void* handle() const { return handle_; }

private:
    void* find(const char* function);

    std::string subsystem_, consequence_, file_;
    void* handle_ = nullptr;
};

}  // namespace taviro
