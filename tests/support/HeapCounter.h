#pragma once
// Counts the heap allocations of one test program, whatever function makes
// them: every operator new (the aligned ones too), malloc, calloc, realloc,
// reallocarray, posix_memalign, aligned_alloc, memalign, valloc and pvalloc.
// Include it from exactly one source file of the program.
//
// In a plain build the program's own allocation functions take the place of
// the C library's (which they forward to through glibc's __libc_ entries),
// and operator new goes through them. Under AddressSanitizer or
// ThreadSanitizer the sanitizer owns the allocator: replacing malloc there
// would hand its memory to the wrong free, so the count comes from the
// allocation hook the sanitizer runs for every allocation it makes, new and
// malloc alike, and the sanitizer's own operator new stays in place.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MODLET_HEAP_COUNTER_HOOKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MODLET_HEAP_COUNTER_HOOKED 1
#endif
#endif

#ifdef MODLET_HEAP_COUNTER_HOOKED
// The sanitizer runtimes export it; GCC ships no header that declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*allocated)(const volatile void*, std::size_t),
                                                          void (*freed)(const volatile void*));
#endif

namespace taviro::test::heap {
// While set, allocations of every thread are counted.
inline std::atomic<bool> countingEverywhere{false};
// While set, allocations of the thread that set it are counted.
inline thread_local bool countingHere = false;
inline std::atomic<long> allocations{0};

// Allocations that fail, as they do for a host out of memory: while
// failingHere is set, every allocation of the thread that set it fails;
// while buffersFailingHere is set, its calloc and realloc do (a request is
// made, the buffer for its samples not). Only where this file replaces the
// allocator: under a sanitizer nothing fails.
inline thread_local bool failingHere = false;
inline thread_local bool buffersFailingHere = false;
#ifdef MODLET_HEAP_COUNTER_HOOKED
inline constexpr bool canFail = false;
#else
inline constexpr bool canFail = true;
#endif

inline void noteAllocation()
{
    if (countingHere || countingEverywhere.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace taviro::test::heap

#ifdef MODLET_HEAP_COUNTER_HOOKED

namespace taviro::test::heap {
inline void sanitizerAllocated(const volatile void*, std::size_t) { noteAllocation(); }
inline void sanitizerFreed(const volatile void*) {}
// Installed before main runs; the sanitizer keeps a few hook slots.
[[maybe_unused]] static const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&sanitizerAllocated, &sanitizerFreed);
}  // namespace taviro::test::heap

#else

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) noexcept
{
    taviro::test::heap::noteAllocation();
    if (taviro::test::heap::failingHere) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n) noexcept
{
    taviro::test::heap::noteAllocation();
    if (taviro::test::heap::failingHere || taviro::test::heap::buffersFailingHere) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n) noexcept
{
    taviro::test::heap::noteAllocation();
    if (taviro::test::heap::failingHere || taviro::test::heap::buffersFailingHere) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(p, n);
}
void* reallocarray(void* p, std::size_t count, std::size_t n) noexcept
{
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, n, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, total);
}
void free(void* p) noexcept { __libc_free(p); }
void* memalign(std::size_t alignment, std::size_t n) noexcept
{
    taviro::test::heap::noteAllocation();
    if (taviro::test::heap::failingHere) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) noexcept { return memalign(alignment, n); }
int posix_memalign(void** out, std::size_t alignment, std::size_t n) noexcept
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = memalign(alignment, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
void* valloc(std::size_t n) noexcept
{
    taviro::test::heap::noteAllocation();
    if (taviro::test::heap::failingHere) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_valloc(n);
}
void* pvalloc(std::size_t n) noexcept
{
    taviro::test::heap::noteAllocation();
    if (taviro::test::heap::failingHere) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_pvalloc(n);
}
}

// Every form of operator new goes through the counted functions above, so
// that the count does not depend on how the C++ library was linked.
void* operator new(std::size_t n)
{
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a)
{
    const std::size_t alignment = static_cast<std::size_t>(a);
    if (void* p = memalign(alignment < sizeof(void*) ? sizeof(void*) : alignment, n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    const std::size_t alignment = static_cast<std::size_t>(a);
    return memalign(alignment < sizeof(void*) ? sizeof(void*) : alignment, n ? n : 1);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept
{
    return operator new(n, a, t);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

#endif
