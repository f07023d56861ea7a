#pragma once
// A fixed ring that any number of threads push to and pop from without a
// lock (Vyukov's bounded queue), for hand-overs from the audio thread.
//
// Each slot carries a sequence number: a pusher claims the slot whose
// number equals its position by a compare-and-swap of the push cursor,
// fills it and publishes it by setting the number one past the position;
// a popper claims it the same way on the pop cursor, reads it and frees it
// for the pusher one lap later. So a slot is never read while it is
// written, and items come out in the order their pushes claimed them.
//
// Neither side waits, allocates or frees: a push to a full ring and a pop
// from an empty one fail at once (the caller counts what it could not
// hand over). A thread stopped inside its push holds back the items behind
// it until it finishes; nothing is lost. The numbers sit apart from the
// slots, so making a ring of large items touches only its numbers, not
// every page of the items (when T leaves its storage uninitialised).
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace taviro {

template <class T, size_t Capacity>
class BoundedQueue {
    static_assert(Capacity >= 2, "a ring of fewer than two slots cannot tell full from empty");

public:
    static constexpr size_t capacity = Capacity;

    BoundedQueue() noexcept
    {
        for (size_t i = 0; i < Capacity; ++i)
            sequences_[i].store(i, std::memory_order_relaxed);
    }
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Any thread. fill(T&) writes the item into its slot; false, with fill
    // not called, when the ring is full.
    template <class Fill>
    bool pushWith(Fill&& fill) noexcept
    {
        size_t pos = pushAt_.load(std::memory_order_relaxed);
        for (;;) {
            const size_t slot = pos % Capacity;
            const size_t seq = sequences_[slot].load(std::memory_order_acquire);
            const intptr_t diff = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos);
            if (diff == 0) {
                if (pushAt_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    fill(slots_[slot]);
                    sequences_[slot].store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = pushAt_.load(std::memory_order_relaxed);
            }
        }
    }
    bool push(const T& item) noexcept
    {
        return pushWith([&item](T& slot) { slot = item; });
    }

    // Any thread. take(T&) reads the item out of its slot; false, with
    // take not called, when the ring is empty.
    template <class Take>
    bool popWith(Take&& take) noexcept
    {
        size_t pos = popAt_.load(std::memory_order_relaxed);
        for (;;) {
            const size_t slot = pos % Capacity;
            const size_t seq = sequences_[slot].load(std::memory_order_acquire);
            const intptr_t diff = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos + 1);
            if (diff == 0) {
                if (popAt_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    take(slots_[slot]);
                    sequences_[slot].store(pos + Capacity, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = popAt_.load(std::memory_order_relaxed);
            }
        }
    }
    bool pop(T& out) noexcept
    {
        return popWith([&out](T& slot) { out = slot; });
    }

    // Items claimed and not yet popped; exact only while no other thread
    // pushes or pops. Any thread.
    size_t size() const noexcept
    {
        const size_t popped = popAt_.load(std::memory_order_acquire);
        const size_t pushed = pushAt_.load(std::memory_order_acquire);
        return pushed > popped ? pushed - popped : 0;
    }

private:
    std::atomic<size_t> sequences_[Capacity];
    T slots_[Capacity];
    // Apart, so that pushers and poppers do not share a cache line.
    alignas(64) std::atomic<size_t> pushAt_{0};
    alignas(64) std::atomic<size_t> popAt_{0};
};

}  // namespace taviro
