#pragma once
// Process-wide services reached through Singleton<T>::getInstance().
//
// A service is created on first use and destroyed by the application's
// shutdown. Once destroyed it is not created again by later calls (code
// that runs late in a shutdown must not bring services back to life);
// a new application start-up re-arms every singleton so that a host that
// unloads all plug-in objects and creates a new one gets fresh services.
#include "base/SharedState.h"

#include <atomic>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace taviro {

namespace singletons {

// Re-arms every destroyed singleton (application start-up). GUI thread.
void rearmAll();

// Internal: registry of re-arm hooks.
void registerRearm(void (*rearm)());

}  // namespace singletons

template <class T>
class Singleton {
public:
    // The instance, created on first use; null once it was destroyed (until
    // re-armed). Any thread; creation itself should happen off the audio
    // thread.
    static T* getInstance()
    {
        T* p = instance().load(std::memory_order_acquire);
        if (p)
            return p;
        std::lock_guard<std::mutex> lock(creationMutex());
        p = instance().load(std::memory_order_relaxed);
        if (p || destroyed())
            return p;
        registerOnce();
        p = new T();
        instance().store(p, std::memory_order_release);
        return p;
    }

    // The instance when it exists, without creating it.
    static T* peekInstance() { return instance().load(std::memory_order_acquire); }

    static bool exists() { return peekInstance() != nullptr; }

    // Deletes the instance; later getInstance() calls return null until the
    // next re-arm. GUI thread.
    static void destroyInstance()
    {
        T* p = nullptr;
        {
            std::lock_guard<std::mutex> lock(creationMutex());
            p = instance().exchange(nullptr, std::memory_order_acq_rel);
            destroyed() = true;
            registerOnce();
        }
        delete p;
    }

    static bool wasDestroyed()
    {
        std::lock_guard<std::mutex> lock(creationMutex());
        return destroyed();
    }

protected:
    Singleton() = default;
    virtual ~Singleton() = default;

private:
    // Kept in the process's table, so that the window library's copy of
    // this code reaches the plug-in's instance.
    struct State {
        std::atomic<T*> instance{nullptr};
        bool destroyed = false;
        bool registered = false;
        std::mutex creation;
    };
    static State& state()
    {
        static shared::Slot<State> slot(typeid(T).name());
        return slot.get();
    }
    static std::atomic<T*>& instance() { return state().instance; }
    static bool& destroyed() { return state().destroyed; }
    static std::mutex& creationMutex() { return state().creation; }
    static void registerOnce()
    {
        if (!state().registered) {
            state().registered = true;
            singletons::registerRearm(&rearm);
        }
    }
    static void rearm()
    {
        std::lock_guard<std::mutex> lock(creationMutex());
        destroyed() = false;
    }
};

}  // namespace taviro
