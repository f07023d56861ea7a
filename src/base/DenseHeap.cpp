#include "base/DenseHeap.h"

#include "base/SharedState.h"

#include <sys/mman.h>

#include <array>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define MODLET_DENSE_HEAP_CHUNKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MODLET_DENSE_HEAP_CHUNKS 1
#endif
#endif

#if defined(MODLET_DENSE_HEAP_CHUNKS)
#include <sanitizer/asan_interface.h>
#endif

namespace taviro::denseheap {

namespace {

constexpr std::size_t line = 64;
constexpr std::size_t hugePage = std::size_t{2} << 20;
constexpr std::size_t regionBytes = 4 * hugePage;
// Beyond this a block goes to the ordinary heap.
constexpr std::size_t largest = 64 * 1024;
constexpr std::align_val_t alignment = denseHeapAlignment;

// The address checker guards what no block owns: the headers, the rest
// of a block's last line and every block that is free.
inline void guard([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes)
{
#if defined(MODLET_DENSE_HEAP_CHUNKS)
    ASAN_POISON_MEMORY_REGION(p, bytes);
#endif
}
inline void open([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes)
{
#if defined(MODLET_DENSE_HEAP_CHUNKS)
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#endif
}

struct FreeBlock {
    FreeBlock* next;
};

#if defined(MODLET_DENSE_HEAP_CHUNKS)
// The line before every block: its size class in lines, 0 for a block of
// the ordinary heap (a large one), and a mark that says the line is one.
struct Header {
    std::uint32_t lines;
    std::uint32_t mark;
};
constexpr std::uint32_t headerMark = 0x4d444850;
static_assert(sizeof(Header) <= line);

// A large block: from the ordinary heap, with its header.
void* ordinaryBlock(std::size_t bytes)
{
    if (bytes > static_cast<std::size_t>(-1) - line)
        throw std::bad_alloc();
    char* base = static_cast<char*>(::operator new(bytes + line, alignment));
    *reinterpret_cast<Header*>(base) = {0, headerMark};
    guard(base, line);
    return base + line;
}

void freeOrdinary(void* block) { ::operator delete(static_cast<char*>(block) - line, alignment); }

struct Heap {
    std::mutex mutex;
    std::array<FreeBlock*, largest / line + 1> freed{};
    std::size_t live = 0;  // blocks of the size classes handed out
    // Under the address checker every block, header and all, is a chunk of
    // the ordinary heap, which the leak checker follows; the heap keeps
    // the chunks it made (handed out or free) to know its own.
    std::set<std::uintptr_t> chunks;

    // A new block of a size class, its header written; null without memory.
    void* cut(std::uint32_t lines)
    {
        char* base = static_cast<char*>(::operator new(line + lines * line, alignment, std::nothrow));
        if (!base)
            return nullptr;
        try {
            chunks.insert(reinterpret_cast<std::uintptr_t>(base));
        } catch (const std::bad_alloc&) {
            ::operator delete(base, alignment);
            return nullptr;
        }
        *reinterpret_cast<Header*>(base) = {lines, headerMark};
        guard(base, line + lines * line);
        return base + line;
    }

    // The size class of a block from allocate, 0 for a large one.
    static std::uint32_t classOf(void* block)
    {
        auto* header = reinterpret_cast<Header*>(static_cast<char*>(block) - line);
        open(header, sizeof *header);
        const Header h = *header;
        guard(header, sizeof *header);
        // Not a block of this heap, or one whose header was overwritten:
        // going on would hand the memory out twice.
        if (h.mark != headerMark || h.lines > largest / line)
            std::abort();
        return h.lines;
    }

    void giveBack()
    {
        for (FreeBlock*& first : freed)
            for (FreeBlock* b = first; b;) {
                open(b, sizeof(FreeBlock));
                FreeBlock* next = b->next;
                char* base = reinterpret_cast<char*>(b) - line;
                chunks.erase(reinterpret_cast<std::uintptr_t>(base));
                ::operator delete(base, alignment);
                b = next;
            }
        freed.fill(nullptr);
    }

    bool owns(const void* block) const
    {
        return chunks.count(reinterpret_cast<std::uintptr_t>(block) - line) != 0;
    }
};
#else
void* ordinaryBlock(std::size_t bytes) { return ::operator new(bytes, alignment); }

void freeOrdinary(void* block) { ::operator delete(block, alignment); }

// The size class of each block a region cut, in lines, kept with the
// region at the index of the block's first line (0 where no block starts):
// blocks lie back to back, with nothing of the heap's between them.
struct Region {
    std::uintptr_t begin;
    std::uintptr_t end;
    std::uint16_t* lines;  // regionBytes / line entries, mapped with the region

    std::uint16_t& classAt(std::uintptr_t a) const { return lines[(a - begin) / line]; }
};

constexpr std::size_t classTableBytes = regionBytes / line * sizeof(std::uint16_t);

struct Heap {
    std::mutex mutex;
    std::array<FreeBlock*, largest / line + 1> freed{};
    std::size_t live = 0;  // blocks of the size classes handed out
    std::vector<Region> regions;
    char* next = nullptr;
    char* end = nullptr;

    bool newRegion()
    {
        if (regions.size() == regions.capacity()) {
            try {
                regions.reserve(regions.size() + 8);
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        // Mapped one huge page larger, so that the region starts on one;
        // its table of classes follows it (pages of zeros until written).
        const std::size_t mapped = regionBytes + hugePage + classTableBytes;
        void* m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED)
            return false;
        const auto at = reinterpret_cast<std::uintptr_t>(m);
        const std::uintptr_t begin = (at + hugePage - 1) & ~(hugePage - 1);
        const std::uintptr_t last = begin + regionBytes + classTableBytes;
        if (begin != at)
            munmap(m, begin - at);
        if (const std::uintptr_t tail = at + mapped - last)
            munmap(reinterpret_cast<void*>(last), tail);
        // Only a request: without huge pages the blocks still lie together.
        madvise(reinterpret_cast<void*>(begin), regionBytes, MADV_HUGEPAGE);
        regions.push_back({begin, begin + regionBytes, reinterpret_cast<std::uint16_t*>(begin + regionBytes)});
        next = reinterpret_cast<char*>(begin);
        end = next + regionBytes;
        return true;
    }

    // A new block of a size class, its class noted; null without memory.
    void* cut(std::uint32_t lines)
    {
        const std::size_t bytes = std::size_t{lines} * line;
        if (static_cast<std::size_t>(end - next) < bytes && !newRegion())
            return nullptr;
        char* block = next;
        next += bytes;
        regions.back().classAt(reinterpret_cast<std::uintptr_t>(block)) = static_cast<std::uint16_t>(lines);
        return block;
    }

    const Region* regionOf(const void* p) const
    {
        const auto a = reinterpret_cast<std::uintptr_t>(p);
        for (const Region& r : regions)
            if (a >= r.begin && a < r.end)
                return &r;
        return nullptr;
    }

    // Once the last block is back (a plug-in unloading frees every module),
    // the regions go back to the system.
    void giveBack()
    {
        for (const Region& r : regions)
            munmap(reinterpret_cast<void*>(r.begin), regionBytes + classTableBytes);
        regions.clear();
        freed.fill(nullptr);
        next = end = nullptr;
    }

    bool owns(const void* p) const { return regionOf(p) != nullptr; }
};
#endif

Heap& heap()
{
    // One heap per process, shared with the window library's copy of this
    // code: a module made by one copy may be freed by the other. Never
    // destroyed: modules may be freed after static destructors ran.
    static shared::Slot<Heap> slot("base.denseHeap");
    return slot.get();
}

std::size_t rounded(std::size_t bytes) { return bytes == 0 ? line : (bytes + line - 1) / line * line; }

}  // namespace

void* allocate(std::size_t bytes)
{
    if (bytes > largest)
        return ordinaryBlock(bytes);
    const std::size_t size = rounded(bytes);
    const auto lines = static_cast<std::uint32_t>(size / line);
    Heap& h = heap();
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        FreeBlock*& first = h.freed[lines];
        if (FreeBlock* b = first) {
            open(b, sizeof(FreeBlock));
            first = b->next;
            ++h.live;
            guard(b, size);
            open(b, bytes);
            return b;
        }
        if (void* block = h.cut(lines)) {
            open(block, bytes);
            ++h.live;
            return block;
        }
    }
    // No memory for another region: the ordinary heap may still have some.
    return ordinaryBlock(bytes);
}

void release(void* block) noexcept
{
    if (!block)
        return;
    Heap& heap = denseheap::heap();
#if defined(MODLET_DENSE_HEAP_CHUNKS)
    const std::uint32_t lines = Heap::classOf(block);
    if (lines == 0) {
        freeOrdinary(block);
        return;
    }
    std::lock_guard<std::mutex> lock(heap.mutex);
#else
    std::unique_lock<std::mutex> lock(heap.mutex);
    const Region* r = heap.regionOf(block);
    if (!r) {
        lock.unlock();
        freeOrdinary(block);
        return;
    }
    const std::uint32_t lines = r->classAt(reinterpret_cast<std::uintptr_t>(block));
#endif
    // A block keeps its size class while free: it goes out again only to a
    // request of that class.
    guard(block, std::size_t{lines} * line);
    auto* b = static_cast<FreeBlock*>(block);
    open(b, sizeof(FreeBlock));
    b->next = heap.freed[lines];
    guard(b, sizeof(FreeBlock));
    heap.freed[lines] = b;
    if (--heap.live == 0)
        heap.giveBack();
}

bool holds(const void* block) noexcept
{
    Heap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.owns(block);
}

bool packed() noexcept
{
#if defined(MODLET_DENSE_HEAP_CHUNKS)
    return false;
#else
    return true;
#endif
}

}  // namespace taviro::denseheap
