#include "core/HostedChanges.h"

#include "base/Log.h"
#include "core/Modlet.h"

#include <algorithm>

namespace taviro {

bool HostedChanges::mayReachOthers(Modlet& module, std::unique_lock<std::recursive_mutex>& held)
{
    // Inside a block the layout stays until it ends.
    if (Log::isRealtimeThread())
        return true;
    ModletContext* context = module.getContext();
    std::recursive_mutex* structure = context ? context->getStructureMutex() : nullptr;
    if (!structure)
        return true;
    held = std::unique_lock<std::recursive_mutex>(*structure, std::try_to_lock);
    return held.owns_lock();
}

void HostedChanges::fire(Modlet& module, Parameter* p)
{
    if (!p)
        return;
    std::unique_lock<std::recursive_mutex> held;
    if (mayReachOthers(module, held)) {
        module.fireParameterUpdate(p, false);
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(ids_.begin(), ids_.end(), p->getId()) == ids_.end())
        ids_.push_back(p->getId());
    any_.store(true, std::memory_order_release);
}

void HostedChanges::runPutOff(Modlet& module)
{
    if (!any_.exchange(false, std::memory_order_acq_rel))
        return;
    std::vector<int32_t> ids;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ids.swap(ids_);
    }
    for (int32_t id : ids)
        if (Parameter* p = module.getParameter(id))
            module.fireParameterUpdate(p, false);
}

}  // namespace taviro
