#pragma once
// Replaces the global operator new of one test program so that its tests
// can count heap allocations. Include it from exactly one source file of
// the program.
#include <atomic>
#include <cstdlib>
#include <new>

namespace taviro::test::heap {
// While set, allocations of every thread are counted.
inline std::atomic<bool> countingEverywhere{false};
// While set, allocations of the thread that set it are counted.
inline thread_local bool countingHere = false;
inline std::atomic<long> allocations{0};

inline void noteAllocation()
{
    if (countingHere || countingEverywhere.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace taviro::test::heap

void* operator new(std::size_t n)
{
    taviro::test::heap::noteAllocation();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    taviro::test::heap::noteAllocation();
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
