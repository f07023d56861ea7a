#include "gui/ParameterIdQueue.h"

#include <algorithm>

namespace taviro {

bool ParameterIdQueue::push(int id) noexcept
{
    if (closing())
        return false;
    MutexTryLock lock(mutex_);
    if (!lock.held())
        return false;
    if (id < 0) {
        if (id < -63)
            return false;
        builtinMask_ |= uint64_t{1} << (-id);
        return true;
    }
    // Open addressing over a power-of-two table: the id itself is spread by
    // a multiplicative hash.
    size_t i = (static_cast<uint32_t>(id) * 2654435761u) & (capacity - 1);
    for (size_t probes = 0; probes < capacity; ++probes, i = (i + 1) & (capacity - 1)) {
        if (slots_[i] == id)
            return true;
        if (slots_[i] == empty) {
            // Keep a quarter free so probes stay short; past that, refresh all.
            if (used_ >= capacity - capacity / 4) {
                overflow_ = true;
                return true;
            }
            slots_[i] = id;
            ++used_;
            return true;
        }
    }
    overflow_ = true;
    return true;
}

bool ParameterIdQueue::take(std::vector<int>& builtinIds, std::vector<int>& ids, bool& all)
{
    builtinIds.clear();
    ids.clear();
    all = false;
    if (closing())
        return false;
    uint64_t mask = 0;
    {
        MutexTryLock lock(mutex_);
        if (!lock.held() || (used_ == 0 && builtinMask_ == 0 && !overflow_))
            return false;
        mask = builtinMask_;
        builtinMask_ = 0;
        all = overflow_;
        overflow_ = false;
        if (used_ > 0) {
            ids.reserve(used_);
            for (int& s : slots_)
                if (s != empty) {
                    ids.push_back(s);
                    s = empty;
                }
            used_ = 0;
        }
    }
    for (int b = 63; b >= 1; --b)
        if (mask & (uint64_t{1} << b))
            builtinIds.push_back(-b);
    std::sort(ids.begin(), ids.end());
    return true;
}

}  // namespace taviro
