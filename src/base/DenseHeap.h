#pragma once
// Memory for objects that a processing block visits one after another, a
// few lines of each (modules): they lie side by side in large regions that
// the system is asked to back with huge pages, instead of one or two to a
// page among everything else on the heap. Thousands of them then take a
// handful of address translations rather than one each, which the
// translation caches cannot hold.
//
// Blocks are aligned to cache lines and cut one after another, whatever
// their size. The heap keeps each block's size class itself (in a table
// beside its region, an entry for each line a block starts at), so a
// block is freed by its address alone (the form a new-expression calls
// when a constructor throws) and goes back to the requests of its class.
// The regions go back to the system once every block is freed. Large
// requests go to the ordinary heap. Under the address checker each block
// is a chunk of the ordinary heap instead, its class in a header line
// before it, so that the leak checker follows every block; everything
// else (the classes, their free blocks, the counts) runs as in the other
// builds, and the header, a block's unused tail and free blocks are
// guarded. Any thread; takes a lock, so never the audio thread.
#include <cstddef>

#include <new>

namespace taviro {

// What denseheap::allocate aligns every block to.
inline constexpr std::align_val_t denseHeapAlignment{64};

namespace denseheap {

// At least `bytes`, aligned to 64; throws std::bad_alloc when no memory is left.
void* allocate(std::size_t bytes);
// A block from allocate (null is ignored).
void release(void* block) noexcept;
// Whether `block` is one of this process's heap's blocks of a size class,
// handed out or free, rather than a large one (tests).
bool holds(const void* block) noexcept;
// Whether blocks lie side by side in the regions (false under the address
// checker).
bool packed() noexcept;

}  // namespace denseheap

// For containers whose storage a processing block reads along with its
// module (a module's own sample blocks): allocated from the same heap.
template <class T>
struct DenseAllocator {
    using value_type = T;
    DenseAllocator() = default;
    template <class U>
    DenseAllocator(const DenseAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(denseheap::allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { denseheap::release(p); }
    friend bool operator==(const DenseAllocator&, const DenseAllocator&) { return true; }
};

}  // namespace taviro
