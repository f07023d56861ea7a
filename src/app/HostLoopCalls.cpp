#include "app/HostLoopCalls.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace taviro {
namespace {

// The few GLib calls used, by their C signatures.
using ContextDefault = void* (*)();
using ContextAcquire = int (*)(void*);
using ContextRelease = void (*)(void*);
using ContextIsOwner = int (*)(void*);
using IdleSourceNew = void* (*)();
using SourceSetPriority = void (*)(void*, int);
using SourceSetCallback = void (*)(void*, int (*)(void*), void*, void (*)(void*));
using SourceAttach = unsigned (*)(void*, void*);
using SourceUnref = void (*)(void*);

struct GLib {
    ContextDefault contextDefault = nullptr;
    ContextAcquire acquire = nullptr;
    ContextRelease release = nullptr;
    ContextIsOwner isOwner = nullptr;
    IdleSourceNew idleSourceNew = nullptr;
    SourceSetPriority setPriority = nullptr;
    SourceSetCallback setCallback = nullptr;
    SourceAttach attach = nullptr;
    SourceUnref unref = nullptr;
    bool found() const
    {
        return contextDefault && acquire && release && isOwner && idleSourceNew && setPriority && setCallback &&
               attach && unref;
    }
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
        out.isOwner = reinterpret_cast<ContextIsOwner>(::dlsym(h, "g_main_context_is_owner"));
        out.idleSourceNew = reinterpret_cast<IdleSourceNew>(::dlsym(h, "g_idle_source_new"));
        out.setPriority = reinterpret_cast<SourceSetPriority>(::dlsym(h, "g_source_set_priority"));
        out.setCallback = reinterpret_cast<SourceSetCallback>(::dlsym(h, "g_source_set_callback"));
        out.attach = reinterpret_cast<SourceAttach>(::dlsym(h, "g_source_attach"));
        out.unref = reinterpret_cast<SourceUnref>(::dlsym(h, "g_source_unref"));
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
    // Always queued for the loop's next pass: GLib's own invoke runs the
    // call at once on the calling thread whenever that thread can take the
    // context, which it can between two of the loop's passes and before its
    // first (a host loading its project).
    void* source = g.idleSourceNew();
    g.setPriority(source, defaultPriority);
    g.setCallback(source, &runPosted, new Posted{std::move(call)}, &freePosted);
    g.attach(source, g.contextDefault());
    g.unref(source);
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

bool hostToolkitRuns()
{
    // A symbol of a library the host holds, never loaded here; looked for
    // again until found (a host may load a toolkit late). The handles
    // stay, as GLib's does.
    struct Held {
        const char* library;
        const char* symbol;
        std::atomic<void*> found{nullptr};
        void* get()
        {
            if (void* f = found.load())
                return f;
            void* h = ::dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
            void* f = h ? ::dlsym(h, symbol) : nullptr;
            found.store(f);
            return f;
        }
    };
    using DisplayDefault = void* (*)();
    static Held gtk3{"libgdk-3.so.0", "gdk_display_get_default"};
    static Held gtk2{"libgdk-x11-2.0.so.0", "gdk_display_get_default"};
    for (Held* gdk : {&gtk3, &gtk2})
        if (void* f = gdk->get(); f && reinterpret_cast<DisplayDefault>(f)())
            return true;
    // QCoreApplication::self, the application object; its loop runs on
    // GLib's default context unless QT_NO_GLIB says otherwise.
    static Held qt5{"libQt5Core.so.5", "_ZN16QCoreApplication4selfE"};
    static Held qt6{"libQt6Core.so.6", "_ZN16QCoreApplication4selfE"};
    const char* noGlib = std::getenv("QT_NO_GLIB");
    if (noGlib && *noGlib)
        return false;
    for (Held* qt : {&qt5, &qt6})
        if (void* self = qt->get(); self && *static_cast<void* const*>(self))
            return true;
    return false;
}

bool onProcessMainThread() { return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid)); }

bool hostLoopElsewhere()
{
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
    // Between two passes of the loop nobody holds it, nor before its first
    // (Ardour opens an editor saved open while it loads the session, before
    // its loop runs): the host's toolkit runs its loop on the main thread.
    return hostToolkitRuns() && !onProcessMainThread();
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
