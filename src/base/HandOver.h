#pragma once
// A table that the audio thread reads while other threads replace it whole.
//
// The writer side edits a draft (a copy of the newest table) and publishes
// it; the reader takes the newest published copy at the start of its block
// with two atomic operations, so a block sees one finished table, never a
// mix of an old one and a new one. Three slots carry the copies across:
// pending (published, not taken yet), the reader's current one, and retired
// (the one the reader let go, for the writer to reuse or free). The reader
// never allocates, never frees and never waits; it takes a pending copy
// only once the writer has emptied the retired slot, which every publish
// does right after handing over.
//
// A draft is made from, in order: the pending copy taken back (the reader
// never saw it, so it is edited in place), a retired copy, or a new one. In
// steady use no edit allocates, and no more than two copies ever exist.
#include <atomic>
#include <memory>
#include <utility>

namespace taviro {

template <class T>
class HandOver {
public:
    HandOver() = default;
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;
    // While no reader runs any more.
    ~HandOver()
    {
        delete draft_;  // never in a slot (a taken-back one left pending)
        delete pending_.load(std::memory_order_acquire);
        delete retired_.load(std::memory_order_acquire);
        delete current_;
    }

    // ---- writer side: one thread at a time (the owner serialises its
    // writers). The audio thread may write through tryDraft and publish
    // under a try-lock: at most two copies ever exist (the reader's and one
    // more), so neither allocates nor frees there ----

    // The newest table: the draft while one is open, else the last one
    // published (null before the first). Valid until the next draft,
    // tryDraft or publish.
    const T* latest() const noexcept { return draft_ ? draft_ : latest_; }

    // The open draft, made as a copy of the newest table (a
    // default-constructed T before the first) when none is open.
    T& draft()
    {
        if (!draft_ && !takeBack()) {
            std::unique_ptr<T> d = std::move(spare_);
            if (d && latest_)
                *d = *latest_;
            else if (!d)
                d = latest_ ? std::make_unique<T>(*latest_) : std::make_unique<T>();
            draft_ = d.release();
        }
        return *draft_;
    }

    // draft without allocating: null when no copy is free or when `fits`
    // (called as fits(spare, newest)) says copying the newest into the free
    // one would allocate.
    template <class Fits>
    T* tryDraft(Fits&& fits)
    {
        if (draft_ || takeBack())
            return draft_;
        if (!spare_ || !latest_ || !fits(*spare_, *latest_))
            return nullptr;
        *spare_ = *latest_;
        draft_ = spare_.release();
        return draft_;
    }

    // Hands the open draft over (nothing when none is open).
    void publish()
    {
        if (!draft_)
            return;
        latest_ = draft_;
        draft_ = nullptr;
        // Nobody else fills pending, and draft took it back: it is empty.
        pending_.store(latest_, std::memory_order_release);
        reclaim();
    }

    // ---- reader side: the audio thread ----

    // The newest finished table, taken over at the start of a block; it
    // stays as it is until the next call. Null until one has been taken (a
    // writer may take an untaken first table back to edit it): an owner
    // that needs one from the start acquires once before sharing the
    // object.
    const T* acquire() noexcept
    {
        if (pending_.load(std::memory_order_acquire) && !retired_.load(std::memory_order_acquire))
            if (T* next = pending_.exchange(nullptr, std::memory_order_acq_rel)) {
                if (current_)
                    retired_.store(current_, std::memory_order_release);
                current_ = next;
            }
        return current_;
    }
    // The table the last acquire returned.
    const T* current() const noexcept { return current_; }

private:
    // The published copy the reader has not taken, as the open draft.
    bool takeBack() noexcept
    {
        reclaim();
        draft_ = pending_.exchange(nullptr, std::memory_order_acq_rel);
        return draft_ != nullptr;
    }
    // The copy the reader let go becomes the spare (one is kept).
    void reclaim() noexcept
    {
        if (T* r = retired_.exchange(nullptr, std::memory_order_acq_rel)) {
            if (spare_)
                delete r;
            else
                spare_.reset(r);
        }
    }

    std::atomic<T*> pending_{nullptr};
    std::atomic<T*> retired_{nullptr};
    T* current_ = nullptr;  // reader
    // Writer side.
    T* latest_ = nullptr;  // last published: pending, the reader's, or retired
    T* draft_ = nullptr;   // open draft; may be latest_ taken back
    std::unique_ptr<T> spare_;
};

}  // namespace taviro
