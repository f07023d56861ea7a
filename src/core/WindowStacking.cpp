#include "core/WindowStacking.h"

#include "base/SharedState.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace taviro {
namespace {

std::atomic<WindowStackingRank>& installed()
{
    static shared::Slot<std::atomic<WindowStackingRank>> slot("core.windowStackingRank");
    return slot.get();
}

}  // namespace

void setWindowStackingRank(WindowStackingRank rank) { installed().store(rank); }

int windowStackingRank(const Modlet* module)
{
    WindowStackingRank rank = installed().load();
    return rank && module ? rank(module) : -1;
}

void sortByWindowStacking(std::vector<Modlet*>& modules)
{
    std::vector<std::pair<int, Modlet*>> ranked;
    ranked.reserve(modules.size());
    for (Modlet* m : modules)
        ranked.emplace_back(windowStackingRank(m), m);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < modules.size(); ++i)
        modules[i] = ranked[i].second;
}

}  // namespace taviro
