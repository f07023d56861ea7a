#include "plugin/engine/MainDispatchQueue.h"

#include "core/base/Log.h"
#include "core/base/TextUtils.h"
#include "media/MediaPool.h"
#include "plugin/engine/HostGUITimer.h"

#include <cstring>

namespace taviro {

void MainDispatchEvent::setPath(std::string_view text)
{
    std::memset(path, 0, sizeof path);
    copyBounded(path, sizeof path, text);
}

MainDispatchQueue::~MainDispatchQueue()
{
    if (HostGUITimer* timer = HostGUITimer::peekInstance())
        if (timer->guiIdle)
            timer->guiIdle->removeListener(this);
    MutexLock lock(queueMutex_);
    incoming_.clear();
    pending_.clear();
}

void MainDispatchQueue::post(const MainDispatchEvent& event)
{
    MutexLock lock(queueMutex_);
    incoming_.push_back(event);
}

size_t MainDispatchQueue::pendingCount()
{
    MutexLock lock(queueMutex_);
    return incoming_.size() + pending_.size();
}

void MainDispatchQueue::onGuiIdle(double)
{
    if (inDispatch_)
        return;
    inDispatch_ = true;
    {
        MutexLock lock(queueMutex_);
        while (!incoming_.empty()) {
            pending_.push_back(incoming_.front());
            incoming_.pop_front();
        }
    }
    while (!pending_.empty()) {
        MainDispatchEvent e = pending_.front();
        pending_.pop_front();
        e.path[sizeof e.path - 1] = '\0';
        switch (e.kind) {
        case MainDispatchEvent::loadMedia:
            if (MediaPool* pool = MediaPool::getInstance())
                pool->load(e.path);
            break;
        case MainDispatchEvent::unloadMedia:
            if (MediaPool* pool = MediaPool::getInstance())
                pool->unload(e.path);
            break;
        default:
            LOG_E << "Unknown event! (" << e.kind << ")";
            break;
        }
    }
    inDispatch_ = false;
}

}  // namespace taviro
