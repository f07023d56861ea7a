#include "app/HostLoopCalls.h"

#include "app/WindowToolkit.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

namespace taviro {
namespace {

// The few GLib calls used, by their C signatures.
using ContextDefault = void* (*)();
using ContextAcquire = int (*)(void*);
using ContextRelease = void (*)(void*);
using ContextInvoke = void (*)(void*, int, int (*)(void*), void*, void (*)(void*));
using ContextIsOwner = int (*)(void*);
using MainLevel = unsigned (*)();

struct GLib {
    ContextDefault contextDefault = nullptr;
    ContextAcquire acquire = nullptr;
    ContextRelease release = nullptr;
    ContextInvoke invoke = nullptr;
    ContextIsOwner isOwner = nullptr;
    bool found() const { return contextDefault && acquire && release && invoke && isOwner; }
};

const GLib& glib()
{
    static const GLib g = [] {
        GLib out;
        // Only a GLib the host already holds: never loaded here.
        void* h = ::dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (!h)
            return out;
        out.contextDefault = reinterpret_cast<ContextDefault>(::dlsym(h, "g_main_context_default"));
        out.acquire = reinterpret_cast<ContextAcquire>(::dlsym(h, "g_main_context_acquire"));
        out.release = reinterpret_cast<ContextRelease>(::dlsym(h, "g_main_context_release"));
        out.invoke = reinterpret_cast<ContextInvoke>(::dlsym(h, "g_main_context_invoke_full"));
        out.isOwner = reinterpret_cast<ContextIsOwner>(::dlsym(h, "g_main_context_is_owner"));
        // The handle stays: GLib is never unloaded from a GTK host.
        return out;
    }();
    return g;
}

constexpr int defaultPriority = 0;  // G_PRIORITY_DEFAULT

struct Posted {
    std::function<void()> call;
};

int runPosted(void* data)
{
    static_cast<Posted*>(data)->call();
    return 0;  // G_SOURCE_REMOVE
}

void freePosted(void* data) { delete static_cast<Posted*>(data); }

bool post(std::function<void()> call)
{
    const GLib& g = glib();
    if (!g.found())
        return false;
    g.invoke(g.contextDefault(), defaultPriority, &runPosted, new Posted{std::move(call)}, &freePosted);
    return true;
}

// What the caller of a waited call and the loop's thread share; it outlives
// whichever of the two lets go last.
struct Handover {
    std::mutex m;
    std::condition_variable cv;
    bool cancelled = false, started = false, done = false;
};

}  // namespace

bool hostLoopElsewhere()
{
    if (!gtk2InProcess())
        return false;
    const GLib& g = glib();
    if (!g.found())
        return false;
    void* context = g.contextDefault();
    if (g.isOwner(context))
        return false;
    // Acquiring fails only while another thread holds the context.
    if (!g.acquire(context))
        return true;
    g.release(context);
    // Between two passes of the loop nobody holds it: GTK's main loop
    // running says it runs elsewhere, on the main thread.
    static const auto level = [] {
        void* gtk = ::dlopen("libgtk-x11-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
        // The handle stays, as GLib's does.
        return gtk ? reinterpret_cast<MainLevel>(::dlsym(gtk, "gtk_main_level")) : nullptr;
    }();
    return level && level() > 0 && ::getpid() != static_cast<pid_t>(::syscall(SYS_gettid));
}

bool runOnHostLoop(std::function<void()> call, std::chrono::milliseconds limit)
{
    auto state = std::make_shared<Handover>();
    const bool posted = post([state, call = std::move(call)] {
        {
            std::lock_guard<std::mutex> g(state->m);
            if (state->cancelled)
                return;
            state->started = true;
            state->cv.notify_all();
        }
        call();
        std::lock_guard<std::mutex> g(state->m);
        state->done = true;
        state->cv.notify_all();
    });
    if (!posted)
        return false;
    std::unique_lock<std::mutex> lock(state->m);
    if (!state->cv.wait_for(lock, limit, [&] { return state->started; })) {
        state->cancelled = true;
        return false;
    }
    state->cv.wait(lock, [&] { return state->done; });
    return true;
}

bool postToHostLoop(std::function<void()> call) { return post(std::move(call)); }

bool takeWindowsOutOf(unsigned long hostWindow)
{
    // The few Xlib calls used, by their C signatures; Xlib is the host's.
    using Open = void* (*)(const char*);
    using Close = int (*)(void*);
    using Root = unsigned long (*)(void*);
    using Tree = int (*)(void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned*);
    using Reparent = int (*)(void*, unsigned long, unsigned long, int, int);
    using Unmap = int (*)(void*, unsigned long);
    using Sync = int (*)(void*, int);
    using Free = int (*)(void*);
    struct ClassHint {
        char* name;
        char* kind;
    };
    using GetClass = int (*)(void*, unsigned long, ClassHint*);
    static void* const x = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x || hostWindow == 0)
        return false;
    auto open = reinterpret_cast<Open>(::dlsym(x, "XOpenDisplay"));
    auto close = reinterpret_cast<Close>(::dlsym(x, "XCloseDisplay"));
    auto root = reinterpret_cast<Root>(::dlsym(x, "XDefaultRootWindow"));
    auto tree = reinterpret_cast<Tree>(::dlsym(x, "XQueryTree"));
    auto reparent = reinterpret_cast<Reparent>(::dlsym(x, "XReparentWindow"));
    auto unmap = reinterpret_cast<Unmap>(::dlsym(x, "XUnmapWindow"));
    auto sync = reinterpret_cast<Sync>(::dlsym(x, "XSync"));
    auto free = reinterpret_cast<Free>(::dlsym(x, "XFree"));
    auto getClass = reinterpret_cast<GetClass>(::dlsym(x, "XGetClassHint"));
    if (!open || !close || !root || !tree || !reparent || !unmap || !sync || !free || !getClass)
        return false;
    void* d = open(nullptr);
    if (!d)
        return false;
    unsigned long rootWindow = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (tree(d, hostWindow, &rootWindow, &parent, &children, &count) && children) {
        for (unsigned i = 0; i < count; ++i) {
            // Only ours: the host's own windows stay where they are.
            ClassHint hint{nullptr, nullptr};
            bool ours = false;
            if (getClass(d, children[i], &hint)) {
                ours = hint.kind && std::strcmp(hint.kind, "Modlet") == 0;
                free(hint.name);
                free(hint.kind);
            }
            if (!ours)
                continue;
            unmap(d, children[i]);
            reparent(d, children[i], root(d), 0, 0);
        }
        free(children);
    }
    sync(d, 0);
    close(d);
    return true;
}

}  // namespace taviro
