/*
 * Passes pointers between threads through a ring in which each cell carries a sequence number
 * saying whose turn it is. A thread claims a position by advancing tail_ or head_, then publishes
 * its work through the cell's sequence. The queue does not own what the pointers refer to.
 */
#pragma once
// A bounded multi-producer multi-consumer queue of pointers (a ring of
// sequenced cells): push and pop never wait, never allocate and fail only
// when the ring is full or empty. The capacity is rounded up to a power of
// two. Any thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace taviro {

template <class T>
class OSCPacketQueue {
public:
    explicit OSCPacketQueue(size_t capacity)
    {
        // Starts at 2 because with a single cell "filled" and "free for the next lap" would be the
        // same number.
        size_t n = 2;
        while (n < capacity)
            n <<= 1;
        mask_ = n - 1;
        cells_ = std::make_unique<Cell[]>(n);
        for (size_t i = 0; i < n; ++i)
            cells_[i].sequence.store(i, std::memory_order_relaxed);
    }

    bool push(T* value)
    {
        size_t pos = tail_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[pos & mask_];
            const size_t seq = cell.sequence.load(std::memory_order_acquire);
            const intptr_t diff = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos);
            if (diff == 0) {
                if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.value = value;
                    // With 4 cells, cell 0 goes from 0 to 1 when filled and to 4 when emptied,
                    // which is the position of its next push. The release store makes value
                    // visible to the thread that acquires the sequence.
                    cell.sequence.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = tail_.load(std::memory_order_relaxed);
            }
        }
    }

    T* pop()
    {
        size_t pos = head_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[pos & mask_];
            const size_t seq = cell.sequence.load(std::memory_order_acquire);
            const intptr_t diff = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos + 1);
            if (diff == 0) {
                if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    T* value = cell.value;
                    cell.sequence.store(pos + mask_ + 1, std::memory_order_release);
                    return value;
                }
            } else if (diff < 0) {
                // Empty, or a producer has claimed the cell but not yet published it. A null
                // pushed as a value would look the same.
                return nullptr;
            } else {
                pos = head_.load(std::memory_order_relaxed);
            }
        }
    }

    size_t capacity() const { return mask_ + 1; }

private:
    struct Cell {
        std::atomic<size_t> sequence{0};
        T* value = nullptr;
    };
    std::unique_ptr<Cell[]> cells_;
    size_t mask_ = 0;
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
};

}  // namespace taviro
