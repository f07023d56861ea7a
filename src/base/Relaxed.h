#pragma once
// A plain value that one thread writes while others read it whole, with no
// ordering against anything else: a relaxed atomic that reads and assigns
// like the value. On x86-64 loads and stores stay plain moves; what it buys
// is that a reader never sees half of a write and the compiler never keeps
// the value in a register across the other thread's store. Values that must
// arrive together with other data need a hand-over (HandOver.h), not this.
#include <atomic>

namespace taviro {

template <class T>
class Relaxed {
public:
    static_assert(std::atomic<T>::is_always_lock_free);

    constexpr Relaxed(T v = T{}) noexcept : value_(v) {}
    Relaxed(const Relaxed&) = delete;
    Relaxed& operator=(const Relaxed&) = delete;

    // Any thread.
    operator T() const noexcept { return value_.load(std::memory_order_relaxed); }
    Relaxed& operator=(T v) noexcept
    {
        value_.store(v, std::memory_order_relaxed);
        return *this;
    }

private:
    std::atomic<T> value_;
};

}  // namespace taviro
