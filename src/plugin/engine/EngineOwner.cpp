#include "plugin/engine/EngineOwner.h"

#include <chrono>
#include <thread>

namespace taviro {

bool EngineOwner::request(int32_t frames, uint32_t& generation)
{
    uint64_t s = state_.load(std::memory_order_acquire);
    for (;;) {
        const Request r = unpack(s);
        if (state_.compare_exchange_weak(s, pack(r.generation, frames), std::memory_order_acq_rel)) {
            generation = r.generation;
            return r.frames == 0;
        }
    }
}

void EngineOwner::dropRequests()
{
    rate_.store(0, std::memory_order_release);
    uint64_t s = state_.load(std::memory_order_acquire);
    while (!state_.compare_exchange_weak(s, pack(unpack(s).generation + 1, 0), std::memory_order_acq_rel)) {
    }
}

void EngineOwner::done(const Request& made)
{
    uint64_t expected = pack(made.generation, made.frames);
    state_.compare_exchange_strong(expected, pack(made.generation, 0), std::memory_order_acq_rel);
}

void EngineOwner::waitForBlocks() const
{
    while (blocksRunning_.load(std::memory_order_seq_cst) != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

EngineOwner::BlocksOut::BlocksOut(EngineOwner* owner) : owner_(owner)
{
    if (!owner_)
        return;
    owner_->blocksKeptOut_.fetch_add(1, std::memory_order_seq_cst);
    owner_->waitForBlocks();
}

void EngineOwner::waitForSkips() const
{
    while (blocksSkipping_.load(std::memory_order_acquire) != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void EngineOwner::BlocksOut::letIn()
{
    if (owner_)
        owner_->blocksKeptOut_.fetch_sub(1, std::memory_order_seq_cst);
    owner_ = nullptr;
}

}  // namespace taviro
