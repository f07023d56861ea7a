#pragma once
// A vector of trivially copyable values whose first N elements live inside
// the object, so that a short list sits in the same cache lines as its
// owner. Beyond N it moves to the heap and stays there (like std::vector,
// it keeps its capacity) until releaseStorage(). The heap pointer shares
// the inline elements' bytes, so that a list of two pointers takes 24
// bytes, no more than std::vector.
//
// Element addresses stay valid until the size grows beyond the capacity,
// or until releaseStorage() or destruction: never less than std::vector
// would keep them. Not copyable or movable, since the inline elements'
// addresses belong to the object.
//
// Threads: none of its own; the owner's rules apply. No call allocates
// while the size stays within the capacity.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

namespace taviro {

template <class T, size_t N>
class InlineVector {
    static_assert(N > 0, "an inline capacity of at least one");
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "elements are copied and dropped without constructors or destructors");

public:
    using value_type = T;
    using size_type = size_t;
    using iterator = T*;
    using const_iterator = const T*;

    InlineVector() noexcept = default;
    ~InlineVector() { freeHeap(); }
    InlineVector(const InlineVector&) = delete;
    InlineVector& operator=(const InlineVector&) = delete;

    T* data() noexcept { return isInline() ? storage_.inline_ : storage_.heap_; }
    const T* data() const noexcept { return isInline() ? storage_.inline_ : storage_.heap_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    size_t capacity() const noexcept { return capacity_; }
    bool isInline() const noexcept { return capacity_ == N; }
    static constexpr size_t inlineCapacity() noexcept { return N; }

    T& operator[](size_t k) noexcept { return data()[k]; }
    const T& operator[](size_t k) const noexcept { return data()[k]; }
    T* begin() noexcept { return data(); }
    T* end() noexcept { return data() + size_; }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + size_; }

    // n copies of value. Throws std::bad_alloc (the contents unchanged) when
    // n exceeds the capacity and the heap has no room.
    void assign(size_t n, const T& value)
    {
        const T copy = value;  // value may be an element
        if (n > capacity_)
            replaceStorage(n, 0);
        T* d = data();
        for (size_t k = 0; k < n; ++k)
            d[k] = copy;
        size_ = static_cast<uint32_t>(n);
    }

    // Keeps the first min(n, size) elements; new ones are value-initialised.
    // Throws as assign.
    void resize(size_t n)
    {
        if (n > capacity_)
            replaceStorage(n, size_);
        T* d = data();
        for (size_t k = size_; k < n; ++k)
            d[k] = T{};
        size_ = static_cast<uint32_t>(n);
    }

    void push_back(const T& value)
    {
        const T copy = value;
        if (size_ == capacity_)
            replaceStorage(static_cast<size_t>(capacity_) * 2, size_);
        data()[size_++] = copy;
    }

    void clear() noexcept { size_ = 0; }

    // Empty, back in the inline elements, the heap block freed.
    void releaseStorage() noexcept
    {
        freeHeap();
        storage_.inline_[0] = T{};  // the heap pointer's bytes
        size_ = 0;
        capacity_ = N;
    }

private:
    // A heap block of n elements holding the first `keep` of the current.
    void replaceStorage(size_t n, size_t keep)
    {
        if (n > std::numeric_limits<uint32_t>::max())
            throw std::bad_alloc();
        T* block = new T[n];
        const T* d = data();
        for (size_t k = 0; k < keep; ++k)
            block[k] = d[k];
        freeHeap();
        storage_.heap_ = block;
        capacity_ = static_cast<uint32_t>(n);
    }

    void freeHeap() noexcept
    {
        if (!isInline())
            delete[] storage_.heap_;
    }

    // The inline elements while the capacity is N, the heap block beyond.
    union Storage {
        T inline_[N];
        T* heap_;
    } storage_ = {};
    uint32_t size_ = 0;
    uint32_t capacity_ = N;
};

}  // namespace taviro
