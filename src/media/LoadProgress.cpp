#include "media/LoadProgress.h"

#include "base/SharedState.h"

#include <atomic>
#include <mutex>

namespace taviro {
namespace {

// Kept in the process's table: the window library's copy of the loaders
// reaches the maker the program installed.
struct State {
    std::mutex mutex;
    LoadProgressFactory factory;
    std::atomic<bool> allowed{true};
};

State& state()
{
    static shared::Slot<State> slot("media.loadProgress");
    return slot.get();
}

std::mutex& factoryMutex() { return state().mutex; }
LoadProgressFactory& factoryStorage() { return state().factory; }
std::atomic<bool>& allowedFlag() { return state().allowed; }

}  // namespace

void setLoadProgressFactory(LoadProgressFactory factory)
{
    std::lock_guard<std::mutex> lock(factoryMutex());
    factoryStorage() = std::move(factory);
}

void setProgressAllowed(bool allowed) { allowedFlag().store(allowed); }

bool isProgressAllowed() { return allowedFlag().load(); }

std::unique_ptr<LoadProgress> makeLoadProgress(const std::string& title, const std::string& message,
                                               int64_t maximum, int style)
{
    if (!isProgressAllowed())
        return nullptr;
    LoadProgressFactory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex());
        factory = factoryStorage();
    }
    return factory ? factory(title, message, maximum, style) : nullptr;
}

}  // namespace taviro
