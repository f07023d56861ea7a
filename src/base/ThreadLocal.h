#pragma once
// Storage for the system's thread-local variables. The plug-in is a library
// the host opens at run time, and glibc gives such a library's thread-locals
// to each thread only at its first touch, with malloc: on the host's audio
// thread that is its first block, which then waited for the host's other
// threads' memory calls (first blocks of 14 to 45 ms in MusE). In the
// static block, set up when the library is opened, a first touch costs what
// any other does.
//
// But a library that puts one variable there puts all of its thread-locals
// there, and that block keeps only some 1.5 KB for every library a process
// opens late: the eight builds, the window library and a GL driver's
// libraries share it, and a library that finds no room fails to open
// ("cannot allocate memory in static TLS block"). So only what the audio
// thread's blocks touch is a thread-local (a few flags and depths, put
// among the declaration's specifiers: `static MODLET_THREAD_LOCAL int
// depth;`); any other per-thread state is a ThreadSlot, which takes none
// of the block. staticBlockCopies below is the number of copies of a build
// one process must be able to open side by side; a test opens that many.
#include <pthread.h>

#define MODLET_THREAD_LOCAL __attribute__((tls_model("initial-exec"))) thread_local

namespace taviro {

// Copies of one build (each with every thread-local of the layers below
// the plug-in) that must open in one process. With 25 bytes a copy, 53
// open in a process that opened nothing else late; with 153, ten did.
inline constexpr int staticBlockCopies = 32;

// A thread's own T, for state the audio thread's blocks do not need: made
// on the heap at the thread's first get() (which allocates and registers
// it with a pthread key: never on the audio thread's path), deleted when
// the thread ends. Any thread; one slot per use, never destroyed (a thread
// may end after the library's statics), as a function's static.
template <class T>
class ThreadSlot {
public:
    ThreadSlot() noexcept { made_ = pthread_key_create(&key_, &destroy) == 0; }
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // This thread's T, made now if it has none; null only when the process
    // has no pthread key left.
    T* get()
    {
        if (T* p = find())
            return p;
        if (!made_)
            return nullptr;
        T* made = new T();
        if (pthread_setspecific(key_, made) != 0) {
            delete made;
            return nullptr;
        }
        return made;
    }
    // This thread's T, or null while it has none; never allocates.
    T* find() const { return made_ ? static_cast<T*>(pthread_getspecific(key_)) : nullptr; }

private:
    static void destroy(void* p) { delete static_cast<T*>(p); }
    pthread_key_t key_{};
    bool made_ = false;
};

}  // namespace taviro
