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

// The line before every block: its size class in lines, 0 for a block of
// the ordinary heap (a large one), and a mark that says the line is one.
struct Header {
    std::uint32_t lines;
    std::uint32_t mark;
};
constexpr std::uint32_t headerMark = 0x4d444850;
static_assert(sizeof(Header) <= line);

Header& headerOf(void* block) { return *reinterpret_cast<Header*>(static_cast<char*>(block) - line); }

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

// A block of the ordinary heap, with its header.
void* ordinaryBlock(std::size_t bytes)
{
    if (bytes > static_cast<std::size_t>(-1) - line)
        throw std::bad_alloc();
    char* base = static_cast<char*>(::operator new(bytes + line, alignment));
    *reinterpret_cast<Header*>(base) = {0, headerMark};
    guard(base, line);
    return base + line;
}

struct FreeBlock {
    FreeBlock* next;
};

struct Region {
    std::uintptr_t begin;
    std::uintptr_t end;
};

struct Heap {
    std::mutex mutex;
    std::array<FreeBlock*, largest / line + 1> freed{};
    std::size_t live = 0;  // blocks of the size classes handed out
#if defined(MODLET_DENSE_HEAP_CHUNKS)
    // Under the address checker every block, header and all, is a chunk of
    // the ordinary heap, which the leak checker follows; the heap keeps
    // the chunks it made (handed out or free) to know its own.
    std::set<std::uintptr_t> chunks;

    char* cut(std::size_t bytes)
    {
        char* base = static_cast<char*>(::operator new(bytes, alignment, std::nothrow));
        if (base) {
            try {
                chunks.insert(reinterpret_cast<std::uintptr_t>(base));
            } catch (const std::bad_alloc&) {
                ::operator delete(base, alignment);
                return nullptr;
            }
        }
        return base;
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
#else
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
        regions.push_back({begin, begin + regionBytes});
        next = reinterpret_cast<char*>(begin);
        end = next + regionBytes;
        return true;
    }

    char* cut(std::size_t bytes)
    {
        if (static_cast<std::size_t>(end - next) < bytes && !newRegion())
            return nullptr;
        char* base = next;
        next += bytes;
        return base;
    }

    // Once the last block is back (a plug-in unloading frees every module),
    // the regions go back to the system.
    void giveBack()
    {
        for (const Region& r : regions)
            munmap(reinterpret_cast<void*>(r.begin), r.end - r.begin);
        regions.clear();
        freed.fill(nullptr);
        next = end = nullptr;
    }

    bool owns(const void* p) const
    {
        const auto a = reinterpret_cast<std::uintptr_t>(p);
        for (const Region& r : regions)
            if (a >= r.begin && a < r.end)
                return true;
        return false;
    }
#endif
};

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
        if (char* base = h.cut(line + size)) {
            *reinterpret_cast<Header*>(base) = {lines, headerMark};
            guard(base, line + size);
            open(base + line, bytes);
            ++h.live;
            return base + line;
        }
    }
    // No memory for another region: the ordinary heap may still have some.
    return ordinaryBlock(bytes);
}

void release(void* block) noexcept
{
    if (!block)
        return;
    Header& header = headerOf(block);
    open(&header, sizeof header);
    const Header h = header;
    guard(&header, sizeof header);
    // Not a block of this heap, or one whose header was overwritten: going
    // on would hand the memory out twice.
    if (h.mark != headerMark || h.lines > largest / line)
        std::abort();
    if (h.lines == 0) {
        ::operator delete(static_cast<char*>(block) - line, alignment);
        return;
    }
    Heap& heap = denseheap::heap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    // A block keeps its size class while free: it goes out again only to a
    // request of that class.
    guard(block, std::size_t{h.lines} * line);
    auto* b = static_cast<FreeBlock*>(block);
    open(b, sizeof(FreeBlock));
    b->next = heap.freed[h.lines];
    guard(b, sizeof(FreeBlock));
    heap.freed[h.lines] = b;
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
