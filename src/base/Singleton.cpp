#include "base/Singleton.h"

namespace taviro::singletons {
namespace {

struct Rearms {
    std::mutex mutex;
    std::vector<void (*)()> hooks;
};

Rearms& rearms()
{
    static shared::Slot<Rearms> slot("singletons.rearm");
    return slot.get();
}

std::mutex& registryMutex() { return rearms().mutex; }
std::vector<void (*)()>& registry() { return rearms().hooks; }

}  // namespace

void registerRearm(void (*rearm)())
{
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().push_back(rearm);
}

void rearmAll()
{
    std::vector<void (*)()> hooks;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        hooks = registry();
    }
    for (auto hook : hooks)
        hook();
}

}  // namespace taviro::singletons
