#pragma once
// Store items on a push trigger and give them back one per pop trigger,
// first in first out or last in first out; a trigger fires when a pop
// empties the stack. Triggers are samples of exactly 1.0.
//   SampleStack  values of a value cable.
//   MIDIStack    MIDI events that arrive at the sample of a push trigger.
//
// Both stacks are bounded and allocated when the module is made, so the
// audio thread never allocates: a push into a full stack is dropped (and
// counted). The MIDI stack copies system-exclusive bytes into its own
// chunks when it stores an event, since the producer's bytes live only for
// the block; a chunk is given back in the block after its event left.
// Audio thread, except construction and parameter changes (any thread,
// through an atomic).
#include "core/Modlet.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace taviro {

// A double-ended queue of fixed capacity (push at either end, pop at the front).
template <class T>
class BoundedDeque {
public:
    explicit BoundedDeque(uint32_t capacity) : items_(capacity) {}
    uint32_t size() const { return size_; }
    uint32_t capacity() const { return static_cast<uint32_t>(items_.size()); }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == items_.size(); }
    bool pushBack(const T& x)
    {
        if (full())
            return false;
        items_[(front_ + size_) % capacity()] = x;
        ++size_;
        return true;
    }
    bool pushFront(const T& x)
    {
        if (full())
            return false;
        front_ = (front_ + capacity() - 1) % capacity();
        items_[front_] = x;
        ++size_;
        return true;
    }
    T popFront()
    {
        T x = items_[front_];
        front_ = (front_ + 1) % capacity();
        --size_;
        return x;
    }

private:
    std::vector<T> items_;
    uint32_t front_ = 0;
    uint32_t size_ = 0;
};

class SampleStack : public Modlet {
public:
    enum : int32_t { stackTypeId = 0 };
    static constexpr uint32_t capacity = 1u << 16;

    SampleStack();
    void nameChannels() override;
    void process() override;
    void processSample() override;
    void parameterChanged(int id, Parameter* parameter) override;

    uint32_t storedCount() const { return stack_.size(); }
    uint64_t droppedPushes() const { return dropped_.load(std::memory_order_relaxed); }

private:
    void step(float value, float pop, float push, float& out, float& empty);

    std::atomic<int32_t> type_{0};
    BoundedDeque<float> stack_{capacity};
    std::atomic<uint64_t> dropped_{0};
};

class MIDIStack : public Modlet {
public:
    enum : int32_t { stackTypeId = 0 };
    static constexpr uint32_t capacity = 4096;
    // System-exclusive bytes of stored events: this many chunks of chunkBytes.
    static constexpr uint32_t chunkCount = 64;
    static constexpr uint32_t chunkBytes = 2048;

    MIDIStack();
    void nameChannels() override;
    void process() override;
    void parameterChanged(int id, Parameter* parameter) override;

    uint32_t storedCount() const { return stack_.size(); }
    uint64_t droppedPushes() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct Stored {
        MIDIEvent event;
        int32_t chunk = -1;  // the chunk holding its system-exclusive bytes
    };
    bool store(const MIDIEvent& e, bool lifo);

    std::atomic<int32_t> type_{0};
    BoundedDeque<Stored> stack_{capacity};
    std::unique_ptr<uint8_t[]> chunks_;
    std::vector<int32_t> freeChunks_;
    std::vector<int32_t> releaseNext_;  // chunks of events sent in the last block
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace taviro
