/*
 * Keeps one shared count of living guards, raised by each constructor and lowered by each
 * destructor.
 */
#include "core/QuietWindows.h"

#include "base/SharedState.h"

#include <atomic>

namespace taviro {
namespace {

std::atomic<int>& depth()
{
    static shared::Slot<std::atomic<int>> slot("core.quietWindows");
    return slot.get();
}

}  // namespace

WindowsShowQuietly::WindowsShowQuietly() { depth().fetch_add(1); }
WindowsShowQuietly::~WindowsShowQuietly() { depth().fetch_sub(1); }
// After one of two nested guards ends, the count is 1: still active.
bool WindowsShowQuietly::active() { return depth().load() > 0; }

}  // namespace taviro
