#include "base/DenseHeap.h"

#include "base/SharedState.h"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MODLET_DENSE_HEAP_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MODLET_DENSE_HEAP_OFF 1
#endif
#endif

namespace taviro::denseheap {

namespace {

constexpr std::size_t line = 64;
constexpr std::size_t hugePage = std::size_t{2} << 20;
constexpr std::size_t regionBytes = 4 * hugePage;
// Beyond this a block goes to the ordinary heap.
constexpr std::size_t largest = 64 * 1024;
constexpr std::align_val_t alignment = denseHeapAlignment;

struct FreeBlock {
    FreeBlock* next;
};

struct Region {
    std::uintptr_t begin;
    std::uintptr_t end;
    // The size in lines of the block starting at each line; 0 where none does.
    std::unique_ptr<std::uint16_t[]> lines;

    std::uint16_t& sizeAt(std::uintptr_t a) { return lines[(a - begin) / line]; }
};

struct Heap {
    std::mutex mutex;
    std::vector<Region> regions;
    char* next = nullptr;
    char* end = nullptr;
    std::array<FreeBlock*, largest / line + 1> freed{};
    std::size_t live = 0;  // blocks handed out from the regions

    bool newRegion()
    {
        std::unique_ptr<std::uint16_t[]> lines(new (std::nothrow) std::uint16_t[regionBytes / line]());
        if (!lines)
            return false;
        // Mapped one huge page larger, so that the region starts on one.
        const std::size_t mapped = regionBytes + hugePage;
        void* m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED)
            return false;
        const auto at = reinterpret_cast<std::uintptr_t>(m);
        const std::uintptr_t begin = (at + hugePage - 1) & ~(hugePage - 1);
        if (begin != at)
            munmap(m, begin - at);
        if (const std::uintptr_t tail = at + mapped - (begin + regionBytes))
            munmap(reinterpret_cast<void*>(begin + regionBytes), tail);
        // Only a request: without huge pages the blocks still lie together.
        madvise(reinterpret_cast<void*>(begin), regionBytes, MADV_HUGEPAGE);
        try {
            regions.push_back({begin, begin + regionBytes, std::move(lines)});
        } catch (const std::bad_alloc&) {
            munmap(reinterpret_cast<void*>(begin), regionBytes);
            return false;
        }
        next = reinterpret_cast<char*>(begin);
        end = next + regionBytes;
        return true;
    }

    // Once the last block is back (a plug-in unloading frees every module),
    // the regions go back to the system.
    void giveBackRegions()
    {
        for (const Region& r : regions)
            munmap(reinterpret_cast<void*>(r.begin), r.end - r.begin);
        regions.clear();
        freed.fill(nullptr);
        next = end = nullptr;
    }

    Region* regionOf(const void* p)
    {
        const auto a = reinterpret_cast<std::uintptr_t>(p);
        for (Region& r : regions)
            if (a >= r.begin && a < r.end)
                return &r;
        return nullptr;
    }
};

// Unused where every block comes from the ordinary heap (sanitizers).
[[maybe_unused]] Heap& heap()
{
    // One heap per process, shared with the window library's copy of this
    // code: a module made by one copy may be freed by the other. Never
    // destroyed: modules may be freed after static destructors ran.
    static shared::Slot<Heap> slot("base.denseHeap");
    return slot.get();
}

[[maybe_unused]] std::size_t rounded(std::size_t bytes) { return bytes == 0 ? line : (bytes + line - 1) / line * line; }

}  // namespace

void* allocate(std::size_t bytes)
{
#ifndef MODLET_DENSE_HEAP_OFF
    const std::size_t size = rounded(bytes);
    if (size <= largest) {
        Heap& h = heap();
        std::lock_guard<std::mutex> lock(h.mutex);
        FreeBlock*& first = h.freed[size / line];
        if (FreeBlock* b = first) {
            first = b->next;
            ++h.live;
            return b;
        }
        if (static_cast<std::size_t>(h.end - h.next) >= size || h.newRegion()) {
            void* p = h.next;
            h.next += size;
            h.regions.back().sizeAt(reinterpret_cast<std::uintptr_t>(p)) = static_cast<std::uint16_t>(size / line);
            ++h.live;
            return p;
        }
    }
#endif
    return ::operator new(bytes, alignment);
}

void release(void* block) noexcept
{
    if (!block)
        return;
#ifndef MODLET_DENSE_HEAP_OFF
    Heap& h = heap();
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        if (Region* r = h.regionOf(block)) {
            auto* b = static_cast<FreeBlock*>(block);
            // A block keeps its size while free: it goes out again only to a
            // request of that size.
            FreeBlock*& first = h.freed[r->sizeAt(reinterpret_cast<std::uintptr_t>(block))];
            b->next = first;
            first = b;
            if (--h.live == 0)
                h.giveBackRegions();
            return;
        }
    }
#endif
    ::operator delete(block, alignment);
}

bool holds(const void* block) noexcept
{
#ifndef MODLET_DENSE_HEAP_OFF
    Heap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.regionOf(block) != nullptr;
#else
    (void)block;
    return false;
#endif
}

bool enabled() noexcept
{
#ifndef MODLET_DENSE_HEAP_OFF
    return true;
#else
    return false;
#endif
}

}  // namespace taviro::denseheap
