#include "osc/MainDispatch.h"

#include <atomic>

namespace taviro::services {
namespace {
std::atomic<MainDispatchTarget*> target{nullptr};
}

void setMainDispatchTarget(MainDispatchTarget* t) { target.store(t, std::memory_order_release); }
MainDispatchTarget* mainDispatchTarget() { return target.load(std::memory_order_acquire); }

}  // namespace taviro::services
